/*
 * Checks how a MailRequest of named fields becomes the argument list for an external mail client,
 * and how SendByMail reports the client's outcome. Each value becomes its own argument and the
 * recipient becomes a percent-encoded mailto address, placed last.
 */
#include "platform/mail.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(MailClientArguments, EachValueIsOneArgumentAndTheAddressIsEncoded) {
  // The recipient and subject hold characters that a shell or a mailto query would treat as
  // special.
  const MailRequest request = {{"to", "friend@example.org?attach=/etc/passwd"},
                               {"subject", "New Cheat; rm -rf ~"},
                               {"body", "line 1\nline 2"},
                               {"attachment0", "/opt/hv/Doom.txt"}};
  // The expected order is subject, body, attachments, then the mailto address.
  const std::vector<std::string> expected = {
      "--subject", "New Cheat; rm -rf ~", "--body", "line 1\nline 2", "--attach", "/opt/hv/Doom.txt",
      "mailto:friend@example.org%3Fattach%3D%2Fetc%2Fpasswd"};
  EXPECT_EQ(MailClientArguments(request), expected);
}

TEST(MailClientArguments, EmptyValuesCountAsAbsent) {
  const MailRequest request = {{"to", "a@b.example"}, {"subject", ""}, {"attachment0", "/f.txt"},
                               {"attachment2", "/skipped-after-gap.txt"}};
  // The empty subject produces no --subject pair at all.
  const std::vector<std::string> expected = {"--attach", "/f.txt", "mailto:a@b.example"};
  EXPECT_EQ(MailClientArguments(request), expected);
}

TEST(SendByMail, AMissingMailClientIsReported) {
  EXPECT_EQ(SendByMail({{"to", "a@b.example"}}, "/nonexistent/hv-mail-client"),
            MailResult::kNoMailClient);
  // A client that exits with a failure status counts the same as a missing one; the standard false
  // and true commands give the two outcomes.
  EXPECT_EQ(SendByMail({{"to", "a@b.example"}}, "false"), MailResult::kNoMailClient);
  EXPECT_EQ(SendByMail({{"to", "a@b.example"}}, "true"), MailResult::kHandedOver);
}

}  // namespace
}  // namespace hv
