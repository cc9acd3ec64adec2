#include "internal/cli/auth/setup.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/cli/auth/sandbox_test.h"
#include "testsupport/scoped.h"

namespace vantor::cli::auth {
namespace {

using authtest::Sandbox;
using ::testing::HasSubstr;

// Fake programs. Each records its call as one line: the program name and its arguments,
// tab-separated (pbcopy records what it read instead). They use shell built-ins only, so
// PATH can hold nothing but the fakes and the real gcloud of the machine is never reached.
constexpr const char* kGcloudScript = R"(#!/bin/sh
IFS='	'
printf 'gcloud\t%s\n' "$*" >> "$FAKE_LOG"
if [ -n "$FAKE_FAIL" ] && [ "$1 $2 $3" = "$FAKE_FAIL" ]; then echo "ERROR: denied" >&2; exit 2; fi
case "$1 $2 $3" in
  "auth list "*)
    if [ -f "$FAKE_STATE/account" ]; then read -r a < "$FAKE_STATE/account"; printf '%s\n' "$a"; fi ;;
  "auth login"*)
    printf 'me@example.com\n' > "$FAKE_STATE/account" ;;
  "config get-value project")
    printf '%s\n' "$FAKE_PROJECT" ;;
  "iam service-accounts describe")
    [ -f "$FAKE_STATE/sa-exists" ] && exit 0
    echo "ERROR: NOT_FOUND: unknown service account" >&2; exit 1 ;;
  "iam service-accounts keys")
    umask 022; printf '%s' "$FAKE_KEY" > "$5" ;;
esac
exit 0
)";

// Installing gcloud moves the parked fake onto PATH.
constexpr const char* kBrewScript = R"(#!/bin/sh
IFS='	'
printf 'brew\t%s\n' "$*" >> "$FAKE_LOG"
/bin/mv "$FAKE_STATE/gcloud" "$FAKE_BIN/gcloud"
)";

constexpr const char* kOpenerScript = R"(#!/bin/sh
IFS='	'
printf 'xdg-open\t%s\n' "$*" >> "$FAKE_LOG"
)";

constexpr const char* kClipboardScript = R"(#!/bin/sh
read -r text
printf 'pbcopy\t%s\n' "$text" >> "$FAKE_LOG"
)";

constexpr const char* kGoodKey =
    R"({"type":"service_account","project_id":"p","client_email":"vantorkit@p.iam.gserviceaccount.com",)"
    R"("private_key":"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"})";

constexpr const char* kLinkPrefix = "https://play.google.com/console/u/0/developers/_/users-and-permissions?invite=";

std::string call(std::initializer_list<std::string> words) {
  std::string s;
  for (const auto& w : words) {
    if (!s.empty()) s += '\t';
    s += w;
  }
  return s;
}

