#include "internal/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "internal/ctx/context.h"
#include "internal/rootfs/files.h"
#include "testsupport/scoped.h"

namespace vantor::config {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// A temporary tree with HOME at <root>/home; the working directory, HOME, PWD and
// VANTOR_CONFIG_PATH are restored afterwards.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Save("PWD");
    fs::create_directories(home_);
    env_.Set("HOME", home_);
    env_.Unset("VANTOR_CONFIG_PATH");
  }

  void Chdir(const std::string& dir) {
    fs::create_directories(dir);
    fs::current_path(dir);
    env_.Set("PWD", dir);
  }

  static void Write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testsupport::TempDir tmp_{"vantor-config-test"};
  testsupport::ScopedEnv env_;
  testsupport::ScopedCwd cwd_;
  const std::string root_ = tmp_.Path();
  const std::string home_ = root_ + "/home";
};

// ---- lookup ----

TEST_F(ConfigFileTest, ProjectFileTwoLevelsUpIsUsed) {
  std::string project = home_ + "/proj/.vantor/config.json";
  Write(project, R"({"package_name": "com.example.app"})");
  Chdir(home_ + "/proj/a/b");
  EXPECT_EQ(LocalPath().value(), project);
  EXPECT_EQ(Path().value(), project);
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->PackageName, "com.example.app");
}

TEST_F(ConfigFileTest, GitStopsTheWalk) {
  Write(home_ + "/proj/.vantor/config.json", "{}");
  std::string cwd = home_ + "/proj/a/b";
  for (const std::string& git : {cwd + "/.git/HEAD", home_ + "/proj/a/.git"}) {
    SCOPED_TRACE(git);
    fs::remove_all(home_ + "/proj/a");
    Write(git, "x");  // a .git directory in the working directory, or a .git file above it
    Chdir(cwd);
    EXPECT_EQ(LocalPath().value(), cwd + "/.vantor/config.json");
    EXPECT_EQ(Path().value(), home_ + "/.vantor/config.json");
  }
}

TEST_F(ConfigFileTest, HomeDirectoryIsNeverExaminedByTheWalk) {
  Write(home_ + "/.vantor/config.json", "{}");
  // HOME spelled through a link still stops the walk.
  std::string link = root_ + "/homelink";
  fs::create_directory_symlink(home_, link);
  env_.Set("HOME", link);
  Chdir(home_ + "/proj");
  EXPECT_EQ(LocalPath().value(), home_ + "/proj/.vantor/config.json");
  EXPECT_EQ(Path().value(), link + "/.vantor/config.json");
  EXPECT_EQ(GlobalPath().value(), link + "/.vantor/config.json");
}

TEST_F(ConfigFileTest, MissingExplicitPathDoesNotFallBack) {
  Write(home_ + "/proj/.vantor/config.json", "{}");
  Write(home_ + "/.vantor/config.json", "{}");
  Chdir(home_ + "/proj");
  std::string env = "  " + root_ + "//x/../missing.json ";
  env_.Set("VANTOR_CONFIG_PATH", env);
  EXPECT_EQ(Path().value(), root_ + "/missing.json");
  auto cfg = Load();
  ASSERT_FALSE(cfg.ok());
  EXPECT_TRUE(errs::Is(cfg.error(), ErrNotFound));
  EXPECT_EQ(cfg.error().Message(), "configuration not found");
}

TEST_F(ConfigFileTest, NoHomeDirectory) {
  testsupport::ScopedPasswordHome no_password_home;
  env_.Unset("HOME");
  auto p = GlobalPath();
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "failed to get home directory: $HOME is not defined");
}

// Without HOME (or with it empty) the password database names the home; without a home there
// either, there is no global file: Load finds none, and writers learn why from the path.
TEST_F(ConfigFileTest, HomeFromThePasswordDatabaseOrNone) {
  const std::string pw_home = root_ + "/pw-home";
  Write(pw_home + "/.vantor/config.json", R"({"package_name": "from.pw"})");
  Chdir(root_ + "/work");
  for (const char* home : {"unset", ""}) {
    SCOPED_TRACE(home);
    testsupport::ScopedPasswordHome password_home(pw_home);
    if (std::string(home) == "unset") {
      env_.Unset("HOME");
    } else {
      env_.Set("HOME", home);
    }
    EXPECT_EQ(GlobalPath().value(), pw_home + "/.vantor/config.json");
    auto cfg = Load();
    ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
    EXPECT_EQ(cfg->PackageName, "from.pw");
  }

  testsupport::ScopedPasswordHome no_password_home;
  env_.Unset("HOME");
  auto none = Load();
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(errs::Is(none.error(), ErrNotFound));
  EXPECT_EQ(Path().error().Message(), "failed to get home directory: $HOME is not defined");
  // A project file is still found.
  Write(root_ + "/work/.vantor/config.json", R"({"package_name": "local"})");
  EXPECT_EQ(Load().value().PackageName, "local");
}

