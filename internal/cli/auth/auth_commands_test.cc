#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "internal/cli/auth/config_edit.h"
#include "internal/cli/auth/setup.h"
#include "internal/rootfs/files.h"
#include "internal/cli/auth/sandbox_test.h"
#include "internal/config/config.h"
#include "internal/textx/format.h"

namespace vantor::cli::auth {
namespace {

using authtest::RunResult;
using authtest::Sandbox;

constexpr const char* kTwoProfiles = R"({
  "default_profile": "b",
  "profiles": [
    {"name": "a", "type": "service_account", "key_path": "/keys/a.json"},
    {"name": "b", "type": "service_account", "key_path": "/keys/b.json"}
  ]
})";

config::Profile serviceAccount(std::string name, std::string key_path) {
  config::Profile p;
  p.Name = std::move(name);
  p.Type = "service_account";
  p.KeyPath = std::move(key_path);
  return p;
}

std::string names(const config::Config& cfg) {
  std::string out;
  for (const auto& p : cfg.Profiles) out += (out.empty() ? "" : ",") + p.Name + "=" + p.KeyPath;
  return out;
}

TEST(ProfileEdits, UpsertAndRemoveCompareNamesExactly) {
  config::Config cfg;
  cfg.Profiles = {serviceAccount("a", "1"), serviceAccount("B", "2"), serviceAccount("a", "3")};
  upsertProfile(cfg, serviceAccount("a", "new"));
  EXPECT_EQ(names(cfg), "a=new,B=2,a=new");
  upsertProfile(cfg, serviceAccount("b", "4"));
  EXPECT_EQ(names(cfg), "a=new,B=2,a=new,b=4");
  upsertProfile(cfg, serviceAccount(" b", "5"));
  EXPECT_EQ(names(cfg), "a=new,B=2,a=new,b=4, b=5");

  EXPECT_TRUE(removeProfile(cfg, "a"));
  EXPECT_EQ(names(cfg), "B=2,b=4, b=5");
  EXPECT_FALSE(removeProfile(cfg, "A"));
  EXPECT_FALSE(removeProfile(cfg, "b "));
  EXPECT_EQ(cfg.Profiles.size(), 3u);
}

