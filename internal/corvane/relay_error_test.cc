#include "internal/corvane/relay_error.h"

#include <gtest/gtest.h>

namespace vantor::corvane {
namespace {

constexpr const char* kAccountHint = "Run vantor accounts and pass --account <email> (or set VANTOR_ACCOUNT).";
constexpr const char* kTeamTokenHint =
    "The Team token was refused, or the backend is not your Team's. Check CORVANE_TEAM_TOKEN (or the file "
    "CORVANE_TEAM_TOKEN_FILE names) and CORVANE_BACKEND_URL, then retry.";
constexpr const char* kBackendURLHint =
    "Check CORVANE_BACKEND_URL: it must name the Corvane backend itself, which answers without redirecting.";

TEST(RelayError, ExitCodeAndHintByCode) {
  struct Case {
    const char* code;
    int status;
    int exit_code;
    const char* hint;
  };
  const Case cases[] = {
      {"relay_forbidden", 0, 3, ""},
      {"relay_forbidden", 500, 3, ""},
      {"relay_forbidden", 404, 3, ""},
      {"payload_too_large", 413, 2,
       "Requests through Corvane are at most 32 MiB; vantor uploads bundles in resumable chunks below that."},
      {"corvane_unconfigured", 0, 2, ""},
      {"corvane_unreachable", 0, 1, "Retry in a minute."},
      {"corvane_unreachable", 404, 4, "Retry in a minute."},
      {"corvane_bad_response", 0, 1, ""},
      {"corvane_bad_response", 409, 5, ""},
      {"google_play_invalid_path", 400, 2, ""},
      {"google_play_not_connected", 0, 3,
       "Ask the Team's owner to connect Google Play in Corvane (Settings \xE2\x80\xBA Developer \xE2\x80\xBA Google "
       "Play), then retry. Do not ask for a key file."},
      {"google_play_package_invalid", 500, 2, ""},
      {"google_play_account_required", 0, 2, kAccountHint},
      {"google_play_account_not_found", 404, 2, kAccountHint},
      {"google_play_account_needs_attention", 0, 3,
       "Tell the Team's owner; they replace the key in Corvane's Google Play settings. Do not retry until they say "
       "so."},
      {"google_play_host_not_relayed", 0, 2,
       "Only the Google Play APIs are reachable through Corvane (Checks, Cloud Storage reports and other Google APIs "
       "are not)."},
      {"google_play_unreachable", 502, 1, "Retry in a minute."},
      {"google_play_unreachable", 429, 2, "Retry in a minute."},
      {"google_play_unreachable", 401, 3, "Retry in a minute."},
      {"something_new", 403, 3, ""},
      {"", 403, 3, ""},
      // The backend's own 401 points to the Team token and the backend, whatever the code,
      // unless the code has a hint of its own.
      {"", 401, 3, kTeamTokenHint},
      {"relay_forbidden", 401, 3, kTeamTokenHint},
      {"something_new", 401, 3, kTeamTokenHint},
      {"google_play_account_needs_attention", 401, 3,
       "Tell the Team's owner; they replace the key in Corvane's Google Play settings. Do not retry until they say "
       "so."},
      // A redirect the backend answered and vantor refused: the backend address is to check.
      {"corvane_bad_response", 302, 1, kBackendURLHint},
      {"corvane_unreachable", 308, 1, kBackendURLHint},
      {"", 404, 4, ""},
      {"", 409, 5, ""},
      {"", 400, 2, ""},
      {"", 499, 2, ""},
      {"", 0, 1, ""},
      {"", 302, 1, ""},
      {"", 500, 1, ""},
      // Codes compare exactly.
      {"Relay_Forbidden", 0, 1, ""},
      {" relay_forbidden", 500, 1, ""},
  };
  for (const auto& c : cases) {
    RelayError e(c.code, "reason", c.status, false);
    EXPECT_EQ(e.ExitCode(), c.exit_code) << c.code << " " << c.status;
    EXPECT_EQ(e.Hint(), c.hint) << c.code;
  }
}

TEST(RelayError, MessageAndFormatError) {
  EXPECT_EQ(RelayError("x", "  The key was revoked.  ", 403, false).Error(), "The key was revoked.");
  EXPECT_EQ(RelayError("relay_forbidden", " \n ", 403, false).Error(), "Corvane refused the request (relay_forbidden)");
  EXPECT_EQ(RelayError("", "", 0, false).Error(), "Corvane refused the request");
  EXPECT_EQ(FormatError(RelayError("", "", 0, false)), "Error: Corvane refused the request");
  EXPECT_EQ(FormatError(nullptr), "Error: ");

  errs::Error checks = NotRelayed("The Checks API");
  const RelayError* r = AsRelayError(checks);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->Local);
  EXPECT_EQ(r->Status, 0);
  EXPECT_EQ(r->ExitCode(), 2);
  EXPECT_EQ(checks.Message(), "The Checks API is not reachable through Corvane.");
  EXPECT_EQ(FormatError(r),
            "Error: The Checks API is not reachable through Corvane.\n\nHint: Only the Google Play APIs are reachable "
            "through Corvane (Checks, Cloud Storage reports and other Google APIs are not).");
  EXPECT_EQ(NotRelayed("Cloud Storage (report exports)").Message(),
            "Cloud Storage (report exports) is not reachable through Corvane.");

