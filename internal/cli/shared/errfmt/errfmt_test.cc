#include "internal/cli/shared/errfmt/errfmt.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "internal/corvane/relay_error.h"
#include "internal/ctx/context.h"
#include "internal/errkind/errors.h"
#include "internal/googleapi/actionable.h"
#include "internal/googleapi/error.h"
#include "internal/redact/redact.h"
#include "testsupport/scoped.h"

namespace vantor::cli::shared::errfmt {
namespace {

constexpr const char* kTimeoutHint =
    "Request timed out. Try increasing VANTOR_TIMEOUT or check your network connection.";

// A network failure that can say whether it is a time-out.
class NetError : public errs::ErrorNode, public ctx::TimeoutReporter {
 public:
  NetError(bool timeout, errs::Error cause = errs::Error()) : timeout_(timeout), cause_(std::move(cause)) {}
  std::string Message() const override { return timeout_ ? "i/o timeout" : "connection reset"; }
  errs::Error Unwrap() const override { return cause_; }
  bool Timeout() const override { return timeout_; }

 private:
  bool timeout_;
  errs::Error cause_;
};

errs::Error relay(std::string code, int status) {
  return errs::Make<vantor::corvane::RelayError>(std::move(code), "", status, false);
}

TEST(Errfmt, ClassifyTable) {
  struct Case {
    const char* name;
    errs::Error err;
    Category category;
    const char* hint;
  };
  errs::Error enoent = errs::NewPathError("open", "key.json", ENOENT);
  const Case cases[] = {
      {"api 400 package", googleapi::NewError(400, "Package not found: com.x"), Category::kNotFound,
       "Verify --package matches your app's package name in Play Console."},
      {"api 400 package lower", errs::Errorf("x: %w", googleapi::NewError(400, "bad package name")),
       Category::kNotFound, "Verify --package matches your app's package name in Play Console."},
      // Only the API error's own message counts, not the whole text.
      {"api 400 other", errs::Errorf("upload package: %w", googleapi::NewError(400, "Invalid APK")), Category::kGeneric,
       "Bad request. Check your flag values and try again."},
      {"api 401", googleapi::NewError(401, "x"), Category::kAuth,
       "Your credentials are invalid or expired. Run `vantor auth login` to re-authenticate."},
      {"api 403", googleapi::NewError(403, "x"), Category::kPermission,
       "The service account lacks required permissions. Check Play Console access settings."},
      {"api 404", googleapi::NewError(404, "x"), Category::kNotFound,
       "Resource not found. Verify the package name and resource IDs are correct."},
      {"api 409", googleapi::NewError(409, "x"), Category::kConflict,
       "Conflict: an edit may already be open. Commit or discard it with `vantor edits delete`, then retry."},
      {"api 429", googleapi::NewError(429, "x"), Category::kPermission,
       "API rate limit exceeded. Wait and retry, or increase VANTOR_RETRY_DELAY."},
      {"api 500", googleapi::NewError(500, "x"), Category::kGeneric, ""},
      {"api 503 timing out falls through", errs::Errorf("%w", googleapi::NewError(503, "context deadline exceeded")),
       Category::kTimeout, kTimeoutHint},
      {"network timeout", errs::Errorf("get: %w", errs::Make<NetError>(true)), Category::kTimeout, kTimeoutHint},
      {"network, not a timeout", errs::Make<NetError>(false), Category::kGeneric, ""},
      // The first reporter in the chain decides.
      {"outer reporter decides", errs::Make<NetError>(false, errs::Make<NetError>(true)), Category::kGeneric, ""},
      {"deadline", errs::Errorf("call: %w", ctx::DeadlineExceeded()), Category::kTimeout, kTimeoutHint},
      {"deadline in text only", errs::New("Post x: context deadline exceeded"), Category::kTimeout, kTimeoutHint},
      {"missing file", enoent, Category::kMissingAuth,
       "Service account file not found. Run `vantor auth doctor` to diagnose."},
      {"missing file errno", errs::Errno(ENOENT), Category::kMissingAuth,
       "Service account file not found. Run `vantor auth doctor` to diagnose."},
      {"missing file wrapped", errkind::NewActionableError("failed to read key", enoent, ""), Category::kGeneric, ""},
      {"plain", errs::New("boom"), Category::kGeneric, ""},
  };
  for (const auto& c : cases) {
    auto got = Classify(c.err);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(CategoryName(got->Category), CategoryName(c.category)) << c.name;
    EXPECT_EQ(got->Hint, c.hint) << c.name;
    EXPECT_EQ(got->Original, c.err) << c.name;
  }
  EXPECT_FALSE(Classify(errs::Error()));
}

TEST(Errfmt, RelayFailures) {
  struct Case {
    errs::Error err;
    Category category;
  };
  const Case cases[] = {
      {relay("relay_forbidden", 0), Category::kPermission},
      {relay("something", 403), Category::kPermission},
      {relay("google_play_not_connected", 0), Category::kMissingAuth},
      {relay("google_play_account_needs_attention", 0), Category::kMissingAuth},
      {relay("google_play_app_not_found", 0), Category::kNotFound},
      {relay("", 409), Category::kConflict},
      {relay("google_play_host_not_relayed", 0), Category::kGeneric},
      {relay("google_play_unreachable", 502), Category::kGeneric},
  };
  for (const auto& c : cases) {
    auto got = classifyRelayError(c.err);
    ASSERT_TRUE(got);
    EXPECT_EQ(CategoryName(got->Category), CategoryName(c.category)) << c.err.Message();
  }
  EXPECT_FALSE(classifyRelayError(errs::New("x")));

  // The relay failure wins over a Google API error and becomes the Original.
  errs::Error r = relay("google_play_unreachable", 502);
  errs::Error wrapped = errs::Errorf("failed: %w", errs::Errorf("%w", r));
  auto got = Classify(wrapped);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Original, r);
  EXPECT_EQ(got->Hint, "Retry in a minute.");
  EXPECT_EQ(FormatStderr(wrapped),
            "Error: Corvane refused the request (google_play_unreachable)\n\nHint: Retry in a minute.");
}

// In relay mode a Google 401 passed through by the backend means Google refused the
// credentials the backend holds: the hint says they are invalid or expired and names neither
// `auth login` (absent from the relay program) nor the Team token (which was accepted). The
// backend's own 401 is the Team token's. A missing file gets no service-account hint.
TEST(Errfmt, RelayModeHintsNameWhatWorksThere) {
  testsupport::ScopedMode relay_mode(testsupport::kRelay);
  auto got = Classify(errs::Errorf("list tracks: %w", googleapi::NewError(401, "Request had invalid credentials.")));
  ASSERT_TRUE(got);
  EXPECT_EQ(CategoryName(got->Category), "auth");
  EXPECT_EQ(got->Hint,
            "Your credentials are invalid or expired: Google refused the service account Corvane signs with for "
            "this Project. Tell the Team's owner; they replace the key in Corvane's Google Play settings.");

  auto refused = Classify(errs::Errorf("list tracks: %w", relay("relay_forbidden", 401)));
  ASSERT_TRUE(refused);
  EXPECT_EQ(CategoryName(refused->Category), "permission");
  EXPECT_EQ(refused->Hint,
            "The Team token was refused, or the backend is not your Team's. Check CORVANE_TEAM_TOKEN (or the file "
            "CORVANE_TEAM_TOKEN_FILE names) and CORVANE_BACKEND_URL, then retry.");

  auto missing = Classify(errs::NewPathError("open", "app.aab", ENOENT));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Hint, "");
  EXPECT_EQ(FormatStderr(errs::NewPathError("open", "app.aab", ENOENT)),
            "Error: open app.aab: no such file or directory");
}

