#include "internal/redact/redact.h"

#include <gtest/gtest.h>

namespace vantor::redact {
namespace {

TEST(Redact, NameWords) {
  using W = std::vector<std::string>;
  EXPECT_EQ(NameWords("APIKey"), (W{"api", "key"}));
  EXPECT_EQ(NameWords("purchaseToken"), (W{"purchase", "token"}));
  EXPECT_EQ(NameWords("HTTPServer2Name"), (W{"http", "server2", "name"}));
  EXPECT_EQ(NameWords("snake_case-name.x y"), (W{"snake", "case", "name", "x", "y"}));
  EXPECT_EQ(NameWords("__Key__"), (W{"key"}));
  EXPECT_EQ(NameWords(" -._"), W{});
}

TEST(Redact, SensitiveNames) {
  for (const char* name : {"accessToken", "clientSecret", "keyPath", "apiKey", "passphrase", "purchaseToken",
                           "signedData", "webhookUrl", "payload", "monkey", "token", "access_token", "X-Goog-Api-Key",
                           "authorization", "secrets_file", "CREDENTIALS", "user.password", "rawData"}) {
    EXPECT_TRUE(IsSensitiveName(name)) << name;
  }
  for (const char* name : {"packageName", "keystore", "metadata", "page", "pageSize", "tokenizer", "", "dataset"}) {
    EXPECT_FALSE(IsSensitiveName(name)) << name;
  }
}

TEST(Redact, URLsInText) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"get \"https://user:pw@example.com/v1/tokens/abc123?access_token=s3cr3t&page=2#frag\": context deadline "
       "exceeded",
       "get \"https://example.com/v1/tokens/%3Credacted%3E?access_token=%3Credacted%3E&page=2\": context deadline "
       "exceeded"},
      {"no url here", "no url here"},
      {"http:// alone", "http:// alone"},
      {"HTTP://upper.example.com/x", "HTTP://upper.example.com/x"},
      {"bad http://[::1/x host", "bad <redacted-url> host"},
      {"http://host:abc/x", "<redacted-url>"},
      {"http://example.com/%zz", "<redacted-url>"},
      {"http://example.com/a#%zz", "<redacted-url>"},
      {"http://example.com/\va", "<redacted-url>"},
      {"http://\xC3\xBC@example.com/", "<redacted-url>"},
      {"http://exa{mple.com/", "<redacted-url>"},
      // Query: names sorted, every value of a sensitive name replaced once, form encoding.
      {"https://x.com/p?b=2&a=1", "https://x.com/p?a=1&b=2"},
      {"https://x.com/p?token=a&token=b&q=a%20b+c", "https://x.com/p?q=a+b+c&token=%3Credacted%3E"},
      {"https://x.com/p?flag&apiKey=k", "https://x.com/p?apiKey=%3Credacted%3E&flag="},
      {"https://x.com/p?a=%zz&b=1&c=1;d=2", "https://x.com/p?b=1"},
      {"https://x.com/p?a=%3C%26%3E", "https://x.com/p?a=%3C%26%3E"},
      {"https://x.com/p?", "https://x.com/p?"},
      // Path: the segment after "tokens" goes, the path is re-escaped from its decoded form.
      {"https://x.com/a/Tokens/abc:acknowledge", "https://x.com/a/Tokens/%3Credacted%3E"},
      {"https://x.com/tokens/tokens/x", "https://x.com/tokens/%3Credacted%3E/x"},
      {"https://x.com/tokens/", "https://x.com/tokens/%3Credacted%3E"},
      {"https://x.com/a%20b/c", "https://x.com/a%20b/c"},
      {"see https://x.com/a), then", "see https://x.com/a%29, then"},
      {"at https://x.com/a.", "at https://x.com/a."},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://ex\xC3\xA9.com/", "http://ex%C3%A9.com/"},
      // Several matches, ended by quotes and angle brackets, found inside words.
      {"<https://a.com/?key=1> 'http://b.com/#x' xhttps://c.com/tokens/t",
       "<https://a.com/?key=%3Credacted%3E> 'http://b.com/' xhttps://c.com/tokens/%3Credacted%3E"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedactURLsInText(c.in), c.want) << c.in;
  }
}

TEST(Redact, CredentialsInText) {
  // Built at run time, so that no credential-shaped text sits in the sources.
  const std::string jwt = "eyJhbGciOiJSUzI1NiJ9." + std::string("eyJzdWIiOiJ4In0") + ".sig_nature-1";
  const std::string access = "ya29." + std::string("A0ARrdaM-x_y.z");
  const std::string refresh = "1/" + std::string("/0gAbCdEfGh_-Ij");
  struct Case {
    std::string in, want;
  } cases[] = {
      {"assertion " + jwt + " refused", "assertion <redacted> refused"},
      {"(" + access + ")," + refresh, "(<redacted>),<redacted>"},
      {"at https://h.example/p?access_token=abc&x=1", "at https://h.example/p?access_token=%3Credacted%3E&x=1"},
      // Left alone: too short, inside a longer word, or no token at all.
      {"eyJ.a 1//ab ya29.x", "eyJ.a 1//ab ya29.x"},
      {"xeyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ4In0", "xeyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ4In0"},
      {"Token has been expired or revoked.", "Token has been expired or revoked."},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactCredentialsInText(c.in), c.want) << c.in;
}

TEST(Redact, SentCredentials) {
  // Values unique to this test: the list is process-wide.
  const std::string key = "sent-key-" + std::string("4f3e2d1c");
  const std::string longer = key + "-and-more";
  const std::string spaced = "sent key/" + std::string("with+marks");
  NoteSentCredential(key);
  NoteSentCredential(longer);
  NoteSentCredential(spaced);
  NoteSentCredential("short12");  // below the minimum: never matched
  struct Case {
    std::string in, want;
  } cases[] = {
      {"echo Bearer " + key + " and " + key, "echo Bearer <redacted> and <redacted>"},
      {"whole: " + longer + ".", "whole: <redacted>."},
      {"as sent " + spaced + ", encoded sent+key%2Fwith%2Bmarks", "as sent <redacted>, encoded <redacted>"},
      {"short12 stays", "short12 stays"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactSentCredentials(c.in), c.want) << c.in;
  // For failure texts, the URLs too.
  EXPECT_EQ(RedactErrorText("GET https://u:pw@h.example/p?k=" + key + " said " + key),
            "GET https://h.example/p?k=<redacted> said <redacted>");
}

TEST(Redact, RedactURL) {
  EXPECT_EQ(RedactURL("https://u@x.com/tokens/t?token=1"), "https://x.com/tokens/%3Credacted%3E?token=%3Credacted%3E");
  EXPECT_EQ(RedactURL("http://["), std::nullopt);
  EXPECT_EQ(RedactURL("http://[::1%25en0]:80/a"), "http://[::1%25en0]:80/a");
}

}  // namespace
}  // namespace vantor::redact
