#include "internal/cli/sync/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/hex.h"
#include "testsupport/scoped.h"

namespace vantor::cli::sync {
namespace {

using jsonx::Value;

// The bytes of a hexadecimal text (the vectors give texts that are not UTF-8 this way).
std::string unhex(const Value& v) {
  const std::string& hex = v.string_value();
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

listingPayload payloadOf(const Value& fields) {
  return {unhex(fields.Get("title")), unhex(fields.Get("shortDescription")), unhex(fields.Get("fullDescription")),
          unhex(fields.Get("video"))};
}

// The canonical bytes and hashes of testdata/sync/canonical_vectors.json, which a script there
// computes without a JSON library.
TEST(SyncRecordsTest, CanonicalBytesMatchTheIndependentVectors) {
  auto parsed = jsonx::Parse(testsupport::ReadFileOrEmpty(VANTOR_TESTDATA_DIR "/sync/canonical_vectors.json"));
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
  const auto& vectors = parsed->Get("vectors").items();
  ASSERT_GE(vectors.size(), 10u);
  for (const Value& v : vectors) {
    SCOPED_TRACE(v.Get("name").string_value());
    const std::string kind = v.Get("kind").string_value();
    Value record;
    std::string hash;
    if (kind == "listing") {
      listingPayload p = payloadOf(v.Get("fields"));
      record = ToJSON(p);
      hash = listingHash(p);
    } else if (kind == "effect") {
      const Value& f = v.Get("fields");
      syncEffect e{.ID = "ignored: the id covers everything but itself",
                   .Kind = unhex(f.Get("kind")),
                   .Locale = unhex(f.Get("locale")),
                   .ImageType = unhex(f.Get("imageType")),
                   .RelativePath = unhex(f.Get("relativePath")),
                   .OldSHA256 = unhex(f.Get("oldSha256")),
                   .NewSHA256 = unhex(f.Get("newSha256"))};
      if (v.Has("listing")) e.Listing = payloadOf(v.Get("listing"));
      syncEffect without_id = e;
      without_id.ID.clear();
      record = ToJSON(without_id);
      hash = effectID(e);
    } else if (kind == "imageSet") {
      std::vector<std::string> hashes;
      for (const Value& h : v.Get("list").items()) hashes.push_back(h.string_value());
      record = jsonx::ArrayOf(hashes);
      hash = imageSetHash(hashes);
    } else {
      std::vector<sourceRecord> records;
      for (const Value& r : v.Get("records").items()) {
        records.push_back({r.Get("path").string_value(), r.Get("sha256").string_value()});
      }
      record = v.Get("records").is_null() ? Value() : jsonx::ArrayOf(records, [](auto& r) { return ToJSON(r); });
      hash = sourceFingerprint(records);
    }
    EXPECT_EQ(textx::EncodeHex(canonicalBytes(record)), v.Get("canonical").string_value());
    EXPECT_EQ(hashCanonical(record), v.Get("sha256").string_value());
    EXPECT_EQ(hash, v.Get("sha256").string_value());
  }
}

syncPlan samplePlan() {
  syncPlan p{.Version = 1,
             .Provider = "official-api",
             .API = "android-publisher-v3",
             .Package = "com.example.app",
             .EditID = "E1",
             .SourceDir = "/work/metadata",
             .SourceFingerprint = std::string(64, 'f'),
             .ExpiresAt = "2030-01-01T00:00:00Z",
             .CapabilityIDs = std::vector<std::string>{"app.store_listing", "app.store_media"}};
  p.Effects.emplace();
  syncEffect update{.Kind = "listing.update",
                    .Locale = "en-US",
                    .OldSHA256 = std::string(64, '1'),
                    .NewSHA256 = std::string(64, '2'),
                    .Listing = listingPayload{.Title = "A&B <\xff>", .Video = "\xe2\x80\xa8"}};
  syncEffect upload{.Kind = "image.upload",
                    .Locale = "de-DE",
                    .ImageType = "icon",
                    .RelativePath = "de-DE/images/icon.png",
                    .OldSHA256 = std::string(64, '3'),
                    .NewSHA256 = std::string(64, '4')};
  for (syncEffect* e : {&update, &upload}) {
    e->ID = effectID(*e);
    p.Effects->push_back(*e);
  }
  p.PlanHash = planHash(p);
  return p;
}

// The file form: two-space indentation, no final line break, the replacement character as
// itself; reading it back gives the same record, the same hashes and the same bytes.
TEST(SyncRecordsTest, PlanFileRoundTripsByteForByte) {
  const syncPlan plan = samplePlan();
  const std::string file = encodePlanFile(plan);
  EXPECT_EQ(file.substr(0, 31), "{\n  \"version\": 1,\n  \"provider\":");
  EXPECT_NE(file.find("\"title\": \"A\\u0026B \\u003c\xef\xbf\xbd\\u003e\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"video\": \"\\u2028\""), std::string::npos) << file;
  EXPECT_EQ(file.back(), '}');
  EXPECT_EQ(file.find("\"listing\"", file.find("image.upload")), std::string::npos) << "no listing on an upload";

  auto read = decodePlanFile(file);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(planHash(*read), plan.PlanHash);
  for (const syncEffect& e : *read->Effects) EXPECT_EQ(effectID(e), e.ID);
  EXPECT_EQ(encodePlanFile(*read), file);

  // A plan without effects keeps null, in the file and in what its hash covers.
  syncPlan empty = plan;
  empty.Effects.reset();
  empty.PlanHash = planHash(empty);
  const std::string empty_file = encodePlanFile(empty);
  EXPECT_NE(empty_file.find("\"effects\": null"), std::string::npos) << empty_file;
  auto empty_read = decodePlanFile(empty_file);
  ASSERT_TRUE(empty_read.ok());
  EXPECT_FALSE(empty_read->Effects.has_value());
  EXPECT_EQ(planHash(*empty_read), empty.PlanHash);
  syncPlan listed = empty;
  listed.Effects.emplace();
  EXPECT_NE(planHash(listed), empty.PlanHash) << "[] and null are different plans";
}

// Layout, key case and unknown keys never matter; any changed value does.
TEST(SyncRecordsTest, OnlyFieldValuesMatterToTheHashes) {
  const syncPlan plan = samplePlan();
  const std::string relaid =
      R"({"EFFECTS":[{"listing":{"video":"\u2028","TITLE":"A&B <)"
      "\xef\xbf\xbd"
      R"(>","extra":1},"newSha256":")" +
      std::string(64, '2') + R"(","oldSha256":")" + std::string(64, '1') + R"(","locale":"en-US",)" +
      R"("kind":"listing.update","id":")" + (*plan.Effects)[0].ID + R"("},)" + R"({"id":")" + (*plan.Effects)[1].ID +
      R"(","kind":"image.upload","locale":"de-DE","imageType":"icon","relativePath":"de-DE/images/icon.png",)" +
      R"("oldSha256":")" + std::string(64, '3') + R"(","newSha256":")" + std::string(64, '4') + R"("}],)" +
      R"( "planhash":")" + plan.PlanHash + R"(", "destructiveCount":0, "capabilityIDs":["app.store_listing",)" +
      R"("app.store_media"], "expiresAt":"2030-01-01T00:00:00Z", "sourceFingerprint":")" + std::string(64, 'f') +
      R"(", "sourceDir":"/work/metadata", "EditId":"E1", "package":"com.example.app", "api":"android-publisher-v3",)" +
      R"( "provider":"official-api", "version":1, "comment":"kept by a reviewer"})";
  auto read = decodePlanFile(relaid);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(planHash(*read), plan.PlanHash);
  EXPECT_EQ(effectID((*read->Effects)[0]), (*plan.Effects)[0].ID);
  EXPECT_EQ(encodePlanFile(*read), encodePlanFile(plan));

  struct Change {
    const char* what;
    void (*apply)(syncPlan&);
  } changes[] = {
      {"locale", [](syncPlan& p) { (*p.Effects)[1].Locale = "de-AT"; }},
      {"old hash", [](syncPlan& p) { (*p.Effects)[1].OldSHA256[0] = '0'; }},
      {"desired title", [](syncPlan& p) { (*p.Effects)[0].Listing->Title += " "; }},
      {"expiry", [](syncPlan& p) { p.ExpiresAt = "2030-01-01T00:00:01Z"; }},
  };
  for (const Change& c : changes) {
    syncPlan changed = *read;
    c.apply(changed);
    const bool effect_ok = effectID((*changed.Effects)[0]) == (*changed.Effects)[0].ID &&
                           effectID((*changed.Effects)[1]) == (*changed.Effects)[1].ID;
    EXPECT_FALSE(effect_ok && planHash(changed) == changed.PlanHash) << c.what;
  }

  EXPECT_EQ(decodePlanFile(R"({"version":"1"})").error().Message(),
            "json: cannot unmarshal string into field version of syncPlan (want integer)");
  EXPECT_EQ(decodePlanFile(R"({"effects":[{"listing":[]}]})").error().Message(),
            "json: cannot unmarshal array into field effects.listing of syncEffect (want object)");
  EXPECT_FALSE(decodePlanFile("{} {}").ok());
}

