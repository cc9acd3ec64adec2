#include "internal/playclient/retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "cmd/exit_code.h"
#include "internal/corvane/relay_error.h"
#include "internal/playclient/token.h"
#include "internal/runctx/context.h"
#include "testsupport/scoped.h"
#include "testsupport/test_server.h"

namespace vantor::playclient {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A body that counts what is read of it and whether it was closed.
class CountingBody : public httpx::Body {
 public:
  CountingBody(std::string data, std::shared_ptr<std::atomic<size_t>> read, std::shared_ptr<std::atomic<bool>> closed)
      : data_(std::move(data)), read_(std::move(read)), closed_(std::move(closed)) {}
  errs::Result<size_t> Read(char* p, size_t n) override {
    size_t k = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, k, p);
    pos_ += k;
    *read_ += k;
    return k;
  }
  errs::Error Close() override {
    *closed_ = true;
    return {};
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  std::shared_ptr<std::atomic<size_t>> read_;
  std::shared_ptr<std::atomic<bool>> closed_;
};

// One scripted outcome of a round trip: a status (with an optional Retry-After) or a failure.
struct Outcome {
  Outcome(int s, std::string ra = "", std::string b = "answer")
      : status(s), retry_after(std::move(ra)), body(std::move(b)) {}
  Outcome(errs::Error e) : err(std::move(e)) {}  // NOLINT(google-explicit-constructor)

  int status = 0;
  std::string retry_after;
  std::string body = "answer";
  errs::Error err;
};

// Answers each attempt with the next outcome (the last one repeats) and records what was sent.
class ScriptedTransport : public httpx::Transport {
 public:
  explicit ScriptedTransport(std::vector<Outcome> script) : script_(std::move(script)) {}

  errs::Result<httpx::Response> RoundTrip(const ctx::Context&, httpx::Request& req) override {
    std::string body;
    if (req.HasBody()) body = *httpx::ReadAll(*req.Body);
    bodies.push_back(body);
    const Outcome& o = script_[std::min(calls, script_.size() - 1)];
    ++calls;
    if (o.err) return o.err;
    httpx::Response resp;
    resp.StatusCode = o.status;
    if (!o.retry_after.empty()) resp.Header.Set("Retry-After", o.retry_after);
    last_read = std::make_shared<std::atomic<size_t>>(0);
    last_closed = std::make_shared<std::atomic<bool>>(false);
    resp.Body = std::make_shared<CountingBody>(o.body, last_read, last_closed);
    return resp;
  }

  size_t calls = 0;
  std::vector<std::string> bodies;
  std::shared_ptr<std::atomic<size_t>> last_read;
  std::shared_ptr<std::atomic<bool>> last_closed;

 private:
  std::vector<Outcome> script_;
};

const timex::Time kNow = timex::Time::Date(2026, 3, 1, 12, 0, 0, 0);

class RetryTest : public ::testing::Test {
 protected:
  RetryTest() {
    env_.Unset("VANTOR_MAX_RETRIES");
    env_.Unset("VANTOR_RETRY_DELAY");
    clock_ = std::make_shared<timex::FixedClock>(kNow);
    ctx_ = runctx::ContextWithClock(ctx::Context::Background(), clock_);
  }

  // A retry layer over the script whose waits are recorded (and advance the clock) instead of
  // slept, and whose jitter draws `draw` (0: the low end; -1: the high end).
  std::shared_ptr<retryTransport> Layer(std::shared_ptr<ScriptedTransport> base, int retries = 3,
                                        timex::Duration delay = seconds(1), int64_t draw = 0) {
    auto t = std::make_shared<retryTransport>(base, retries, delay);
    t->sleep = [this](const ctx::Context&, timex::Duration d) {
      waits.push_back(d);
      clock_->Advance(d);
      return errs::Error();
    };
    t->randInt63n = [draw](int64_t n) { return draw < 0 ? n - 1 : draw; };
    return t;
  }