TEST(AuthGroup, UnknownSubcommandThenUsage) {
  Sandbox sb;
  RunResult r = sb.Run({"auth", "frobnicate"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Unknown subcommand: frobnicate\n\nUSAGE\n  vantor auth <subcommand> [flags]\n", 0), 0u)
      << r.err;
  // The subcommands in their order.
  size_t pos = 0;
  for (const char* word : {"  init ", "  setup ", "  login ", "  switch ", "  logout ", "  status ", "  doctor "}) {
    size_t at = r.err.find(word, pos);
    ASSERT_NE(at, std::string::npos) << word << "\n" << r.err;
    pos = at;
  }
}

TEST(AuthLogin, CreatesGlobalConfigWithAbsoluteKeyPath) {
  Sandbox sb;
  RunResult r = sb.Run({"auth", "login", "--service-account", "keys/k.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "{\"config_path\":\"" + sb.GlobalConfig() +
                       "\",\"profile\":{\"name\":\"default\",\"type\":\"service_account\",\"key_path\":\"" + sb.work +
                       "/keys/k.json\"}}\n");
  EXPECT_EQ(Sandbox::ReadFile(sb.GlobalConfig()),
            "{\n  \"default_profile\": \"default\",\n  \"profiles\": [\n    {\n      \"name\": \"default\",\n      "
            "\"type\": \"service_account\",\n      \"key_path\": \"" +
                sb.work +
                "/keys/k.json\"\n    }\n  ],\n  \"timeout\": \"\",\n  \"timeout_seconds\": \"\",\n  "
                "\"upload_timeout\": \"\",\n  \"upload_timeout_seconds\": \"\",\n  \"debug\": \"\"\n}");
  EXPECT_EQ(Sandbox::Mode(sb.GlobalConfig()), 0600u);
  EXPECT_EQ(Sandbox::Mode(sb.home + "/.vantor"), 0700u);
  EXPECT_FALSE(Sandbox::ReadFile(sb.LocalConfig()));
}

TEST(AuthLogin, EditsTheFileInUse) {
  Sandbox sb;
  Sandbox::WriteFile(sb.GlobalConfig(), kTwoProfiles);

  // Replacing a profile keeps its place; --set-default=false keeps the default.
  RunResult r = sb.Run({"auth", "login", "--service-account", "/k/new.json", "--profile", "a", "--set-default=false"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto cfg = config::LoadAt(sb.GlobalConfig());
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(names(*cfg), "a=/k/new.json,b=/keys/b.json");
  EXPECT_EQ(cfg->DefaultProfile, "b");

  // A new name is appended and, by default, becomes the default.
  r = sb.Run({"auth", "login", "--service-account", "/k/c.json", "--profile", "c"});
  ASSERT_EQ(r.code, 0) << r.err;
  cfg = config::LoadAt(sb.GlobalConfig());
  EXPECT_EQ(names(*cfg), "a=/k/new.json,b=/keys/b.json,c=/k/c.json");
  EXPECT_EQ(cfg->DefaultProfile, "c");

  // A name with blanks around it, which no later load would accept as the default, is refused
  // before anything is written, in a dry run too.
  const std::string before = *Sandbox::ReadFile(sb.GlobalConfig());
  for (const char* name : {" lead", "lead\t", " lead "}) {
    for (bool dry : {false, true}) {
      std::vector<std::string> args = {"auth", "login", "--service-account", "/k/l.json", "--profile", name};
      if (dry) args.insert(args.begin(), "--dry-run");
      r = sb.Run(args);
      EXPECT_EQ(r.code, 2) << name;
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("Error: --profile " + textx::Quote(name) + " must not begin or end with white space\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(*Sandbox::ReadFile(sb.GlobalConfig()), before);
    }
  }
  EXPECT_FALSE(config::LoadAt(sb.GlobalConfig())->Validate());

  // VANTOR_CONFIG_PATH names the file in use, even a missing one.
  sb.Set("VANTOR_CONFIG_PATH", sb.root + "/x/../explicit.json");
  r = sb.Run({"auth", "login", "--service-account", "/k/e.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"config_path\":\"" + sb.root + "/explicit.json\""), std::string::npos) << r.out;
  EXPECT_EQ(names(*config::LoadAt(sb.root + "/explicit.json")), "default=/k/e.json");
}

TEST(AuthLogin, Refusals) {
  Sandbox sb;
  const std::string bad = R"({"profiles":[{"name":"a","type":"oauth"},{"name":"a ","type":"oauth"}]})";
  struct Case {
    std::vector<std::string> args;
    std::string file;  // content of the global file, or empty for none
    std::string message;
  } cases[] = {
      {{"--service-account", "k.json", "--profile", "  "}, "", "--profile is required"},
      {{"--profile", "x"}, "", "--service-account is required"},
      {{"--service-account", " \t"}, "", "--service-account is required"},
      {{"--service-account", "k.json"},
       bad,
       "invalid config at " + sb.GlobalConfig() + ": duplicate profile name: \"a\""},
      {{"--service-account", "k.json"}, "{", "unexpected end of JSON input"},
  };
  for (const auto& tc : cases) {
    std::filesystem::remove_all(sb.home + "/.vantor");
    if (!tc.file.empty()) Sandbox::WriteFile(sb.GlobalConfig(), tc.file);
    std::vector<std::string> args = {"auth", "login"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = sb.Run(args);
    EXPECT_EQ(r.code, 1) << tc.message;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(tc.message), std::string::npos) << r.err;
    // Nothing is written.
    if (tc.file.empty()) {
      EXPECT_FALSE(Sandbox::ReadFile(sb.GlobalConfig()));
    } else {
      EXPECT_EQ(Sandbox::ReadFile(sb.GlobalConfig()), tc.file);
    }
  }
}

TEST(AuthLogin, LocalSeedsNewFileWithoutClientSecrets) {
  Sandbox sb;
  Sandbox::WriteFile(sb.GlobalConfig(), R"({
    "default_profile": "web",
    "profiles": [
      {"name": "ci", "type": "service_account", "key_path": "/keys/ci.json"},
      {"name": "web", "type": "oauth", "token_path": "/t.json", "client_id": "id", "client_secret": "s3cr3t-value"},
      {"name": "plain", "type": "oauth", "token_path": "/t2.json", "client_id": "id2"}
    ],
    "package_name": "com.example.app"
  })");
  RunResult r =
      sb.Run({"auth", "login", "--local", "--service-account", "k.json", "--profile", "repo", "--set-default=false"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"config_path\":\"" + sb.LocalConfig() + "\""), std::string::npos);
  EXPECT_NE(
      r.err.find("Note: profile \"web\" was not copied to " + sb.LocalConfig() + ": it holds an OAuth client secret"),
      std::string::npos)
      << r.err;
  auto local = Sandbox::ReadFile(sb.LocalConfig());
  ASSERT_TRUE(local);
  for (const std::string* text : {&r.out, &r.err, &*local}) {
    EXPECT_EQ(text->find("s3cr3t-value"), std::string::npos) << *text;
  }
  auto cfg = config::LoadAt(sb.LocalConfig());
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(names(*cfg), "ci=/keys/ci.json,plain=,repo=" + sb.work + "/k.json");
  // The default named the profile left behind.
  EXPECT_EQ(cfg->DefaultProfile, "");
  EXPECT_EQ(cfg->PackageName, "com.example.app");
  EXPECT_FALSE(cfg->Validate());

  // Once the local file exists it is edited as it is, and the global file is never touched.
  std::string global_before = *Sandbox::ReadFile(sb.GlobalConfig());
  r = sb.Run({"auth", "login", "--local", "--service-account", "/k/two.json", "--profile", "two"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(names(*config::LoadAt(sb.LocalConfig())),
            "ci=/keys/ci.json,plain=,repo=" + sb.work + "/k.json,two=/k/two.json");
  EXPECT_EQ(Sandbox::ReadFile(sb.GlobalConfig()), global_before);
}

TEST(AuthCommands, DryRunWritesNothing) {
  Sandbox sb;
  Sandbox::WriteFile(sb.GlobalConfig(), kTwoProfiles);
  const std::string global = sb.GlobalConfig();
  struct Case {
    std::vector<std::string> args;
    std::string target;
  } cases[] = {
      {{"auth", "login", "--service-account", "k.json", "--profile", "z"}, global},
      {{"auth", "login", "--service-account", "k.json", "--local"}, sb.LocalConfig()},
      {{"auth", "init", "--force"}, global},
      {{"auth", "init", "--local"}, sb.LocalConfig()},
      {{"auth", "switch", "--profile", "a"}, global},
      {{"auth", "logout", "--profile", "a", "--confirm"}, global},
  };
  for (const auto& tc : cases) {
    std::vector<std::string> args = {"--dry-run"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = sb.Run(args);
    EXPECT_EQ(r.code, 0) << tc.args[1] << ": " << r.err;
    EXPECT_EQ(r.err, "[DRY RUN] Would update configuration at " + tc.target + "; no changes made.\n");
    EXPECT_EQ(r.out, "{\"config_path\":\"" + tc.target + "\",\"dry_run\":true}\n");
    EXPECT_EQ(Sandbox::ReadFile(global), kTwoProfiles);
    EXPECT_FALSE(Sandbox::ReadFile(sb.LocalConfig()));
  }
  // The checks run in a dry run too.
  RunResult r = sb.Run({"--dry-run", "auth", "switch", "--profile", "nope"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("profile not found: nope"), std::string::npos) << r.err;
}

TEST(AuthInit, CreatesRefusesAndForces) {
  Sandbox sb;
  const std::string empty_record =
      "{\"default_profile\":\"\",\"timeout\":\"\",\"timeout_seconds\":\"\",\"upload_timeout\":\"\","
      "\"upload_timeout_seconds\":\"\",\"debug\":\"\"}";
  // VANTOR_CONFIG_PATH plays no part.
  sb.Set("VANTOR_CONFIG_PATH", sb.root + "/elsewhere.json");
  RunResult r = sb.Run({"auth", "init"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Config created at " + sb.GlobalConfig() +
                "\n\nNext steps:\n  vantor auth login --service-account /path/to/key.json\n  vantor auth doctor\n");
  EXPECT_EQ(r.out,
            "{\"config_path\":\"" + sb.GlobalConfig() + "\",\"created\":true,\"config\":" + empty_record + "}\n");
  EXPECT_EQ(Sandbox::Mode(sb.GlobalConfig()), 0600u);

  Sandbox::WriteFile(sb.GlobalConfig(), kTwoProfiles);
  r = sb.Run({"auth", "init"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("auth init: config already exists at " + sb.GlobalConfig() + " (use --force to overwrite)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Sandbox::ReadFile(sb.GlobalConfig()), kTwoProfiles);

  r = sb.Run({"auth", "init", "--force"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(config::LoadAt(sb.GlobalConfig())->Profiles.empty());

  r = sb.Run({"auth", "init", "--local"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Sandbox::ReadFile(sb.LocalConfig()));
}

TEST(AuthInit, LocalLegacyYamlIsRefused) {
  Sandbox sb;
  Sandbox::WriteFile(sb.work + "/.vantor/config.yaml", "profiles: []\n");
  RunResult r = sb.Run({"auth", "init", "--local", "--force"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("legacy YAML configuration at " + sb.work +
                       "/.vantor/config.yaml is unsupported; recreate it as config.json"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Sandbox::ReadFile(sb.work + "/.vantor/config.yaml"), "profiles: []\n");
  EXPECT_FALSE(Sandbox::ReadFile(sb.LocalConfig()));
}

TEST(AuthSwitchLogout, EditDefaultAndProfiles) {
  Sandbox sb;
  RunResult r = sb.Run({"auth", "switch", "--profile", "a"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("configuration not found"), std::string::npos) << r.err;

  Sandbox::WriteFile(sb.GlobalConfig(), kTwoProfiles);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } refusals[] = {
      {{"switch"}, "--profile is required"},
      {{"switch", "--profile", "A"}, "profile not found: A"},
      {{"logout", "--profile", " "}, "--profile is required"},
      {{"logout", "--profile", "a"}, "--confirm is required"},
      {{"logout", "--profile", "a ", "--confirm"}, "profile not found: a "},
  };
  for (const auto& tc : refusals) {
    std::vector<std::string> args = {"auth"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    r = sb.Run(args);
    EXPECT_EQ(r.code, 1) << tc.message;
    EXPECT_NE(r.err.find(tc.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(Sandbox::ReadFile(sb.GlobalConfig()), kTwoProfiles);

  r = sb.Run({"auth", "switch", "--profile", "a"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"config_path\":\"" + sb.GlobalConfig() + "\",\"default_profile\":\"a\"}\n");
  EXPECT_EQ(config::LoadAt(sb.GlobalConfig())->DefaultProfile, "a");

  // Removing the default profile leaves no default.
  r = sb.Run({"auth", "logout", "--profile", "a", "--confirm"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"config_path\":\"" + sb.GlobalConfig() + "\",\"removed_profile\":\"a\"}\n");
  auto cfg = config::LoadAt(sb.GlobalConfig());
  EXPECT_EQ(names(*cfg), "b=/keys/b.json");
  EXPECT_EQ(cfg->DefaultProfile, "");
}

TEST(AuthStatus, ReportsWhatTheChainSees) {
  Sandbox sb;
  RunResult r = sb.Run({"auth", "status"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"config_path\":\"" + sb.GlobalConfig() +
                       "\",\"profile\":\"\",\"profiles\":null,\"env_present\":false}\n");

  sb.Set("VANTOR_PROFILE", " ops ");
  sb.Set("VANTOR_OAUTH_TOKEN_PATH", "/t.json");
  r = sb.Run({"auth", "status"});
  EXPECT_EQ(r.out, "{\"config_path\":\"" + sb.GlobalConfig() +
                       "\",\"profile\":\"ops\",\"profiles\":null,\"env_present\":true}\n");
  sb.Unset("VANTOR_PROFILE");
  sb.Set("VANTOR_OAUTH_TOKEN_PATH", "  ");

  Sandbox::WriteFile(sb.GlobalConfig(), R"({"profiles":[
    {"name":"web","type":"oauth","token_path":"/t.json","client_id":"id","client_secret":"s3cr3t-value"}]})");
  r = sb.Run({"auth", "status", "--output", "table"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"config_path\": \"" + sb.GlobalConfig() +
                "\",\n  \"profile\": \"web\",\n  \"profiles\": [\n    {\n      \"name\": \"web\",\n      \"type\": "
                "\"oauth\",\n      \"token_path\": \"/t.json\",\n      \"client_id\": \"id\",\n      "
                "\"client_secret\": \"\\u003credacted\\u003e\"\n    }\n  ],\n  \"env_present\": false\n}\n");

  // An empty profile list is a list; a null one is none.
  const std::pair<const char*, const char*> lists[] = {{R"({"profiles":[]})", "\"profiles\":[]"},
                                                       {R"({"profiles":null})", "\"profiles\":null"}};
  for (const auto& [file, want] : lists) {
    Sandbox::WriteFile(sb.GlobalConfig(), file);
    r = sb.Run({"auth", "status"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(want), std::string::npos) << file << ": " << r.out;
  }

  // A configuration that is there but cannot be read is no empty one: the status fails,
  // naming the file, rather than show no profiles. One saved with a byte-order mark is read.
  const std::pair<std::string, std::string> unreadable[] = {
      {"{", "unexpected end of JSON input"},
      {std::string("\xFF\xFE{\0}\0", 6), "UTF-16 text (not UTF-8); save it as UTF-8"},
      {"{\"profiles\":[{\"name\":\"Caf\xE9\"}]}", "not valid UTF-8 (byte 0xe9 at offset 25); save it as UTF-8"},
  };
  for (const auto& [file, why] : unreadable) {
    Sandbox::WriteFile(sb.GlobalConfig(), file);
    r = sb.Run({"auth", "status"});
    EXPECT_EQ(r.code, 1) << why;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: invalid config at " + sb.GlobalConfig() + ": " + why + "\n");
  }
  Sandbox::WriteFile(sb.GlobalConfig(), "\xEF\xBB\xBF{\"profiles\":[{\"name\":\"web\",\"type\":\"oauth\"}]}");
  r = sb.Run({"auth", "status"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"profile\":\"web\""), std::string::npos) << r.out;

  r = sb.Run({"auth", "status", "--pretty", "--output", "table"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--pretty is only valid with JSON output"), std::string::npos) << r.err;
}

// Each writer of config.json waits while another run holds the file's lock, and makes its
// change once the lock is free.
TEST(ConfigWriters, EveryWriterWaitsForTheFileLock) {
  using namespace std::chrono_literals;
  const struct {
    std::vector<std::string> args;
    bool global_missing = false;
    bool local = false;
  } cases[] = {
      {{"auth", "init", "--force"}},
      {{"auth", "login", "--service-account", "k.json", "--profile", "w", "--set-default=false"}},
      {{"auth", "switch", "--profile", "a"}},
      {{"auth", "logout", "--profile", "a", "--confirm"}},
      {{"auth", "doctor", "--fix", "--confirm"}, true},
      {{"init", "--package", "com.example.app"}, false, true},
      {{"setup"}},  // the guided setup's store of its profile
  };
  for (const auto& tc : cases) {
    const std::string name = textx::Join(tc.args, " ");
    Sandbox sb;
    if (!tc.global_missing) Sandbox::WriteFile(sb.GlobalConfig(), kTwoProfiles);
    if (tc.global_missing) std::filesystem::create_directories(sb.home + "/.vantor");
    const std::string file = tc.local ? sb.LocalConfig() : sb.GlobalConfig();
    auto held = rootfs::LockTransient(ctx::Context::Background(), file + ".lock", 0600, 0700, 0s);
    ASSERT_TRUE(held.ok()) << held.error().Message();
    const auto before = Sandbox::ReadFile(file);

    auto run = std::async(std::launch::async, [&] {
      if (tc.args[0] != "setup") return sb.Run(tc.args);
      auto saved = saveProfileToConfig(ctx::Context::Background(), serviceAccount("w", "/keys/w.json"), false);
      return RunResult{saved.ok() ? 0 : 1, "", saved.ok() ? "" : saved.error().Message()};
    });
    EXPECT_EQ(run.wait_for(150ms), std::future_status::timeout) << name << ": did not wait for the lock";
    EXPECT_EQ(Sandbox::ReadFile(file), before) << name;
    ASSERT_FALSE(held->Release());
    RunResult r = run.get();
    EXPECT_EQ(r.code, 0) << name << ": " << r.err;
    EXPECT_NE(Sandbox::ReadFile(file), before) << name;
    EXPECT_FALSE(std::filesystem::exists(file + ".lock")) << name;
  }
}

}  // namespace
}  // namespace vantor::cli::auth
