#include "internal/cli/sync/apply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/cli/sync/sync_fixture_test.h"
#include "internal/jsonx/encode.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/timex/time.h"
#include "testsupport/interrupt.h"

namespace vantor::cli::sync {
namespace {

using synctest::kEdit;
using synctest::kPlan;
using synctest::permOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::FakeGoogle;
using testsupport::RunResult;

const std::vector<std::string> kApply = {"sync", "apply", "--plan-file", "out/plan.json"};
const std::string kReceipt = "out/plan.json.receipt.json";

std::vector<std::string> withDryRun(const std::vector<std::string>& args) {
  std::vector<std::string> out = {"--dry-run"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

class SyncApplyTest : public synctest::SyncCommandTest {
 protected:
  // Plans the fixture against the seeded fake, with no receipt yet; the log starts empty
  // afterwards.
  void Plan(const std::string& app = R"({"listings":[{"language":"en-US","title":"Old"}]})") {
    Seed(app);
    std::filesystem::remove(work.Join(kReceipt));
    RunResult r = Run(kPlan);
    ASSERT_EQ(r.code, 0) << r.err;
    fake.ClearRequests();
  }

  syncPlan PlanFile() const {
    auto p = decodePlanFile(work.Read("out/plan.json"));
    EXPECT_TRUE(p.ok()) << p.error().Message();
    return p.ok() ? *p : syncPlan{};
  }
  // Edits the plan file by hand; with reseal the effect ids and the plan hash are recomputed.
  void EditPlan(const std::function<void(syncPlan&)>& edit, bool reseal) {
    syncPlan p = PlanFile();
    edit(p);
    if (reseal) {
      for (syncEffect& e : *p.Effects) e.ID = effectID(e);
      p.PlanHash = planHash(p);
    }
    work.Write("out/plan.json", encodePlanFile(p), 0600);
  }

  syncReceipt ReceiptFile() const {
    auto r = decodeReceiptFile(work.Read(kReceipt));
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? *r : syncReceipt{};
  }
  std::vector<std::string> Statuses() const {
    const syncReceipt receipt = ReceiptFile();
    std::vector<std::string> out;
    for (const receiptEffect& e : receipt.Effects.value_or(std::vector<receiptEffect>{})) out.push_back(e.Status);
    return out;
  }
  bool ReceiptExists() const { return std::filesystem::exists(work.Join(kReceipt)); }
};

TEST_F(SyncApplyTest, AppliesEveryEffectAndASecondApplyChangesNothing) {
  Plan();
  const syncPlan plan = PlanFile();
  RunResult r = Run(kApply);
  ASSERT_EQ(r.code, 0) << r.err;

  const std::string listings = kEdit + "/listings/", uploads_to = "/upload" + kEdit + "/listings/";
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "GET " + listings + "en-US",
                       "PUT " + listings + "en-US",
                       "GET " + listings + "de-DE/icon",
                       "POST " + uploads_to + "de-DE/icon",
                       "GET " + listings + "en-US/phoneScreenshots",
                       "POST " + uploads_to + "en-US/phoneScreenshots",
                       "GET " + listings + "en-US/phoneScreenshots",
                       "POST " + uploads_to + "en-US/phoneScreenshots",
                   }));
  EXPECT_EQ(APIRequests()[1].Body, "{\"title\":\"My App\"}\n");
  const auto uploads = fake.Uploads();
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[1].MediaType, "image/png");
  EXPECT_EQ(uploads[1].Data, synctest::png("png-1"));

  EXPECT_EQ(permOf(work.Join(kReceipt)), 0600u);
  const syncReceipt receipt = ReceiptFile();
  EXPECT_EQ(jsonx::Marshal(ToJSON(receipt)) + "\n", r.out) << "the printed receipt is the receipt in the file";
  EXPECT_EQ(receipt.Status, "complete");
  EXPECT_EQ(receipt.PlanHash, plan.PlanHash);
  ASSERT_EQ(receipt.Effects->size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*receipt.Effects)[i].Status, "applied");
    EXPECT_EQ((*receipt.Effects)[i].ResultSHA256, (*plan.Effects)[i].NewSHA256);
  }

  fake.ClearRequests();
  RunResult again = Run(kApply);
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, r.out);
  EXPECT_TRUE(Log().empty());

  // Planned again, the tree now matches the store: an empty plan still goes through the
  // receipt's whole life. (The receipt of the first plan belongs to that plan only: the new
  // plan keeps it aside.)
  ASSERT_EQ(Run(kPlan).code, 0);
  EXPECT_FALSE(ReceiptExists());
  EXPECT_EQ(PlanFile().Effects, std::nullopt);
  RunResult empty = Run(kApply);
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_THAT(empty.out, HasSubstr(R"("status":"complete","effects":[]})"));
}