  errs::Error local = localErrorf("payload_too_large", "body of %d bytes is over %s", 5, "32 MiB");
  EXPECT_EQ(local.Message(), "body of 5 bytes is over 32 MiB");
  EXPECT_EQ(AsRelayError(local)->Code, "payload_too_large");
}

TEST(RelayError, FoundInsideACommandFailure) {
  errs::Error relay = errs::Make<RelayError>("google_play_unreachable", "Google did not answer.", 503, false);
  errs::Error wrapped = errs::Errorf("failed to list tracks: %w", errs::Errorf("edit: %w", relay));
  const RelayError* r = AsRelayError(wrapped);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ExitCode(), 1);
  EXPECT_EQ(r->Hint(), "Retry in a minute.");
  EXPECT_EQ(AsRelayError(errs::New("plain")), nullptr);
  EXPECT_EQ(AsRelayError(errs::Error()), nullptr);
}

TEST(RelayError, TaskCards) {
  EXPECT_EQ(
      TaskCard("create_app", "com.example.app"),
      R"json({"appName":"<the app's name, at most 100 characters>","kind":"create_app","packageName":"com.example.app","reason":"<one sentence: why this is needed now>","type":"google_play_task"})json");
  EXPECT_EQ(
      TaskCard("grant_access", "com.example.app"),
      R"json({"kind":"grant_access","packageName":"com.example.app","reason":"<one sentence: why this is needed now>","type":"google_play_task"})json");
  EXPECT_EQ(
      TaskCard("grant_access", "  "),
      R"json({"kind":"grant_access","packageName":"<applicationId>","reason":"<one sentence: why this is needed now>","type":"google_play_task"})json");
  // Values are JSON strings: quotes, backslashes and control characters are escaped, "&" is not.
  EXPECT_EQ(
      TaskCard("grant_access", "a\"b\\c\n&\x01\xff\xE2\x80\xA8"),
      R"json({"kind":"grant_access","packageName":"a\"b\\c\n&\u0001\ufffd\u2028","reason":"<one sentence: why this is needed now>","type":"google_play_task"})json");
}

TEST(RelayError, AppNotFoundHint) {
  RelayError e("google_play_app_not_found", "", 404, false, "com.example.app");
  EXPECT_EQ(e.ExitCode(), 4);
  EXPECT_EQ(
      e.Hint(),
      R"json(The app is not in Play Console yet, or the service account was not invited to it. If the app does not exist, send this card with bot_send_card and stop: {"appName":"<the app's name, at most 100 characters>","kind":"create_app","packageName":"com.example.app","reason":"<one sentence: why this is needed now>","type":"google_play_task"} If it already exists, send this one instead: {"kind":"grant_access","packageName":"com.example.app","reason":"<one sentence: why this is needed now>","type":"google_play_task"} The card checks Google itself and wakes you with a google_play_task_done event when it is done; do not ask the person to tell you.)json");
  EXPECT_EQ(
      RelayError("google_play_app_not_found", "", 404, false).Hint(),
      R"json(The app is not in Play Console yet, or the service account was not invited to it. If the app does not exist, send this card with bot_send_card and stop: {"appName":"<the app's name, at most 100 characters>","kind":"create_app","packageName":"<applicationId>","reason":"<one sentence: why this is needed now>","type":"google_play_task"} If it already exists, send this one instead: {"kind":"grant_access","packageName":"<applicationId>","reason":"<one sentence: why this is needed now>","type":"google_play_task"} The card checks Google itself and wakes you with a google_play_task_done event when it is done; do not ask the person to tell you.)json");
}

}  // namespace
}  // namespace vantor::corvane
