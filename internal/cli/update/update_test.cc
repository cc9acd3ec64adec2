#include "internal/cli/update/update.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/update/fake_release_test.h"
#include "testsupport/command_runner.h"

namespace vantor::cli::update {
namespace {

using testsupport::RunResult;
using vantor::update::updatetest::FakeRelease;
using vantor::update::updatetest::kAsset;
using vantor::update::updatetest::Sandbox;

class UpdateCommandTest : public ::testing::Test {
 protected:
  UpdateCommandTest() : sb(fake) { runner_.version = "1.0.2+corvane.1 (commit: x, date: y)"; }

  RunResult Run(const std::vector<std::string>& args, int mode = testsupport::kStandalone) {
    runner_.mode = mode;
    return runner_.Run(args);
  }

  FakeRelease fake;
  Sandbox sb;
  testsupport::CommandRunner runner_;
};

TEST_F(UpdateCommandTest, CheckPrintsCurrentAndLatest) {
  RunResult r = Run({"update", "--check"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Current: 1.0.2+corvane.1\nLatest:  1.0.3\nUpdate available! Run: vantor update\n");
  EXPECT_EQ(fake.Hits(kAsset), 0);
  EXPECT_EQ(Sandbox::Read(sb.exe), "old-binary");

  fake.tag = "v1.0.2";
  RunResult same = Run({"update", "--check"});
  EXPECT_EQ(same.err, "Current: 1.0.2+corvane.1\nLatest:  1.0.2\n");
  RunResult latest = Run({"update"});
  EXPECT_EQ(latest.code, 0);
  EXPECT_EQ(latest.err, "Already on latest version: 1.0.2+corvane.1\n");
  EXPECT_EQ(fake.Hits("feed"), 3);  // never answered from the cache
}

TEST_F(UpdateCommandTest, InstallsTheVerifiedRelease) {
  RunResult r = Run({"update"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Updating 1.0.2+corvane.1 -> 1.0.3...\nSuccessfully updated to 1.0.3!\n");
  EXPECT_EQ(Sandbox::Read(sb.exe), fake.binary);
  EXPECT_EQ(Sandbox::List(sb.bin), std::vector<std::string>{"vantor"});
}

TEST_F(UpdateCommandTest, ChecksumMismatchChangesNothing) {
  fake.checksums = hashx::Sum256Hex("tampered") + " *" + kAsset + "\n";
  RunResult r = Run({"update"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Updating 1.0.2+corvane.1 -> 1.0.3...\nError: downloading update: SHA-256 checksum mismatch for " +
                       std::string(kAsset) + "\n");
  EXPECT_EQ(Sandbox::Read(sb.exe), "old-binary");
  EXPECT_EQ(Sandbox::List(sb.bin), std::vector<std::string>{"vantor"});
}

TEST_F(UpdateCommandTest, ForeignAssetAddressRefusedBeforeDownload) {
  fake.asset_url = "http://localhost:" + fake.Host().substr(fake.Host().find(':') + 1) + "/dl/" + kAsset;
  RunResult r = Run({"update"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error: downloading update: refusing to download"), std::string::npos) << r.err;
  EXPECT_EQ(fake.Hits(kAsset), 0);
  EXPECT_EQ(fake.Hits("checksums.txt"), 0);
  EXPECT_EQ(Sandbox::Read(sb.exe), "old-binary");
}

TEST_F(UpdateCommandTest, DryRunMakesNoRequest) {
  RunResult r = Run({"--dry-run", "update"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "[DRY RUN] Would check for an update and, unless --check is set, install the verified release; no changes "
            "made.\n");
  EXPECT_EQ(fake.TotalHits(), 0);
}

TEST_F(UpdateCommandTest, PackageManagerInstallGetsAHint) {
  std::string cellar = sb.root + "/Cellar/vantor/1.0.2/bin";
  std::filesystem::create_directories(cellar);
  Sandbox::WriteExecutable(cellar + "/vantor", "brew-binary");
  vantor::update::SetExecutableOverrideForTest(cellar + "/vantor");
  RunResult r = Run({"update", "--force"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Update with: brew upgrade corvane/tap/vantor\n");
  EXPECT_EQ(Sandbox::Read(cellar + "/vantor"), "brew-binary");
  EXPECT_EQ(fake.Hits(kAsset), 0);
}

TEST_F(UpdateCommandTest, DevelopmentVersion) {
  sb.settings.Version = "1.0.2-5-gabc1234-dirty";
  sb.Apply();
  RunResult plain = Run({"update"});
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.err,
            "Error: cannot compare development version \"1.0.2-5-gabc1234-dirty\" with release 1.0.3; use --check for "
            "details or --force to install\n");
  RunResult check = Run({"update", "--check"});
  EXPECT_EQ(check.err, "Current: 1.0.2-5-gabc1234-dirty\nLatest:  1.0.3\n");
  RunResult force = Run({"update", "--force"});
  EXPECT_EQ(force.code, 0) << force.err;
  EXPECT_EQ(Sandbox::Read(sb.exe), fake.binary);
}

TEST_F(UpdateCommandTest, OnlyInStandaloneMode) {
  RunResult relay = Run({"update", "--check"}, testsupport::kRelay);
  EXPECT_EQ(relay.code, 2);
  EXPECT_EQ(fake.TotalHits(), 0);
}

}  // namespace
}  // namespace vantor::cli::update
