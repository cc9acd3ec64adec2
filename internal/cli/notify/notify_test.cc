#include "internal/cli/notify/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/iox/writer.h"
#include "internal/jsonx/encode.h"
#include "internal/runctx/context.h"
#include "internal/timex/time.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"
#include "testsupport/test_server.h"

namespace vantor::cli::notify {
namespace {

using testsupport::RunResult;

timex::Time fixedTime() { return *timex::ParseRFC3339("2026-11-08T04:27:50Z"); }

TEST(NotifyFormat, ParseFormat) {
  struct Case {
    std::string in;
    std::string want;  // empty: a failure
  } cases[] = {{"", "slack"},      {"  ", "slack"},          {" SLACK ", "slack"},
               {"Slack", "slack"}, {" discord ", "discord"}, {"GENERIC", "generic"},
               {"teams", ""},      {" Teams ", ""}};
  for (const Case& tc : cases) {
    auto got = ParseFormat(tc.in);
    if (tc.want.empty()) {
      ASSERT_FALSE(got.ok()) << tc.in;
      EXPECT_EQ(got.error().Message(), "unsupported format: \"" + tc.in + "\" (supported: slack, discord, generic)");
    } else {
      ASSERT_TRUE(got.ok()) << tc.in;
      EXPECT_EQ(*got, tc.want);
    }
  }
}

TEST(NotifyFormat, PayloadsAndMessageBody) {
  struct Case {
    std::string format, message, event, pkg, want;
  } cases[] = {
      {"slack", "hi", "release", "com.a",
       R"({"text":"hi","blocks":[{"type":"section","text":{"type":"mrkdwn","text":"[release] `com.a` hi"}}]})"},
      {"slack", "Build <42> & co", "", "",
       R"({"text":"Build \u003c42\u003e \u0026 co","blocks":[{"type":"section","text":{"type":"mrkdwn","text":"Build \u003c42\u003e \u0026 co"}}]})"},
      {"discord", "hi", "", "com.a", R"({"content":"`com.a` hi"})"},
      {"discord", " hi ", "  ", " ", R"({"content":" hi "})"},
      {"discord", "hi", " rollout ", "", R"({"content":"[ rollout ] hi"})"},
      {"generic", "hi", "release", "com.a",
       R"({"event_type":"release","package":"com.a","message":"hi","timestamp":"2026-11-08T04:27:50Z"})"},
      // Only an empty value is left out: blanks still travel.
      {"generic", "hi", "  ", "", R"({"event_type":"  ","message":"hi","timestamp":"2026-11-08T04:27:50Z"})"},
      {"anything", "hi", "", "", R"({"text":"hi","blocks":[{"type":"section","text":{"type":"mrkdwn","text":"hi"}}]})"},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(jsonx::Marshal(PayloadJSON(BuildPayload(tc.format, tc.message, tc.event, tc.pkg, fixedTime()))), tc.want)
        << tc.format << " " << tc.message;
  }
}

TEST(NotifyURL, ValidateAndMask) {
  struct Case {
    std::string url, error, mask;
  } cases[] = {
      {"HTTPS://hooks.example.com:8443/services/T0/B1/secret?token=s#frag", "", "https://hooks.example.com:8443/***"},
      {"http://user:pw@127.0.0.1/hook?k=v", "", "http://127.0.0.1/***"},
      {"  https://x/y  ", "", "***"},
      {"ftp://x/y", R"(webhook URL must use http or https scheme, got "ftp")", "ftp://x/***"},
      {"hooks.example.com/secret", R"(webhook URL must use http or https scheme, got "")", ":///***"},
      {"https:///x", "webhook URL is missing a host", "https:///***"},
      {"http://[::1/secret", "invalid webhook URL", "***"},
      {" ", "--webhook-url is required", ":///***"},
  };
  for (const Case& tc : cases) {
    errs::Error err = ValidateWebhookURL(tc.url);
    EXPECT_EQ(err.Message(), tc.error) << tc.url;
    if (err) {
      EXPECT_EQ(err.Unwrap(), errs::Error()) << tc.url;
    }
    EXPECT_EQ(MaskURL(tc.url), tc.mask) << tc.url;
  }
}

// A sender that answers from a script and records what it was given.
class fakeDoer : public HTTPDoer {
 public:
  errs::Result<httpx::Response> Do(const ctx::Context& c, httpx::Request req) const override {
    deadline = c.Deadline();
    url = req.URL.String();
    content_type = req.Header.Get("Content-Type");
    if (req.Body) body = *httpx::ReadAll(*req.Body);
    ++calls;
    if (fail) return fail;
    httpx::Response resp;
    resp.StatusCode = status;
    resp.Status = std::to_string(status) + " " + httpx::StatusText(status);
    resp.Body = httpx::StringBody("ignored");
    return resp;
  }

