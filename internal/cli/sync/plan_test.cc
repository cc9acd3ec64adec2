#include "internal/cli/sync/plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/cli/sync/apply.h"
#include "internal/cli/sync/sync_fixture_test.h"
#include "internal/hashx/sha1.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "testsupport/interrupt.h"

namespace vantor::cli::sync {
namespace {

using synctest::kEdit;
using synctest::kPlan;
using testsupport::FakeGoogle;
using testsupport::RunResult;

class SyncPlanTest : public synctest::SyncCommandTest {
 protected:
  // The plan file as read back.
  syncPlan PlanFile() const {
    auto p = decodePlanFile(work.Read("out/plan.json"));
    EXPECT_TRUE(p.ok()) << p.error().Message();
    return p.ok() ? *p : syncPlan{};
  }
};

// The flags of the plan and apply leaves as their help shows them: name, default and text.
TEST(SyncLeafFlagsTest, NamesDefaultsAndHelp) {
  testsupport::ScopedEnv env;
  env.Unset("VANTOR_DEFAULT_OUTPUT");
  struct Case {
    command::CommandPtr cmd;
    std::string flag, def, usage;
  } cases[] = {
      {PlanCommand(), "package", "", "Package name (applicationId)"},
      {PlanCommand(), "edit", "", "Edit ID"},
      {PlanCommand(), "dir", "./metadata", "Fastlane-compatible metadata directory"},
      {PlanCommand(), "plan-file", "", "Path for the generated plan JSON"},
      {PlanCommand(), "output", "json", "Output format: json, table, markdown"},
      {PlanCommand(), "pretty", "false", "Pretty-print JSON output"},
      {ApplyCommand(), "plan-file", "", "Path to a synchronization plan JSON"},
      {ApplyCommand(), "receipt-file", "", "Path for the execution receipt (defaults beside the plan)"},
      {ApplyCommand(), "output", "json", "Output format: json, table, markdown"},
      {RunCommand(), "package", "", "Package name (applicationId)"},
      {RunCommand(), "dir", "./metadata", "Fastlane-compatible metadata directory"},
      {RunCommand(), "state-dir", ".vantor/sync", "Directory for plans and receipts"},
      {RunCommand(), "output", "json", "Output format: json, table, markdown"},
  };
  for (const Case& tc : cases) {
    const flag::Flag* f = tc.cmd->FlagSet->Lookup(tc.flag);
    ASSERT_NE(f, nullptr) << tc.cmd->FlagSet->Name() << " --" << tc.flag;
    EXPECT_EQ(f->def_value, tc.def) << tc.cmd->FlagSet->Name() << " --" << tc.flag;
    EXPECT_EQ(f->usage, tc.usage) << tc.cmd->FlagSet->Name() << " --" << tc.flag;
  }
}

// A termination while the local files are hashed ends the run there: no request, no plan.
TEST_F(SyncPlanTest, ATerminationWhileHashingEndsTheRunWithoutAPlan) {
  Seed();
  testsupport::SignalAtFirstPiece term(SIGTERM);
  RunResult r = Run(kPlan);
  EXPECT_TRUE(term.Sent());
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("context canceled"), std::string::npos) << r.err;
  EXPECT_TRUE(Log().empty());
  EXPECT_FALSE(std::filesystem::exists(work.Join("out/plan.json")));
}

TEST_F(SyncPlanTest, PlansListingsThenImagesAndWritesTheSealedFile) {
  Seed();
  RunResult r = Run(kPlan);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Log(), (std::vector<std::string>{"GET " + kEdit, "GET " + kEdit + "/listings",
                                             "GET " + kEdit + "/listings/de-DE/icon",
                                             "GET " + kEdit + "/listings/en-US/phoneScreenshots"}));
  EXPECT_EQ(synctest::permOf(work.Join("out")), 0700u);
  EXPECT_EQ(synctest::permOf(work.Join("out/plan.json")), 0600u);

  const std::string file = work.Read("out/plan.json");
  EXPECT_NE(file.back(), '\n');
  const syncPlan plan = PlanFile();
  EXPECT_EQ(jsonx::Marshal(ToJSON(plan)) + "\n", r.out) << "the printed plan is the plan in the file";
  EXPECT_EQ(plan.Package, "com.example.app");
  EXPECT_EQ(plan.EditID, "E1");
  EXPECT_EQ(plan.SourceDir, work.Join("metadata"));
  EXPECT_EQ(plan.ExpiresAt, "2030-01-01T00:00:00Z");
  EXPECT_EQ(plan.CapabilityIDs, (std::vector<std::string>{"app.store_listing", "app.store_media"}));
  EXPECT_EQ(plan.DestructiveCount, 0);
  EXPECT_EQ(plan.PlanHash.size(), 64u);
  EXPECT_EQ(plan.PlanHash, planHash(plan));

