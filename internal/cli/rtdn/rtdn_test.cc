#include "internal/cli/rtdn/rtdn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "internal/cli/auth/setup.h"
#include "internal/cli/runtime/runtime.h"
#include "internal/jsonx/encode.h"
#include "internal/rootfs/files.h"
#include "internal/textx/base64.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::rtdn {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::RunResult;

const std::string kMember = "serviceAccount:" + std::string(kNotificationServiceAccount);
const std::string kNext = std::string(kPlayConsoleURL) + " -> Monetization setup";
// As JSON writes it: ">" escaped.
const std::string kNextJSON = jsonx::Quote(kNext);

// A fake gcloud: records each call as its arguments joined by "|" (an empty argument shows
// as "||"), answers the step named by the third argument from the environment, and uses
// shell built-ins only, so PATH can hold nothing else. The step named by $FLOOD prints
// without end.
constexpr const char* kGcloudScript = R"(#!/bin/sh
IFS='|'
printf '%s\n' "$*" >> "$FAKE_LOG"
[ "$3" = "$FLOOD" ] && exec /bin/cat /dev/zero
[ -n "$WARN" ] && printf '%s\n' "$WARN" >&2
case "$3" in
  create) printf '%s\n' "$CREATE_OUT" >&2; exit "${CREATE_EXIT:-0}" ;;
  add-iam-policy-binding) printf '%s\n' "$BIND_OUT"; exit "${BIND_EXIT:-0}" ;;
  get-iam-policy) printf '%s\n' "$POLICY"; exit "${POLICY_EXIT:-0}" ;;
esac
exit 0
)";

// A directory for PATH, with or without the fake gcloud, and the log of its calls.
struct Sandbox {
  explicit Sandbox(bool with_gcloud = true) {
    bin = dir.Mkdir("bin");
    log = dir.Join("calls.log");
    if (with_gcloud) dir.Write("bin/gcloud", kGcloudScript, 0755);
    runner.SetEnv("PATH", bin).SetEnv("FAKE_LOG", log).UnsetEnv("VANTOR_DEFAULT_OUTPUT");
  }
  std::string Calls() const { return testsupport::ReadFileOrEmpty(log); }
  RunResult Run(const std::vector<std::string>& args) { return runner.Run(args); }

  testsupport::TempDir dir{"vantor-rtdn"};
  std::string bin, log;
  testsupport::CommandRunner runner;
};

std::string setupReport(const std::string& project, const std::string& topic) {
  const std::string resource = "projects/" + project + "/topics/" + topic;
  return "vantor rtdn setup\n================\n  Project: " + project + "\n  Topic:   " + resource +
         "\n\nSteps:\n  - gcloud pubsub topics create " + topic + " --project " + project +
         " --quiet\n  - gcloud pubsub topics add-iam-policy-binding " + topic + " --member " + kMember +
         " --role roles/pubsub.publisher --project " + project + " --quiet\n\nNext: paste " + resource + " into " +
         kNext + "\n";
}

TEST(RtdnGroup, StrayWordBareWordAndRelayBuild) {
  Sandbox sb(false);
  RunResult bare = sb.Run({"rtdn"});
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_THAT(bare.err, StartsWith("USAGE\n  vantor rtdn <subcommand> [flags]\n"));
  EXPECT_THAT(bare.err, HasSubstr("decode"));

  RunResult bogus = sb.Run({"rtdn", "bogus"});
  EXPECT_EQ(bogus.code, 2);
  EXPECT_EQ(bogus.err, "Unknown subcommand: bogus\n" + bare.err);

  sb.runner.mode = testsupport::kRelay;
  RunResult relay = sb.Run({"rtdn", "decode", "--data", "null"});
  EXPECT_EQ(relay.code, 2);
  EXPECT_EQ(relay.out, "");
  EXPECT_THAT(relay.err, HasSubstr("Unknown command \"rtdn\""));
}

const std::string kDoc =
    R"({"packageName":"com.example","eventTimeMillis":"1700000000123",)"
    R"("subscriptionNotification":{"notificationType":4,"purchaseToken":"tok","subscriptionId":"monthly"}})";

