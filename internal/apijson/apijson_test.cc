#include "internal/apijson/apijson.h"

#include <gtest/gtest.h>

#include "internal/apijson/answer.h"
#include "internal/apischema/index.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"

namespace vantor::apijson {
namespace {

const Type kReleases{.Name = "TrackRelease", .List = true};
const Type kTrack{.Name = "Track"};
const Type kHostedApk{.Name = "ExternallyHostedApk"};
const Type kProduct{.Name = "InAppProduct"};

jsonx::Value parse(const std::string& text) {
  auto v = jsonx::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : jsonx::Value();
}

// Decoding real API types, then encoding what was decoded as the client would send it.
TEST(Codec, DecodesAndEncodesRealTypes) {
  struct Case {
    const char* name;
    Type type;
    Mode mode;
    const char* in;
    const char* want;  // Encode of the decoded value, or the failure
  };
  const Case cases[] = {
      {"keys matched without regard to case, declared spelling, sorted", kReleases, Mode::kStrict,
       R"([{"VersionCodes":["12"],"status":"completed"}])", R"([{"status":"completed","versionCodes":["12"]}])"},
      {"a bare number as a 64-bit integer", kReleases, Mode::kStrict, R"([{"versionCodes":[12]}])",
       "json: cannot unmarshal number into field versionCodes of TrackRelease (want string)"},
      {"a text that is no integer", kReleases, Mode::kStrict, R"([{"versionCodes":["12","x1"]}])",
       R"(strconv.ParseInt: parsing "x1": invalid syntax)"},
      {"out of range", kReleases, Mode::kStrict, R"([{"versionCodes":["9223372036854775808"]}])",
       R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"integer texts and numbers in canonical form", kReleases, Mode::kStrict,
       R"([{"versionCodes":["012","-0"],"userFraction":0.50,"inAppUpdatePriority":-0}])",
       R"([{"userFraction":0.5,"versionCodes":["12","0"]}])"},
      {"undeclared key, strict", kReleases, Mode::kStrict, R"([{"foo":1}])", R"(json: unknown field "foo")"},
      {"undeclared key, lenient: dropped", kReleases, Mode::kLenient, R"([{"foo":1,"name":"r"}])", R"([{"name":"r"}])"},
      {"first failure in input order", kReleases, Mode::kStrict, R"([{"foo":1,"versionCodes":[12]}])",
       R"(json: unknown field "foo")"},
      {"first failure in input order, across elements", kReleases, Mode::kStrict,
       R"([{"versionCodes":[12]},{"foo":1}])",
       "json: cannot unmarshal number into field versionCodes of TrackRelease (want string)"},
      {"nested records, lists and texts", kTrack, Mode::kStrict,
       R"({"Track":"beta","releases":[{"releaseNotes":[{"TEXT":"hi","language":"en-US"}],)"
       R"("countryTargeting":{"Countries":["DE",null],"includeRestOfWorld":false},"inAppUpdatePriority":3}]})",
       R"({"releases":[{"countryTargeting":{"countries":["DE",""]},"inAppUpdatePriority":3,)"
       R"("releaseNotes":[{"language":"en-US","text":"hi"}]}],"track":"beta"})"},
      {"nested failure names the innermost record and the path", kTrack, Mode::kStrict,
       R"({"releases":[{"releaseNotes":[{"text":5}]}]})",
       "json: cannot unmarshal number into field releases.releaseNotes.text of LocalizedText (want string)"},
      {"nested undeclared key", kTrack, Mode::kStrict, R"({"releases":[{"countryTargeting":{"bogus":true}}]})",
       R"(json: unknown field "bogus")"},
      {"nested undeclared key, lenient", kTrack, Mode::kLenient,
       R"({"releases":[{"countryTargeting":{"bogus":true,"countries":["FR"]}}]})",
       R"({"releases":[{"countryTargeting":{"countries":["FR"]}}]})"},
      {"a present record is sent even when empty", kReleases, Mode::kStrict,
       R"([{"countryTargeting":{"countries":[]}}])", R"([{"countryTargeting":{}}])"},
      {"null members and elements", kReleases, Mode::kStrict,
       R"([{"name":null,"countryTargeting":null,"versionCodes":null,"releaseNotes":[null]},null])",
       R"([{"releaseNotes":[null]},null])"},
      {"null instead of a list", kReleases, Mode::kStrict, "null", "null"},
      {"a list where a record is", kReleases, Mode::kStrict, R"([{"countryTargeting":[]}])",
       "json: cannot unmarshal array into field countryTargeting of TrackRelease (want object)"},
      {"a text where a list is", kTrack, Mode::kStrict, R"({"releases":"x"})",
       "json: cannot unmarshal string into field releases of Track (want array)"},
      {"a list where a text is", kTrack, Mode::kStrict, R"({"track":["beta"]})",
       "json: cannot unmarshal array into field track of Track (want string)"},
      {"a text where a number is", kReleases, Mode::kStrict, R"([{"userFraction":"0.5"}])",
       "json: cannot unmarshal string into field userFraction of TrackRelease (want number)"},
      {"an object where the list is", kReleases, Mode::kStrict, R"({"status":"draft"})",
       "json: cannot unmarshal object (want array)"},
      {"a number where an element is", kReleases, Mode::kStrict, "[1]",
       "json: cannot unmarshal number into TrackRelease (want object)"},
      {"a list where the record is", kTrack, Mode::kStrict, "[]",
       "json: cannot unmarshal array into Track (want object)"},
      {"a text where an integer is", kHostedApk, Mode::kStrict,
       R"({"fileSize":"0042","minimumSdk":21,"maximumSdk":0,"versionCode":"0"})",
       R"(json: cannot unmarshal string into field versionCode of ExternallyHostedApk (want integer))"},
      {"a 64-bit member as a text", kHostedApk, Mode::kStrict, R"({"fileSize":"0042","minimumSdk":21})",
       R"({"fileSize":"42","minimumSdk":21})"},
      {"a zero 64-bit member is empty", kHostedApk, Mode::kStrict, R"({"fileSize":"0","packageName":"p"})",
       R"({"packageName":"p"})"},
      {"a bare number as a 64-bit member", kHostedApk, Mode::kStrict, R"({"fileSize":42})",
       "json: invalid use of ,string struct tag, trying to unmarshal unquoted value into int64"},
      {"a fraction where an integer is", kHostedApk, Mode::kStrict, R"({"minimumSdk":1.5})",
       "json: cannot unmarshal number 1.5 into field minimumSdk of ExternallyHostedApk (want integer)"},
      {"maps: entries kept, values checked as records", kProduct, Mode::kStrict,
       R"({"sku":"s","prices":{"US":{"priceMicros":"990000","Currency":"USD"},"DE":{"currency":""},"FR":null},)"
       R"("listings":{"en-US":{"title":"T","benefits":[]}}})",
       R"({"listings":{"en-US":{"title":"T"}},"prices":{"DE":{},"FR":{},)"
       R"("US":{"currency":"USD","priceMicros":"990000"}},"sku":"s"})"},
      {"a map value failure", kProduct, Mode::kStrict, R"({"prices":{"US":{"currency":1}}})",
       "json: cannot unmarshal number into field prices.currency of Price (want string)"},
      {"a map value's undeclared key", kProduct, Mode::kStrict, R"({"prices":{"US":{"cents":1}}})",
       R"(json: unknown field "cents")"},
      {"a list where a map is", kProduct, Mode::kStrict, R"({"prices":[]})",
       "json: cannot unmarshal array into field prices of InAppProduct (want object)"},
      {"free-form values kept as they are",
       {.API = "checks", .Name = "Operation"},
       Mode::kStrict,
       R"({"metadata":{"b":"","a":0},"done":true,"response":null})",
       R"({"done":true,"metadata":{"b":"","a":0}})"},
      {"an unknown type", {.Name = "NoSuchType"}, Mode::kStrict, "{}", "unknown API type androidpublisher.NoSuchType"},
      {"an unknown API",
       {.API = "nosuchapi", .Name = "Track"},
       Mode::kStrict,
       "{}",
       "unknown API type nosuchapi.Track"},
  };
  for (const auto& tc : cases) {
    auto decoded = Decode(parse(tc.in), tc.type, tc.mode);
    std::string got = decoded.ok() ? jsonx::Marshal(Encode(*decoded, tc.type)) : decoded.error().Message();
    EXPECT_EQ(got, tc.want) << tc.name;
  }
}

TEST(Codec, DecodedValueKeepsDeclaredOrderAndNulls) {
  auto decoded = Decode(parse(R"({"RELEASES":null,"track":"qa","foo":1})"), kTrack, Mode::kLenient);
  ASSERT_TRUE(decoded.ok()) << decoded.error().Message();
  EXPECT_EQ(jsonx::Marshal(*decoded), R"({"releases":null,"track":"qa"})");
}

TEST(Codec, EncodeKeepsForceSentMembers) {
  const jsonx::Value track =
      parse(R"({"track":"beta","releases":[{"userFraction":0,"status":"","versionCodes":["0"]},{"name":""}]})");
  // Forced members stay; list elements are never left out ("0" in a list is sent).
  EXPECT_EQ(jsonx::Marshal(Encode(track, kTrack, {"releases.userFraction", "releases.name"})),
            R"({"releases":[{"userFraction":0,"versionCodes":["0"]},{"name":""}],"track":"beta"})");
  EXPECT_EQ(jsonx::Marshal(Encode(parse(R"({"fileSize":"0"})"), kHostedApk, {"fileSize"})), R"({"fileSize":"0"})");
  // A type the index lacks: the schema-less form.
  EXPECT_EQ(jsonx::Marshal(Encode(parse(R"({"b":"0","a":{"x":""}})"), {.Name = "NoSuchType"})), R"({"a":{},"b":"0"})");
}

// A printed answer keeps its present records, leaves out its maps without entries and keeps
// its texts as texts ("0" stays).
TEST(Codec, AnswersKeepRecordsAndDropEmptyMaps) {
  EXPECT_EQ(
      jsonx::Marshal(NormalizeAnswer(parse(R"({"convertedRegionPrices":{},)"
                                           R"("convertedOtherRegionsPrice":{"usdPrice":{"units":"0"},"eurPrice":{}}})"),
                                     "androidpublisher", "ConvertRegionPricesResponse")),
      R"({"convertedOtherRegionsPrice":{"eurPrice":{},"usdPrice":{"units":"0"}}})");
  EXPECT_EQ(jsonx::Marshal(NormalizeAnswer(parse(R"({"a":{},"b":""})"), "androidpublisher", "NoSuchType")),
            R"({"a":{}})");
}

// Every type of the index compiles (its references resolve or degrade) and reads an empty body.
TEST(Codec, EveryIndexedTypeDecodes) {
  auto index = apischema::Load();
  ASSERT_TRUE(index.ok()) << index.error().Message();
  for (const auto& t : (*index)->Types) {
    auto decoded = Decode(jsonx::Value::EmptyObject(), {.API = t.API, .Name = t.Name}, Mode::kStrict);
    ASSERT_TRUE(decoded.ok()) << t.API << "." << t.Name << ": " << decoded.error().Message();
  }
}

}  // namespace
}  // namespace vantor::apijson