  int status = 200;
  errs::Error fail;
  mutable std::optional<ctx::TimePoint> deadline;
  mutable std::string url, content_type, body;
  mutable int calls = 0;
};

TEST(NotifyPost, StatusesAndTransportFailures) {
  const Payload payload = DiscordPayload{.Content = "hi"};
  for (int status : {200, 204, 299}) {
    fakeDoer doer;
    doer.status = status;
    PostOutcome got = PostWebhook(ctx::Context(), doer, "https://h.example/secret?k=v", payload);
    EXPECT_FALSE(got.Err) << status;
    ASSERT_TRUE(got.Result);
    EXPECT_EQ(got.Result->StatusCode, status);
    EXPECT_EQ(got.Result->WebhookURL, "https://h.example/***");
    EXPECT_EQ(doer.body, R"({"content":"hi"})");
    EXPECT_EQ(doer.content_type, "application/json");
  }
  for (int status : {199, 300, 404, 500}) {
    fakeDoer doer;
    doer.status = status;
    PostOutcome got = PostWebhook(ctx::Context(), doer, "https://h.example/secret", payload);
    ASSERT_TRUE(got.Result) << status;
    EXPECT_EQ(got.Result->StatusCode, status);
    EXPECT_EQ(got.Err.Message(),
              "webhook returned non-success status: " + std::to_string(status) + " " + httpx::StatusText(status));
  }
  // Of the client's URL error only the cause is kept.
  fakeDoer doer;
  doer.fail = errs::Make<urlx::URLError>("Post", "https://h.example/secret", errs::New("connection reset"));
  PostOutcome got = PostWebhook(ctx::Context(), doer, "https://h.example/secret", payload);
  EXPECT_FALSE(got.Result);
  EXPECT_EQ(got.Err.Message(), "webhook request failed: connection reset");
}

// The handler's writers, captured.
struct captured {
  std::shared_ptr<iox::StringWriter> out = std::make_shared<iox::StringWriter>();
  std::shared_ptr<iox::StringWriter> err = std::make_shared<iox::StringWriter>();
  ctx::Context context(ctx::Context base = ctx::Context()) const { return runctx::ContextWithIO(base, out, err); }
};

TEST(NotifySend, RequestTimeLimit) {
  testsupport::TempDir dir("vantor-notify");
  testsupport::ScopedEnv env;
  for (const char* name : {"VANTOR_TIMEOUT", "VANTOR_TIMEOUT_SECONDS"}) env.Unset(name);
  env.Set("VANTOR_CONFIG_PATH", dir.Join("missing.json"));
  const sendOptions opts{.WebhookURL = " https://h.example/secret ", .Message = "hi"};

  // Without a configured limit: the built-in one. A limit above zero replaces it; zero does not.
  struct Case {
    const char* variable;
    ctx::Duration want;
  } cases[] = {{nullptr, kDefaultRequestTimeout}, {"0s", kDefaultRequestTimeout}, {"45s", std::chrono::seconds(45)}};
  for (const Case& tc : cases) {
    if (tc.variable) env.Set("VANTOR_TIMEOUT", tc.variable);
    captured io;
    fakeDoer doer;
    const auto before = ctx::SteadyClock::now();
    ASSERT_FALSE(runSend(io.context(), opts, doer));
    ASSERT_TRUE(doer.deadline);
    EXPECT_GE(*doer.deadline - before, tc.want);
    EXPECT_LT(*doer.deadline - before, tc.want + std::chrono::seconds(5));
    // The URL goes out as checked, trimmed.
    EXPECT_EQ(doer.url, "https://h.example/secret");
    EXPECT_EQ(io.out->str(),
              R"({"status":"200 OK","status_code":200,"webhook_url":"https://h.example/***","format":"slack"})"
              "\n");
  }
  // The configuration's limit counts too.
  env.Unset("VANTOR_TIMEOUT");
  env.Set("VANTOR_CONFIG_PATH", dir.Write("config.json", R"({"timeout":"3s"})"));
  captured io;
  fakeDoer doer;
  const auto before = ctx::SteadyClock::now();
  ASSERT_FALSE(runSend(io.context(), opts, doer));
  EXPECT_LT(*doer.deadline - before, std::chrono::seconds(4));
}

// A receiver on 127.0.0.1 that records what reaches it.
struct receiver {
  struct got {
    std::string method, target, content_type, body;
  };
  receiver() {
    server.server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu);
        requests.push_back({req.method, req.target, req.get_header_value("Content-Type"), req.body});
      }
      res.status = status;
      if (!location.empty()) res.set_header("Location", location);
      res.set_content("ok", "text/plain");
    });
  }
  std::vector<got> Requests() {
    std::lock_guard<std::mutex> lock(mu);
    return requests;
  }

  int status = 200;
  std::string location;
  std::mutex mu;
  std::vector<got> requests;
  testsupport::TestServer server;  // last: stopped first
};

class NotifyCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner.clock = std::make_shared<timex::FixedClock>(fixedTime());
    runner.SetEnv("VANTOR_CONFIG_PATH", dir.Join("missing.json"));
    runner.UnsetEnv("VANTOR_TIMEOUT").UnsetEnv("VANTOR_TIMEOUT_SECONDS");
  }

  RunResult Send(const std::string& url, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"notify", "send", "--webhook-url", url, "--message", "hi"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runner.Run(args);
  }

  testsupport::TempDir dir{"vantor-notify"};
  testsupport::CommandRunner runner;
  receiver hook;
};

TEST_F(NotifyCommandTest, PostsThePayloadAndPrintsTheMaskedResult) {
  const std::string url = hook.server.URL("/hook?k=v");
  RunResult r = Send(url, {"--event-type", "release", "--package", "com.a"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"status":"200 OK","status_code":200,"webhook_url":"http://127.0.0.1:)" +
                       std::to_string(hook.server.port()) +
                       R"(/***","format":"slack"})"
                       "\n");
  EXPECT_EQ(r.err, "");
  auto got = hook.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/hook?k=v");
  EXPECT_EQ(got[0].content_type, "application/json");
  EXPECT_EQ(got[0].body,
            R"({"text":"hi","blocks":[{"type":"section","text":{"type":"mrkdwn","text":"[release] `com.a` hi"}}]})");

  RunResult generic = Send(url, {"--format", "generic", "--event-type", "release", "--package", "com.a"});
  ASSERT_EQ(generic.code, 0) << generic.err;
  EXPECT_EQ(hook.Requests().back().body,
            R"({"event_type":"release","package":"com.a","message":"hi","timestamp":"2026-11-08T04:27:50Z"})");

  hook.status = 204;
  RunResult empty = Send(url, {"--format", "discord", "--output", "table"});
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_NE(empty.out.find("\"status\": \"204 No Content\",\n  \"status_code\": 204,"), std::string::npos) << empty.out;
  EXPECT_EQ(empty.out.find("hook?"), std::string::npos) << empty.out;
}