  ASSERT_TRUE(plan.Effects && plan.Effects->size() == 4u) << file;
  const auto& e = *plan.Effects;
  EXPECT_EQ(e[0].Kind + " " + e[0].Locale, "listing.update en-US");
  EXPECT_EQ(jsonx::Marshal(ToJSON(*e[0].Listing)), R"({"title":"My App"})");
  EXPECT_EQ(e[0].OldSHA256, listingHash({.Title = "Old"}));
  EXPECT_EQ(e[0].NewSHA256, listingHash({.Title = "My App"}));
  EXPECT_EQ(e[1].Kind + " " + e[1].Locale + " " + e[1].ImageType, "image.upload de-DE icon");
  EXPECT_EQ(e[2].RelativePath, "en-US/images/phoneScreenshots/01.png");
  EXPECT_EQ(e[3].RelativePath, "en-US/images/phoneScreenshots/02.png");
  // The second upload is planned against the set the first one leaves.
  EXPECT_EQ(e[2].OldSHA256, imageSetHash({}));
  EXPECT_EQ(e[3].OldSHA256, imageSetHash({sha256Hex(synctest::png("png-1"))}));
  EXPECT_EQ(e[3].NewSHA256, sha256Hex(synctest::png("png-2")));
  for (const syncEffect& effect : e) EXPECT_EQ(effect.ID, effectID(effect));

  // Same files, same remote state: the same bytes.
  RunResult again = Run(kPlan);
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(work.Read("out/plan.json"), file);
  EXPECT_EQ(again.out, r.out);
}

TEST_F(SyncPlanTest, RemoteImagesAreComparedDigestWithDigest) {
  // 01.png is on Play under its SHA-1 only, 02.png under its SHA-256 (as two images that
  // were uploaded before), and the listing is already the local one.
  const std::string sha1 = hashx::Sum1Hex(synctest::png("png-1"));
  Seed(R"({"listings":[{"language":"en-US","title":"My App"}],"images":{"en-US":{"phoneScreenshots":[)"
       R"({"id":"a","url":"u","sha1":")" +
       sha1 + R"("},{"id":"b","png":"png-2"}]}}})");
  work.Write("metadata/en-US/images/phoneScreenshots/03.png", synctest::png("png-2"));
  work.Write("metadata/en-US/images/phoneScreenshots/04.png", synctest::png("png-4"));
  work.Write("metadata/en-US/images/phoneScreenshots/05.png", synctest::png("png-4"));
  RunResult r = Run(kPlan);
  ASSERT_EQ(r.code, 0) << r.err;
  const syncPlan plan = PlanFile();
  ASSERT_TRUE(plan.Effects);
  std::vector<std::string> planned;
  for (const syncEffect& e : *plan.Effects) planned.push_back(e.RelativePath);
  EXPECT_EQ(planned, (std::vector<std::string>{"de-DE/images/icon.png", "en-US/images/phoneScreenshots/04.png"}));
  // The precondition still covers the set as Play reports it.
  std::vector<std::string> remote = {sha1, sha256Hex(synctest::png("png-2"))};
  std::sort(remote.begin(), remote.end());
  EXPECT_EQ(plan.Effects->back().OldSHA256, imageSetHash(remote));
}

TEST_F(SyncPlanTest, ListingsDifferByTheirBytes) {
  work.Write("metadata/en-US/title.txt", "My App");
  ::unlink(work.Join("metadata/de-DE/images/icon.png").c_str());
  ::unlink(work.Join("metadata/en-US/images/phoneScreenshots/01.png").c_str());
  ::unlink(work.Join("metadata/en-US/images/phoneScreenshots/02.png").c_str());
  // A remote title with a trailing blank is another title.
  Seed(R"({"listings":[{"language":"en-US","title":"My App "},{"language":"  ","title":"blank"}]})");
  ASSERT_EQ(Run(kPlan).code, 0);
  ASSERT_TRUE(PlanFile().Effects);
  EXPECT_EQ(PlanFile().Effects->size(), 1u);

  // Nothing to do: null effects, and still a plan hash.
  Seed(R"({"listings":[{"language":"en-US","title":"My App"},{"language":"fr-FR","title":"Only remote"}]})");
  RunResult r = Run(kPlan);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string file = work.Read("out/plan.json");
  EXPECT_NE(file.find("\"effects\": null"), std::string::npos) << file;
  EXPECT_EQ(PlanFile().PlanHash, planHash(PlanFile()));
  EXPECT_EQ(PlanFile().PlanHash.size(), 64u);
}