TEST(SyncRecordsTest, HashesOfListingsAndImageSets) {
  // An all-empty listing hashes like none at all; the API's language is not part of it.
  const std::string none = hashCanonical(Value::EmptyObject());
  EXPECT_EQ(listingHash(listingPayload{}), none);
  EXPECT_EQ(listingHash(listingPayloadFromAPI(jsonx::Parse(R"({"language":"en-US","title":""})").value())), none);
  EXPECT_EQ(listingPayloadFromAPI(jsonx::Parse(R"({"language":"en-US","title":" T "})").value()).Title, " T ");
  EXPECT_EQ(jsonx::Marshal(listingPayload{.Title = "T", .Video = "v"}.apiListing()), R"({"title":"T","video":"v"})");
  EXPECT_EQ(imageSetHash({}), sha256Hex("[]"));
  EXPECT_EQ(sourceFingerprint({}), sha256Hex("null"));
}

TEST(SyncRecordsTest, ReceiptsCopyThePlan) {
  const syncPlan plan = samplePlan();
  syncReceipt r = newReceipt(plan, "incomplete", "pending");
  ASSERT_EQ(r.Effects->size(), 2u);
  EXPECT_EQ(jsonx::Marshal(ToJSON((*r.Effects)[1])),
            R"({"id":")" + (*plan.Effects)[1].ID +
                R"(","kind":"image.upload","locale":"de-DE","imageType":"icon","relativePath":"de-DE/images/icon.png",)"
                R"("status":"pending"})");
  const std::string file = encodeReceiptFile(r);
  auto read = decodeReceiptFile(file);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(*read, r);
  EXPECT_EQ(read->PlanHash, plan.PlanHash);

  // A plan without effects gets a receipt with an empty list, written as [].
  syncPlan empty = plan;
  empty.Effects.reset();
  syncReceipt dry = newReceipt(empty, "dry-run", "planned");
  EXPECT_NE(encodeReceiptFile(dry).find("\"effects\": []"), std::string::npos);
  EXPECT_EQ(jsonx::Marshal(ToJSON(syncRunResult{.PlanFile = "p", .ReceiptFile = "r", .Receipt = dry})).substr(0, 46),
            R"({"planFile":"p","receiptFile":"r","receipt":{")");
}

}  // namespace
}  // namespace vantor::cli::sync
