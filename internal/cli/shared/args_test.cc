#include "internal/cli/shared/args.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "internal/apijson/apijson.h"
#include "internal/config/config.h"
#include "internal/corvane/mode.h"
#include "internal/errkind/errors.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/value.h"
#include "internal/textx/format.h"
#include "testsupport/scoped.h"

namespace vantor::cli::shared {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;
using testsupport::ScopedEnv;

TEST(PackageName, ResolutionOrder) {
  ScopedEnv env;
  env.Unset("VANTOR_PACKAGE");
  env.Unset("VANTOR_PACKAGE_NAME");
  config::Config cfg;
  cfg.PackageName = " com.config ";
  EXPECT_EQ(ResolvePackageName("  com.flag ", &cfg).value(), "com.flag");
  EXPECT_EQ(ResolvePackageName(" ", &cfg).value(), "com.config");
  env.Set("VANTOR_PACKAGE_NAME", " com.legacy ");
  env.Set("VANTOR_PACKAGE", "  ");
  EXPECT_EQ(ResolvePackageName("", &cfg).value(), "com.legacy");
  env.Set("VANTOR_PACKAGE", "com.env");
  EXPECT_EQ(ResolvePackageName("", &cfg).value(), "com.env");
}

TEST(PackageName, ProjectFileOnlyInRelayMode) {
  testsupport::TempDir dir("vantor-args-test");
  testsupport::ScopedCwd cwd;
  ScopedEnv env;
  env.Unset("VANTOR_PACKAGE");
  env.Unset("VANTOR_PACKAGE_NAME");
  env.Save("PWD");
  dir.Write("a/.corvane/corvane.android_beta.yaml", "signing:\n  package: com.from.project\n");
  fs::create_directories(dir.Path() + "/a/b");
  fs::current_path(dir.Path() + "/a/b");
  env.Set("PWD", dir.Path() + "/a/b");

  vantor::corvane::SetModeOverride(2);
  EXPECT_EQ(ResolvePackageName("", nullptr).value(), "");
  auto required = RequirePackageName("", nullptr);
  ASSERT_FALSE(required.ok());
  EXPECT_EQ(required.error().Message(),
            "package name required: specify --package, set VANTOR_PACKAGE (legacy alias: VANTOR_PACKAGE_NAME), or add "
            "package_name to config");

  vantor::corvane::SetModeOverride(1);
  EXPECT_EQ(ResolvePackageName("", nullptr).value(), "com.from.project");
  config::Config cfg;
  cfg.PackageName = "com.config";
  EXPECT_EQ(RequirePackageName("", &cfg).value(), "com.config");
  vantor::corvane::SetModeOverride(0);
}

struct Sample {
  std::string name;
  int64_t count = 0;
};

errs::Error loadSample(std::string_view value, Sample* out) {
  return LoadJSONArg(value, "main.Sample",
                     [out](jsonx::ObjectReader& r) { r.Read("name", &out->name).Read("count", &out->count); });
}

TEST(JSONArg, StrictOneValue) {
  testsupport::TempDir dir("vantor-args-test");
  const std::string file = dir.Write("body.json", "{\"NAME\": \"from file\"}\n\n");
  struct Case {
    std::string value, want_err, want_name;
  } cases[] = {
      {R"({"name":"a","count":2})", "", "a"},
      {" {\"name\":\"b\"} \n\t \r\n", "", "b"},
      {"@" + file, "", "from file"},
      {"@  " + file + "  ", "", "from file"},
      {"", "empty json value", ""},
      {" \n ", "empty json value", ""},
      {"@   ", "invalid @file path", ""},
      {"@" + dir.Path() + "/missing.json", "open " + dir.Path() + "/missing.json: no such file or directory", ""},
      {R"({"name":"a"} {"name":"b"})", "expected one JSON value", ""},
      {R"({"name":"a"} x)", "expected one JSON value", ""},
      {R"({"name":"a","extra":1})", "json: unknown field \"extra\"", ""},
      {R"({"name":)", "unexpected EOF", ""},
  };
  for (const auto& tc : cases) {
    Sample s;
    errs::Error err = loadSample(tc.value, &s);
    EXPECT_EQ(err.Message(), tc.want_err) << tc.value;
    if (!err) {
      EXPECT_EQ(s.name, tc.want_name) << tc.value;
    }
  }
  auto raw = LoadJSONArgRaw("@" + file);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, "{\"NAME\": \"from file\"}\n\n");