  static httpx::Request Req(std::string_view method, std::string body = "") {
    auto r = httpx::NewRequest(method, "https://androidpublisher.googleapis.com/x");
    if (!body.empty()) httpx::SetBodyBytes(*r, std::move(body));
    return std::move(*r);
  }

  testsupport::ScopedEnv env_;
  std::shared_ptr<timex::FixedClock> clock_;
  ctx::Context ctx_;
  std::vector<timex::Duration> waits;
};

// Which outcomes of a GET are tried again, and how long each wait is.
TEST_F(RetryTest, TransientOutcomesOfAGetAreRetriedWithTheRightWait) {
  const errs::Error network =
      errs::Make<httpx::NetError>("dial", "dial tcp 127.0.0.1:1: connect: connection refused", false);
  const errs::Error unreachable = errs::Make<corvane::RelayError>("google_play_unreachable", "down", 502, false);
  const errs::Error not_connected = errs::Make<corvane::RelayError>("google_play_not_connected", "no", 403, false);
  const errs::Error refused_token = tokenAuthError(errs::New("oauth2: \"invalid_grant\""));
  struct Case {
    std::string name;
    Outcome first;
    size_t attempts;  // with a 200 as the second answer
    std::vector<timex::Duration> waits;
  };
  const std::vector<Case> cases = {
      {"503 with Retry-After 2", {503, "2"}, 2, {seconds(2)}},
      {"Retry-After 120 is capped", {503, "120"}, 2, {seconds(30)}},
      {"Retry-After 0", {429, "0"}, 2, {seconds(0)}},
      {"IMF-fixdate", {503, "Sun, 01 Mar 2026 12:00:05 GMT"}, 2, {seconds(5)}},
      {"RFC 850 date", {503, "Sunday, 01-Mar-26 12:00:07 GMT"}, 2, {seconds(7)}},
      {"asctime date", {503, "Sun Mar  1 12:00:09 2026"}, 2, {seconds(9)}},
      {"date in the past falls back", {503, "Sun, 01 Mar 2026 11:00:00 GMT"}, 2, {milliseconds(800)}},
      {"negative value falls back", {503, "-5"}, 2, {milliseconds(800)}},
      {"408", {408}, 2, {milliseconds(800)}},
      {"500", {500}, 2, {milliseconds(800)}},
      {"502", {502}, 2, {milliseconds(800)}},
      {"504", {504}, 2, {milliseconds(800)}},
      {"network failure", {network}, 2, {milliseconds(800)}},
      {"relay: google_play_unreachable", {unreachable}, 2, {milliseconds(800)}},
      {"relay: other code", {not_connected}, 1, {}},
      {"refused access token", {refused_token}, 1, {}},
      {"501", {501}, 1, {}},
      {"404", {404}, 1, {}},
      {"200", {200}, 1, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    waits.clear();
    clock_->Set(kNow);
    auto base = std::make_shared<ScriptedTransport>(std::vector<Outcome>{tc.first, {200}});
    auto req = Req("GET");
    auto result = Layer(base)->RoundTrip(ctx_, req);
    EXPECT_EQ(base->calls, tc.attempts);
    EXPECT_EQ(waits, tc.waits);
    if (tc.attempts == 1 && tc.first.err) {
      EXPECT_EQ(result.error(), tc.first.err);  // handed back unchanged
    }
  }
}

TEST_F(RetryTest, OnlyGetHeadAndOptionsAreRetried) {
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "get", "CONNECT"}) {
    SCOPED_TRACE(method);
    auto base = std::make_shared<ScriptedTransport>(std::vector<Outcome>{{503, "1"}, {200}});
    auto req = Req(method);
    auto result = Layer(base)->RoundTrip(ctx_, req);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->StatusCode, 503);
    EXPECT_EQ(base->calls, 1u);
  }
  for (const char* method : {"GET", "HEAD", "OPTIONS"}) {
    SCOPED_TRACE(method);
    auto base = std::make_shared<ScriptedTransport>(std::vector<Outcome>{{503, "1"}, {200}});
    auto req = Req(method);
    EXPECT_EQ(Layer(base)->RoundTrip(ctx_, req)->StatusCode, 200);
    EXPECT_EQ(base->calls, 2u);
  }
}

