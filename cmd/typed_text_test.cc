// Text typed on the command line that goes out in a request body (a listing text, a reply, a
// contact address, a release name) is the user's text: a value in a legacy encoding is
// refused when the flags are parsed, naming the flag and the byte, before anything is read
// or sent, instead of reaching the store with U+FFFD in place of its bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/textx/format.h"

namespace vantor {
namespace {

class TypedTextTest : public cli::leaf::PlayCommandTest {};

TEST_F(TypedTextTest, ValuesThatAreNotUTF8AreRefusedByFlagBeforeAnyRequest) {
  const std::string latin1 = "Caf\xE9";      // "Café" as a Latin-1 terminal sends it
  const std::string cut = "a\xC3";            // a UTF-8 sequence cut short
  const std::string overlong = "\xC0\xAF x";  // not a shortest form
  struct Case {
    std::vector<std::string> args;  // the last one is the value
    std::string flag;
    std::string byte_at;  // "byte 0x.. at offset N"
  } cases[] = {
      {{"listings", "update", "--package", "p", "--edit", "E", "--locale", "en-US", "--title", latin1},
       "title",
       "byte 0xe9 at offset 3"},
      {{"listings", "patch", "--package", "p", "--edit", "E", "--locale", "en-US", "--full-description", cut},
       "full-description",
       "byte 0xc3 at offset 1"},
      {{"details", "patch", "--package", "p", "--edit", "E", "--contact-website", overlong},
       "contact-website",
       "byte 0xc0 at offset 0"},
      {{"reviews", "reply", "--package", "p", "--review", "r1", "--text", latin1}, "text", "byte 0xe9 at offset 3"},
      {{"release", "--package", "p", "--bundle", "app.aab", "--version-name", latin1},
       "version-name",
       "byte 0xe9 at offset 3"},
      {{"testers", "update", "--package", "p", "--track", "beta", "--google-groups", latin1},
       "google-groups",
       "byte 0xe9 at offset 3"},
      {{"purchases", "products", "acknowledge", "--package", "p", "--product-id", "sku", "--token", "t",
        "--developer-payload", latin1},
       "developer-payload",
       "byte 0xe9 at offset 3"},
      {{"pricing", "regions-version", "--package", "p", "--price-json", "{}", "--product-tax-category-code", latin1},
       "product-tax-category-code",
       "byte 0xe9 at offset 3"},
      {{"custom-apps", "create", "--developer", "1", "--apk", "a.apk", "--title", latin1},
       "title",
       "byte 0xe9 at offset 3"},
      {{"notify", "send", "--webhook-url", "http://127.0.0.1:1/", "--message", latin1},
       "message",
       "byte 0xe9 at offset 3"},
      {{"snitch", "--local", "--repro", "r", "--expected", "e", "--actual", latin1},
       "actual",
       "byte 0xe9 at offset 3"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(textx::Join(tc.args, " "));
    testsupport::RunResult r = Run(tc.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(textx::Sprintf("invalid value %q for flag -%s: not valid UTF-8 (%s)\n", tc.args.back(),
                                        tc.flag, tc.byte_at)),
              std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(fake.Requests().empty());

  // A value that is UTF-8 goes as typed, in any script.
  testsupport::RunResult ok = Run({"listings", "patch", "--package", "p", "--edit", "E", "--locale", "en-US",
                                   "--title", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5"});
  EXPECT_EQ(ok.err.find("invalid value"), std::string::npos) << ok.err;
  ASSERT_EQ(APIRequests().size(), 1u);
  EXPECT_EQ(textx::TrimSpace(APIRequests()[0].Body),
            "{\"title\":\"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5\"}");
}

}  // namespace
}  // namespace vantor