TEST_F(SyncApplyTest, RefusalsComeBeforeAnyReceiptAndAnyRequest) {
  Plan();
  const std::string sealed = work.Read("out/plan.json");
  const std::string hash = PlanFile().PlanHash;
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string err;
  } cases[] = {
      {"local file changed",
       [&] { work.Write("metadata/en-US/images/phoneScreenshots/02.png", synctest::png("png-X")); },
       "Error: sync source changed after planning: fingerprint "},
      {"title edited", [&] { EditPlan([](syncPlan& p) { (*p.Effects)[0].Listing->Title = "Hacked"; }, false); },
       "Error: sync plan hash mismatch: got " + hash + ", expected "},
      {"title edited, plan hash recomputed",
       [&] {
         EditPlan(
             [](syncPlan& p) {
               (*p.Effects)[0].Listing->Title = "Hacked";
               p.PlanHash = planHash(p);
             },
             false);
       },
       "Error: sync plan effect 0 hash mismatch\n"},
      {"expiry not a time, plan hash recomputed",
       [&] {
         EditPlan(
             [](syncPlan& p) {
               p.ExpiresAt = "soon";
               p.PlanHash = planHash(p);
             },
             false);
       },
       "Error: sync plan has invalid expiry \"soon\": parsing time \"soon\""},
      {"expiry not a time", [&] { EditPlan([](syncPlan& p) { p.ExpiresAt = "soon"; }, false); },
       "Error: sync plan hash mismatch: "},
      {"image effect naming a text file",
       [&] { EditPlan([](syncPlan& p) { (*p.Effects)[1].RelativePath = "en-US/title.txt"; }, true); },
       "Error: planned image \"en-US/title.txt\" is not an image of the sync source\n"},
      {"image effect naming an image of another type",
       [&] {
         EditPlan([](syncPlan& p) { (*p.Effects)[1].RelativePath = "en-US/images/phoneScreenshots/01.png"; }, true);
       },
       "Error: planned image \"en-US/images/phoneScreenshots/01.png\" is not an image of the sync source\n"},
  };
  for (const Case& tc : cases) {
    work.Write("metadata/en-US/images/phoneScreenshots/02.png", synctest::png("png-2"));
    work.Write("out/plan.json", sealed, 0600);
    tc.prepare();
    RunResult r = Run(kApply);
    EXPECT_EQ(r.code, 1) << tc.name;
    EXPECT_THAT(r.err, StartsWith(tc.err)) << tc.name;
    EXPECT_FALSE(ReceiptExists()) << tc.name;
    EXPECT_TRUE(Log().empty()) << tc.name;
  }
  work.Write("metadata/en-US/images/phoneScreenshots/02.png", synctest::png("png-2"));
  work.Write("out/plan.json", sealed, 0600);

  // The changed file is named by both fingerprints: the new one, then the plan's.
  work.Write("metadata/en-US/title.txt", "Other\n");
  RunResult changed = Run(kApply);
  EXPECT_THAT(changed.err, HasSubstr("does not match plan " + PlanFile().SourceFingerprint + "; create a new plan\n"));
  // Touching a file without changing its bytes is no change.
  work.Write("metadata/en-US/title.txt", "My App\n");

  // The clock at the very second of the edit's expiry, through the context's clock.
  runner.clock = std::make_shared<timex::FixedClock>(timex::Time::FromUnix(1893456000));
  RunResult expired = Run(kApply);
  EXPECT_EQ(expired.code, 1);
  EXPECT_EQ(expired.err, "Error: sync plan expired at 2030-01-01T00:00:00Z; create a new plan\n");
  runner.clock = std::make_shared<timex::FixedClock>(timex::Time::FromUnix(1893455999));
  ASSERT_EQ(Run(kApply).code, 0);
  runner.clock.reset();

  // A receipt of another plan is refused and left as it is.
  syncReceipt other = ReceiptFile();
  other.PlanHash = std::string(64, 'a');
  work.Write(kReceipt, encodeReceiptFile(other), 0600);
  fake.ClearRequests();
  RunResult foreign = Run(kApply);
  EXPECT_EQ(foreign.code, 1);
  EXPECT_EQ(foreign.err, "Error: sync receipt does not belong to plan " + hash + ": " + kReceipt +
                             " is the receipt of plan " + other.PlanHash +
                             "; give another --receipt-file, or make the new plan again with sync plan, which keeps "
                             "that receipt beside it\n");
  EXPECT_EQ(work.Read(kReceipt), encodeReceiptFile(other));
  EXPECT_TRUE(Log().empty());

  // A receipt given elsewhere is not one sync plan moves: the way on is to move it aside,
  // after which the plan applies.
  work.Write("mine.json", encodeReceiptFile(other), 0600);
  std::vector<std::string> given = kApply;
  given.insert(given.end(), {"--receipt-file", "mine.json"});
  RunResult elsewhere = Run(given);
  EXPECT_EQ(elsewhere.code, 1);
  EXPECT_EQ(elsewhere.err, "Error: sync receipt does not belong to plan " + hash +
                               ": mine.json is the receipt of plan " + other.PlanHash +
                               "; give another --receipt-file, or move mine.json aside (sync plan keeps aside only "
                               "the receipt beside the plan file) and apply again\n");
  ASSERT_EQ(::rename(work.Join("mine.json").c_str(), work.Join("mine.old.json").c_str()), 0);
  RunResult moved = Run(given);
  EXPECT_EQ(moved.code, 0) << moved.err;
}

