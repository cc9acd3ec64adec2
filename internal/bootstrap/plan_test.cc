#include "internal/bootstrap/plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "internal/hashx/sha256.h"
#include "internal/jsonx/encode.h"
#include "testsupport/scoped.h"

namespace vantor::bootstrap {
namespace {

class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override { aab = write("app.aab", "PK\x03\x04 bundle bytes"); }

  std::string write(const std::string& name, const std::string& data) { return tmp_.Write(name, data); }

  testsupport::TempDir tmp_{"vantor-bootstrap"};
  const std::string dir = tmp_.Path();
  std::string aab;
};

TEST_F(PlanTest, InputChecksInOrder) {
  struct Case {
    std::string pkg, name, path, want;
  } cases[] = {
      {"dev.example.app", "App", "", ""},
      {" dev.example.app ", " App ", "", ""},
      {"a.b_1.C9", "App", "", ""},
      {"app", "App", "", "--package must be a valid applicationId with at least two segments"},
      {"1app.x", "App", "", "--package must be a valid applicationId with at least two segments"},
      {"my-app.x", "App", "", "--package must be a valid applicationId with at least two segments"},
      {"dev..app", "App", "", "--package must be a valid applicationId with at least two segments"},
      {"dev.app.", "App", "", "--package must be a valid applicationId with at least two segments"},
      {"dev._app", "App", "", "--package must be a valid applicationId with at least two segments"},
      {"com.example.app", "App", "", "--package uses a reserved placeholder prefix"},
      {"com.android.foo", "App", "", "--package uses a reserved placeholder prefix"},
      {"android.app", "App", "", "--package uses a reserved placeholder prefix"},
      {"com.example", "App", "", "--package uses a reserved placeholder prefix"},
      {"com.examples", "App", "", ""},
      // A package failure is reported before a missing name, a missing name before the bundle.
      {"app", "  ", "", "--package must be a valid applicationId with at least two segments"},
      {"dev.example.app", " \t ", "/nonexistent/x.apk", "--name is required"},
      {"dev.example.app", "App", " ", "--aab is required"},
      {"dev.example.app", "App", "x.apk", "--aab must point to an .aab file"},
      {"dev.example.app", "App", "x.aab.zip", "--aab must point to an .aab file"},
  };
  for (const auto& tc : cases) {
    auto r = BuildPlan(ctx::Context(), tc.pkg, tc.name, tc.path.empty() ? aab : tc.path);
    if (tc.want.empty()) {
      EXPECT_TRUE(r.ok()) << tc.pkg << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r.ok()) << tc.pkg;
      EXPECT_EQ(r.error().Message(), tc.want) << tc.pkg;
    }
  }
}

TEST_F(PlanTest, ArtifactChecks) {
  std::string upper = write("APP.AAB", "x");
  auto ok = inspectArtifact(ctx::Context(), upper);
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->size, 1);
  EXPECT_EQ(ok->digest, hashx::Sum256Hex("x"));

  std::filesystem::create_directory(dir + "/x.aab");
  auto d = inspectArtifact(ctx::Context(), dir + "/x.aab");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Message(), "--aab must point to a regular file");

  ASSERT_EQ(::mkfifo((dir + "/pipe.aab").c_str(), 0600), 0);
  auto fifo = inspectArtifact(ctx::Context(), dir + "/pipe.aab");  // refused, not waited on
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().Message(), "--aab must point to a regular file");

  auto missing = inspectArtifact(ctx::Context(), dir + "/missing.aab");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "open --aab: open " + dir + "/missing.aab: no such file or directory");

  // Relative paths are made absolute against the working directory and cleaned.
  auto rel = [&] {
    testsupport::ScopedCwd cwd(dir);
    return inspectArtifact(ctx::Context(), "./sub/../app.aab");
  }();
  ASSERT_TRUE(rel.ok()) << rel.error().Message();
  EXPECT_EQ(rel->path, aab);
}

TEST_F(PlanTest, PlanShapeAndID) {
  auto r = BuildPlan(ctx::Context(), "dev.example.app", "  Example App ", aab);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const Plan& p = *r;
  EXPECT_EQ(p.AppName, "Example App");
  ASSERT_EQ(p.Steps.size(), 6u);
  EXPECT_EQ(p.Steps[0].Command, "vantor preflight --file \"" + aab + "\"");
  EXPECT_EQ(p.Steps[5].Command,
            "vantor publish track --package dev.example.app --track internal --bundle /path/to/next-version.aab "
            "--status draft");
  EXPECT_EQ(p.Steps[2].Instructions[1], "Confirm that the detected package name is dev.example.app.");

  // The id is the digest of the compact JSON with an empty id, and the JSON has the plan
  // file's keys in order, steps without their empty members.
  Plan blank = p;
  blank.ID.clear();
  std::string encoded = jsonx::Marshal(ToJSON(blank));
  EXPECT_EQ(p.ID, "sha256:" + hashx::Sum256Hex(encoded));
  std::string want_prefix =
      "{\"version\":1,\"id\":\"\",\"status\":\"manual_action_required\",\"package_name\":"
      "\"dev.example.app\",\"app_name\":\"Example App\",\"artifact\":{\"path\":\"" +
      aab + "\",\"sha256\":\"" + hashx::Sum256Hex("PK\x03\x04 bundle bytes") +
      "\",\"size_bytes\":17},\"executes_changes\":false,\"uses_private_interfaces\":false,"
      "\"requires_manual_console\":true,\"steps\":[{\"id\":\"preflight-app-bundle\",\"title\":"
      "\"Run offline app bundle checks\",\"mode\":\"offline\",\"status\":\"pending\",\"command\":";
  EXPECT_EQ(encoded.substr(0, want_prefix.size()), want_prefix);
  EXPECT_NE(encoded.find("{\"id\":\"create-app-record\",\"title\":\"Create the app record in Play Console\",\"mode\":"
                         "\"manual\",\"status\":\"pending\",\"url\":\"https://play.google.com/console/developers\","
                         "\"instructions\":[\"Sign in"),
            std::string::npos);
  EXPECT_EQ(encoded.substr(encoded.size() - 105),
            "\"next_action\":\"Run the offline preflight command, then complete the manual Play Console steps "
            "yourself.\"}");

  // Same inputs, same id; another name, path or content, another id.
  EXPECT_EQ(BuildPlan(ctx::Context(), "dev.example.app", "Example App", aab)->ID, p.ID);
  EXPECT_NE(BuildPlan(ctx::Context(), "dev.example.app", "Other App", aab)->ID, p.ID);
  std::string copy = write("copy.aab", "PK\x03\x04 bundle bytes");
  EXPECT_NE(BuildPlan(ctx::Context(), "dev.example.app", "Example App", copy)->ID, p.ID);
  write("app.aab", "PK\x03\x04 bundle byteZ");
  auto changed = BuildPlan(ctx::Context(), "dev.example.app", "Example App", aab);
  EXPECT_NE(changed->ID, p.ID);
  EXPECT_NE(changed->Artifact.SHA256, p.Artifact.SHA256);
}

}  // namespace
}  // namespace vantor::bootstrap