// A home that is a file (HOME=/dev/null, as some service users have) holds no global file:
// as one that does not exist.
TEST_F(ConfigFileTest, HomeThatIsAFileHoldsNoConfiguration) {
  Chdir(root_ + "/work");
  for (const std::string& home : {std::string("/dev/null"), root_ + "/work/file"}) {
    SCOPED_TRACE(home);
    Write(root_ + "/work/file", "");
    env_.Set("HOME", home);
    auto cfg = Load();
    ASSERT_FALSE(cfg.ok());
    EXPECT_TRUE(errs::Is(cfg.error(), ErrNotFound)) << cfg.error().Message();
  }
}

// ---- legacy YAML ----

TEST_F(ConfigFileTest, LegacyYamlMetOnTheWalkIsRefused) {
  Write(home_ + "/proj/.vantor/config.json", "{}");
  std::string yaml = home_ + "/proj/sub/.vantor/config.yaml";
  Write(yaml, "package: x\n");
  Chdir(home_ + "/proj/sub/a");
  auto cfg = Load();
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().Message(),
            "legacy YAML configuration at " + yaml + " is unsupported; in " + home_ +
                "/proj/sub, run vantor init --force with your --package, --service-account and --timeout values "
                "to create .vantor/config.json");
}

TEST_F(ConfigFileTest, YamlExtensions) {
  // Reading refuses only the lower-case extensions; ".YAML" is read as JSON (here: missing).
  EXPECT_EQ(LoadAt("/p/.vantor/x.yml").error().Message(),
            "legacy YAML configuration at /p/.vantor/x.yml is unsupported; in /p, run vantor init --force with your "
            "--package, --service-account and --timeout values to create .vantor/config.json");
  EXPECT_TRUE(errs::Is(LoadAt(root_ + "/config.YAML").error(), ErrNotFound));
  // Writing refuses them in any case and writes nothing.
  std::string target = root_ + "/w/config.YmL";
  EXPECT_EQ(SaveAt(target, Config{}).Message(),
            "legacy YAML configuration at " + target +
                " is unsupported; recreate it as config.json using vantor init --force");
  EXPECT_FALSE(fs::exists(root_ + "/w"));
}

TEST_F(ConfigFileTest, LinkedGlobalFileIsReadButNotWrittenThrough) {
  // A dotfile manager keeps the real file elsewhere and links ~/.vantor/config.json to it.
  const std::string real = root_ + "/dotfiles/vantor.json";
  Write(real, R"({"default_profile": "ci", "profiles": [{"name": "ci", "type": "service_account"}]})");
  fs::create_directories(home_ + "/.vantor");
  fs::create_symlink(real, home_ + "/.vantor/config.json");
  Chdir(root_ + "/w");
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->DefaultProfile, "ci");
  // A dangling link reads as a missing file.
  fs::create_symlink(root_ + "/nowhere.json", root_ + "/dangling.json");
  EXPECT_TRUE(errs::Is(LoadAt(root_ + "/dangling.json").error(), ErrNotFound));
  // Writing keeps refusing the link and leaves its target alone.
  EXPECT_EQ(SaveAt(home_ + "/.vantor/config.json", Config{}).Message(), "refusing to follow symlink: config.json");
  EXPECT_EQ(Read(real), R"({"default_profile": "ci", "profiles": [{"name": "ci", "type": "service_account"}]})");
}