TEST_F(SyncApplyTest, ReceiptsThatDoNotLineUpWithThePlan) {
  Plan();
  const syncPlan plan = PlanFile();
  auto fs = runctx::SystemFilesystem();
  const std::string path = work.Join(kReceipt);
  auto fresh = loadOrCreateReceipt(*fs, path, plan);
  ASSERT_TRUE(fresh.ok()) << fresh.error().Message();
  EXPECT_EQ(*fresh, newReceipt(plan, "incomplete", "pending"));

  struct Case {
    std::function<void(syncReceipt&)> edit;
    std::string err;
  } cases[] = {
      {[](syncReceipt& r) { r.EditID = "E2"; }, "sync receipt does not belong to plan " + plan.PlanHash},
      {[](syncReceipt& r) { r.Version = 2; }, "sync receipt does not belong to plan " + plan.PlanHash},
      {[](syncReceipt& r) { r.Effects->pop_back(); }, "sync receipt effect count does not match plan"},
      {[](syncReceipt& r) { std::swap((*r.Effects)[1], (*r.Effects)[2]); },
       "sync receipt effect 1 does not match plan"},
  };
  for (const Case& tc : cases) {
    syncReceipt r = *fresh;
    tc.edit(r);
    ASSERT_FALSE(writeReceipt(*fs, path, r));
    EXPECT_EQ(loadOrCreateReceipt(*fs, path, plan).error().Message(), tc.err);
  }
  work.Write(kReceipt, "{", 0600);
  EXPECT_THAT(loadOrCreateReceipt(*fs, path, plan).error().Message(), StartsWith("decode sync receipt: "));
}

TEST_F(SyncApplyTest, RemoteChangesAfterPlanning) {
  Plan();
  ASSERT_FALSE(play.Seed(synctest::seed(R"({"listings":[{"language":"en-US","title":"Other"}]})")));
  RunResult r = Run(kApply);
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, StartsWith("Error: listing en-US changed remotely after planning: current fingerprint " +
                                listingHash({.Title = "Other"}) + ", expected " + listingHash({.Title = "Old"})));
  EXPECT_EQ(ReceiptFile().Status, "incomplete");
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"conflict", "pending", "pending", "pending"}));

  // Someone put exactly the desired listing in place: nothing to send for it.
  ASSERT_FALSE(play.Seed(synctest::seed(R"({"listings":[{"language":"en-US","title":"My App"}]})")));
  fake.ClearRequests();
  r = Run(kApply);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"reconciled", "applied", "applied", "applied"}));
  EXPECT_EQ(fake.RequestsTo("PUT", "/").size(), 0u);

  // An image set that changed under the plan stops at that effect.
  Plan(R"({"listings":[{"language":"en-US","title":"My App"}]})");
  ASSERT_EQ(PlanFile().Effects->size(), 3u);
  ASSERT_FALSE(play.Seed(synctest::seed(
      R"({"listings":[{"language":"en-US","title":"My App"}],"images":{"de-DE":{"icon":[{"content":"old"}]}}})")));
  r = Run(kApply);
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, StartsWith("Error: images de-DE/icon changed remotely after planning: current fingerprint " +
                                imageSetHash({sha256Hex("old")}) + ", expected " + imageSetHash({})));
}

