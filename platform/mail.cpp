/*
 * Turns a MailRequest into the argument list for the mail client program and runs it as a child
 * process. Success is judged only by whether it started and exited with status 0.
 */
#include "platform/mail.h"

#include <cstdio>

#include "platform/child_process.h"

namespace hv {
namespace {

// Returns the first pair with this key and a non-empty value; empty values are skipped, so a later
// non-empty duplicate is still found.
const std::string* Value(const MailRequest& request, const std::string& key) {
  for (const auto& [k, v] : request) {
    if (k == key && !v.empty()) return &v;
  }
  return nullptr;
}

std::string PercentEncode(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '@' || c == '.' || c == '_' || c == '-';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      // Each other byte becomes '%' and two upper-case hex digits, for example '+' gives "%2B" and
      // a space gives "%20"; hex holds the three characters and the terminator.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> MailClientArguments(const MailRequest& request) {
  std::vector<std::string> args;
  if (const std::string* subject = Value(request, "subject")) {
    args.insert(args.end(), {"--subject", *subject});
  }
  if (const std::string* body = Value(request, "body")) args.insert(args.end(), {"--body", *body});
  // Counting stops at the first missing or empty attachment, so "attachment2" without
  // "attachment1" is not passed.
  for (int i = 0;; ++i) {
    const std::string* file = Value(request, "attachment" + std::to_string(i));
    if (file == nullptr) break;
    args.insert(args.end(), {"--attach", *file});
  }
  const std::string* to = Value(request, "to");
  // The mailto: argument always comes last and is added even without a recipient, as a bare
  // "mailto:".
  args.push_back("mailto:" + (to ? PercentEncode(*to) : std::string()));
  return args;
}

MailResult SendByMail(const MailRequest& request, const std::string& program) {
  std::vector<std::string> args = MailClientArguments(request);
  args.insert(args.begin(), program);
  const pid_t pid = StartProgram(args);
  // A negative pid or any exit status other than 0 gives kNoMailClient.
  return pid >= 0 && WaitForProgram(pid) == 0 ? MailResult::kHandedOver : MailResult::kNoMailClient;
}

}  // namespace hv