TEST_F(ConfigFileTest, DevicesPipesAndOversizedFilesAreRefusedAtOnce) {
  // Each would otherwise be read without end, exhaust memory or wait for a writer.
  fs::create_symlink("/dev/zero", root_ + "/zero.json");
  ASSERT_EQ(::mkfifo((root_ + "/pipe.json").c_str(), 0600), 0);
  const std::string big = root_ + "/big.json";
  Write(big, "{}");
  ASSERT_EQ(::truncate(big.c_str(), kMaxConfigFileBytes + 1), 0);
  const struct {
    std::string path, message;
  } cases[] = {
      {root_ + "/zero.json", "open " + root_ + "/zero.json: not a regular file"},
      {root_ + "/pipe.json", "open " + root_ + "/pipe.json: not a regular file"},
      {big, "read " + big + ": file too large (over 1 MiB)"},
  };
  for (const auto& tc : cases) {
    env_.Set("VANTOR_CONFIG_PATH", tc.path);
    auto cfg = Load();
    ASSERT_FALSE(cfg.ok()) << tc.path;
    EXPECT_EQ(cfg.error().Message(), tc.message);
    EXPECT_FALSE(errs::Is(cfg.error(), ErrNotFound));
  }
}

// ---- saving ----

TEST_F(ConfigFileTest, SavedFileIsPrivateAndListsTheAlwaysWrittenKeys) {
  std::string path = root_ + "/new/.vantor/config.json";
  ASSERT_FALSE(SaveAt(path, Config{}));
  EXPECT_EQ(Read(path),
            "{\n"
            "  \"default_profile\": \"\",\n"
            "  \"timeout\": \"\",\n"
            "  \"timeout_seconds\": \"\",\n"
            "  \"upload_timeout\": \"\",\n"
            "  \"upload_timeout_seconds\": \"\",\n"
            "  \"debug\": \"\"\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root_ + "/new/.vantor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Only the file itself is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/new/.vantor"), fs::directory_iterator()), 1);
}

TEST_F(ConfigFileTest, FullConfigKeyOrder) {
  Config cfg;
  cfg.DefaultProfile = "ci";
  cfg.Profiles = {{"ci", "service_account", "/k.json", "", "", ""}, {"me", "oauth", "", "/t.json", "id", "s<"}};
  cfg.PackageName = "com.example";
  cfg.Timeout = DurationValue{seconds(90), ""};
  cfg.TimeoutSeconds = DurationValue{seconds(0), " 120 "};
  cfg.MaxRetries = 5;
  cfg.RetryDelay = "2s";
  cfg.Debug = "api";
  cfg.ChecksAccount = "acc";
  cfg.GamesApplicationID = "123";
  std::string path = root_ + "/config.json";
  ASSERT_FALSE(SaveAt(path, cfg));
  EXPECT_EQ(Read(path), R"({
  "default_profile": "ci",
  "profiles": [
    {
      "name": "ci",
      "type": "service_account",
      "key_path": "/k.json"
    },
    {
      "name": "me",
      "type": "oauth",
      "token_path": "/t.json",
      "client_id": "id",
      "client_secret": "s\u003c"
    }
  ],
  "package_name": "com.example",
  "timeout": "1m30s",
  "timeout_seconds": "120",
  "upload_timeout": "",
  "upload_timeout_seconds": "",
  "max_retries": 5,
  "retry_delay": "2s",
  "debug": "api",
  "checks_account": "acc",
  "games_application_id": "123"
})");
  auto back = LoadAt(path);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back->Profiles.size(), 2u);
  EXPECT_EQ(back->Profiles[1].ClientSecret, "s<");
  EXPECT_EQ(back->Timeout.Value(), std::make_pair(timex::Duration(seconds(90)), true));
  EXPECT_EQ(back->MaxRetries, 5);
}

TEST_F(ConfigFileTest, MaxRetriesPresenceRoundTrips) {
  struct Case {
    std::string file;
    bool configured;
    std::string saved_tail;  // the end of the saved file
  };
  const Case cases[] = {
      {R"({"max_retries": 0, "debug": "x"})", true, "  \"debug\": \"x\",\n  \"max_retries\": 0\n}"},
      {R"({"debug": "x"})", false, "  \"debug\": \"x\"\n}"},
      // Matched without regard to case for the value, but only this exact spelling counts as present.
      {R"({"Max_Retries": 0, "debug": "x"})", false, "  \"debug\": \"x\"\n}"},
      {R"({"MAX_RETRIES": 2, "debug": "x"})", true, "  \"max_retries\": 2,\n  \"debug\": \"x\"\n}"},
  };
  std::string in = root_ + "/in.json", out = root_ + "/out.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Write(in, c.file);
    auto cfg = LoadAt(in);
    ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
    EXPECT_EQ(cfg->MaxRetriesConfigured(), c.configured);
    EXPECT_EQ(MaxRetriesConfigured(&*cfg), c.configured);
    ASSERT_FALSE(SaveAt(out, *cfg));
    std::string saved = Read(out);
    ASSERT_GE(saved.size(), c.saved_tail.size());
    EXPECT_EQ(saved.substr(saved.size() - c.saved_tail.size()), c.saved_tail) << saved;
  }
  EXPECT_FALSE(MaxRetriesConfigured(nullptr));
}

