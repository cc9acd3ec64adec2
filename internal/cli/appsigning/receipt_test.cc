#include "internal/cli/appsigning/receipt.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/cli/appsigning/fixtures_test.h"
#include "internal/jsonx/encode.h"
#include "internal/playclient/client_fixtures_test.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "testsupport/fake_backend.h"
#include "testsupport/fake_google.h"

namespace vantor::cli::appsigning {
namespace {

using namespace std::chrono_literals;
using apptest::kExistingApp;
using apptest::kRotation;
using testsupport::FakeBackend;
using testsupport::RunResult;

constexpr const char* kEnrollPath = "/androidpublisher/v3/applications/com.example.app/appSigning:enrollApp";

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A server on 127.0.0.1 that takes each connection, reads what arrives and closes it without
// an answer.
class DroppingServer {
 public:
  DroppingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        char buf[4096];
        (void)::recv(conn, buf, sizeof buf, 0);
        ++accepted;
        ::close(conn);
      }
    });
  }
  ~DroppingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::atomic<int> accepted{0};

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A filesystem that refuses to replace files whose path ends in a given suffix.
class FailingReplaceFS : public runctx::Filesystem {
 public:
  explicit FailingReplaceFS(std::string suffix) : suffix_(std::move(suffix)) {}
  errs::Error AtomicWriteFile(const std::string& path, std::string_view data, mode_t file_mode,
                              mode_t dir_mode) override {
    if (endsWith(path, suffix_)) return errs::NewPathError("rename", path, EIO);
    return base_->AtomicWriteFile(path, data, file_mode, dir_mode);
  }
  errs::Error CreateExclusiveFile(const std::string& path, std::string_view data, mode_t file_mode,
                                  mode_t dir_mode) override {
    return base_->CreateExclusiveFile(path, data, file_mode, dir_mode);
  }
  errs::Result<std::string> ReadFile(const std::string& path) override { return base_->ReadFile(path); }

 private:
  std::string suffix_;
  std::shared_ptr<runctx::Filesystem> base_ = runctx::SystemFilesystem();
};

// Relay mode against the fake backend, whose answer each test scripts; the plan of
// kExistingApp is in d/plan.json.
class ApplyTest : public apptest::SigningCommandTest {
 protected:
  void SetUp() override {
    clients.UseBackend(backend);
    runner.mode = testsupport::kRelay;
    backend.OnRelay([this](const FakeBackend::Request&) {
      ++posts;
      std::function<FakeBackend::Answer()> fn;
      {
        std::lock_guard<std::mutex> lock(mu);
        fn = answer;
      }
      return fn ? fn() : FakeBackend::Answer{200, "{}"};
    });
    id = Plan();
  }

  void Answer(std::function<FakeBackend::Answer()> fn) {
    std::lock_guard<std::mutex> lock(mu);
    answer = std::move(fn);
  }

  std::vector<std::string> ApplyArgs(const std::string& receipt = "d/r.json", const std::string& confirm = "",
                                     const std::string& plan = "d/plan.json") const {
    return {"app-signing",
            "apply",
            "--plan-file",
            plan,
            "--receipt-file",
            receipt,
            "--confirm-plan",
            confirm.empty() ? id : confirm,
            "--enterprise-self-hosted-kms"};
  }
  RunResult Apply(const std::string& receipt = "d/r.json", const std::string& confirm = "") const {
    return Run(ApplyArgs(receipt, confirm));
  }
  RunResult DryApply(const std::string& receipt = "d/r.json") const {
    std::vector<std::string> args = ApplyArgs(receipt);
    args.insert(args.begin(), "--dry-run");
    return Run(args);
  }

  jsonx::Value Receipt(const std::string& rel) const {
    auto v = jsonx::Parse(Read(rel));
    EXPECT_TRUE(v.ok()) << rel << ": " << Read(rel);
    return v.ok() ? *v : jsonx::Value();
  }