  // Only a regular file within the bound is read: a named pipe is not waited on, a device
  // and a file over 64 MiB are not read at all.
  const std::string fifo = dir.Join("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir.Write("huge.json", "");
  ASSERT_EQ(::truncate(huge.c_str(), kMaxJSONArgBytes + 1), 0);
  ASSERT_EQ(::symlink(huge.c_str(), dir.Join("link").c_str()), 0);
  EXPECT_EQ(LoadJSONArgRaw("@" + fifo).error().Message(), "open " + fifo + ": not a regular file");
  EXPECT_EQ(LoadJSONArgRaw("@/dev/zero").error().Message(), "open /dev/zero: not a regular file");
  EXPECT_EQ(LoadJSONArgRaw("@" + huge).error().Message(), "read " + huge + ": file too large (over 64 MiB)");
  EXPECT_EQ(LoadJSONArgRaw("@" + dir.Join("link")).error().Message(),
            "read " + dir.Join("link") + ": file too large (over 64 MiB)");

  jsonx::Value v;
  ASSERT_FALSE(LoadJSONArg(R"( {"any":[1,2]} )", &v));
  EXPECT_EQ(v.Get("any").size(), 2u);
  EXPECT_EQ(LoadJSONArg("[1] [2]", &v).Message(), "expected one JSON value");
}

// What editors save: a byte-order mark is dropped, other encodings are named before anything
// is decoded, so that no byte of the user's reaches the store as U+FFFD.
TEST(JSONArg, TheUsersTextOnly) {
  testsupport::TempDir dir("vantor-json-text");
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;  // the decoded title, or "error: " and the message after the path
  } cases[] = {
      {"UTF-8", "{\"title\":\"Caf\xC3\xA9\"}", "Caf\xC3\xA9"},
      {"UTF-8 with a byte-order mark", bom + "{\"title\":\"Caf\xC3\xA9\"}", "Caf\xC3\xA9"},
      {"Latin-1", "{\"title\":\"Caf\xE9\"}", "error: not valid UTF-8 (byte 0xe9 at offset 13); save it as UTF-8"},
      {"Latin-1 after a mark", bom + "{\"title\":\"\xE9\"}",
       "error: not valid UTF-8 (byte 0xe9 at offset 13); save it as UTF-8"},
      {"UTF-16 LE with its mark", std::string("\xFF\xFE{\0}\0", 6), "error: UTF-16 text (not UTF-8); save it as UTF-8"},
      {"UTF-16 BE with its mark", std::string("\xFE\xFF\0{\0}", 6), "error: UTF-16 text (not UTF-8); save it as UTF-8"},
      {"UTF-16 LE without a mark", std::string("{\0}\0", 4), "error: UTF-16 text (not UTF-8); save it as UTF-8"},
      {"UTF-16 BE without a mark", std::string("\0{\0}", 4), "error: UTF-16 text (not UTF-8); save it as UTF-8"},
      {"a zero byte inside", std::string("{\"title\":\"a\0\"}", 14),
       "error: not UTF-8 text (a zero byte at offset 11); save it as UTF-8"},
  };
  for (const Case& tc : cases) {
    const std::string path = dir.Write("in.json", tc.bytes);
    jsonx::Value v;
    errs::Error err = LoadJSONArg("@" + path, &v);
    if (textx::HasPrefix(tc.want, "error: ")) {
      EXPECT_EQ(err.Message(), path + ": " + tc.want.substr(7)) << tc.name;
    } else {
      ASSERT_FALSE(err) << tc.name << ": " << err.Message();
      EXPECT_EQ(v.Get("title").string_value(), tc.want) << tc.name;
    }
  }
  // A value typed on the command line is named as such, without the advice to save a file.
  EXPECT_EQ(LoadJSONArgRaw("{\"title\":\"Caf\xE9\"}").error().Message(),
            "JSON value: not valid UTF-8 (byte 0xe9 at offset 13)");
  EXPECT_EQ(*LoadJSONArgRaw(bom + "{}"), "{}");
}

TEST(JSONArg, APIType) {
  testsupport::TempDir dir("vantor-args-test");
  const std::string file = dir.Write("releases.json", R"([{"VersionCodes":["12"],"status":"completed"}])");
  const apijson::Type releases{.Name = "TrackRelease", .List = true};
  struct Case {
    std::string value, want_err, want;
  } cases[] = {
      {"@" + file, "", R"([{"status":"completed","versionCodes":["12"]}])"},
      {R"([{"versionCodes":[12]}])",
       "json: cannot unmarshal number into field versionCodes of TrackRelease (want string)", ""},
      {R"([{"foo":1}])", R"(json: unknown field "foo")", ""},
      {R"([{"foo":1}] [])", R"(json: unknown field "foo")", ""},
      {"[] []", "expected one JSON value", ""},
      {"@" + dir.Path() + "/missing.json", "open " + dir.Path() + "/missing.json: no such file or directory", ""},
  };
  for (const auto& tc : cases) {
    jsonx::Value v;
    errs::Error err = LoadJSONArg(tc.value, releases, &v);
    EXPECT_EQ(err.Message(), tc.want_err) << tc.value;
    if (!err) {
      EXPECT_EQ(jsonx::Marshal(v), tc.want) << tc.value;
    }
  }
}