TEST_F(RetryTest, ExhaustedRetriesReturnTheLastAnswerUnread) {
  auto base = std::make_shared<ScriptedTransport>(std::vector<Outcome>{{500, "", "first"}, {500, "", "last"}});
  auto req = Req("GET");
  auto result = Layer(base)->RoundTrip(ctx_, req);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(base->calls, 4u);  // the first attempt and three retries
  EXPECT_EQ(waits, (std::vector<timex::Duration>{milliseconds(800), milliseconds(1600), milliseconds(3200)}));
  EXPECT_EQ(*base->last_read, 0u);
  EXPECT_FALSE(*base->last_closed);
  EXPECT_EQ(*httpx::ReadAll(*result->Body), "last");
}

TEST_F(RetryTest, DiscardedAnswersAreReadAtMost64KiBAndClosed) {
  auto base = std::make_shared<ScriptedTransport>(std::vector<Outcome>{{503, "", std::string(1 << 20, 'x')}, {200}});
  std::shared_ptr<std::atomic<size_t>> first_read;
  std::shared_ptr<std::atomic<bool>> first_closed;
  auto layer = Layer(base);
  layer->sleep = [&](const ctx::Context&, timex::Duration) {
    first_read = base->last_read;
    first_closed = base->last_closed;
    return errs::Error();
  };
  auto req = Req("GET");
  ASSERT_EQ(layer->RoundTrip(ctx_, req)->StatusCode, 200);
  ASSERT_TRUE(first_read);
  EXPECT_LE(*first_read, kMaxDiscardBytes);
  EXPECT_GT(*first_read, 0u);
  EXPECT_TRUE(*first_closed);
}

TEST_F(RetryTest, ZeroRetriesMeansOneAttempt) {
  auto base = std::make_shared<ScriptedTransport>(std::vector<Outcome>{{503}, {200}});
  auto req = Req("GET");
  EXPECT_EQ(Layer(base, 0)->RoundTrip(ctx_, req)->StatusCode, 503);
  EXPECT_EQ(base->calls, 1u);
}

TEST_F(RetryTest, BodiesAreReplayedOrTheRequestIsSentOnce) {
  {
    SCOPED_TRACE("replayable body: every attempt carries it");
    auto base = std::make_shared<ScriptedTransport>(std::vector<Outcome>{{503}, {503}, {200}});
    auto req = Req("GET", "payload");
    ASSERT_EQ(Layer(base)->RoundTrip(ctx_, req)->StatusCode, 200);
    EXPECT_EQ(base->bodies, (std::vector<std::string>{"payload", "payload", "payload"}));
  }
  {
    SCOPED_TRACE("a body without GetBody is sent once");
    auto base = std::make_shared<ScriptedTransport>(std::vector<Outcome>{{503}, {200}});
    auto req = Req("GET");
    req.Body = httpx::StringBody("once");
    req.ContentLength = 4;
    EXPECT_EQ(Layer(base)->RoundTrip(ctx_, req)->StatusCode, 503);
    EXPECT_EQ(base->calls, 1u);
  }
  {
    SCOPED_TRACE("GetBody fails on the retry");
    auto base = std::make_shared<ScriptedTransport>(std::vector<Outcome>{{503}, {200}});
    auto req = Req("GET", "payload");
    req.GetBody = [] { return errs::Result<httpx::BodyPtr>(errs::New("file gone")); };
    auto result = Layer(base)->RoundTrip(ctx_, req);
    EXPECT_EQ(result.error().Message(), "recreate request body for retry: file gone");
    EXPECT_EQ(base->calls, 1u);
  }
}