TEST_F(SyncApplyTest, FailedCallsAndUnknownKindsStopTheApply) {
  Plan();
  fake.On("GET", kEdit + "/listings/en-US").Reply(FakeGoogle::GoogleError(403, "No access"));
  RunResult r = Run(kApply);
  EXPECT_EQ(r.code, 13);
  EXPECT_THAT(r.err, StartsWith("Error: read listing precondition: googleapi: Error 403: No access"));
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"conflict", "pending", "pending", "pending"}));

  fake.On("GET", kEdit + "/listings/en-US").Reply(FakeGoogle::JSON(R"({"language":"en-US","title":"Old"})"));
  fake.OnPrefix("POST", "/upload" + kEdit + "/listings/de-DE/icon").Reply(FakeGoogle::GoogleError(500, "Backend"));
  r = Run(kApply);
  EXPECT_EQ(r.code, 60);  // a server error, classified by its status
  EXPECT_THAT(r.err, StartsWith("Error: upload store image: googleapi: Error 500: Backend"));
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"applied", "conflict", "pending", "pending"}));

  // A kind that apply does not know ends it at that effect and leaves its entry as it was.
  std::filesystem::remove(work.Join(kReceipt));
  EditPlan([](syncPlan& p) { (*p.Effects)[0].Kind = "listing.delete"; }, true);
  fake.ClearRequests();
  r = Run(kApply);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: unsupported sync effect kind \"listing.delete\"\n");
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"pending", "pending", "pending", "pending"}));
  EXPECT_TRUE(Log().empty());
}

// Plan and apply through the relay, with the Team token and no Google credential.
TEST_F(SyncApplyTest, AppliesThroughTheRelay) {
  Seed();
  UseRelay();
  ASSERT_EQ(Run(kPlan).code, 0);
  RunResult r = Run(kApply);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReceiptFile().Status, "complete");
  const std::string relay = "/api/teams/self/google-play/relay/androidpublisher.googleapis.com";
  EXPECT_EQ(fake.RequestsTo("POST", relay + "/upload" + kEdit).size(), 3u);
}

TEST_F(SyncApplyTest, AMissingListingIsTheEmptyListing) {
  Plan(R"({})");
  RunResult r = Run(kApply);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Statuses()[0], "applied");
  EXPECT_EQ(fake.RequestsTo("PUT", kEdit + "/listings/en-US").size(), 1u);
}

// A plan whose edit was committed, deleted or has expired since planning: the 404 of the first
// read through it is not taken for a missing listing or image set. The edit is asked for, and
// the apply stops saying the edit is gone (exit 4, a missing resource), with nothing sent, the
// receipt saying why and no effect marked a conflict. Once the edit answers again, the next
// apply goes on and the receipt no longer holds the reason.
TEST_F(SyncApplyTest, APlanWhoseEditIsGoneSaysSo) {
  const std::string gone = "edit E1 no longer exists on Google Play (committed, deleted or expired); make a new plan";
  const std::string listing = R"({"listings":[{"language":"en-US","title":"Old"}]})";
  struct Case {
    std::string name, edit;
    bool images_first;
  };
  const std::vector<Case> cases = {
      {"committed", R"("status":"committed","expiryTimeSeconds":"1893456000")", false},
      {"deleted", R"("status":"deleted","expiryTimeSeconds":"1893456000")", false},
      {"expired", R"("expiryTimeSeconds":"1000")", false},
      {"deleted, images first", R"("status":"deleted","expiryTimeSeconds":"1893456000")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string app = c.images_first ? R"({"listings":[{"language":"en-US","title":"My App"}]})" : listing;
    Plan(app);
    ASSERT_FALSE(
        play.Seed(R"({"edits":[{"id":"E1","package":"com.example.app",)" + c.edit + R"(,"app":)" + app + "}]}"));
    RunResult r = Run(kApply);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, "Error: " + gone + "\n");
    const std::string first = c.images_first ? kEdit + "/listings/de-DE/icon" : kEdit + "/listings/en-US";
    EXPECT_EQ(Log(), (std::vector<std::string>{"GET " + first, "GET " + kEdit}));
    const syncReceipt receipt = ReceiptFile();
    EXPECT_EQ(receipt.Status, "incomplete");
    EXPECT_EQ(receipt.Error, gone);
    EXPECT_THAT(work.Read(kReceipt), HasSubstr("\"status\": \"incomplete\",\n  \"error\": \"" + gone + "\""));
    EXPECT_EQ(Statuses(), std::vector<std::string>(PlanFile().Effects->size(), "pending"));

    Seed(app);
    fake.ClearRequests();
    r = Run(kApply);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReceiptFile().Error, "");
    EXPECT_THAT(work.Read(kReceipt), Not(HasSubstr("\"error\"")));
  }

  // A listing missing from an edit that exists is the empty listing, as before; the edit is
  // asked for once.
  Plan(R"({})");
  RunResult r = Run(kApply);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Log().at(1), "GET " + kEdit);
  EXPECT_EQ(Statuses()[0], "applied");

  // The edit cannot be asked for: nothing is concluded, nothing is sent, and the receipt
  // records that failure, not a conflict.
  Plan(R"({})");
  fake.On("GET", kEdit).Reply(FakeGoogle::GoogleError(500, "Backend"));
  r = Run(kApply);
  EXPECT_EQ(r.code, 60);
  EXPECT_THAT(r.err, StartsWith("Error: read edit: googleapi: Error 500: Backend"));
  EXPECT_EQ(fake.RequestsTo("PUT", "/").size(), 0u);
  EXPECT_THAT(ReceiptFile().Error, StartsWith("read edit: googleapi: Error 500: Backend"));
  EXPECT_EQ(Statuses(), std::vector<std::string>(PlanFile().Effects->size(), "pending"));

  // An answer that names another edit is no answer about this one: the edit is gone.
  fake.On("GET", kEdit).Reply(FakeGoogle::JSON(R"({"id":"E1","expiryTimeSeconds":"1893456000"})"));
  Plan(listing);
  fake.On("GET", kEdit + "/listings/en-US").Reply(FakeGoogle::GoogleError(404, "Not found"));
  fake.On("GET", kEdit).Reply(FakeGoogle::JSON(R"({"id":"E2","expiryTimeSeconds":"1893456000"})"));
  r = Run(kApply);
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "Error: " + gone + "\n");
  EXPECT_EQ(Log(), (std::vector<std::string>{"GET " + kEdit + "/listings/en-US", "GET " + kEdit}));
  EXPECT_EQ(ReceiptFile().Error, gone);
  EXPECT_EQ(Statuses(), std::vector<std::string>(PlanFile().Effects->size(), "pending"));
}