const std::string kIndented = R"({
  "kind": "subscription",
  "package_name": "com.example",
  "event_time_millis": "1700000000123",
  "subscription": {
    "notification_type": 4,
    "purchase_token": "tok",
    "subscription_id": "monthly",
    "notification_name": "SUBSCRIPTION_PURCHASED"
  },
  "raw": {
    "eventTimeMillis": "1700000000123",
    "packageName": "com.example",
    "subscriptionNotification": {
      "notificationType": 4,
      "purchaseToken": "tok",
      "subscriptionId": "monthly"
    }
  }
}
)";

TEST(RtdnDecodeCommand, InputsAndFormats) {
  Sandbox sb(false);
  const std::string file = sb.dir.Write("p.json", kDoc);
  const std::string push = R"({"message":{"data":")" + textx::Base64Encode(kDoc) + R"("}})";
  const std::string stdin_payload = "\n" + push + "\n";
  sb.runner.hook = [&](runtime::Runtime& rt) {
    rt.stdin_reader = std::make_shared<rootfs::StringReader>(stdin_payload);
  };

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"--file", file}, 0, kIndented, ""},
      {{"--file", "-"}, 0, kIndented, ""},
      {{"--data", push}, 0, kIndented, ""},
      {{"--data", push, "--file", sb.dir.Join("missing.json")}, 0, kIndented, ""},
      {{"--data", "  ", "--file", file}, 0, kIndented, ""},
      {{"--output", "table", "--file", file}, 0, kIndented, ""},
      {{"--output", "markdown", "--file", file}, 0, "```json\n" + kIndented + "```\n", ""},
      {{"--pretty=false", "--data", "null"}, 0, "{\"kind\":\"unknown\"}\n", ""},
      {{}, 1, "", "Error: one of --file or --data is required\n"},
      {{"--file", " "}, 1, "", "Error: one of --file or --data is required\n"},
      {{"--output", "table", "--pretty", "--file", file}, 1, "", "Error: --pretty is only valid with JSON output\n"},
      {{"--data", "[]"},
       1,
       "",
       "Error: parse envelope: json: cannot unmarshal array into PubsubEnvelope (want object)\n"},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"rtdn", "decode"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = sb.Run(args);
    const std::string name = args.size() > 2 ? args[2] : "(none)";
    EXPECT_EQ(r.code, tc.code) << name << ": " << r.err;
    EXPECT_EQ(r.out, tc.out) << name;
    EXPECT_EQ(r.err, tc.err) << name;
  }

  RunResult missing = sb.Run({"rtdn", "decode", "--file", sb.dir.Join("missing.json")});
  EXPECT_NE(missing.code, 0);
  EXPECT_THAT(missing.err, HasSubstr("open " + sb.dir.Join("missing.json") + ": no such file or directory"));
}

// Standard input is held to the bound of a file: one byte more fails as such a file does,
// without the rest being read.
TEST(RtdnDecodeCommand, StandardInputIsBoundLikeAFile) {
  Sandbox sb(false);
  constexpr size_t kBound = size_t{64} << 20;
  // A valid document after more blank space than the bound allows.
  struct paddedDocument : rootfs::Reader {
    size_t served = 0;
    errs::Result<size_t> Read(char* buf, size_t n) override {
      const std::string_view doc = "{}";
      const size_t total = kBound + doc.size();
      n = std::min(n, total - served);
      for (size_t i = 0; i < n; ++i, ++served) buf[i] = served < kBound ? ' ' : doc[served - kBound];
      return n;
    }
  };
  auto in = std::make_shared<paddedDocument>();
  sb.runner.hook = [&](runtime::Runtime& rt) { rt.stdin_reader = in; };
  RunResult r = sb.Run({"rtdn", "decode", "--file", "-"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: read /dev/stdin: file too large (over 64 MiB)\n");
  EXPECT_LE(in->served, kBound + 1);

  const std::string big = sb.dir.Write("big.json", "");
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kBound + 1)), 0);
  EXPECT_EQ(sb.Run({"rtdn", "decode", "--file", big}).err, "Error: read " + big + ": file too large (over 64 MiB)\n");
}