// ---- writing under the lock ----

TEST_F(ConfigFileTest, UpdateWaitsForTheLockAndGivesUpNamingTheFile) {
  using namespace std::chrono_literals;
  const std::string path = home_ + "/.vantor/config.json";
  auto named = [](std::string name) {
    return [name](Edit& e) {
      Profile p;
      p.Name = name;
      e.cfg.Profiles.push_back(p);
      return errs::Error();
    };
  };
  // A lock file that a run killed outright left behind holds nothing up, and is cleared.
  Write(path + ".lock", "");
  ASSERT_FALSE(Update(ctx::Context::Background(), path, named("a")));
  EXPECT_FALSE(fs::exists(path + ".lock"));

  auto held = rootfs::LockTransient(ctx::Context::Background(), path + ".lock", 0600, 0700, 0s);
  ASSERT_TRUE(held.ok()) << held.error().Message();
  struct stat st {};
  ASSERT_EQ(::stat((path + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string before = Read(path);

  // Another run's lock that stays held: the writer fails after its wait, saying which file.
  auto start = std::chrono::steady_clock::now();
  errs::Error err = Update(ctx::Context::Background(), path, named("b"), {.lock_wait = 60ms});
  EXPECT_EQ(err.Message(),
            "configuration file " + path + " is in use by another run; gave up waiting for its lock after 60ms");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);

  // An interrupt ends the wait at once, however long it had left.
  auto [c, cancel] = ctx::WithCancel(ctx::Context::Background());
  std::thread interrupt([cancel = cancel] {
    std::this_thread::sleep_for(30ms);
    cancel();
  });
  start = std::chrono::steady_clock::now();
  err = Update(c, path, named("b"));
  interrupt.join();
  EXPECT_TRUE(errs::Is(err, ctx::Canceled()));
  EXPECT_EQ(err.Message(), "lock configuration file " + path + ": context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(Read(path), before);

  // Released, the waiting writer goes on and reads what the holder left.
  std::thread release([&] {
    std::this_thread::sleep_for(30ms);
    (void)held->Release();
  });
  err = Update(ctx::Context::Background(), path, named("b"));
  release.join();
  ASSERT_FALSE(err) << err.Message();
  auto cfg = LoadAt(path);
  ASSERT_TRUE(cfg.ok());
  ASSERT_EQ(cfg->Profiles.size(), 2u);
  EXPECT_EQ(cfg->Profiles[1].Name, "b");
  EXPECT_FALSE(fs::exists(path + ".lock"));
}

TEST_F(ConfigFileTest, UpdateWritesNothingWhenItMustNot) {
  const std::string path = home_ + "/.vantor/config.json";
  auto touch = [](Edit& e) {
    e.cfg.DefaultProfile = "x";
    return errs::Error();
  };
  // A file that must exist and does not: not even its directory or lock is created.
  EXPECT_TRUE(errs::Is(Update(ctx::Context::Background(), path, touch, {.must_exist = true}), ErrNotFound));
  EXPECT_FALSE(fs::exists(home_ + "/.vantor"));
  // A preview takes no lock and writes nothing.
  bool ran = false;
  EXPECT_FALSE(Update(ctx::Context::Background(), path, [&](Edit& e) { ran = !e.exists; return touch(e); },
                      {.dry_run = true}));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(fs::exists(home_ + "/.vantor"));

  // A failed edit, a cleared write and an invalid file leave the file as it was.
  Write(path, R"({"profiles": [{"name": "a", "type": "oauth"}]})");
  EXPECT_EQ(Update(ctx::Context::Background(), path, [](Edit&) { return errs::New("no"); }).Message(), "no");
  EXPECT_FALSE(Update(ctx::Context::Background(), path, [](Edit& e) {
    e.write = false;
    return errs::Error();
  }));
  EXPECT_EQ(Read(path), R"({"profiles": [{"name": "a", "type": "oauth"}]})");
  Write(path, R"({"default_profile": "b", "profiles": [{"name": "a", "type": "oauth"}]})");
  EXPECT_EQ(Update(ctx::Context::Background(), path, touch).Message(),
            "invalid config at " + path + ": default_profile \"b\" not found in profiles");
  EXPECT_EQ(Read(path), R"({"default_profile": "b", "profiles": [{"name": "a", "type": "oauth"}]})");
}

// ---- durations ----

TEST_F(ConfigFileTest, DurationValuesFromTheFile) {
  struct Case {
    std::string json;  // the JSON value of "timeout"
    std::optional<seconds> value;
    std::string written;
  };
  const Case cases[] = {
      {R"("90")", seconds(90), "90"},    {R"("1m30s")", seconds(90), "1m30s"},
      {R"(" 2m ")", seconds(120), "2m"}, {R"("soon")", std::nullopt, "soon"},  // kept and written back, but not a value
      {R"("0")", std::nullopt, "0"},     {R"("-5")", std::nullopt, "-5"},
      {R"("")", std::nullopt, ""},       {"null", std::nullopt, ""},
  };
  std::string path = root_ + "/config.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Write(path, R"({"TimeOut": )" + c.json + "}");
    auto cfg = LoadAt(path);
    ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
    auto [span, set] = cfg->Timeout.Value();
    EXPECT_EQ(set, c.value.has_value());
    EXPECT_EQ(span, c.value ? timex::Duration(*c.value) : timex::Duration(0));
    ASSERT_FALSE(SaveAt(path, *cfg));
    EXPECT_NE(Read(path).find("\"timeout\": \"" + c.written + "\","), std::string::npos) << Read(path);
  }
}

TEST(DurationValueTest, ParseAndString) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
    seconds value;
    std::string raw;
  };
  const Case cases[] = {
      {" 90 ", "", seconds(90), "90"},
      {"1m30s", "", seconds(90), "1m30s"},
      {"  ", "", seconds(0), ""},
      {"0", "", seconds(0), "0"},
      {"1.5m", "", seconds(90), "1.5m"},
      {"ninety", "invalid duration \"ninety\"", seconds(0), ""},
      {"90x", "invalid duration \"90x\"", seconds(0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = ParseDurationValue(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(d.ok()) << d.error().Message();
    EXPECT_EQ(d->Duration, timex::Duration(c.value));
    EXPECT_EQ(d->Raw, c.raw);
  }
  EXPECT_EQ((DurationValue{seconds(90), ""}).String(), "1m30s");
  EXPECT_EQ((DurationValue{seconds(90), "90"}).String(), "90");
  EXPECT_EQ((DurationValue{}).String(), "");
  // A Raw set without a Duration still gives a value.
  EXPECT_EQ((DurationValue{seconds(0), "2m"}).Value(), std::make_pair(timex::Duration(seconds(120)), true));
}

// ---- failures ----

TEST_F(ConfigFileTest, MalformedFilesFailAndChangeNothing) {
  struct Case {
    std::string file;
    std::string message;  // empty: loads
  };
  const Case cases[] = {
      {"{", "@: unexpected end of JSON input"},
      {"[]", "@: json: cannot unmarshal array into Config (want object)"},
      {R"({"timeout": 90})", "@: json: cannot unmarshal number into field timeout of Config (want string)"},
      // A duration of the wrong type stops the decoding: it wins over an earlier field's type error.
      {R"({"max_retries": "3", "upload_timeout": true})",
       "@: json: cannot unmarshal bool into field upload_timeout of Config (want string)"},
      {R"({"max_retries": "3"})", "@: json: cannot unmarshal string into field max_retries of Config (want integer)"},
      {R"({"max_retries": 1.5})", "@: json: cannot unmarshal number 1.5 into field max_retries of Config (want integer)"},
      {R"({"profiles": {}})", "@: json: cannot unmarshal object into field profiles of Config (want array)"},
      {R"({"profiles": [{"name": 5}]})",
       "@: json: cannot unmarshal number into field profiles.name of Profile (want string)"},
      {R"({"profiles": [{"name": "a"}, {"name": "  "}]})", "@: profile at index 1 has empty name"},
      {R"({"profiles": [{"name": "a"}, {"name": " a "}]})", "@: duplicate profile name: \"a\""},
      {R"({"default_profile": "x", "profiles": [{"name": "a"}]})", "@: default_profile \"x\" not found in profiles"},
      {R"({"default_profile": " a ", "PROFILES": [{"NAME": "a"}]})", ""},
      {R"({"default_profile": "x"})", ""},
      {R"({"max_retries": 31})", "@: max_retries must be between 0 and 30, got 31"},
      {R"({"max_retries": -1})", "@: max_retries must be between 0 and 30, got -1"},
      {R"({"max_retries": 3000000000})", "@: max_retries must be between 0 and 30, got 3000000000"},
      {R"({"max_retries": 30, "unknown": true})", ""},
  };
  std::string dir = root_ + "/p/.vantor";
  std::string path = dir + "/config.json";
  env_.Set("VANTOR_CONFIG_PATH", path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Write(path, c.file);
    auto cfg = Load();
    if (c.message.empty()) {
      EXPECT_TRUE(cfg.ok()) << cfg.error().Message();
    } else {
      ASSERT_FALSE(cfg.ok());
      std::string want = c.message;
      if (want.rfind("@: ", 0) == 0) want = "invalid config at " + path + ": " + want.substr(3);
      EXPECT_EQ(cfg.error().Message(), want);
    }
    EXPECT_EQ(Read(path), c.file);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
  // The validation failure stays reachable under the "invalid config" wrapper.
  Write(path, R"({"max_retries": 31})");
  EXPECT_EQ(Load().error().Unwrap().Message(), "max_retries must be between 0 and 30, got 31");
}

// A configuration as editors save it: a UTF-8 byte-order mark is dropped; UTF-16 and a
// legacy single-byte encoding are refused naming the file and the byte, never read with
// U+FFFD in a profile's name.
TEST_F(ConfigFileTest, EncodingsOfTheFile) {
  const std::string path = root_ + "/p/.vantor/config.json";
  env_.Set("VANTOR_CONFIG_PATH", path);
  const std::string json = "{\"default_profile\":\"Caf\xC3\xA9\",\"profiles\":[{\"name\":\"Caf\xC3\xA9\",\"type\":\"oauth\"}]}";
  struct Case {
    std::string name, bytes, error;  // error empty: loads with the profile "Caf\xC3\xA9"
  } cases[] = {
      {"UTF-8", json, ""},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + json, ""},
      {"Latin-1", "{\"profiles\":[{\"name\":\"Caf\xE9\"}]}", "not valid UTF-8 (byte 0xe9 at offset 25); save it as UTF-8"},
      {"UTF-16 with its mark", std::string("\xFF\xFE{\0}\0", 6), "UTF-16 text (not UTF-8); save it as UTF-8"},
      {"UTF-16 without a mark", std::string("{\0}\0", 4), "UTF-16 text (not UTF-8); save it as UTF-8"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Write(path, tc.bytes);
    auto cfg = Load();
    if (tc.error.empty()) {
      ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
      ASSERT_EQ(cfg->Profiles.size(), 1u);
      EXPECT_EQ(cfg->Profiles[0].Name, "Caf\xC3\xA9");
      EXPECT_EQ(cfg->DefaultProfile, "Caf\xC3\xA9");
    } else {
      ASSERT_FALSE(cfg.ok());
      EXPECT_EQ(cfg.error().Message(), "invalid config at " + path + ": " + tc.error);
    }
    EXPECT_EQ(Read(path), tc.bytes);
  }
}

// ---- the ignored legacy global file ----

TEST_F(ConfigFileTest, IgnoredLegacyGlobalPathConditions) {
  std::string yaml = home_ + "/.vantor/config.yaml";
  std::string global = home_ + "/.vantor/config.json";
  std::string work = home_ + "/work";
  struct Case {
    std::string name;
    std::function<void()> arrange;  // breaks one condition (or none)
    bool reported;
  };
  const Case cases[] = {
      {"all hold", [] {}, true},
      {"VANTOR_CONFIG_PATH set", [&] { env_.Set("VANTOR_CONFIG_PATH", global); }, false},
      {"project file in use", [&] { Write(work + "/.vantor/config.json", "{}"); }, false},
      {"global config.json exists", [&] { Write(global, "{}"); }, false},
      {"no config.yaml", [&] { fs::remove(yaml); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Unset("VANTOR_CONFIG_PATH");
    fs::remove_all(home_);
    Write(yaml, "x: 1\n");
    Chdir(work);
    c.arrange();
    EXPECT_EQ(IgnoredLegacyGlobalPath(), c.reported ? yaml : "");
  }
}

}  // namespace
}  // namespace vantor::config