  playclient::clienttest::ClientEnv clients;
  FakeBackend backend;
  std::atomic<int> posts{0};
  std::mutex mu;
  std::function<FakeBackend::Answer()> answer;
  std::string id;
};

TEST_F(ApplyTest, SendsOnePostRecordsTheAnswerAndNeverSendsAgain) {
  Answer([this] {
    clock->Advance(2s);
    return FakeBackend::Answer{200, R"({"uploadCertificate":{"certificateHashSha256":"ab","more":1},"other":{}})"};
  });
  RunResult r = Apply();
  ASSERT_EQ(r.code, 0) << r.err;
  auto sent = backend.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].google_host, "androidpublisher.googleapis.com");
  EXPECT_EQ(sent[0].google_path, kEnrollPath);
  EXPECT_EQ(sent[0].body, kExistingApp);

  const std::string unsealed = R"({"version":1,"provider":"official-api","planHash":")" + id +
                               R"(","operation":"enroll","package":"com.example.app","status":"complete",)"
                               R"("startedAt":"2026-01-02T03:04:05Z","completedAt":"2026-01-02T03:04:07Z",)"
                               R"("response":{"uploadCertificate":{"certificateHashSha256":"ab"}},"receiptHash":)";
  const std::string hash = sha256Text(unsealed + "\"\"}");
  EXPECT_EQ(r.out, unsealed + "\"" + hash + "\"}\n");
  EXPECT_EQ(Read("d/r.json"),
            "{\n  \"version\": 1,\n  \"provider\": \"official-api\",\n  \"planHash\": \"" + id +
                "\",\n  \"operation\": \"enroll\",\n  \"package\": \"com.example.app\",\n"
                "  \"status\": \"complete\",\n  \"startedAt\": \"2026-01-02T03:04:05Z\",\n"
                "  \"completedAt\": \"2026-01-02T03:04:07Z\",\n  \"response\": {\n    \"uploadCertificate\": {\n"
                "      \"certificateHashSha256\": \"ab\"\n    }\n  },\n  \"receiptHash\": \"" +
                hash + "\"\n}");
  EXPECT_EQ(Mode("d/r.json"), 0600u);

  // Repeats print the stored receipt and send nothing: later, after the plan expired, and
  // in a dry run.
  const std::string stored = Read("d/r.json");
  clock->Advance(48h);
  for (bool dry : {false, true}) {
    RunResult again = dry ? DryApply() : Apply();
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, r.out);
  }
  EXPECT_EQ(posts.load(), 1);
  EXPECT_EQ(Read("d/r.json"), stored);
}

TEST_F(ApplyTest, RotationPlanCallsRotateAppSigningKey) {
  apptest::SigningCommandTest::Plan(kRotation, "plan-rotation", "d/rotation.json");
  auto plan = jsonx::Parse(Read("d/rotation.json"));
  ASSERT_TRUE(plan.ok());
  const std::string rotation_id = plan->Get("planHash").string_value();
  Answer([] { return FakeBackend::Answer{200, R"({"rotatedKeyCertificate":{"certificateHashMd5":"m5"}})"}; });
  RunResult r = Run(ApplyArgs("d/rr.json", rotation_id, "d/rotation.json"));
  ASSERT_EQ(r.code, 0) << r.err;
  auto sent = backend.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].google_path, "/androidpublisher/v3/applications/com.example.app/appSigning:rotateAppSigningKey");
  EXPECT_EQ(sent[0].body, kRotation);
  EXPECT_EQ(jsonx::Marshal(Receipt("d/rr.json").Get("response")),
            R"({"rotatedKeyCertificate":{"certificateHashMd5":"m5"}})");
  EXPECT_EQ(Receipt("d/rr.json").Get("operation").string_value(), "rotate-key");
}