TEST(RtdnCommands, DefaultOutputAppliesToDecodeOnly) {
  Sandbox sb;
  sb.runner.SetEnv("VANTOR_DEFAULT_OUTPUT", "table").SetEnv("POLICY", "{}");
  RunResult decode = sb.Run({"rtdn", "decode", "--data", kDoc});
  EXPECT_EQ(decode.code, 0) << decode.err;
  EXPECT_EQ(decode.out, kIndented);

  RunResult setup = sb.Run({"rtdn", "setup", "--project", "p", "--dry-run"});
  EXPECT_EQ(setup.code, 0) << setup.err;
  EXPECT_EQ(setup.out, setupReport("p", "play-rtdn"));

  RunResult status = sb.Run({"rtdn", "status", "--project", "p"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_THAT(status.out, StartsWith("vantor rtdn status\n"));
}

TEST(RtdnSetup, WithoutGcloud) {
  Sandbox sb(false);
  const std::string json_dry =
      R"({"project":"p","topic":"play-rtdn","topic_resource":"projects/p/topics/play-rtdn","dry_run":true,)"
      R"("steps_executed":["gcloud pubsub topics create play-rtdn --project p --quiet",)"
      R"("gcloud pubsub topics add-iam-policy-binding play-rtdn --member )" +
      kMember + R"( --role roles/pubsub.publisher --project p --quiet"],"next_step_url":)" + kNextJSON + "}\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"rtdn", "setup", "--project", "p", "--dry-run"}, 0, setupReport("p", "play-rtdn"), ""},
      {{"--dry-run", "rtdn", "setup", "--project", "p"}, 0, setupReport("p", "play-rtdn"), ""},
      {{"rtdn", "setup", "--project", " p ", "--topic", " ", "--dry-run", "--output", "table"},
       0,
       setupReport("p", "play-rtdn"),
       ""},
      {{"rtdn", "setup", "--project", "p", "--topic", " t1 ", "--dry-run"}, 0, setupReport("p", "t1"), ""},
      {{"rtdn", "setup", "--project", "p", "--dry-run", "--output", "JSON"}, 0, json_dry, ""},
      {{"rtdn", "setup", "--project", "p"}, 1, "", "Error: gcloud CLI is required for rtdn setup\n"},
      {{"rtdn", "setup"}, 1, "", "Error: --project is required\n"},
      {{"rtdn", "setup", "--project", " "}, 1, "", "Error: --project is required\n"},
      {{"rtdn", "setup", "--project", "p", "--pretty"}, 1, "", "Error: --pretty is only valid with JSON output\n"},
  };
  for (const Case& tc : cases) {
    RunResult r = sb.Run(tc.args);
    EXPECT_EQ(r.code, tc.code) << textx::Join(tc.args, " ") << ": " << r.err;
    EXPECT_EQ(r.out, tc.out) << textx::Join(tc.args, " ");
    EXPECT_EQ(r.err, tc.err) << textx::Join(tc.args, " ");
  }
}