// After a gone edit, a new plan for a new edit made into the same plan file can be applied:
// the receipt of the replaced plan is kept beside it under a name that says which plan it
// belonged to, and the new plan starts afresh. Planning the same plan again keeps its
// receipt in place, so nothing applied is applied again; a receipt an apply holds stops the
// planning before the plan file is touched.
TEST_F(SyncApplyTest, ANewPlanIntoTheSamePlanFileKeepsTheEarlierReceipt) {
  const std::string deleted =
      R"({"edits":[{"id":"E1","package":"com.example.app","status":"deleted","expiryTimeSeconds":"1893456000"}]})";
  Plan();
  const std::string first = PlanFile().PlanHash;
  ASSERT_FALSE(play.Seed(deleted));
  ASSERT_EQ(Run(kApply).code, 4);
  const std::string gone_receipt = work.Read(kReceipt);

  // The same plan again (the edit back, nothing changed): its receipt stays to be resumed.
  Seed();
  RunResult r = Run(kPlan);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(PlanFile().PlanHash, first);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(work.Read(kReceipt), gone_receipt);

  // A receipt that an apply holds: nothing is written.
  std::vector<std::string> plan_e3 = kPlan;
  plan_e3[5] = "E3";
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E3","package":"com.example.app","expiryTimeSeconds":"1893456000",)"
                         R"("app":{"listings":[{"language":"en-US","title":"Old"}]}}]})"));
  const std::string plan_before = work.Read("out/plan.json");
  {
    auto held = rootfs::TryLockFile(work.Join(kReceipt) + ".lock", 0600, 0700);
    ASSERT_TRUE(held.ok()) << held.error().Message();
    r = Run(plan_e3);
  }
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: sync receipt " + kReceipt + " is in use by another apply\n");
  EXPECT_EQ(work.Read("out/plan.json"), plan_before);
  EXPECT_EQ(work.Read(kReceipt), gone_receipt);

  // A plan for a new edit: the receipt is kept under the hash of its plan, and the new plan
  // applies afresh.
  r = Run(plan_e3);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string kept = kReceipt.substr(0, kReceipt.size() - 5) + "." + first + ".json";
  EXPECT_EQ(r.err, "Kept the receipt of the replaced plan as " + kept + "\n");
  EXPECT_EQ(work.Read(kept), gone_receipt);
  EXPECT_FALSE(ReceiptExists());
  r = Run(kApply);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReceiptFile().Status, "complete");
  EXPECT_EQ(ReceiptFile().EditID, "E3");

  // Put back by hand, a receipt of another plan is named by an apply, with a way on.
  const std::string complete = work.Read(kReceipt);
  r = Run(plan_e3);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Kept the receipt of the replaced plan as "));
  work.Write(kReceipt, complete, 0600);
  r = Run(kApply);
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr(": " + kReceipt + " is the receipt of plan "));
  EXPECT_EQ(work.Read(kReceipt), complete);
}