TEST(UpdateMask, Derive) {
  const std::vector<std::string> allowed = {"listings", "basePlans", "taxAndComplianceSettings"};
  struct Case {
    std::string body, want, want_err;
  } cases[] = {
      {R"({"listings":{},"basePlans":[],"sku":"x"})", "basePlans,listings", ""},
      {R"({"Listings":1,"sku":"x"})", "",
       "no updatable fields found in JSON; valid fields: listings, basePlans, taxAndComplianceSettings"},
      {"{}", "", "no updatable fields found in JSON; valid fields: listings, basePlans, taxAndComplianceSettings"},
      {"null", "", "no updatable fields found in JSON; valid fields: listings, basePlans, taxAndComplianceSettings"},
      {"[1]", "", "invalid JSON object: json: cannot unmarshal array (want object)"},
      {"{", "", "invalid JSON object: unexpected end of JSON input"},
  };
  for (const auto& tc : cases) {
    auto mask = DeriveUpdateMask(tc.body, allowed);
    if (tc.want_err.empty()) {
      ASSERT_TRUE(mask.ok()) << tc.body << ": " << mask.error().Message();
      EXPECT_EQ(*mask, tc.want);
    } else {
      ASSERT_FALSE(mask.ok()) << tc.body;
      EXPECT_EQ(mask.error().Message(), tc.want_err);
    }
  }
}

TEST(PackageName, Pattern) {
  for (const char* ok : {"com.example.app", "a.b", "A_1.b2_", "com.Example.App_9"}) {
    EXPECT_TRUE(IsPackageName(ok)) << ok;
  }
  for (const char* bad : {"", "app", "1a.b", "a-b.c", "a..b", ".a.b", "a.b.", "a._b", "a.b ", "com.exämple.app"}) {
    EXPECT_FALSE(IsPackageName(bad)) << bad;
  }
}

TEST(Rollout, Fraction) {
  for (double ok : {0.0, 0.5, 1.0}) EXPECT_FALSE(ValidateRolloutFraction(ok)) << ok;
  for (double bad : {1.0000001, -0.1, std::nan("")}) {
    EXPECT_EQ(ValidateRolloutFraction(bad).Message(), "--rollout must be between 0.0 and 1.0") << bad;
  }
}

TEST(CSV, Split) {
  using List = std::vector<std::string>;
  EXPECT_EQ(SplitCSV("  "), List{});
  EXPECT_EQ(SplitCSV(" a, ,b ,, c"), (List{"a", "b", "c"}));
  EXPECT_EQ(SplitCSV("b,a,b"), (List{"b", "a", "b"}));
  EXPECT_EQ(SplitUniqueCSV("b, a, ,b"), (List{"b", "a"}));
  EXPECT_EQ(SplitUniqueCSV("B,b"), (List{"B", "b"}));
}

TEST(UploadFile, Checks) {
  testsupport::TempDir dir("vantor-args-test");
  const std::string good = dir.Write("app.aab",
                                     "PK\x03\x04"
                                     "data");
  const std::string empty = dir.Write("empty.aab", "");
  const std::string fifo = dir.Path() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(good, dir.Path() + "/link.aab");

  auto ok = OpenUploadFile(dir.Path() + "/link.aab", " bundle ");
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ((*ok)->Size(), 8);
  EXPECT_EQ(httpx::ReadAll(**ok).value(), std::string("PK\x03\x04"
                                                      "data"));
  EXPECT_FALSE((*ok)->Close());

  auto missing = OpenUploadFile(dir.Path() + "/none.aab", "  ");
  ASSERT_FALSE(missing.ok());
  const auto* actionable = errs::As<errkind::ActionableError>(missing.error());
  ASSERT_NE(actionable, nullptr);
  EXPECT_EQ(actionable->Op, "failed to open upload file");
  EXPECT_EQ(actionable->Hint, "Check that the file exists and is readable.");
  EXPECT_TRUE(errs::IsNotExist(actionable->Cause));

  struct Case {
    std::string path, want;
  } cases[] = {
      {dir.Path(), "bundle must be a regular file: " + dir.Path()},
      {fifo, "bundle must be a regular file: " + fifo},
      {empty, "bundle is empty: " + empty},
  };
  for (const auto& tc : cases) {
    auto r = OpenUploadFile(tc.path, "bundle");
    ASSERT_FALSE(r.ok()) << tc.path;
    EXPECT_EQ(r.error().Message(), tc.want);
  }
}

}  // namespace
}  // namespace vantor::cli::shared
