// Shared helpers of the export tests: a QApplication, temporary folders and running tools.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

namespace hv::test {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "test_export";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Standard output of a command line made only of our own fixed strings and temporary paths.
inline std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

}  // namespace hv::test