// The roads that plan and apply in one go stop on a gone edit as sync apply does: the edit
// answers 404 when the plan reads it, or the apply meets a 404 and asks for the edit again.
TEST_F(SyncApplyTest, RunAndApplyWinnerStopOnAGoneEdit) {
  const std::string gone = "edit E1 no longer exists on Google Play (committed, deleted or expired); make a new plan";
  const std::vector<std::vector<std::string>> roads = {
      {"sync", "run", "--package", "com.example.app", "--edit", "E1", "--dir", "metadata"},
      {"experiments", "apply-winner", "--package", "com.example.app", "--edit", "E1", "--winner", "B",
       "--confirm-winner", "B", "--dir", "metadata"},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road[0]);
    ASSERT_FALSE(play.Seed(
        R"({"edits":[{"id":"E1","package":"com.example.app","status":"deleted","expiryTimeSeconds":"1893456000"}]})"));
    fake.ClearRequests();
    RunResult r = Run(road);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, "Error: " + gone + "\n");
    EXPECT_EQ(Log(), (std::vector<std::string>{"GET " + kEdit}));

    // Gone after planning: the first upload's 404 asks for the edit, and nothing more is sent.
    Seed();
    fake.ClearRequests();
    fake.On("GET", kEdit + "/listings/en-US").Reply(FakeGoogle::GoogleError(404, "Not found"));
    fake.On("GET", kEdit)
        .Reply(FakeGoogle::JSON(R"({"id":"E1","expiryTimeSeconds":"1893456000"})"))
        .Then(FakeGoogle::GoogleError(404, "Not found"));
    std::filesystem::remove_all(work.Join(".vantor"));
    r = Run(road);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, "Error: " + gone + "\n");
    EXPECT_EQ(fake.RequestsTo("PUT", "/").size(), 0u);
    EXPECT_EQ(fake.RequestsTo("POST", "/").size(), 0u);
  }
}

// A tree shaped like most real ones: no title.txt and no video.txt. The app's name and video
// on the store stay; an empty file clears its text, and the plan says so before anything is
// sent; a JPEG feature graphic is uploaded as the feature graphic.
TEST_F(SyncApplyTest, TextsWithoutAFileKeepTheStoresAndEmptyFilesClearTheirs) {
  std::filesystem::remove_all(work.Join("metadata"));
  work.Write("metadata/en-US/full_description.txt", "New full\n");
  work.Write("metadata/en-US/short_description.txt", "");
  work.Write("metadata/de/full_description.txt", "Lang");
  work.Write("metadata/de/images/featureGraphic.jpeg", std::string("\xFF\xD8\xFF") + "jpeg-bytes");
  const std::string remote = R"({"language":"en-US","title":"My App","shortDescription":"Old short",)"
                             R"("fullDescription":"Full","video":"https://youtu.be/v"})";
  Plan(R"({"listings":[)" + remote + R"(,{"language":"de","title":"Mein","fullDescription":"Lang"}]})");

  const syncPlan plan = PlanFile();
  ASSERT_TRUE(plan.Effects && plan.Effects->size() == 2u) << work.Read("out/plan.json");
  const syncEffect& listing = (*plan.Effects)[0];  // de plans nothing: its title stays
  EXPECT_EQ(listing.Locale, "en-US");
  const listingPayload desired{.Title = "My App", .FullDescription = "New full", .Video = "https://youtu.be/v"};
  EXPECT_EQ(*listing.Listing, desired);
  EXPECT_EQ(listing.NewSHA256, listingHash(desired));
  EXPECT_EQ(listing.ClearedFields, std::vector<std::string>{"shortDescription"});
  EXPECT_EQ(plan.DestructiveCount, 1);
  EXPECT_NE(work.Read("out/plan.json").find("\"destructiveCount\": 1,"), std::string::npos);
  EXPECT_NE(work.Read("out/plan.json").find("\"clearedFields\": [\n        \"shortDescription\"\n      ]"),
            std::string::npos)
      << work.Read("out/plan.json");
  EXPECT_EQ((*plan.Effects)[1].ImageType, "featureGraphic");
  EXPECT_EQ((*plan.Effects)[1].RelativePath, "de/images/featureGraphic.jpeg");

  RunResult r = Run(kApply);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.RequestsTo("PUT", kEdit + "/listings/en-US").at(0).Body,
            R"({"fullDescription":"New full","title":"My App","video":"https://youtu.be/v"})"
            "\n");
  const auto uploads = fake.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].Path, "/upload" + kEdit + "/listings/de/featureGraphic");
  EXPECT_EQ(uploads[0].MediaType, "image/jpeg");

  // The same tree planned again against what was applied: nothing left to do.
  ASSERT_EQ(Run(kPlan).code, 0);
  EXPECT_FALSE(PlanFile().Effects);
  EXPECT_EQ(PlanFile().DestructiveCount, 0);
}