TEST_F(RetryTest, BackOffDoublesWithJitterAndIsCapped) {
  struct Case {
    timex::Duration base;
    int attempt;
    timex::Duration low, high;  // the waits at the two ends of the jitter
  };
  const std::vector<Case> cases = {
      {seconds(1), 0, milliseconds(800), milliseconds(1200) - timex::Duration(1)},
      {seconds(1), 1, milliseconds(1600), milliseconds(2400) - timex::Duration(1)},
      {seconds(1), 2, milliseconds(3200), milliseconds(4800) - timex::Duration(1)},
      {seconds(1), 6, seconds(24), seconds(30)},  // 64 s capped at 30 before the jitter
      {milliseconds(250), 0, milliseconds(200), milliseconds(300) - timex::Duration(1)},
      {milliseconds(250), 2, milliseconds(800), milliseconds(1200) - timex::Duration(1)},
      {seconds(45), 0, seconds(30), seconds(30)},  // 0.8 x 45 s is already above the cap
      {seconds(35), 3, seconds(28), seconds(30)},
      {hours(2562047), 0, seconds(30), seconds(30)},  // jitter on a span near the clock's end: still the cap
      {timex::Duration(2), 0, timex::Duration(2), timex::Duration(2)},                      // too small for jitter
      {timex::Duration(0), 0, milliseconds(800), milliseconds(1200) - timex::Duration(1)},  // zero: one second
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(timex::FormatDuration(tc.base) + " attempt " + std::to_string(tc.attempt));
    auto base = std::make_shared<ScriptedTransport>(std::vector<Outcome>{{200}});
    EXPECT_EQ(Layer(base, 3, tc.base, 0)->retryDelay(ctx_, tc.attempt, nullptr), tc.low);
    EXPECT_EQ(Layer(base, 3, tc.base, -1)->retryDelay(ctx_, tc.attempt, nullptr), tc.high);
  }
  // The real source stays inside the bounds.
  retryTransport real(nullptr, 3, seconds(1));
  for (int i = 0; i < 50; ++i) {
    timex::Duration d = real.retryDelay(ctx_, 1, nullptr);
    EXPECT_GE(d, milliseconds(1600));
    EXPECT_LT(d, milliseconds(2400));
  }
}

TEST_F(RetryTest, ParseRetryAfter) {
  struct Case {
    std::string value;
    std::optional<timex::Duration> want;
  };
  const std::vector<Case> cases = {
      {" 7 ", seconds(7)},
      {"+3", seconds(3)},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"Sun, 01 Mar 2026 12:01:00 GMT", seconds(60)},
      {"sun, 01 mar 2026 12:01:00 GMT", seconds(60)},  // names without regard to case
      {"Sun, 01 Mar 2026 12:01:00.5 GMT", milliseconds(60500)},
      {"Sun, 01 Mar 2026 12:01:00 UTC", std::nullopt},  // the IMF form says GMT
      {"Sun, 1 Mar 2026 12:01:00 GMT", std::nullopt},   // two-digit day
      {"Sun, 31 Feb 2026 12:01:00 GMT", std::nullopt},
      {"Sun, 01 Mar 2026 24:00:00 GMT", std::nullopt},
      {"Sunday, 01-Mar-26 12:00:30 GMT", seconds(30)},
      {"Sunday, 01-Mar-26 12:00:30 PST", seconds(30)},     // unknown zones count as UTC
      {"Sunday, 01-Mar-26 11:00:30 GMT+1", std::nullopt},  // that is 10:00:30 UTC
      {"Sun Mar  1 12:00:20 2026", seconds(20)},
      {"Sun Mar 01 12:00:20 2026", seconds(20)},
      {"Sun Mar  1 12:00:00 2026", std::nullopt},  // now is not later than now
      {"Sun Mar  1 12:00:20 2026 trailing", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.value);
    EXPECT_EQ(parseRetryAfter(tc.value, kNow), tc.want);
  }
}