TEST(RtdnSetup, ExistingTopicFailedBindingAndRefusedValues) {
  Sandbox sb;
  const std::string create = "pubsub|topics|create|play-rtdn|--project|p|--quiet\n";
  const std::string bind = "pubsub|topics|add-iam-policy-binding|play-rtdn|--member|" + kMember +
                           "|--role|roles/pubsub.publisher|--project|p|--quiet\n";

  sb.runner.SetEnv("CREATE_OUT", "ERROR: Failed to create topic [projects/p/topics/play-rtdn]: ALREADY_EXISTS")
      .SetEnv("CREATE_EXIT", "1");
  RunResult ok = sb.Run({"rtdn", "setup", "--project", "p", "--output", "json"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(sb.Calls(), create + bind);
  EXPECT_EQ(ok.out, R"({"project":"p","topic":"play-rtdn","topic_resource":"projects/p/topics/play-rtdn",)"
                    R"("steps_executed":["gcloud pubsub topics create play-rtdn --project p --quiet",)"
                    R"("gcloud pubsub topics add-iam-policy-binding play-rtdn --member )" +
                        kMember + R"( --role roles/pubsub.publisher --project p --quiet"],"next_step_url":)" +
                        kNextJSON + "}\n");

  // "Already exists" counts only for the creation.
  sb.runner.SetEnv("BIND_OUT", "  ERROR: PERMISSION_DENIED: resource already exists?\n").SetEnv("BIND_EXIT", "1");
  RunResult failed = sb.Run({"rtdn", "setup", "--project", "p"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Error: step failed: gcloud pubsub topics add-iam-policy-binding play-rtdn --member " +
                            kMember +
                            " --role roles/pubsub.publisher --project p --quiet: exit status 1: "
                            "ERROR: PERMISSION_DENIED: resource already exists?\n");

  // A failed creation for another reason stops before the binding.
  std::remove(sb.log.c_str());
  sb.runner.SetEnv("CREATE_OUT", "ERROR: PERMISSION_DENIED").SetEnv("CREATE_EXIT", "2");
  RunResult denied = sb.Run({"rtdn", "setup", "--project", "p"});
  EXPECT_EQ(denied.code, 1);
  EXPECT_EQ(denied.err,
            "Error: step failed: gcloud pubsub topics create play-rtdn --project p --quiet: exit status 2: "
            "ERROR: PERMISSION_DENIED\n");
  EXPECT_EQ(sb.Calls(), create);

  // Values gcloud would read as its own flags never reach it.
  std::remove(sb.log.c_str());
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"rtdn", "setup", "--project", "-x"}, "Error: --project must be a Google Cloud project id: \"-x\"\n"},
      {{"rtdn", "setup", "--project", "p", "--topic", "--flags-file=f"},
       "Error: --topic must be a Pub/Sub topic name: \"--flags-file=f\"\n"},
      {{"rtdn", "setup", "--project", "p", "--topic", " --impersonate-service-account=x", "--dry-run"},
       "Error: --topic must be a Pub/Sub topic name: \"--impersonate-service-account=x\"\n"},
      {{"rtdn", "status", "--project", "--flags-file=f"},
       "Error: --project must be a Google Cloud project id: \"--flags-file=f\"\n"},
      {{"rtdn", "status", "--project", "p", "--topic", "-t"}, "Error: --topic must be a Pub/Sub topic name: \"-t\"\n"},
  };
  for (const Case& tc : refused) {
    RunResult r = sb.Run(tc.args);
    EXPECT_EQ(r.code, 1) << textx::Join(tc.args, " ");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, tc.err);
  }
  EXPECT_EQ(sb.Calls(), "");
}

