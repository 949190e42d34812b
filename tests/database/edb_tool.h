// Runs `hvtool edb` for the command-line tests, with the password from a file and no password
// taken from the environment.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace hv::test {

struct EdbResult {
  int code;
  std::string out;  // standard output and error together
};

inline EdbResult Edb(const std::string& args, const std::string& password_file) {
  const std::string tool = std::string(std::getenv("HV_BUILD_DIR")) + "/tools/hvtool";
  const std::string cmd = "env -u HV_PASSWORD -u HV_TABLE_PASSWORD " + tool + " edb " + args +
                          " --password-file " + password_file + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  return {WEXITSTATUS(status), out};
}

}  // namespace hv::test