TEST_F(RetryTest, AContextThatEndsDuringTheWaitEndsTheCall) {
  auto base = std::make_shared<ScriptedTransport>(std::vector<Outcome>{{503, "30"}, {200}});
  retryTransport layer(base, 3, seconds(1));  // the real sleep
  auto [c, cancel] = ctx::WithTimeout(ctx_, milliseconds(50));
  auto req = Req("GET");
  const auto start = std::chrono::steady_clock::now();
  auto result = layer.RoundTrip(c, req);
  cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
  EXPECT_EQ(result.error(), ctx::DeadlineExceeded());
  EXPECT_EQ(base->calls, 1u);
}

// The mended rule: a refused access token ends the call at once as an authentication
// failure (exit code 3) instead of being retried into a generic failure.
TEST_F(RetryTest, ARefusedTokenIsNotRetriedAndExitsWithCode3) {
  class refusingSource : public TokenSource {
   public:
    errs::Result<Token> GetToken(const ctx::Context&) override {
      ++calls;
      return tokenAuthError(errs::New("oauth2: \"invalid_grant\" \"Token has been expired or revoked.\""));
    }
    int calls = 0;
  };
  auto source = std::make_shared<refusingSource>();
  auto server = std::make_shared<ScriptedTransport>(std::vector<Outcome>{{200}});
  auto token = std::make_shared<TokenTransport>(source, server);
  auto layer = std::make_shared<retryTransport>(token, 3, seconds(1));
  layer->sleep = [this](const ctx::Context&, timex::Duration d) {
    waits.push_back(d);
    return errs::Error();
  };
  httpx::Client client(layer);
  auto result = client.Get(ctx_, "https://androidpublisher.googleapis.com/androidpublisher/v3/applications/x");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(source->calls, 1);
  EXPECT_EQ(server->calls, 0u);
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(cmd::ExitCodeFromError(result.error()), 3);
  EXPECT_NE(result.error().Message().find("failed to obtain access token: oauth2: \"invalid_grant\""),
            std::string::npos)
      << result.error().Message();
}

// Through the network transport against a loopback server.
TEST_F(RetryTest, RetriesAgainstARealServer) {
  testsupport::TestServer server;
  std::atomic<int> hits{0};
  server.server.Get("/flaky", [&](const httplib::Request&, httplib::Response& res) {
    if (++hits < 3) {
      res.status = 503;
      res.set_header("Retry-After", "1");
      res.set_content(std::string(200000, 'e'), "text/plain");
      return;
    }
    res.set_content("{}", "application/json");
  });
  server.server.Post("/flaky", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.status = 503;
  });
  auto layer = std::make_shared<retryTransport>(nullptr, 3, seconds(1));
  layer->sleep = [this](const ctx::Context&, timex::Duration d) {
    waits.push_back(d);
    return errs::Error();
  };
  httpx::Client client(layer);
  auto got = client.Get(ctx_, server.URL("/flaky"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->StatusCode, 200);
  EXPECT_EQ(*got->ReadBody(1 << 20), "{}");
  EXPECT_EQ(hits, 3);
  EXPECT_EQ(waits, (std::vector<timex::Duration>{seconds(1), seconds(1)}));

  hits = 0;
  auto post = httpx::NewRequest("POST", server.URL("/flaky"));
  httpx::SetBodyBytes(*post, "{}");
  auto posted = client.Do(ctx_, std::move(*post));
  ASSERT_TRUE(posted.ok());
  EXPECT_EQ(posted->StatusCode, 503);
  EXPECT_EQ(hits, 1);
}