// The store creates no listing without a title: a locale it has none for, whose directory has
// no title.txt or an empty one, is refused before anything is planned, by sync plan and sync
// run alike. A locale on the store keeps its title without the file.
TEST_F(SyncPlanTest, ANewLocaleWithoutATitleIsRefused) {
  Seed(R"({"listings":[{"language":"en-US","title":"Old"},{"language":"de-DE","title":"Alt"}]})");
  work.Write("metadata/de-DE/short_description.txt", "Kurz");
  work.Write("metadata/fr-FR/short_description.txt", "Court");
  const std::vector<std::string> run = {"sync",   "run", "--package", "com.example.app",
                                        "--edit", "E1",  "--dir",     "metadata"};
  const std::string refusal = "Error: fr-FR has no listing on Google Play, and a new listing needs a title: ";
  for (const auto& [title, how] : {std::pair<const char*, const char*>{nullptr, "missing"}, {"\n", "empty"}}) {
    SCOPED_TRACE(how);
    if (title) work.Write("metadata/fr-FR/title.txt", title);
    for (const std::vector<std::string>& args : {kPlan, run}) {
      RunResult r = Run(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, refusal + "fr-FR/title.txt is " + how + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(work.Join("out/plan.json")));
    EXPECT_FALSE(std::filesystem::exists(work.Join(".vantor/sync/plans")));
    EXPECT_TRUE(fake.RequestsTo("PUT", kEdit).empty());
  }

  work.Write("metadata/fr-FR/title.txt", "Mon app");
  RunResult r = Run(kPlan);
  ASSERT_EQ(r.code, 0) << r.err;
  const syncPlan plan = PlanFile();
  ASSERT_TRUE(plan.Effects);
  std::vector<std::string> updated;
  for (const syncEffect& e : *plan.Effects) {
    if (e.Kind == "listing.update") updated.push_back(e.Locale + " " + e.Listing->Title);
  }
  EXPECT_EQ(updated, (std::vector<std::string>{"de-DE Alt", "en-US My App", "fr-FR Mon app"}));
}

TEST_F(SyncPlanTest, DryRunStillWritesThePlan) {
  Seed();
  std::vector<std::string> args = {"--dry-run"};
  args.insert(args.end(), kPlan.begin(), kPlan.end());
  RunResult r = Run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(PlanFile().Effects);
  EXPECT_EQ(PlanFile().Effects->size(), 4u);
}

TEST_F(SyncPlanTest, RefusalsComeBeforeTheirCalls) {
  Seed();
  env.env.Set("VANTOR_PACKAGE", "com.example.app");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"sync", "plan", "--edit", "E1", "--plan-file", "p"}, "Error: --package is required\n"},
      {{"sync", "plan", "--package", "p", "--edit", " ", "--dir", ""}, "Error: --edit is required\n"},
      {{"sync", "plan", "--package", "p", "--edit", "E1", "--dir", " "}, "Error: --dir is required\n"},
      {{"sync", "plan", "--package", "p", "--edit", "E1"}, "Error: --plan-file is required\n"},
      {{"sync", "plan", "--output", "table", "--pretty"}, "Error: --pretty is only valid with JSON output\n"},
  };
  for (const Case& tc : cases) {
    RunResult r = Run(tc.args);
    EXPECT_EQ(r.code, 1) << tc.err;
    EXPECT_EQ(r.err, tc.err);
  }

  std::filesystem::remove_all(work.Join("metadata/de-DE"));
  ASSERT_EQ(::symlink("en-US", work.Join("metadata/de-DE").c_str()), 0);
  RunResult link = Run(kPlan);
  EXPECT_EQ(link.code, 1);
  EXPECT_EQ(link.err, "Error: refusing to follow symlink: de-DE\n");
  ::unlink(work.Join("metadata/de-DE").c_str());
  ASSERT_EQ(::symlink("01.png", work.Join("metadata/en-US/images/phoneScreenshots/03.png").c_str()), 0);
  link = Run(kPlan);
  EXPECT_EQ(link.err, "Error: refusing to follow symlink: en-US/images/phoneScreenshots/03.png\n");
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(testsupport::ReadFileOrEmpty(work.Join("out/plan.json")), "");
}