TEST_F(ApplyTest, EachAnswerLeavesItsFinalStatus) {
  DroppingServer dropping;
  const std::string prefix = "enroll app signing: ";
  struct Case {
    std::string name;
    std::function<FakeBackend::Answer()> answer;  // unset: the case sets up its own road
    std::string status;
    std::string cause_prefix;  // of the receipt's error and the failure after its colon
  } cases[] = {
      {"404", [] { return FakeBackend::GoogleError(404, "Requested entity was not found.", "NOT_FOUND"); }, "rejected",
       prefix + "Android Publisher request failed: 404 Not Found: {\"error\":{\"code\":404,"},
      {"422", [] { return FakeBackend::GoogleError(422, "Unprocessable.", "FAILED_PRECONDITION"); }, "rejected",
       prefix + "Android Publisher request failed: 422 Unprocessable Entity: "},
      {"409", [] { return FakeBackend::GoogleError(409, "Already enrolled.", "ALREADY_EXISTS"); }, "ambiguous",
       prefix + "Android Publisher request failed: 409 Conflict: "},
      {"429", [] { return FakeBackend::GoogleError(429, "Slow down.", "RESOURCE_EXHAUSTED"); }, "ambiguous",
       prefix + "Android Publisher request failed: 429 Too Many Requests: "},
      {"503", [] { return FakeBackend::GoogleError(503, "Unavailable.", "UNAVAILABLE"); }, "ambiguous",
       prefix + "Android Publisher request failed: 503 Service Unavailable: "},
      {"dropped", nullptr, "ambiguous", prefix + "send Android Publisher request: "},
      {"deadline",
       [] {
         std::this_thread::sleep_for(1500ms);
         return FakeBackend::Answer{200, "{}"};
       },
       "ambiguous", prefix + "send Android Publisher request: "},
      {"200 empty",
       [] {
         return FakeBackend::Answer{200, ""};
       },
       "complete", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string receipt = "d/" + tc.name + ".json";
    testsupport::CommandRunner road = runner;
    if (tc.name == "dropped") road.SetEnv("CORVANE_BACKEND_URL", dropping.URL());
    if (tc.name == "deadline") road.SetEnv("VANTOR_TIMEOUT", "300ms");
    Answer(tc.answer);
    const int posts_before = posts.load() + dropping.accepted.load();
    RunResult r = road.Run(ApplyArgs(receipt));
    EXPECT_EQ(posts.load() + dropping.accepted.load(), posts_before + 1);
    const jsonx::Value stored = Receipt(receipt);
    EXPECT_EQ(stored.Get("status").string_value(), tc.status);
    auto reread = readSigningReceipt(*runctx::SystemFilesystem(), tmp.Join(receipt),
                                     *readSigningPlan(*runctx::SystemFilesystem(), tmp.Join("d/plan.json")));
    ASSERT_TRUE(reread.ok()) << reread.error().Message();
    EXPECT_TRUE(reread->has_value());

    RunResult again = Apply(receipt);
    if (tc.status == "complete") {
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(jsonx::Marshal(stored.Get("response")), "{}");
      EXPECT_EQ(stored.Get("completedAt").string_value(), "2026-01-02T03:04:05Z");
      EXPECT_FALSE(stored.Has("error"));
      EXPECT_EQ(again.code, 0);
      EXPECT_EQ(again.out, r.out);
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      const std::string error = stored.Get("error").string_value();
      EXPECT_EQ(error.rfind(tc.cause_prefix, 0), 0u) << error;
      // (An expired deadline also gets the runner's hint about the time limit.)
      EXPECT_EQ(r.err.rfind("Error: app-signing apply is " + tc.status +
                                " and must not be replayed automatically: " + error + "\n",
                            0),
                0u)
          << r.err;
      EXPECT_FALSE(stored.Has("response"));
      EXPECT_FALSE(stored.Has("completedAt"));
      EXPECT_EQ(again.code, 1);
      EXPECT_EQ(again.err, tc.status == "rejected"
                               ? "Error: app-signing receipt is rejected; inspect it and create a new plan before "
                                 "retrying\n"
                               : "Error: app-signing receipt is ambiguous and must not be replayed automatically; "
                                 "reconcile the operation manually\n");
    }
    EXPECT_EQ(posts.load() + dropping.accepted.load(), posts_before + 1);
  }
}

TEST_F(ApplyTest, RefusedBeforeAnythingIsSent) {
  // A finished receipt of another plan, and a hand-edited copy of a finished receipt.
  clock->Advance(1s);
  const std::string other = apptest::SigningCommandTest::Plan(kExistingApp, "plan-enroll", "d/other.json");
  ASSERT_EQ(Run(ApplyArgs("d/other-r.json", other, "d/other.json")).code, 0);
  clock->Set(apptest::PlanningTime());
  ASSERT_EQ(Apply("d/done.json").code, 0);
  std::string edited = Read("d/done.json");
  edited.replace(edited.find("\"complete\""), 10, "\"rejected\"");
  tmp.Write("d/edited.json", edited);
  tmp.Write("d/garbage.json", "{\"version\":");
  tmp.Mkdir("d/dir.json");
  std::string tampered = Read("d/plan.json");
  tampered.replace(tampered.find("2026-01-03T03:04:05Z"), 20, "2026-01-09T03:04:05Z");
  tmp.Write("d/tampered.json", tampered);
  for (const char* status : {"in-progress", "planned"}) {
    auto plan = readSigningPlan(*runctx::SystemFilesystem(), tmp.Join("d/plan.json"));
    ASSERT_TRUE(plan.ok());
    signingReceipt receipt = newSigningReceipt(ctx::Context::Background(), *plan, status);
    ASSERT_FALSE(
        writeSigningReceipt(*runctx::SystemFilesystem(), tmp.Join(std::string("d/") + status + ".json"), &receipt));
  }
  const int posts_before = posts.load();

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {ApplyArgs("d/r.json", textx::ToUpper(id)), 1, "--confirm-plan must exactly match plan ID " + id},
      {ApplyArgs("d/r.json", id + "0"), 1, "--confirm-plan must exactly match plan ID " + id},
      {ApplyArgs("d/r.json", "nope", "d/tampered.json"), 1,
       "app-signing plan hash mismatch: got " + id + ", expected "},
      {ApplyArgs("d/other-r.json"), 1, "app-signing receipt does not belong to plan " + id},
      {ApplyArgs("d/edited.json"), 1, "app-signing receipt hash mismatch"},
      {ApplyArgs("d/plan.json"), 1, "app-signing receipt hash mismatch"},
      {ApplyArgs("d/garbage.json"), 1, "decode app-signing receipt: unexpected end of JSON input"},
      {ApplyArgs("d/dir.json"), 1, "read app-signing receipt: "},
      {ApplyArgs("d/in-progress.json"), 1,
       "app-signing receipt is in-progress and must not be replayed automatically; reconcile the operation manually"},
      {ApplyArgs("d/planned.json"), 1, "app-signing receipt has unsupported status \"planned\""},
      {{"app-signing", "apply", "--plan-file", "d/plan.json", "--confirm-plan", id, "--enterprise-self-hosted-kms"},
       2,
       "--plan-file, --receipt-file, and --confirm-plan are required"},
      {{"app-signing", "apply", "--plan-file", "d/plan.json", "--receipt-file", " ", "--confirm-plan", id,
        "--enterprise-self-hosted-kms"},
       2,
       "--plan-file, --receipt-file, and --confirm-plan are required"},
      {{"app-signing", "apply", "--plan-file", "d/plan.json", "--receipt-file", "d/r.json", "--confirm-plan", id},
       2,
       "--enterprise-self-hosted-kms is required"},
      {{"app-signing", "apply", "--output", "yaml"}, 1, "unsupported output format: yaml"},
      {{"app-signing", "apply", "--enterprise-self-hosted-kms", "word"}, 2, "unexpected arguments: word"},
  };
  for (const Case& tc : cases) {
    RunResult r = Run(tc.args);
    EXPECT_EQ(r.code, tc.code) << tc.message << "\n" << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error: " + tc.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("USAGE\n  vantor app-signing apply") != std::string::npos, tc.code == 2) << r.err;
  }
  EXPECT_FALSE(Exists("d/r.json"));
  EXPECT_EQ(posts.load(), posts_before);
}