// A dry run shows on each listing update the texts it would clear, as the plan names them.
TEST_F(SyncApplyTest, ADryRunNamesTheTextsAnUpdateClears) {
  std::filesystem::remove_all(work.Join("metadata"));
  work.Write("metadata/en-US/short_description.txt", "");
  work.Write("metadata/en-US/video.txt", "");
  work.Write("metadata/en-US/full_description.txt", "Full");
  Seed(R"({"listings":[{"language":"en-US","title":"My App","shortDescription":"Short",)"
       R"("video":"https://youtu.be/v"}]})");
  const std::string planned = R"("status":"planned","clearedFields":["shortDescription","video"]})";
  RunResult r = Run(withDryRun({"sync", "run", "--package", "com.example.app", "--edit", "E1", "--dir", "metadata"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(planned));
  ASSERT_EQ(Run(kPlan).code, 0);
  r = Run(withDryRun(kApply));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(planned));
  EXPECT_TRUE(fake.RequestsTo("PUT", kEdit).empty());
  EXPECT_FALSE(ReceiptExists());
}

// A text saved as Latin-1 is refused by name before anything is read from Play or written.
TEST_F(SyncApplyTest, ATextThatIsNotUTF8IsRefusedBeforeAnyRequest) {
  Seed();
  work.Write("metadata/pt_BR/title.txt", "Cora\xE7\xE3o");
  RunResult r = Run(kPlan);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: read metadata source \"pt_BR/title.txt\": not valid UTF-8 (byte 0xe7 at offset 4); save the file "
            "as UTF-8\n");
  EXPECT_TRUE(Log().empty());
  EXPECT_FALSE(std::filesystem::exists(work.Join("out/plan.json")));
}

TEST_F(SyncApplyTest, AnInterruptedApplyResumes) {
  Plan();
  // The second upload is held up on its way in; the interrupt comes while it waits. The fake
  // still stores it, as a server does with a request that reached it.
  std::atomic<int> uploads{0};
  std::atomic<bool> held{false};
  fake.Intercept([&](FakeGoogle::Request& req) -> std::optional<FakeGoogle::Answer> {
    if (req.Method == "POST" && req.Path.rfind("/upload/", 0) == 0 && ++uploads == 2) {
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      held = false;
    }
    return std::nullopt;
  });
  std::thread interrupter = testsupport::InterruptWhen([&] { return held.load(); });
  RunResult r = Run(kApply);
  interrupter.join();
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("upload store image"));
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"applied", "applied", "conflict", "pending"}));
  for (int i = 0; i < 2000 && held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  fake.ClearRequests();
  r = Run(kApply);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"applied", "applied", "reconciled", "applied"}));
  EXPECT_EQ(ReceiptFile().Status, "complete");
  EXPECT_EQ(fake.RequestsTo("POST", "/upload/").size(), 1u) << "only 02.png is sent";
}

TEST_F(SyncApplyTest, ASecondApplyOfTheSameReceiptStopsAtOnce) {
  Plan();
  auto other = rootfs::TryLockFile(work.Join(kReceipt + ".lock"), 0600, 0700);
  ASSERT_TRUE(other.ok()) << other.error().Message();
  RunResult r = Run(kApply);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: sync receipt out/plan.json.receipt.json is in use by another apply\n");
  EXPECT_FALSE(ReceiptExists());
  EXPECT_TRUE(Log().empty());
  // A dry run takes no lock.
  EXPECT_EQ(Run(withDryRun(kApply)).code, 0);

  ASSERT_FALSE(other->Unlock());
  ASSERT_EQ(Run(kApply).code, 0);
  EXPECT_EQ(permOf(work.Join(kReceipt + ".lock")), 0600u);
}

TEST_F(SyncApplyTest, DryRunsShowThePlanAndTouchNothing) {
  Plan();
  RunResult r = Run(withDryRun(kApply));
  ASSERT_EQ(r.code, 0) << r.err;
  auto shown = decodeReceiptFile(r.out);
  ASSERT_TRUE(shown.ok()) << r.out;
  EXPECT_EQ(*shown, newReceipt(PlanFile(), "dry-run", "planned"));
  EXPECT_EQ(std::vector<std::string>{"out/plan.json"}, [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work.Join("out"))) {
      names.push_back("out/" + e.path().filename().string());
    }
    return names;
  }());
  EXPECT_TRUE(Log().empty());
}