TEST_F(NotifyCommandTest, FailuresArePlainAndNeverShowTheURL) {
  const std::string url = hook.server.URL("/hook/secret?k=v");
  hook.status = 500;
  RunResult rejected = Send(url);
  EXPECT_EQ(rejected.code, 1);
  EXPECT_EQ(rejected.out, "");
  EXPECT_EQ(rejected.err,
            "Error: notification failed (HTTP 500): webhook returned non-success status: 500 Internal Server Error\n");

  // No redirect is followed: the message and the URL's secret stay away from the other host.
  receiver other;
  hook.status = 307;
  hook.location = other.server.URL("/elsewhere");
  RunResult redirected = Send(url);
  EXPECT_EQ(redirected.code, 1);
  EXPECT_EQ(redirected.err,
            "Error: notification failed (HTTP 307): webhook returned non-success status: 307 Temporary Redirect\n");
  EXPECT_TRUE(other.Requests().empty());

  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--webhook-url", "ftp://x/y", "--message", "hi"}, R"(webhook URL must use http or https scheme, got "ftp")"},
      {{"--webhook-url", "https:///x", "--message", "hi"}, "webhook URL is missing a host"},
      {{"--webhook-url", url, "--message", "hi", "--format", "teams"},
       R"(unsupported format: "teams" (supported: slack, discord, generic))"},
      {{"--webhook-url", " ", "--message", "hi"}, "--webhook-url is required"},
      {{"--webhook-url", url, "--message", " "}, "--message is required"},
      {{"--webhook-url", url, "--message", "hi", "--output", "table", "--pretty"},
       "--pretty is only valid with JSON output"},
  };
  const size_t received = hook.Requests().size();
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"notify", "send"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = runner.Run(args);
    EXPECT_EQ(r.code, 1) << tc.message;
    EXPECT_EQ(r.err, "Error: " + tc.message + "\n");
  }
  EXPECT_EQ(hook.Requests().size(), received);

  // A receiver that is gone: the network failure, without the path or query.
  int closed_port;
  {
    receiver gone;
    closed_port = gone.server.port();
  }
  RunResult refused = Send("http://127.0.0.1:" + std::to_string(closed_port) + "/hook/secret?k=v");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err.rfind("Error: notification failed: webhook request failed: ", 0), 0u) << refused.err;
  EXPECT_EQ(refused.err.find("secret"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("Post"), std::string::npos) << refused.err;
}

TEST_F(NotifyCommandTest, ReceiverThatNeverAnswers) {
  std::atomic<bool> release{false};
  testsupport::TestServer silent;
  silent.server.Post(".*", [&release](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.status = 200;
  });
  runner.SetEnv("VANTOR_TIMEOUT", "1s");
  const auto start = std::chrono::steady_clock::now();
  RunResult r = Send(silent.URL("/hook/secret?k=v"));
  const auto took = std::chrono::steady_clock::now() - start;
  release = true;
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // The shared classification adds its time-out hint.
  EXPECT_EQ(r.err.rfind("Error: notification failed: webhook request failed: context deadline exceeded\n\nHint: ", 0),
            0u)
      << r.err;
  EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(NotifyCommandTest, DryRunChecksButSendsNothing) {
  RunResult r = runner.Run({"--dry-run", "notify", "send", "--webhook-url", hook.server.URL("/hook"), "--message", "hi",
                            "--format", " Generic "});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"dry_run":true,"format":"generic"})"
                   "\n");
  EXPECT_EQ(r.err, "[DRY RUN] Would send webhook notification. No changes were made.\n");
  EXPECT_TRUE(hook.Requests().empty());

  RunResult bad = runner.Run({"--dry-run", "notify", "send", "--webhook-url", "ftp://x", "--message", "hi"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "");

  RunResult group = runner.Run({"notify", "bogus"});
  EXPECT_EQ(group.code, 2);
  EXPECT_EQ(group.err.rfind("USAGE\n  vantor notify <subcommand> [flags]\n", 0), 0u) << group.err;
}

}  // namespace
}  // namespace vantor::cli::notify