TEST_F(ApplyTest, ExpiryAndTheDryRun) {
  clock->Set(timex::Time::Date(2026, 1, 3, 3, 4, 5, 0));
  RunResult expired = Apply();
  EXPECT_EQ(expired.code, 1);
  EXPECT_EQ(expired.err, "Error: app-signing plan expired at 2026-01-03T03:04:05Z\n");

  // A moment earlier, a dry run checks everything, prints a sealed "planned" receipt and
  // leaves no trace; the confirmation may carry blanks around it.
  clock->Set(timex::Time::Date(2026, 1, 3, 3, 4, 4, 999999999));
  std::vector<std::string> args = ApplyArgs("new/r.json", " " + id + "\t");
  args.insert(args.begin(), "--dry-run");
  RunResult dry = Run(args);
  ASSERT_EQ(dry.code, 0) << dry.err;
  auto printed = jsonx::Parse(dry.out);
  ASSERT_TRUE(printed.ok()) << dry.out;
  EXPECT_EQ(printed->Get("status").string_value(), "planned");
  EXPECT_EQ(printed->Get("startedAt").string_value(), "2026-01-03T03:04:04Z");
  EXPECT_EQ(printed->Get("planHash").string_value(), id);
  signingReceipt planned;
  planned.Version = 1;
  planned.Provider = "official-api";
  planned.PlanHash = id;
  planned.Operation = "enroll";
  planned.Package = "com.example.app";
  planned.Status = "planned";
  planned.StartedAt = "2026-01-03T03:04:04Z";
  EXPECT_EQ(printed->Get("receiptHash").string_value(), *signingReceiptHash(planned));
  EXPECT_FALSE(Exists("new"));
  EXPECT_EQ(posts.load(), 0);
}