std::string gcloudCall(const std::string& args_blank_separated) {
  std::string s = "gcloud\t" + args_blank_separated;
  for (size_t i = 7; i < s.size(); ++i) {
    if (s[i] == ' ') s[i] = '\t';
  }
  return s;
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = sb_.root + "/bin";
    state_ = sb_.root + "/state";
    log_ = sb_.root + "/calls.log";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(state_);
    sb_.Set("PATH", bin_);
    sb_.Set("FAKE_BIN", bin_);
    sb_.Set("FAKE_STATE", state_);
    sb_.Set("FAKE_LOG", log_);
    sb_.Set("FAKE_PROJECT", "p");
    sb_.Set("FAKE_KEY", kGoodKey);
    sb_.Unset("FAKE_FAIL");
    writeScript(bin_ + "/gcloud", kGcloudScript);
    writeScript(bin_ + "/xdg-open", kOpenerScript);
    writeScript(bin_ + "/pbcopy", kClipboardScript);
  }

  // Back to a machine with gcloud, no brew, no account and nothing written.
  void resetFakes() {
    std::filesystem::remove(log_);
    std::filesystem::remove_all(state_);
    std::filesystem::create_directories(state_);
    std::filesystem::remove(bin_ + "/brew");
    std::filesystem::remove_all(sb_.home + "/.vantor");
    writeScript(bin_ + "/gcloud", kGcloudScript);
    sb_.Set("FAKE_PROJECT", "p");
    sb_.Set("FAKE_KEY", kGoodKey);
    sb_.Unset("FAKE_FAIL");
  }

  static void writeScript(const std::string& path, const char* body) {
    Sandbox::WriteFile(path, body);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
  }

  // gcloud is parked where only the fake brew finds it.
  void removeGcloud() { std::filesystem::rename(bin_ + "/gcloud", state_ + "/gcloud"); }
  void loggedIn(const std::string& account) { Sandbox::WriteFile(state_ + "/account", account + "\n"); }

  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The browser is started without waiting for it: its record may come a little later.
  bool waitForCall(const std::string& line) const {
    for (int i = 0; i < 500; ++i) {
      for (const auto& l : Calls()) {
        if (l == line) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  Sandbox sb_;
  std::string bin_, state_, log_;
};

TEST_F(SetupTest, DryRunListsTheStepsAndRunsNothing) {
  const std::string key = sb_.home + "/.vantor/vantorkit.json";
  const std::string email = "vantorkit@p.iam.gserviceaccount.com";
  const std::string want =
      R"({"project":"p","service_account_email":")" + email + R"(","key_path":")" + key +
      R"(","profile":"default","play_console_link_url":")" + kLinkPrefix + email +
      R"j(","steps_executed":["gcloud auth login (if not already authenticated)",)j"
      R"("gcloud services enable androidpublisher.googleapis.com --project p --quiet",)"
      R"("gcloud iam service-accounts describe )" +
      email +
      R"( --project p --quiet",)"
      R"("gcloud iam service-accounts create vantorkit --display-name Vantorkit --project p --quiet",)"
      R"("gcloud iam service-accounts keys create )" +
      key + " --iam-account " + email +
      R"( --project p --quiet"],"dry_run":true})"
      "\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"setup", "--auto", "--dry-run", "--project", "p", "--output", "json"},
           {"--dry-run", "auth", "setup", "--auto", "--project", "p", "--output", "JSON"},
       }) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto r = sb_.Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, want);
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(std::filesystem::exists(sb_.home + "/.vantor"));
  }
}

TEST_F(SetupTest, RealRunCreatesAccountAndKeyAndStoresProfile) {
  loggedIn("dev@example.com");
  sb_.Set("FAKE_PROJECT", "proj-1");
  const std::string email = "vantorkit@proj-1.iam.gserviceaccount.com";
  // The global file gains the profile and keeps its others; the local file in use stays.
  const std::string global_before =
      R"({"default_profile":"work","profiles":[{"name":"work","type":"service_account","key_path":"/w.json"}]})";
  const std::string local_before =
      R"({"default_profile":"","profiles":[{"name":"local","type":"service_account","key_path":"/l.json"}]})";
  Sandbox::WriteFile(sb_.GlobalConfig(), global_before);
  Sandbox::WriteFile(sb_.LocalConfig(), local_before);

  auto r = sb_.Run({"setup", "--auto", "--key-out", "keys/k.json", "--profile", "ci", "--output", "json"});
  ASSERT_EQ(r.code, 0) << r.err;

  const std::string key = sb_.work + "/keys/k.json";
  EXPECT_THAT(Calls(), ::testing::IsSupersetOf({
                           gcloudCall("auth list --filter=status:ACTIVE --format=value(account)"),
                           gcloudCall("config get-value project --quiet"),
                           gcloudCall("services enable androidpublisher.googleapis.com --project proj-1 --quiet"),
                           gcloudCall("iam service-accounts describe " + email + " --project proj-1 --quiet"),
                           gcloudCall("iam service-accounts create vantorkit --display-name Vantorkit --project "
                                      "proj-1 --quiet"),
                           gcloudCall("iam service-accounts keys create " + key + " --iam-account " + email +
                                      " --project proj-1 --quiet"),
                           call({"pbcopy", email}),
                       }));
  auto calls = Calls();
  ASSERT_GE(calls.size(), 7u);
  calls.resize(7);  // the browser's record may already follow
  EXPECT_EQ(calls[0], gcloudCall("auth list --filter=status:ACTIVE --format=value(account)"));
  EXPECT_EQ(calls[5], gcloudCall("iam service-accounts keys create " + key + " --iam-account " + email +
                                 " --project proj-1 --quiet"));
  EXPECT_TRUE(waitForCall(call({"xdg-open", kLinkPrefix + email})));

  EXPECT_EQ(Sandbox::Mode(key), 0600u);
  EXPECT_EQ(Sandbox::Mode(sb_.work + "/keys"), 0700u);

  auto cfg = config::LoadAt(sb_.GlobalConfig());
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->DefaultProfile, "ci");
  ASSERT_EQ(cfg->Profiles.size(), 2u);
  EXPECT_EQ(cfg->Profiles[0].Name, "work");
  EXPECT_EQ(cfg->Profiles[1].Name, "ci");
  EXPECT_EQ(cfg->Profiles[1].Type, "service_account");
  EXPECT_EQ(cfg->Profiles[1].KeyPath, key);
  EXPECT_EQ(Sandbox::ReadFile(sb_.LocalConfig()), local_before);

  EXPECT_EQ(r.out, R"({"project":"proj-1","service_account_email":")" + email + R"(","key_path":")" + key +
                       R"(","config_path":")" + sb_.GlobalConfig() + R"(","profile":"ci","play_console_link_url":")" +
                       kLinkPrefix + email +
                       R"(","browser_opened":true,"steps_executed":["gcloud account: dev@example.com",)"
                       R"("gcloud services enable androidpublisher.googleapis.com --project proj-1 --quiet",)"
                       R"("gcloud iam service-accounts create vantorkit --display-name Vantorkit --project proj-1 )"
                       R"(--quiet","gcloud iam service-accounts keys create )" +
                       key + " --iam-account " + email + R"( --project proj-1 --quiet"]})" + "\n");
}