// A plan holds its paths as JSON text, which carries only UTF-8: a project directory or a
// metadata file whose name has other bytes would come back from the plan as a path nothing
// can open. Planning (and so sync run) refuses it, naming the path, before any call.
TEST_F(SyncPlanTest, PathsThatAreNotUTF8AreRefusedNamingThem) {
  Seed();
  const std::string odd = work.Mkdir(std::string("bad\xff\xfe") + "bytes");
  std::filesystem::rename(work.Join("metadata"), odd + "/metadata");
  {
    testsupport::ScopedCwd in_odd(odd);
    const std::string want = "Error: sync plan cannot record metadata directory \"" + work.Path() +
                             "/bad\\xff\\xfebytes/metadata\": its path is not valid UTF-8\n";
    RunResult plan = Run(kPlan);
    EXPECT_EQ(plan.code, 1);
    EXPECT_EQ(plan.err, want);
    EXPECT_FALSE(std::filesystem::exists(odd + "/out/plan.json"));
    RunResult run = Run({"sync", "run", "--package", "com.example.app", "--edit", "E1", "--dir", "metadata"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, want);
  }
  std::filesystem::rename(odd + "/metadata", work.Join("metadata"));
  work.Write("metadata/en-US/images/phoneScreenshots/caf\xe9.png", synctest::png("png-3"));
  RunResult file = Run(kPlan);
  EXPECT_EQ(file.code, 1);
  EXPECT_EQ(file.err,
            "Error: sync plan cannot record metadata file \"en-US/images/phoneScreenshots/caf\\xe9.png\": its path is "
            "not valid UTF-8\n");
  EXPECT_TRUE(Log().empty());
}

TEST_F(SyncPlanTest, EditWithoutAValidExpiry) {
  Seed();
  for (const char* edit : {R"({"id":"E1","expiryTimeSeconds":"0"})", R"({"id":"E1","expiryTimeSeconds":"-5"})",
                           R"({"id":"E1","expiryTimeSeconds":"x"})", R"({"id":"E1","expiryTimeSeconds":"+"})",
                           R"({"id":"E1","expiryTimeSeconds":"1e9"})", R"({"id":"E1"})"}) {
    fake.ClearRequests();
    fake.On("GET", kEdit).Reply(FakeGoogle::JSON(edit));
    RunResult r = Run(kPlan);
    EXPECT_EQ(r.code, 1) << edit;
    EXPECT_EQ(r.err, "Error: edit E1 did not return a valid expiry time\n") << edit;
    EXPECT_EQ(Log(), std::vector<std::string>{"GET " + kEdit}) << edit;
  }
  fake.On("GET", kEdit).Reply(FakeGoogle::JSON(R"({"id":"E1","expiryTimeSeconds":" +1893456000 "})"));
  RunResult r = Run(kPlan);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(PlanFile().ExpiresAt, "2030-01-01T00:00:00Z");
}

TEST_F(SyncPlanTest, APIFailuresAreWrappedAndWriteNothing) {
  Seed();
  fake.On("GET", kEdit + "/listings").Reply(FakeGoogle::GoogleError(404, "Edit listings not found"));
  RunResult r = Run(kPlan);
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(
      textx::HasPrefix(r.err, "Error: list remote store listings: googleapi: Error 404: Edit listings not found"))
      << r.err;
  EXPECT_NE(r.err.find("Hint:"), std::string::npos) << r.err;
  EXPECT_EQ(testsupport::ReadFileOrEmpty(work.Join("out/plan.json")), "");

  fake.On("GET", kEdit + "/listings/en-US/phoneScreenshots").Reply(FakeGoogle::GoogleError(403, "No access"));
  fake.On("GET", kEdit + "/listings").Reply(FakeGoogle::JSON("{}"));
  r = Run(kPlan);
  EXPECT_EQ(r.code, 13);
  EXPECT_TRUE(textx::HasPrefix(r.err, "Error: list remote store images: googleapi: Error 403: No access")) << r.err;
}

// The same plan through the relay, with the Team token and no Google credential.
TEST_F(SyncPlanTest, PlansThroughTheRelay) {
  Seed();
  UseRelay();
  RunResult r = Run(kPlan);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(PlanFile().Effects);
  EXPECT_EQ(PlanFile().Effects->size(), 4u);
  const std::string relay = "/api/teams/self/google-play/relay/androidpublisher.googleapis.com";
  ASSERT_FALSE(Log().empty());
  EXPECT_EQ(Log()[0], "GET " + relay + kEdit);
}

}  // namespace
}  // namespace vantor::cli::sync