TEST_F(ApplyTest, WithoutAServiceTheReservationIsRejected) {
  runner.mode = testsupport::kStandalone;
  env.Set("HOME", tmp.Mkdir("home"));
  RunResult r = Apply("fresh/r.json");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.err.rfind("Error: create app-signing service before submission: authenticate App Signing service: ", 0),
            0u)
      << r.err;
  const jsonx::Value stored = Receipt("fresh/r.json");
  EXPECT_EQ(stored.Get("status").string_value(), "rejected");
  EXPECT_EQ(stored.Get("error").string_value().rfind(
                "pre-submit service setup failed: authenticate App Signing service: ", 0),
            0u);
  EXPECT_EQ(Mode("fresh"), 0700u);
  EXPECT_EQ(Mode("fresh/r.json"), 0600u);
  EXPECT_EQ(Apply("fresh/r.json").err,
            "Error: app-signing receipt is rejected; inspect it and create a new plan before retrying\n");
  EXPECT_EQ(posts.load(), 0);
}

TEST_F(ApplyTest, AFailedFinalWriteLeavesTheReservation) {
  runner.filesystem = std::make_shared<FailingReplaceFS>("/stuck.json");
  const std::string write_failure = "write app-signing receipt: rename d/stuck.json: input/output error";

  Answer([] { return FakeBackend::GoogleError(404, "Requested entity was not found.", "NOT_FOUND"); });
  RunResult refused = Apply("d/stuck.json");
  EXPECT_EQ(refused.code, 1);
  const std::string refusal =
      "enroll app signing: Android Publisher request failed: 404 Not Found: "
      R"({"error":{"code":404,"message":"Requested entity was not found.","status":"NOT_FOUND"}})";
  EXPECT_EQ(refused.err, "Error: " + refusal + "\n" + write_failure + "\n");
  EXPECT_EQ(Receipt("d/stuck.json").Get("status").string_value(), "in-progress");
  RunResult blocked = Apply("d/stuck.json");
  EXPECT_EQ(blocked.err,
            "Error: app-signing receipt is in-progress and must not be replayed automatically; reconcile the operation "
            "manually\n");

  Answer(nullptr);
  RunResult accepted = Apply("e/stuck.json");
  EXPECT_EQ(accepted.code, 1);
  EXPECT_EQ(accepted.out, "");
  EXPECT_EQ(accepted.err, "Error: write app-signing receipt: rename e/stuck.json: input/output error\n");
  EXPECT_EQ(Receipt("e/stuck.json").Get("status").string_value(), "in-progress");

  runner.mode = testsupport::kStandalone;
  env.Set("HOME", tmp.Mkdir("home"));
  RunResult no_service = Apply("f/stuck.json");
  EXPECT_EQ(no_service.err.rfind("Error: authenticate App Signing service: ", 0), 0u) << no_service.err;
  EXPECT_EQ(no_service.err,
            "Error: authenticate App Signing service: authentication failed: no credentials found\n\nHint: Run `vantor "
            "auth login` or set VANTOR_SERVICE_ACCOUNT_JSON / VANTOR_OAUTH_TOKEN_PATH.\n"
            "write app-signing receipt: rename f/stuck.json: input/output error\n");
  EXPECT_EQ(Receipt("f/stuck.json").Get("status").string_value(), "in-progress");
  EXPECT_EQ(posts.load(), 2);
}