TEST_F(SetupTest, ExistingAccountTextReportWithoutBrowser) {
  loggedIn("dev@example.com");
  Sandbox::WriteFile(state_ + "/sa-exists", "");
  auto r = sb_.Run({"setup", "--auto", "--project", "p", "--no-browser", "--set-default=false", "--output", "table"});
  ASSERT_EQ(r.code, 0) << r.err;

  const std::string key = sb_.home + "/.vantor/vantorkit.json";
  const std::string email = "vantorkit@p.iam.gserviceaccount.com";
  EXPECT_EQ(
      Calls(),
      (std::vector<std::string>{
          gcloudCall("auth list --filter=status:ACTIVE --format=value(account)"),
          gcloudCall("services enable androidpublisher.googleapis.com --project p --quiet"),
          gcloudCall("iam service-accounts describe " + email + " --project p --quiet"),
          gcloudCall("iam service-accounts keys create " + key + " --iam-account " + email + " --project p --quiet"),
      }));
  EXPECT_EQ(r.out,
            "vantor setup\n"
            "============\n"
            "  Project:          p\n"
            "  Service account:  " +
                email +
                "\n"
                "  Key path:         " +
                key +
                "\n"
                "  Profile:          default\n"
                "  Config:           " +
                sb_.GlobalConfig() +
                "\n"
                "\n"
                "Steps:\n"
                "  - gcloud account: dev@example.com\n"
                "  - gcloud services enable androidpublisher.googleapis.com --project p --quiet\n"
                "  - service account already exists: " +
                email +
                "\n"
                "  - gcloud iam service-accounts keys create " +
                key + " --iam-account " + email +
                " --project p --quiet\n"
                "\n"
                "Last step \u2014 grant access in Play Console:\n"
                "  " +
                kLinkPrefix + email +
                "\n"
                "  Grant " +
                email + " access, then verify with `vantor auth doctor`.\n");
  EXPECT_EQ(Sandbox::Mode(key), 0600u);
  auto cfg = config::LoadAt(sb_.GlobalConfig());
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->DefaultProfile, "");
  ASSERT_EQ(cfg->Profiles.size(), 1u);
  EXPECT_EQ(cfg->Profiles[0].KeyPath, key);
}