TEST(RtdnStatus, PublisherBinding) {
  Sandbox sb;
  const std::string bound = R"({"bindings":[{"members":["user:a@example.com",")" + kMember +
                            R"("],"role":"roles/pubsub.publisher"}],"etag":"BwX"})";
  const std::string viewer = R"({"bindings":[{"members":[")" + kMember + R"("],"role":"roles/viewer"}],"etag":"BwX"})";
  const std::string head = "vantor rtdn status\n  Project: p\n  Topic:   projects/p/topics/play-rtdn\n";
  const std::string ok = head + "  [OK] Play publisher role bound\n";
  const std::string warn = head + "  [WARN] Play publisher role NOT bound; run `vantor rtdn setup`\n";
  struct Case {
    std::string policy;
    std::string want;
  } cases[] = {
      {bound, ok},
      {viewer, warn},
      {R"({"etag":"ACAB"})", warn},
  };
  // A warning on standard error does not spoil the policy on standard output.
  sb.runner.SetEnv("WARN", "WARNING: Python 3.8 is deprecated");
  for (const Case& tc : cases) {
    sb.runner.SetEnv("POLICY", tc.policy);
    RunResult r = sb.Run({"rtdn", "status", "--project", "p"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, tc.want) << tc.policy;
  }
  sb.runner.UnsetEnv("WARN");

  // Output that is no policy says nothing about the binding: a failure naming gcloud.
  for (const std::string& policy : {"Listed 0 items. " + kMember, std::string("[]"), std::string()}) {
    sb.runner.SetEnv("POLICY", policy);
    RunResult r = sb.Run({"rtdn", "status", "--project", "p"});
    EXPECT_EQ(r.code, 1) << policy;
    EXPECT_EQ(r.out, "") << policy;
    EXPECT_THAT(r.err, StartsWith("Error: get-iam-policy: gcloud printed no JSON policy: ")) << policy;
    EXPECT_LT(r.err.size(), 200u) << policy;
  }

  sb.runner.SetEnv("POLICY", "\n" + viewer + "\n");
  RunResult json = sb.Run({"rtdn", "status", "--project", "p", "--output", "json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, R"({"project":"p","topic_resource":"projects/p/topics/play-rtdn","publisher_bound":false,)"
                      R"("raw_policy":)" +
                          jsonx::Quote(viewer) + "}\n");

  // Project and topic reach gcloud trimmed, an empty topic as the default.
  std::remove(sb.log.c_str());
  RunResult trimmed = sb.Run({"rtdn", "status", "--project", " p ", "--topic", " "});
  EXPECT_EQ(trimmed.code, 0) << trimmed.err;
  EXPECT_EQ(sb.Calls(), "pubsub|topics|get-iam-policy|play-rtdn|--project|p|--format|json|--quiet\n");

  sb.runner.SetEnv("POLICY_EXIT", "1");
  RunResult failed = sb.Run({"rtdn", "status", "--project", "p"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Error: get-iam-policy: exit status 1\n");

  RunResult missing = sb.Run({"rtdn", "status"});
  EXPECT_EQ(missing.err, "Error: --project is required\n");

  Sandbox empty(false);
  RunResult no_gcloud = empty.Run({"rtdn", "status", "--project", "p"});
  EXPECT_EQ(no_gcloud.code, 1);
  EXPECT_EQ(no_gcloud.err,
            "Error: gcloud CLI is required; install it from " + std::string(auth::kGcloudInstallURL) + "\n");
}

// A gcloud that prints without end is stopped once its output passes the capture limit, and
// the failure names it without repeating the output.
TEST(RtdnCommands, EndlessGcloudOutputIsStopped) {
  Sandbox sb;
  const std::string stopped = "gcloud printed more than 8388608 bytes of output and was stopped\n";
  const struct {
    std::string flood;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"get-iam-policy", {"rtdn", "status", "--project", "p"}, "Error: get-iam-policy: " + stopped},
      {"create",
       {"rtdn", "setup", "--project", "p"},
       "Error: step failed: gcloud pubsub topics create play-rtdn --project p --quiet: " + stopped},
  };
  for (const auto& tc : cases) {
    sb.runner.SetEnv("FLOOD", tc.flood);
    const auto start = std::chrono::steady_clock::now();
    RunResult r = sb.Run(tc.args);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << tc.flood;
    EXPECT_EQ(r.code, 1) << tc.flood;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, tc.err);
  }
}

// As a user runs it: the standalone program reads the payload piped to it; the shipped
// program has no rtdn command.
TEST(RtdnEndToEnd, StdinAndShippedBuild) {
  testsupport::TempDir dir("vantor-rtdn-e2e");
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "VANTOR_AUDIT=off"};
  RunResult piped = testsupport::RunProcess(
      {.Executable = VANTOR_STANDALONE_BIN, .Args = {"rtdn", "decode", "--file", "-"}, .Env = env, .Stdin = kDoc});
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.out, kIndented);

  RunResult shipped = testsupport::RunProcess({.Executable = VANTOR_BIN, .Args = {"rtdn"}, .Env = env});
  EXPECT_EQ(shipped.code, 2);
  EXPECT_THAT(shipped.err, HasSubstr("Unknown command \"rtdn\""));
}

// A push body of about 60 MB (under the 64 MiB bound of a payload file): a subscription
// notification whose document carries a large list, base64-encoded in message.data.
std::string largePushBody() {
  std::string doc =
      R"({"version":"1.0","packageName":"com.example","eventTimeMillis":"1",)"
      R"("subscriptionNotification":{"version":"1.0","notificationType":4,"purchaseToken":"t","subscriptionId":"s"},)"
      R"("extra":[)";
  for (int i = 0; i < 930000; ++i) {
    if (i) doc += ',';
    doc += R"({"key":"value-of-some-length-)" + std::to_string(i) + R"(","n":)" + std::to_string(i) + "}";
  }
  doc += "]}";
  return R"({"message":{"data":")" + textx::Base64Encode(doc) + R"(","messageId":"1"},"subscription":"s"})";
}

struct Ended {
  int code = -1;
  std::string err;
  std::chrono::milliseconds after_signal{0};  // from the signal to the exit
  bool before_signal = false;                 // the run ended before the signal was sent
  std::string out;
};

// Runs the standalone program on the payload file, sending SIGTERM after delay (none when
// negative), standard output and errors going to files.
Ended decodeWithSignalAt(const testsupport::TempDir& dir, std::chrono::milliseconds delay) {
  const std::string out_path = dir.Join("out.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, dir.Join("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = {VANTOR_STANDALONE_BIN, "rtdn", "decode", "--file", dir.Join("push.json")};
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "VANTOR_AUDIT=off"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Ended ended;
  if (spawned != 0) return ended;
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  auto signalled = start;
  bool sent = delay.count() < 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    const auto now = std::chrono::steady_clock::now();
    if (!sent && now - start >= delay) {
      ::kill(pid, SIGTERM);
      signalled = now;
      sent = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto end = std::chrono::steady_clock::now();
  ended.before_signal = !sent;
  ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ended.after_signal = std::chrono::duration_cast<std::chrono::milliseconds>(end - (sent ? signalled : start));
  ended.out = testsupport::ReadFileOrEmpty(out_path);
  ended.err = testsupport::ReadFileOrEmpty(dir.Join("err.txt"));
  return ended;
}

// One SIGTERM at any moment of a large decode (reading, the envelope, the base64 data, the
// inner document, the record, the printing) ends the run within half a second, with nothing
// printed. A moment is tried a second time before it counts as slow: on a loaded machine the
// program may simply not be scheduled for a while.
TEST(RtdnEndToEnd, ASignalEndsALargeDecodeAtAnyMoment) {
  testsupport::TempDir dir("vantor-rtdn-signal");
  const std::string body = largePushBody();
  ASSERT_GT(body.size(), size_t{55} << 20);
  ASSERT_LT(body.size(), size_t{64} << 20);
  dir.Write("push.json", body);

  const Ended whole = decodeWithSignalAt(dir, std::chrono::milliseconds(-1));
  ASSERT_EQ(whole.code, 0);
  ASSERT_THAT(whole.out, StartsWith("{\n  \"kind\": \"subscription\",\n"));
  const auto span = whole.after_signal;

  int interrupted = 0;
  for (int percent : {4, 20, 40, 60, 80}) {
    SCOPED_TRACE(percent);
    const auto at = span * percent / 100;
    Ended r = decodeWithSignalAt(dir, at);
    if (!r.before_signal && r.after_signal > std::chrono::milliseconds(500)) r = decodeWithSignalAt(dir, at);
    // This run was quicker than the first: it had printed its whole result already, or the
    // signal came while the result, complete, was being written (the write stops there).
    if (r.before_signal || r.out == whole.out || r.err.find("write /dev/stdout") != std::string::npos) continue;
    ++interrupted;
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes printed";
    EXPECT_LE(r.after_signal.count(), 500) << "after " << at.count() << " ms of " << span.count();
  }
  EXPECT_GE(interrupted, 3);
}

}  // namespace
}  // namespace vantor::cli::rtdn
