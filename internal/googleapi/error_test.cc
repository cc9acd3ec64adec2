#include "internal/googleapi/error.h"

#include <gtest/gtest.h>

namespace vantor::googleapi {
namespace {

TEST(GoogleAPIError, TextFollowsTheClientLibrary) {
  struct Case {
    const char* name;
    Error err;
    const char* want;
  };
  auto with = [](int code, std::string msg, std::string details, std::string body, std::vector<ErrorItem> items) {
    Error e(code, std::move(msg));
    e.Details = std::move(details);
    e.Body = std::move(body);
    e.Errors = std::move(items);
    return e;
  };
  const Case cases[] = {
      {"no message, no items", with(502, "", "", "<html>bad gateway</html>", {}),
       "googleapi: got HTTP response code 502 with body: <html>bad gateway</html>"},
      {"message only", with(404, "Package not found: com.x.", "", "{}", {}),
       "googleapi: Error 404: Package not found: com.x."},
      {"message trimmed without items", with(400, "bad  \n", "", "", {}), "googleapi: Error 400: bad"},
      {"one item with the same message", with(403, "Forbidden", "", "", {{"forbidden", "Forbidden"}}),
       "googleapi: Error 403: Forbidden, forbidden"},
      {"one item, no message", with(400, "", "", "", {{"required", ""}}), "googleapi: Error 400: , required"},
      {"items that differ", with(400, "Invalid", "", "", {{"badRequest", "Invalid value"}, {"required", "Missing"}}),
       "googleapi: Error 400: Invalid\nMore details:\nReason: badRequest, Message: Invalid value\n"
       "Reason: required, Message: Missing\n"},
      {"details without items", with(409, "Conflict", "[\n  {\n    \"a\": 1\n  }\n]", "", {}),
       "googleapi: Error 409: Conflict\nDetails:\n[\n  {\n    \"a\": 1\n  }\n]"},
      {"details with a matching item", with(409, "Conflict", "[]", "", {{"conflict", "Conflict"}}),
       "googleapi: Error 409: Conflict\nDetails:\n[]\n, conflict"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.Message(), c.want) << c.name;
  }
}

TEST(GoogleAPIError, ServerTextsAreCleanedForTheTerminal) {
  // Control sequences and characters in any text the server sent are left out of the message;
  // the fields keep what the server sent.
  Error body(502, "");
  body.Body = "\x1b[2Jbad\x07 gateway\x1b]0;title\x07";
  EXPECT_EQ(body.Message(), "googleapi: got HTTP response code 502 with body: bad gateway");
  Error items(400, "In\x1b[31mvalid\x1b[0m");
  items.Errors = {{"bad\x1b[1mRequest", "x\x08y"}, {"required", "Missing"}};
  EXPECT_EQ(items.Message(),
            "googleapi: Error 400: Invalid\nMore details:\nReason: badRequest, Message: xy\nReason: required, "
            "Message: Missing\n");
  EXPECT_EQ(items.MessageText, "In\x1b[31mvalid\x1b[0m");
  EXPECT_EQ(Error(404, "gone \x1b[0m").Message(), "googleapi: Error 404: gone");
}

TEST(GoogleAPIError, AsErrorSearchesTheChain) {
  errs::Error api = NewError(429, "Quota exceeded");
  errs::Error wrapped = errs::Errorf("outer: %w", errs::Errorf("inner: %w", api));
  const Error* found = AsError(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Code, 429);
  EXPECT_EQ(found->MessageText, "Quota exceeded");
  EXPECT_EQ(wrapped.Message(), "outer: inner: googleapi: Error 429: Quota exceeded");
  EXPECT_EQ(AsError(errs::New("plain")), nullptr);
  EXPECT_EQ(AsError(errs::Error()), nullptr);
}

}  // namespace
}  // namespace vantor::googleapi