TEST_F(SetupTest, FreshMachineInstallsGcloudAndLogsIn) {
  removeGcloud();
  writeScript(bin_ + "/brew", kBrewScript);
  auto r = sb_.Run({"auth", "setup", "--auto", "--project", "p", "--output", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto calls = Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], call({"brew", "install", "--cask", "google-cloud-sdk"}));
  EXPECT_EQ(calls[1], gcloudCall("auth list --filter=status:ACTIVE --format=value(account)"));
  EXPECT_EQ(calls[2], gcloudCall("auth login"));
  EXPECT_EQ(calls[3], gcloudCall("auth list --filter=status:ACTIVE --format=value(account)"));
  EXPECT_THAT(r.out, HasSubstr(R"("steps_executed":["installed gcloud CLI","logged into gcloud: me@example.com",)"));
}

// Only gcloud's login reads this process's standard input; the installer gets none.
TEST_F(SetupTest, OnlyTheLoginReadsThisProcessInput) {
  removeGcloud();
  writeScript(bin_ + "/brew", R"(#!/bin/sh
read -r line
printf 'brew-stdin\t%s\n' "$line" >> "$FAKE_LOG"
/bin/mv "$FAKE_STATE/gcloud" "$FAKE_BIN/gcloud"
)");
  std::string gcloud = kGcloudScript;
  const std::string login = "  \"auth login\"*)\n";
  auto at = gcloud.find(login);
  ASSERT_NE(at, std::string::npos);
  gcloud.insert(at + login.size(), "    read -r code; printf 'login-stdin\\t%s\\n' \"$code\" >> \"$FAKE_LOG\"\n");
  writeScript(state_ + "/gcloud", gcloud.c_str());

  testsupport::ScopedStdin stdin_pipe("code-123\n");
  ASSERT_TRUE(stdin_pipe.ok());
  auto r = sb_.Run({"auth", "setup", "--auto", "--project", "p"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(Calls(), ::testing::Contains("brew-stdin\t"));
  EXPECT_THAT(Calls(), ::testing::Contains("login-stdin\tcode-123"));
}

TEST_F(SetupTest, Failures) {
  const std::string key = sb_.home + "/.vantor/vantorkit.json";
  struct Case {
    const char* name;
    std::vector<std::string> extra_args;
    std::function<void()> prepare;
    std::string message;
    bool runs_gcloud;
  };
  const std::string not_found =
      "gcloud CLI not found; install it from https://cloud.google.com/sdk/docs/install or "
      "omit --no-install to auto-install";
  const std::vector<Case> cases = {
      {"manual",
       {"setup"},
       nullptr,
       "manual setup: see https://developers.google.com/android-publisher/getting_started \u2014 or re-run with "
       "--auto to automate via gcloud",
       false},
      {"option as name",
       {"setup", "--auto", "--sa-name", "--impersonate-service-account=x"},
       nullptr,
       "invalid --sa-name \"--impersonate-service-account=x\"",
       false},
      {"option as project",
       {"setup", "--auto", "--project=--flags-file=/tmp/f.yaml"},
       nullptr,
       "invalid --project \"--flags-file=/tmp/f.yaml\": a project id never begins with \"-\"",
       false},
      {"option as gcloud's project",
       {"setup", "--auto"},
       [this] {
         loggedIn("dev@example.com");
         sb_.Set("FAKE_PROJECT", "--impersonate-service-account=x@p.iam.gserviceaccount.com");
       },
       "invalid gcloud default project \"--impersonate-service-account=x@p.iam.gserviceaccount.com\": a project id "
       "never begins with \"-\"",
       true},
      {"short name", {"setup", "--auto", "--sa-name", "abcde"}, nullptr, "invalid --sa-name \"abcde\"", false},
      {"trailing hyphen", {"setup", "--auto", "--sa-name", "abcdef-"}, nullptr, "invalid --sa-name \"abcdef-\"", false},
      {"upper case", {"setup", "--auto", "--sa-name", "Abcdef"}, nullptr, "invalid --sa-name \"Abcdef\"", false},
      {"no install", {"setup", "--auto", "--no-install"}, [this] { removeGcloud(); }, not_found, false},
      {"no brew",
       {"setup", "--auto"},
       [this] { removeGcloud(); },
       "install gcloud: installing the gcloud CLI automatically needs Homebrew, and brew is not on PATH; install "
       "manually from https://cloud.google.com/sdk/docs/install",
       false},
      {"not logged in",
       {"setup", "--auto", "--no-browser"},
       nullptr,
       "not logged into gcloud; run `gcloud auth login` first (or omit --no-browser to launch it)",
       true},
      {"unset project",
       {"setup", "--auto"},
       [this] {
         loggedIn("dev@example.com");
         sb_.Set("FAKE_PROJECT", "(unset)");
       },
       "no GCP project set; pass --project or run `gcloud config set project <id>`",
       true},
      {"failed step",
       {"setup", "--auto", "--project", "p"},
       [this] {
         loggedIn("dev@example.com");
         sb_.Set("FAKE_FAIL", "services enable androidpublisher.googleapis.com");
       },
       "step failed: gcloud services enable androidpublisher.googleapis.com --project p --quiet: gcloud services "
       "enable androidpublisher.googleapis.com --project p --quiet: exit status 2: ERROR: denied",
       true},
      {"user key",
       {"setup", "--auto", "--project", "p"},
       [this] {
         loggedIn("dev@example.com");
         sb_.Set("FAKE_KEY", R"({"type":"authorized_user","client_email":"a@b"})");
       },
       "unexpected key type \"authorized_user\" at " + key,
       true},
      {"no client email",
       {"setup", "--auto", "--project", "p"},
       [this] {
         loggedIn("dev@example.com");
         sb_.Set("FAKE_KEY", R"({"type":"service_account"})");
       },
       "missing client_email in key at " + key,
       true},
      {"not json",
       {"setup", "--auto", "--project", "p"},
       [this] {
         loggedIn("dev@example.com");
         sb_.Set("FAKE_KEY", "not json");
       },
       "invalid JSON key at " + key + ": ",
       true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    resetFakes();
    if (tc.prepare) tc.prepare();
    auto r = sb_.Run(tc.extra_args);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("Error: " + tc.message));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Calls().empty(), !tc.runs_gcloud);
    EXPECT_FALSE(std::filesystem::exists(sb_.GlobalConfig()));
    // A key that gcloud wrote is private even when it is refused.
    if (std::filesystem::exists(key)) {
      EXPECT_EQ(Sandbox::Mode(key), 0600u);
    }
  }
}

// gcloud makes the home it keeps its state in when that home is missing: under a home that
// does not exist, setup refuses before it starts any program, and nothing is created.
TEST_F(SetupTest, AMissingHomeStartsNothing) {
  const std::string gone = sb_.root + "/gone";
  sb_.Set("HOME", gone);
  loggedIn("dev@example.com");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"setup", "--auto", "--project", "p", "--no-browser"},
                                             {"auth", "setup", "--auto"},
                                             {"setup", "--auto", "--dry-run", "--key-out", sb_.root + "/k.json"}}) {
    SCOPED_TRACE(args.back());
    auto r = sb_.Run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: failed to get home directory: stat " + gone + ": no such file or directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(std::filesystem::exists(gone));
  }
}

