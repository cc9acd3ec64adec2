#include "internal/validation/mail_address.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::validation {
namespace {

TEST(ValidationMailAddress, Plain) {
  const char* valid[] = {
      "support@example.com",
      "first.last@example.co.uk",
      "a@b",
      "user+tag@example.com",
      "!#$%&'*+-/=?^_`{|}~@example.com",
      "\xCE\xB4\xCE\xBF\xCE\xBA@\xCF\x80\xCE\xB1\xCF\x81.\xCE\xB4\xCE\xBF\xCE\xBA",  // UTF-8 letters
      "user@[192.0.2.1]",
      "user@[2001:db8::1]",
      "user@[::ffff:192.0.2.1]",
      "user@[::]",
  };
  for (const char* s : valid) EXPECT_TRUE(IsPlainMailAddress(s)) << s;
}

TEST(ValidationMailAddress, NotPlain) {
  const std::string invalid[] = {
      "",
      "example.com",
      "@example.com",
      "user@",
      "user@@example.com",
      "a@b@c",
      // A display name, angle brackets, comments, quoting and groups parse, but the bare
      // address then differs from the text.
      "Support <support@example.com>",
      "<support@example.com>",
      "support@example.com (Support)",
      "(Support) support@example.com",
      "\"john doe\"@example.com",
      "\"john\"@example.com",
      "team: support@example.com;",
      "a@b.com, c@d.com",
      // Dots.
      ".user@example.com",
      "user.@example.com",
      "us..er@example.com",
      "user@.example.com",
      "user@example..com",
      "user@example.com.",
      // White space and characters outside atext.
      " user@example.com",
      "user@example.com ",
      "user @example.com",
      "user@ example.com",
      "user@exa mple.com",
      "user\t@example.com",
      "us(er@example.com",
      "user@exam[ple.com",
      "user@example.com>",
      "us\\er@example.com",
      std::string("us\0er@example.com", 17),
      "user\x7F@example.com",
      // Invalid UTF-8.
      "us\xFF"
      "er@example.com",
      "user@exa\xC3"
      "mple.com",
      // Domain literals must hold an IP address.
      "user@[300.1.1.1]",
      "user@[192.0.2.01]",
      "user@[fe80::1%eth0]",
      "user@[example.com]",
      "user@[IPv6:2001:db8::1]",
      "user@[1.2.3.4",
      "user@[1.2.3.4]x",
      "user@[]",
      "user@[1.2.3.4 ]",
  };
  for (const auto& s : invalid) EXPECT_FALSE(IsPlainMailAddress(s)) << s;
}

TEST(ValidationIPAddress, Table) {
  const char* valid[] = {"0.0.0.0",
                         "255.255.255.255",
                         "192.0.2.1",
                         "::",
                         "::1",
                         "1::",
                         "2001:db8::1",
                         "1:2:3:4:5:6:7:8",
                         "ABCD:ef01::",
                         "::ffff:1.2.3.4",
                         "1:2:3:4:5:6:1.2.3.4",
                         "::1.2.3.4"};
  for (const char* s : valid) EXPECT_TRUE(IsIPAddress(s)) << s;
  const char* invalid[] = {"",
                           "1",
                           "256.1.1.1",
                           "1.2.3",
                           "1.2.3.4.5",
                           "01.2.3.4",
                           "1..2.3",
                           "1.2.3.",
                           ".1.2.3",
                           "1.2.3.4:80",
                           "1:2:3:4:5:6:7:8:9",
                           "1:2:3:4:5:6:7::8",  // "::" must stand for at least one group
                           "1:2:3:4:5:6:7:8::",
                           "1:2:3:4:5:6:7",
                           "12345::",
                           ":1::",
                           "1:::2",
                           "1::2::3",
                           "1:",
                           "g::1",
                           "1:2:3:4:5:6:7:1.2.3.4",
                           "1:2:3:4:5:1.2.3.4",
                           "::1.2.3",
                           "::01.2.3.4",
                           "fe80::1%eth0",
                           "%1"};
  for (const char* s : invalid) EXPECT_FALSE(IsIPAddress(s)) << s;
}

}  // namespace
}  // namespace vantor::validation