TEST_F(SyncApplyTest, RunKeepsPlanAndReceiptByPlanHash) {
  Seed();
  ASSERT_EQ(Run(kPlan).code, 0);  // the plan that the run makes too
  const std::string hash = PlanFile().PlanHash;
  const std::vector<std::string> run = {"sync",   "run", "--package", "com.example.app",
                                        "--edit", "E1",  "--dir",     "metadata"};
  RunResult r = Run(run);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string plan_file = ".vantor/sync/plans/" + hash + ".json";
  const std::string receipt_file = ".vantor/sync/receipts/" + hash + ".json";
  EXPECT_EQ(permOf(work.Join(".vantor/sync")), 0700u);
  EXPECT_EQ(permOf(work.Join(".vantor/sync/plans")), 0755u);
  EXPECT_EQ(permOf(work.Join(".vantor/sync/receipts")), 0700u);
  EXPECT_EQ(permOf(work.Join(plan_file)), 0600u);
  EXPECT_EQ(permOf(work.Join(receipt_file)), 0600u);
  EXPECT_EQ(work.Read(plan_file), work.Read("out/plan.json"));
  EXPECT_EQ(r.out, R"({"planFile":")" + plan_file + R"(","receiptFile":")" + receipt_file + R"(","receipt":)" +
                       jsonx::Marshal(ToJSON(*decodeReceiptFile(work.Read(receipt_file)))) + "}\n");
  EXPECT_THAT(r.out, HasSubstr(R"("status":"complete")"));

  // A dry run still keeps its plan, and names a receipt it does not write.
  Seed();
  std::filesystem::remove_all(work.Join(".vantor"));
  r = Run(withDryRun(run));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(work.Join(plan_file)));
  EXPECT_FALSE(std::filesystem::exists(work.Join(receipt_file)));
  EXPECT_THAT(r.out, HasSubstr(R"("receiptFile":")" + receipt_file + R"(")"));
  EXPECT_THAT(r.out, HasSubstr(R"("status":"dry-run")"));

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"sync", "run", "--edit", "E1"}, "Error: --package is required\n"},
      {{"sync", "run", "--package", "p", "--edit", " "}, "Error: --edit is required\n"},
      {{"sync", "run", "--package", "p", "--edit", "E1", "--dir", ""}, "Error: --dir is required\n"},
      {{"sync", "run", "--package", "p", "--edit", "E1", "--state-dir", " "}, "Error: --state-dir is required\n"},
      {{"sync", "apply", "--plan-file", " "}, "Error: --plan-file is required\n"},
  };
  env.env.Set("VANTOR_PACKAGE", "com.example.app");
  fake.ClearRequests();
  for (const Case& tc : cases) {
    RunResult bad = Run(tc.args);
    EXPECT_EQ(bad.code, 1) << tc.err;
    EXPECT_EQ(bad.err, tc.err);
  }
  EXPECT_TRUE(Log().empty());
}

TEST_F(SyncApplyTest, ReceiptFileFlagAndRunTransactionArguments) {
  Plan();
  RunResult r = Run({"sync", "apply", "--plan-file", "out/plan.json", "--receipt-file", " state/r.json "});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(permOf(work.Join("state")), 0700u);
  EXPECT_FALSE(ReceiptExists());
  EXPECT_EQ(decodeReceiptFile(work.Read("state/r.json"))->Status, "complete");

  auto blank = RunTransaction(ctx::Context::Background(), "p", "E1", "metadata", " ");
  EXPECT_EQ(blank.error().Message(), "package, edit, metadata directory, and state directory are required");
}

}  // namespace
}  // namespace vantor::cli::sync

namespace vantor::cli::sync {
namespace {

// The receipt bookkeeping of one effect (one encode and one atomic write of the whole
// receipt) at the receipt sizes of scripts/bench-sync-apply.sh, which runs this with
// --gtest_also_run_disabled_tests. Prints "bookkeeping <entries> <bytes> <us per write>".
TEST(SyncReceiptBench, DISABLED_Bookkeeping) {
  testsupport::TempDir dir("sync-bench");
  auto fs = runctx::SystemFilesystem();
  for (size_t entries : {size_t{200}, size_t{2000}}) {
    syncReceipt receipt{.Version = 1,
                        .Provider = "official-api",
                        .PlanHash = std::string(64, 'a'),
                        .Package = "com.example.app",
                        .EditID = "E1",
                        .Status = "incomplete",
                        .Effects = std::vector<receiptEffect>{}};
    for (size_t i = 0; i < entries; ++i) {
      const std::string path =
          "l" + std::to_string(i / 8) + "-XX/images/phoneScreenshots/0" + std::to_string(i % 8) + ".png";
      receipt.Effects->push_back({sha256Hex(path), "image.upload", "l" + std::to_string(i / 8) + "-XX",
                                  "phoneScreenshots", path, "pending", ""});
    }
    const std::string path = dir.Join("receipt-" + std::to_string(entries) + ".json");
    const int writes = 100;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < writes; ++i) {
      receiptEffect& e = (*receipt.Effects)[i * entries / writes];
      e.Status = "applied";
      e.ResultSHA256 = e.ID;
      ASSERT_FALSE(writeReceipt(*fs, path, receipt));
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::cout << "bookkeeping " << entries << " " << encodeReceiptFile(receipt).size() << " " << us.count() / writes
              << "\n";
  }
}

}  // namespace
}  // namespace vantor::cli::sync