TEST(Errfmt, FormatStderr) {
  EXPECT_EQ(FormatStderr(errs::Error()), "");
  EXPECT_EQ(FormatStderr(errs::New("boom")), "Error: boom");
  // Text from outside loses its control characters; line breaks and tabs stay.
  EXPECT_EQ(FormatStderr(errs::New("gcloud: \x1b[31mdenied\r\xc2\x9b"
                                   "2J\n\tsee log")),
            "Error: gcloud: denied2J\n\tsee log");
  EXPECT_EQ(FormatStderr(googleapi::NewError(429, "Quota")),
            "Error: googleapi: Error 429: Quota\n\nHint: API rate limit exceeded. Wait and retry, or increase "
            "VANTOR_RETRY_DELAY.");
  // One hint a failure: an actionable kind's own hint gives way to the classification's, also
  // wrapped again; without a classified hint it stays.
  EXPECT_EQ(FormatStderr(googleapi::WrapGoogleAPIError("failed to get app", googleapi::NewError(404, "Not found"))),
            "Error: failed to get app: googleapi: Error 404: Not found\n\nHint: Resource not found. Verify the "
            "package name and resource IDs are correct.");
  EXPECT_EQ(FormatStderr(errs::Errorf("release: %w", googleapi::WrapGoogleAPIError("failed to upload bundle",
                                                                                   googleapi::NewError(403, "No")))),
            "Error: release: failed to upload bundle: googleapi: Error 403: No\n\nHint: The service account lacks "
            "required permissions. Check Play Console access settings.");
  EXPECT_EQ(FormatStderr(googleapi::WrapGoogleAPIError("failed to get app", googleapi::NewError(500, "Backend"))),
            "Error: failed to get app: googleapi: Error 500: Backend");
  EXPECT_EQ(FormatStderr(errkind::NewValidationError("read notes", errs::New("bad"), "Fix the file.")),
            "Error: read notes: bad\n\nHint: Fix the file.");
  EXPECT_EQ(
      FormatStderr(errs::New("Get \"https://u:p@x.com/v1/tokens/abc?key=k&page=2#f\": context deadline exceeded")),
      "Error: Get \"https://u:p@x.com/v1/tokens/abc?key=k&page=2#f\": context deadline exceeded\n\nHint: " +
          std::string(kTimeoutHint));
  // As the runner prints it: redacted, the closing quote and the rest of the text unchanged.
  EXPECT_EQ(redact::RedactURLsInText(FormatStderr(
                errs::Errorf("Get \"https://u:p@x.com/v1/tokens/abc?key=k&page=2#f\": %w", ctx::DeadlineExceeded()))),
            "Error: Get \"https://x.com/v1/tokens/%3Credacted%3E?key=%3Credacted%3E&page=2\": context deadline "
            "exceeded\n\nHint: " +
                std::string(kTimeoutHint));
}

}  // namespace
}  // namespace vantor::cli::shared::errfmt