TEST_F(SetupTest, KeyOutLinkIsRefusedWithoutChangingItsTarget) {
  // The link's target lies outside the chosen path: its mode must stay as it is.
  const std::string target = sb_.root + "/elsewhere/notes.txt";
  Sandbox::WriteFile(target, "mine");
  std::filesystem::permissions(target, std::filesystem::perms(0644));
  std::filesystem::create_directories(sb_.root + "/keys");
  std::filesystem::create_symlink(target, sb_.root + "/keys/k.json");
  loggedIn("dev@example.com");
  auto r = sb_.Run({"setup", "--auto", "--project", "p", "--no-browser", "--key-out", sb_.root + "/keys/k.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: restrict key file permissions: refusing to follow symlink: k.json"));
  EXPECT_EQ(Sandbox::Mode(target), 0644u);
  EXPECT_FALSE(std::filesystem::exists(sb_.GlobalConfig()));
}

TEST(ServiceAccountID, Shapes) {
  for (const char* ok : {"vantorkit", "abcdef", "a23456789012345678901234567890", "ci-bot-2"}) {
    EXPECT_TRUE(validServiceAccountID(ok)) << ok;
  }
  for (const char* bad : {"", "abcde", "a234567890123456789012345678901", "-abcdef", "1abcdef", "abcdef-", "abc_def",
                          "abc def", "Abcdef", "abcdéf"}) {
    EXPECT_FALSE(validServiceAccountID(bad)) << bad;
  }
}

}  // namespace
}  // namespace vantor::cli::auth
