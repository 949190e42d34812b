// Hands a message to the desktop's mail client, which shows its own compose window with
// everything filled in.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hv {

// Key/value pairs "to", "subject", "body" and "attachment0", "attachment1", ... (counted from 0
// without gaps). An empty value counts as absent.
using MailRequest = std::vector<std::pair<std::string, std::string>>;

enum class MailResult {
  kHandedOver,        // the mail client accepted the message
  kNoMailClient,      // no mail client could be started
};

// The arguments given to the mail client program (xdg-email): each value is one argument, never
// seen by a shell. The address goes as a mailto: URI whose every byte outside letters, digits and
// "@._-" is percent-encoded, so no address can add recipients, headers or attachments.
std::vector<std::string> MailClientArguments(const MailRequest& request);

// Runs `program` (searched on PATH) with MailClientArguments and waits for it. xdg-email returns
// as soon as the mail client has been started.
MailResult SendByMail(const MailRequest& request, const std::string& program = "xdg-email");

}  // namespace hv