// A filesystem whose reads of the receipt return only once two callers have read it, so that
// two applies both find no receipt before either reserves.
class ReceiptReadBarrierFS : public runctx::Filesystem {
 public:
  errs::Error AtomicWriteFile(const std::string& path, std::string_view data, mode_t file_mode,
                              mode_t dir_mode) override {
    return base_->AtomicWriteFile(path, data, file_mode, dir_mode);
  }
  errs::Error CreateExclusiveFile(const std::string& path, std::string_view data, mode_t file_mode,
                                  mode_t dir_mode) override {
    return base_->CreateExclusiveFile(path, data, file_mode, dir_mode);
  }
  errs::Result<std::string> ReadFile(const std::string& path) override {
    auto data = base_->ReadFile(path);
    if (endsWith(path, "/r.json")) {
      std::unique_lock<std::mutex> lock(mu_);
      ++readers_;
      cv_.notify_all();
      cv_.wait_for(lock, 20s, [&] { return readers_ >= 2; });
    }
    return data;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int readers_ = 0;
  std::shared_ptr<runctx::Filesystem> base_ = runctx::SystemFilesystem();
};

// Two applies of one plan to one receipt path that both found no receipt: one reservation
// wins; the other stops before it makes a client.
TEST(ApplyRace, TheLoserStopsAtTheReservation) {
  testsupport::TempDir tmp("vantor-appsigning-race");
  testsupport::FakeGoogle google;
  google.On("POST", kEnrollPath).Reply(testsupport::FakeGoogle::JSON("{}")).Delay(300ms);
  std::atomic<int> clients{0};
  ctx::Context c = runctx::ContextWithClock(ctx::Context::Background(),
                                            std::make_shared<timex::FixedClock>(apptest::PlanningTime()));
  c = runctx::ContextWithFilesystem(c, std::make_shared<ReceiptReadBarrierFS>());
  c = runctx::ContextWithServiceFactory<appsigningclient::Service>(c, [&](const ctx::Context&) {
    ++clients;
    return errs::Result<std::shared_ptr<appsigningclient::Service>>(
        appsigningclient::NewServiceWithClient(httpx::Client(), google.BaseURL(), nullptr));
  });
  appsigningclient::EnrollAppRequest request;
  ASSERT_FALSE(appsigningclient::Unmarshal(kExistingApp, jsonx::DecodePolicy::kStrict, &request));
  auto plan = createSigningPlan(c, kOperationEnroll, "com.example.app", appsigningclient::ToJSON(request));
  ASSERT_TRUE(plan.ok());
  const std::string plan_path = tmp.Join("plan.json");
  ASSERT_FALSE(writeSigningPlan(*runctx::SystemFilesystem(), plan_path, *plan));
  const std::string receipt_path = tmp.Join("d/r.json");

  std::optional<errs::Result<signingReceipt>> results[2];
  std::thread racers[2];
  for (int i = 0; i < 2; ++i) {
    racers[i] = std::thread([&, i] { results[i] = applySigningPlan(c, plan_path, receipt_path, plan->PlanHash); });
  }
  for (auto& t : racers) t.join();

  const int winner = results[0]->ok() ? 0 : 1;
  ASSERT_TRUE(results[winner]->ok()) << results[winner]->error().Message();
  EXPECT_EQ((*results[winner])->Status, "complete");
  ASSERT_FALSE(results[1 - winner]->ok());
  EXPECT_EQ(results[1 - winner]->error().Message(),
            "app-signing operation is already reserved by another process; inspect receipt " + receipt_path);
  EXPECT_EQ(clients.load(), 1);
  EXPECT_EQ(google.RequestsTo("POST", kEnrollPath).size(), 1u);
}

// Two processes of the shipped program apply one plan with one receipt path at once while the
// fake holds the request that arrives: one request in all, and the other process refuses.
TEST(ApplyProcesses, OneRequestBetweenTwoProcesses) {
  testsupport::TempDir tmp("vantor-appsigning-procs");
  FakeBackend backend;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int finished = 0;
  std::atomic<int> posts{0};
  backend.OnRelay([&](const FakeBackend::Request&) {
    ++posts;
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, 20s, [&] { return released; });
    return FakeBackend::Answer{200, "{}"};
  });
  const std::string home = tmp.Mkdir("home");
  auto run = [&](const std::vector<std::string>& args) {
    return testsupport::RunProcess(
        {.Executable = VANTOR_BIN,
         .Args = args,
         .Dir = tmp.Path(),
         .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home, "VANTOR_AUDIT=off",
                                         "CORVANE_BACKEND_URL=" + backend.URL(), "CORVANE_TEAM_TOKEN=team-token"}});
  };
  RunResult planned = run({"app-signing", "plan-enroll", "--package", "com.example.app", "--json", kExistingApp,
                           "--plan-file", "d/plan.json", "--enterprise-self-hosted-kms"});
  ASSERT_EQ(planned.code, 0) << planned.err;
  const std::string id = jsonx::Parse(planned.out)->Get("planHash").string_value();
  const std::vector<std::string> apply = {"app-signing",
                                          "apply",
                                          "--plan-file",
                                          "d/plan.json",
                                          "--receipt-file",
                                          "d/r.json",
                                          "--confirm-plan",
                                          id,
                                          "--enterprise-self-hosted-kms"};

  RunResult results[2];
  std::thread procs[2];
  for (int i = 0; i < 2; ++i) {
    procs[i] = std::thread([&, i] {
      results[i] = run(apply);
      std::lock_guard<std::mutex> lock(mu);
      ++finished;
      cv.notify_all();
    });
  }
  {
    // The process that refuses ends while the other one's request is still held.
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, 20s, [&] { return finished >= 1; });
    released = true;
  }
  cv.notify_all();
  for (auto& t : procs) t.join();

  const int winner = results[0].code == 0 ? 0 : 1;
  const RunResult& loser = results[1 - winner];
  EXPECT_EQ(results[winner].code, 0) << results[winner].err;
  EXPECT_NE(results[winner].out.find("\"status\":\"complete\""), std::string::npos) << results[winner].out;
  EXPECT_EQ(loser.code, 1);
  EXPECT_EQ(loser.out, "");
  // Which refusal depends on whether the loser looked before or after the winner reserved.
  EXPECT_TRUE(loser.err ==
                  "Error: app-signing operation is already reserved by another process; inspect receipt d/r.json\n" ||
              loser.err ==
                  "Error: app-signing receipt is in-progress and must not be replayed automatically; reconcile the "
                  "operation manually\n")
      << loser.err;
  EXPECT_EQ(posts.load(), 1);
}

}  // namespace
}  // namespace vantor::cli::appsigning