TEST_F(RetryTest, Settings) {
  struct Case {
    std::string name;
    std::optional<config::Config> cfg;
    std::string env_retries, env_delay;
    int retries;
    timex::Duration delay;
    std::string err;
  };
  auto cfg = [](std::string delay, int64_t retries, bool present) {
    config::Config c;
    c.RetryDelay = std::move(delay);
    c.MaxRetries = retries;
    c.MaxRetriesPresent = present;
    return c;
  };
  const std::vector<Case> cases = {
      {"no configuration", std::nullopt, "", "", 3, seconds(1), ""},
      {"file without max_retries", cfg("", 0, false), "", "", 3, seconds(1), ""},
      {"max_retries 0", cfg("", 0, true), "", "", 0, seconds(1), ""},
      {"max_retries 5, retry_delay 1m30s", cfg(" 1m30s ", 5, true), "", "", 5, seconds(90), ""},
      {"retry_delay without unit", cfg("5", 0, false), "", "", 0, {}, "invalid retry_delay \"5\""},
      {"retry_delay zero", cfg("0s", 0, false), "", "", 0, {}, "invalid retry_delay \"0s\""},
      {"retry_delay negative", cfg("-1s", 0, false), "", "", 0, {}, "invalid retry_delay \"-1s\""},
      {"env replaces the file", cfg("2s", 5, true), " 7 ", "250ms", 7, milliseconds(250), ""},
      {"env 0", std::nullopt, "0", "", 0, seconds(1), ""},
      {"env 30", std::nullopt, "30", "", 30, seconds(1), ""},
      {"env +4", std::nullopt, "+4", "", 4, seconds(1), ""},
      {"env 31", std::nullopt, "31", "", 0, {}, "VANTOR_MAX_RETRIES must be between 0 and 30, got \"31\""},
      {"env -1", std::nullopt, "-1", "", 0, {}, "VANTOR_MAX_RETRIES must be between 0 and 30, got \"-1\""},
      {"env not a number",
       std::nullopt,
       "three",
       "",
       0,
       {},
       "VANTOR_MAX_RETRIES must be between 0 and 30, got \"three\""},
      {"env delay 0s", std::nullopt, "", "0s", 0, {}, "VANTOR_RETRY_DELAY must be a positive duration, got \"0s\""},
      {"env delay without unit",
       std::nullopt,
       "",
       "2",
       0,
       {},
       "VANTOR_RETRY_DELAY must be a positive duration, got \"2\""},
      {"a bad file value fails even with the env set",
       cfg("5", 0, false),
       "",
       "1s",
       0,
       {},
       "invalid retry_delay \"5\""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    env_.Unset("VANTOR_MAX_RETRIES");
    env_.Unset("VANTOR_RETRY_DELAY");
    if (!tc.env_retries.empty()) env_.Set("VANTOR_MAX_RETRIES", tc.env_retries);
    if (!tc.env_delay.empty()) env_.Set("VANTOR_RETRY_DELAY", tc.env_delay);
    auto got = retrySettings(tc.cfg ? &*tc.cfg : nullptr);
    if (!tc.err.empty()) {
      EXPECT_EQ(got.error().Message(), tc.err);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->MaxRetries, tc.retries);
    EXPECT_EQ(got->BaseDelay, tc.delay);
  }
}

TEST_F(RetryTest, ApplyRetryPolicy) {
  auto below = std::make_shared<ScriptedTransport>(std::vector<Outcome>{{200}});
  httpx::Client client(below);
  env_.Set("VANTOR_MAX_RETRIES", "31");
  errs::Error err = ApplyRetryPolicy(client, nullptr);
  EXPECT_EQ(err.Message(), "resolve retry settings: VANTOR_MAX_RETRIES must be between 0 and 30, got \"31\"");
  EXPECT_EQ(client.Transport, below);  // left as it was

  env_.Set("VANTOR_MAX_RETRIES", "0");
  ASSERT_FALSE(ApplyRetryPolicy(client, nullptr));
  auto* layer = dynamic_cast<retryTransport*>(client.Transport.get());
  ASSERT_NE(layer, nullptr);  // placed even with no retries
  EXPECT_EQ(layer->base, below);
  EXPECT_EQ(layer->maxRetries, 0);
  EXPECT_EQ(layer->baseDelay, seconds(1));
}

}  // namespace
}  // namespace vantor::playclient
