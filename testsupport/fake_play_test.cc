#include "testsupport/fake_play.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "internal/corvane/transport.h"
#include "internal/googleapi/call.h"
#include "internal/googleapi/error.h"
#include "internal/hashx/sha256.h"
#include "internal/httpx/curl_transport.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "internal/timex/time.h"
#include "testsupport/command_runner.h"
#include "testsupport/error_matchers.h"
#include "testsupport/fake_play_program.h"
#include "testsupport/scoped.h"

namespace vantor::testsupport {
namespace {

using googleapi::Call;
using jsonx::Value;
using ::testing::Field;
using ::testing::HasSubstr;

constexpr const char* kPkg = "com.example.app";
const timex::Time kNow = timex::Time::FromUnix(1800000000);

Value parse(std::string_view text) {
  auto v = jsonx::Parse(text);
  EXPECT_TRUE(v.ok()) << v.error().Message() << " in " << text;
  return v.ok() ? *v : Value();
}

std::string json(const Value& v) { return jsonx::Marshal(v, false); }

// A failure that is the Google API error with this status and a message holding text.
auto googleError(int code, const std::string& text) {
  return WrapsKind<googleapi::Error>(
      ::testing::AllOf(Field(&googleapi::Error::Code, code), Field(&googleapi::Error::MessageText, HasSubstr(text))));
}

class FakePlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(play.Seed(R"({"apps":{"com.example.app":{
        "tracks":[{"track":"beta","releases":[{"name":"1.0","versionCodes":["12"],"status":"completed"}]}],
        "listings":[{"language":"en-US","title":"Old","shortDescription":"Short","video":"https://youtu.be/x"}]}}})"),
                IsSuccess());
  }

  Call edit(const char* method, const std::string& edit_id) {
    return std::move(Call(method).Path("packageName", kPkg).Path("editId", edit_id));
  }
  std::string insertEdit() {
    auto e = api.Do(c, Call("androidpublisher.edits.insert").Path("packageName", kPkg).Body(Value::EmptyObject()));
    EXPECT_THAT(e, IsSuccess());
    return e.ok() ? e->Get("id").string_value() : "";
  }
  // The raw answer of a request, for what the API client does not send.
  httplib::Result raw(const std::string& method, const std::string& path, const std::string& body = "",
                      const std::string& type = "application/json") {
    httplib::Client cli("127.0.0.1", google.Port());
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    if (!body.empty()) req.set_header("Content-Type", type);
    return cli.send(req);
  }

  std::shared_ptr<timex::FixedClock> clock = std::make_shared<timex::FixedClock>(kNow);
  FakeGoogle google;
  FakePlay play{google, clock};
  googleapi::Client api{httpx::Client(std::make_shared<httpx::CurlTransport>()), google.BaseURL()};
  ctx::Context c;
};

TEST_F(FakePlayTest, EditLifecycleAndCommitCopiesTheWorkingCopy) {
  auto inserted = api.Do(c, Call("androidpublisher.edits.insert").Path("packageName", kPkg).Body(Value::EmptyObject()));
  ASSERT_THAT(inserted, IsSuccess());
  const std::string id = inserted->Get("id").string_value();
  EXPECT_EQ(json(*inserted), R"({"id":")" + id + R"(","expiryTimeSeconds":"1800003600"})");
  EXPECT_THAT(api.Do(c, edit("androidpublisher.edits.get", id)), IsSuccess());
  EXPECT_THAT(api.Do(c, edit("androidpublisher.edits.validate", id)), IsSuccess());

  auto updated =
      api.Do(c, edit("androidpublisher.edits.tracks.update", id)
                    .Path("track", "beta")
                    .Body(parse(R"({"track":"beta","releases":[{"versionCodes":["13"],"status":"draft"}]})")));
  ASSERT_THAT(updated, IsSuccess());
  // The committed app is untouched until the commit.
  auto releases = [&] {
    auto r = api.Do(c, Call("androidpublisher.applications.tracks.releases.list")
                           .Path("parent", std::string("applications/") + kPkg + "/tracks/beta"));
    EXPECT_THAT(r, IsSuccess());
    return r.ok() ? json(*r) : "";
  };
  EXPECT_EQ(releases(), R"({"releases":[{"releaseName":"1.0","track":"beta","activeArtifacts":[{"versionCode":12}],)"
                        R"("releaseLifecycleState":"RELEASE_LIFECYCLE_STATE_PUBLISHED"}]})");

  ASSERT_THAT(api.Do(c, edit("androidpublisher.edits.commit", id).Query("changesNotSentForReview", "true")),
              IsSuccess());
  EXPECT_EQ(releases(), R"({"releases":[{"track":"beta","activeArtifacts":[{"versionCode":13}],)"
                        R"("releaseLifecycleState":"RELEASE_LIFECYCLE_STATE_DRAFT"}]})");
  EXPECT_THAT(api.Do(c, edit("androidpublisher.edits.get", id)), googleError(404, "already been committed"));

  // A committed edit, a deleted one, an expired one, an unknown one and one asked for under
  // another package all answer 404 in Google's form.
  const std::string deleted = insertEdit(), expired = insertEdit();
  EXPECT_THAT(api.Do(c, edit("androidpublisher.edits.delete", deleted)), IsSuccess());
  EXPECT_THAT(api.Do(c, edit("androidpublisher.edits.get", deleted)), googleError(404, "has been deleted"));
  clock->Advance(std::chrono::seconds(3600));
  EXPECT_THAT(api.Do(c, edit("androidpublisher.edits.tracks.list", expired)), googleError(404, "expired"));
  EXPECT_THAT(api.Do(c, edit("androidpublisher.edits.get", "nope")), googleError(404, "Edit not found: nope."));
  auto other = raw("GET", "/androidpublisher/v3/applications/com.other/edits/" + id);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  EXPECT_EQ(other->body, R"({"error":{"code":404,"message":"Package not found: com.other.","status":"NOT_FOUND"}})");

  std::vector<std::string> statuses;
  for (const auto& e : play.Edits()) statuses.push_back(e.Id + " " + e.Status);
  EXPECT_THAT(statuses, ::testing::ElementsAre(id + " committed", deleted + " deleted", expired + " expired"));
}

TEST_F(FakePlayTest, UpdateReplacesPatchMerges) {
  const std::string id = insertEdit();
  auto listing = [&](const char* method, const char* body) {
    auto r = api.Do(c, edit(method, id).Path("language", "en-US").Body(parse(body)));
    EXPECT_THAT(r, IsSuccess());
    return r.ok() ? json(*r) : "";
  };
  // A member sent empty clears the field; a member left out is kept by patch only.
  EXPECT_EQ(listing("androidpublisher.edits.listings.patch", R"({"title":"New","video":""})"),
            R"({"language":"en-US","title":"New","shortDescription":"Short"})");
  EXPECT_EQ(listing("androidpublisher.edits.listings.update", R"({"title":"Only","fullDescription":""})"),
            R"({"language":"en-US","title":"Only"})");

  auto track = [&](const char* method, const char* body) {
    auto r = api.Do(c, edit(method, id).Path("track", "beta").Body(parse(body)));
    EXPECT_THAT(r, IsSuccess());
    return r.ok() ? json(*r) : "";
  };
  EXPECT_EQ(track("androidpublisher.edits.tracks.patch", R"({})"),
            R"({"track":"beta","releases":[{"name":"1.0","versionCodes":["12"],"status":"completed"}]})");
  EXPECT_EQ(track("androidpublisher.edits.tracks.update", R"({"track":"beta"})"), R"({"track":"beta"})");

  auto created = api.Do(c, edit("androidpublisher.edits.tracks.create", id).Body(parse(R"({"track":"qa"})")));
  ASSERT_THAT(created, IsSuccess());
  EXPECT_EQ(json(*created), R"({"track":"qa"})");
  EXPECT_THAT(api.Do(c, edit("androidpublisher.edits.tracks.create", id).Body(parse(R"({"track":"qa"})"))),
              googleError(409, "already exists"));
  EXPECT_THAT(
      api.Do(c, edit("androidpublisher.edits.tracks.update", id).Path("track", "nope").Body(Value::EmptyObject())),
      googleError(404, "Track not found: nope."));
  auto list = api.Do(c, edit("androidpublisher.edits.tracks.list", id));
  ASSERT_THAT(list, IsSuccess());
  EXPECT_EQ(json(*list),
            R"({"kind":"androidpublisher#tracksListResponse","tracks":[{"track":"alpha"},{"track":"beta"},)"
            R"({"track":"internal"},{"track":"production"},{"track":"qa"}]})");

  auto details = api.Do(c, edit("androidpublisher.edits.details.patch", id).Body(parse(R"({"contactEmail":"a@b.c"})")));
  ASSERT_THAT(details, IsSuccess());
  EXPECT_EQ(json(*details), R"({"contactEmail":"a@b.c"})");
}

TEST_F(FakePlayTest, BodiesAreCheckedAsGoogleChecksThem) {
  const std::string path = "/androidpublisher/v3/applications/com.example.app/edits/" + insertEdit() + "/tracks/beta";
  struct Case {
    const char* body;
    int status;
    const char* answer;  // the stored track, or a part of the refusal
  };
  const Case cases[] = {
      {R"({"releases":[{"VersionCodes":["12"]}]})", 400,
       R"(Unknown name \"VersionCodes\" at 'releases[0]': Cannot find field.)"},
      {R"({"foo":1})", 400, R"(Unknown name \"foo\": Cannot find field.)"},
      {R"({"releases":{"status":"draft"}})", 400, "Invalid value at 'releases'"},
      {R"([1])", 400, "Expected an object"},
      {R"({"releases":[{"version_codes":["12"],"status":"draft"}]})", 200,
       R"({"track":"beta","releases":[{"versionCodes":["12"],"status":"draft"}]})"},
  };
  for (const Case& tc : cases) {
    auto r = raw("PUT", path, tc.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status) << tc.body;
    EXPECT_THAT(r->body, HasSubstr(tc.answer)) << tc.body;
  }
}

TEST_F(FakePlayTest, ImagesCarryTheHashesOfTheUploadedBytes) {
  const std::string id = insertEdit();
  TempDir dir("fake-play");
  const std::string data = "abc";
  googleapi::Media media;
  media.Path = dir.Write("icon.png", data);
  media.ContentType = "image/png";
  auto uploaded = api.Upload(
      c, edit("androidpublisher.edits.images.upload", id).Path("language", "en-US").Path("imageType", "icon"), media);
  ASSERT_THAT(uploaded, IsSuccess());
  ASSERT_EQ(google.Uploads().size(), 1u);
  EXPECT_EQ(google.Uploads()[0].Protocol, "multipart");
  const Value& image = uploaded->Get("image");
  EXPECT_EQ(image.Get("sha1").string_value(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(image.Get("sha256").string_value(), hashx::Sum256Hex(data));
  // The url serves the bytes back, also after a re-seed with a state that lists the image.
  const std::string url = image.Get("url").string_value().substr(google.URL().size());
  ASSERT_THAT(play.Seed(json(play.State())), IsSuccess());
  auto fetched = raw("GET", url);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->body, data);
  EXPECT_EQ(fetched->get_header_value("Content-Type"), "image/png");

  // A simple media upload stores its body.
  const std::string images = "/androidpublisher/v3/applications/com.example.app/edits/" + id + "/listings/en-US/icon";
  auto simple = raw("POST", "/upload" + images + "?uploadType=media", "xyz", "image/jpeg");
  ASSERT_TRUE(simple);
  EXPECT_EQ(parse(simple->body).Get("image").Get("sha256").string_value(), hashx::Sum256Hex("xyz"));

  auto list =
      api.Do(c, edit("androidpublisher.edits.images.list", id).Path("language", "en-US").Path("imageType", "icon"));
  ASSERT_THAT(list, IsSuccess());
  ASSERT_EQ(list->Get("images").size(), 2u);
  EXPECT_EQ(json(list->Get("images")[0]), json(image));

  EXPECT_THAT(api.Do(c, edit("androidpublisher.edits.images.delete", id)
                            .Path("language", "en-US")
                            .Path("imageType", "icon")
                            .Path("imageId", image.Get("id").string_value())),
              IsSuccess());
  auto all = api.Do(
      c, edit("androidpublisher.edits.images.deleteall", id).Path("language", "en-US").Path("imageType", "icon"));
  ASSERT_THAT(all, IsSuccess());
  EXPECT_EQ(all->Get("deleted").size(), 1u);
  EXPECT_THAT(
      api.Do(c, edit("androidpublisher.edits.images.list", id).Path("language", "en-US").Path("imageType", "logo")),
      googleError(400, "image_type"));

  // A re-seed drops the bytes of the images its state no longer lists.
  ASSERT_THAT(play.Seed(R"({"apps":{}})"), IsSuccess());
  EXPECT_EQ(raw("GET", url)->status, 404);
}

// Each artifact gets the next version code; uploads of any size are counted, not kept.
TEST_F(FakePlayTest, BundlesAndAPKsTakeTheNextVersionCode) {
  ASSERT_THAT(play.Seed(R"({"apps":{"com.example.app":{"apks":[{"versionCode":41}]}}})"), IsSuccess());
  google.KeepUploadData = false;
  const std::string id = insertEdit();
  googleapi::Media small{.Length = 3, .ContentType = "application/octet-stream"};
  TempDir dir("fake-play");
  small.Path = dir.Write("small.aab", "abc");
  auto bundle = api.Upload(c, edit("androidpublisher.edits.bundles.upload", id), small);
  ASSERT_THAT(bundle, IsSuccess());
  EXPECT_EQ(json(*bundle), R"({"versionCode":42,"sha1":"a9993e364706816aba3e25717850c26c9cd0d89d","sha256":")" +
                               hashx::Sum256Hex("abc") + R"("})");

  googleapi::Client chunked = api;
  chunked.ChunkSize = 4;  // resumable: answered when the session opens, so without hashes
  auto apk = chunked.Upload(c, edit("androidpublisher.edits.apks.upload", id),
                            googleapi::Media{.Path = dir.Write("big.apk", "0123456789")});
  ASSERT_THAT(apk, IsSuccess());
  EXPECT_EQ(json(*apk), R"({"versionCode":43})");
  const auto uploads = google.Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1].Received, 10);
  EXPECT_EQ(uploads[1].Chunks, 3);
  EXPECT_EQ(uploads[1].Data, "");

  auto listed = api.Do(c, edit("androidpublisher.edits.bundles.list", id));
  ASSERT_THAT(listed, IsSuccess());
  EXPECT_EQ(listed->Get("bundles").size(), 1u);
  EXPECT_THAT(api.Do(c, edit("androidpublisher.edits.commit", id)), IsSuccess());
  EXPECT_EQ(json(play.State().Get("apps").Get(kPkg).Get("apks")), R"([{"versionCode":41},{"versionCode":43}])");
}

TEST_F(FakePlayTest, PathSegmentsAreDecodedOneByOne) {
  const std::string id = insertEdit();
  ASSERT_THAT(api.Do(c, edit("androidpublisher.edits.tracks.create", id).Body(parse(R"({"track":"a/b"})"))),
              IsSuccess());
  auto got = api.Do(c, edit("androidpublisher.edits.tracks.get", id).Path("track", "a/b"));
  ASSERT_THAT(got, IsSuccess());
  EXPECT_EQ(json(*got), R"({"track":"a/b"})");
  ASSERT_EQ(google.Requests().back().Path,
            "/androidpublisher/v3/applications/com.example.app/edits/" + id + "/tracks/a%2Fb");
  // Unescaped, the slash makes another path, which the model does not serve.
  auto split = raw("GET", "/androidpublisher/v3/applications/com.example.app/edits/" + id + "/tracks/a/b");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->status, 404);
  EXPECT_THAT(split->body, HasSubstr("fake play: no model for GET"));
  auto releases = raw("GET", "/androidpublisher/v3/applications/com.example.app/tracks/a%2Fb/releases");
  ASSERT_TRUE(releases);
  EXPECT_EQ(releases->status, 404);
  EXPECT_THAT(releases->body, HasSubstr("Track not found: a/b."));
}

TEST_F(FakePlayTest, RoutesAddedLaterWinOverTheModel) {
  const std::string id = insertEdit();
  google.OnPrefix("GET", "/androidpublisher/v3/applications/com.example.app/edits/" + id)
      .Reply(FakeGoogle::GoogleError(403, "The caller does not have permission", "forbidden"));
  EXPECT_THAT(api.Do(c, edit("androidpublisher.edits.get", id)), googleError(403, "does not have permission"));
  EXPECT_THAT(api.Do(c, edit("androidpublisher.edits.validate", id)), IsSuccess());
}

TEST_F(FakePlayTest, ServesTheModelBelowTheRelayPath) {
  play.ServeRelay("team-token");
  corvane::Config cfg;
  cfg.BackendURL = google.URL();
  cfg.Token = "team-token";
  auto relay = std::make_shared<corvane::Transport>(cfg, std::make_shared<httpx::CurlTransport>());
  googleapi::Client relayed{httpx::Client(relay)};
  auto e = relayed.Do(c, Call("androidpublisher.edits.insert").Path("packageName", kPkg).Body(Value::EmptyObject()));
  ASSERT_THAT(e, IsSuccess());
  EXPECT_EQ(e->Get("expiryTimeSeconds").string_value(), "1800003600");
  const auto log = google.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Path,
            "/api/teams/self/google-play/relay/androidpublisher.googleapis.com/androidpublisher/v3/applications/"
            "com.example.app/edits");
  EXPECT_EQ(log[0].Header.Get("Authorization"), "Bearer team-token");

  relay->Config.Token = "wrong";
  EXPECT_THAT(relayed.Do(c, Call("androidpublisher.edits.insert").Path("packageName", kPkg)),
              HasMessage(HasSubstr("The Team token was not accepted.")));
  auto elsewhere = raw("GET", "/api/teams/self/google-play/relay/example.com/x");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 401);  // the token is checked first
}

TEST_F(FakePlayTest, SeedAndStateRoundTrip) {
  const char* state = R"({"apps":{"p":{"tracks":[{"track":"alpha"},{"track":"beta"},{"track":"internal"},)"
                      R"({"track":"production"}],"listings":[],"images":{"en-US":{"icon":[{"id":"i1",)"
                      R"("url":"https://x/i1","sha1":"s1","sha256":"s2"}]}},"details":{"contactEmail":"a@b.c"}}},)"
                      R"("edits":[{"id":"E1","package":"p","expiryTimeSeconds":"1800000100","status":"open",)"
                      R"("app":{"tracks":[{"track":"alpha"},{"track":"beta"},{"track":"internal"},)"
                      R"({"track":"production"}],"listings":[],"images":{},"details":{}}}]})";
  ASSERT_THAT(play.Seed(state), IsSuccess());
  EXPECT_EQ(json(play.State()), state);

  // A seeded image may carry its content; an edit without app starts from its (new) app.
  ASSERT_THAT(play.Seed(R"({"apps":{"p":{"images":{"en-US":{"icon":[{"content":"abc"}]}}}},)"
                        R"("edits":[{"id":"E2","package":"q"}]})"),
              IsSuccess());
  Value now = play.State();
  EXPECT_EQ(now.Get("apps").Get("p").Get("images").Get("en-US").Get("icon")[0].Get("sha256").string_value(),
            hashx::Sum256Hex("abc"));
  EXPECT_TRUE(now.Get("apps").Has("q"));
  EXPECT_EQ(now.Get("edits")[0].Get("expiryTimeSeconds").string_value(), "1800003600");

  struct Case {
    const char* seed;
    const char* error;
  };
  const Case refused[] = {
      {R"({"app":{}})", "unknown member \"app\""},
      {R"({"apps":{"p":{"tracks":[{"releases":[]}]}}})", "a track needs \"track\""},
      {R"({"apps":{"p":{"listings":[{"language":"x","name":"y"}]}}})", "Unknown name \"name\""},
      {R"({"edits":[{"id":"E","package":"p","status":"gone"}]})", "status is open, committed or deleted"},
      {R"({"edits":[{"id":"E","package":"p"},{"id":"E","package":"p"}]})", "seeded twice"},
      {"[", "unexpected end of JSON input"},
  };
  for (const Case& tc : refused) EXPECT_THAT(play.Seed(tc.seed), HasMessage(HasSubstr(tc.error))) << tc.seed;
  EXPECT_TRUE(play.State().Get("apps").Has("q"));  // a refused seed changes nothing
}

TEST_F(FakePlayTest, DeveloperUsersPageAndRoundTrip) {
  const char* users = R"({"users":{"123":[{"email":"a@b.c","name":"developers/123/users/a@b.c"},)"
                      R"({"email":"b@b.c"},{"email":"c@b.c"}]}})";
  ASSERT_THAT(play.Seed(users), IsSuccess());
  EXPECT_EQ(json(play.State().Get("users")), json(parse(users).Get("users")));
  auto list = [&](const std::string& token) {
    Call call("androidpublisher.users.list");
    call.Path("parent", "developers/123").Query("pageSize", "2");
    if (!token.empty()) call.Query("pageToken", token);
    auto page = api.Do(c, call);
    EXPECT_THAT(page, IsSuccess());
    return page.ok() ? json(*page) : "";
  };
  EXPECT_EQ(list(""), R"({"users":[{"email":"a@b.c","name":"developers/123/users/a@b.c"},{"email":"b@b.c"}],)"
                      R"("nextPageToken":"2"})");
  EXPECT_EQ(list("2"), R"({"users":[{"email":"c@b.c"}]})");
  EXPECT_THAT(play.Seed(R"({"users":{"1":[{"email":"a@b.c","role":"x"}]}})"),
              HasMessage(HasSubstr("Unknown name \"role\"")));
  EXPECT_THAT(play.Seed(R"({"users":{"1":[{"name":"n"}]}})"), HasMessage(HasSubstr("a user needs \"email\"")));
}

TEST_F(FakePlayTest, SubscriptionCatalogue) {
  const std::string pkg = "p";  // any package, seeded as an app or not
  auto sub = [&](const char* method) { return std::move(Call(method).Path("packageName", pkg)); };
  auto product = [&](const char* method, const char* id) { return std::move(sub(method).Path("productId", id)); };
  const char* priced = R"({"basePlans":[{"basePlanId":"m","regionalConfigs":[{"regionCode":"US"}]}]})";

  EXPECT_THAT(api.Do(c, sub("androidpublisher.monetization.subscriptions.create").Body(parse("{}"))),
              googleError(400, "Product ID must be set."));
  EXPECT_THAT(api.Do(c, sub("androidpublisher.monetization.subscriptions.create")
                            .Query("productId", "gold")
                            .Body(parse(R"({"productId":"other"})"))),
              googleError(400, "does not match the request"));
  EXPECT_THAT(
      api.Do(c,
             sub("androidpublisher.monetization.subscriptions.create").Query("productId", "gold").Body(parse(priced))),
      googleError(400, "regionsVersion.version must be set"));
  auto created = api.Do(c, sub("androidpublisher.monetization.subscriptions.create")
                               .Query("productId", "gold")
                               .Query("regionsVersion.version", "2025/03")
                               .Body(parse(priced)));
  ASSERT_THAT(created, IsSuccess());
  EXPECT_EQ(json(*created), R"({"packageName":"p","productId":"gold","basePlans":[{"basePlanId":"m",)"
                            R"("regionalConfigs":[{"regionCode":"US"}]}]})");
  EXPECT_THAT(
      api.Do(c, sub("androidpublisher.monetization.subscriptions.create").Query("productId", "gold").Body(parse("{}"))),
      googleError(409, "already exists"));

  // Patch replaces (or clears) what the mask names; allowMissing creates.
  EXPECT_THAT(api.Do(c, product("androidpublisher.monetization.subscriptions.patch", "gold").Body(parse("{}"))),
              googleError(400, "updateMask must be set."));
  EXPECT_THAT(api.Do(c, product("androidpublisher.monetization.subscriptions.patch", "gold")
                            .Query("updateMask", "archived")
                            .Body(parse("{}"))),
              googleError(400, "Invalid update mask path"));
  auto patched = api.Do(c, product("androidpublisher.monetization.subscriptions.patch", "gold")
                               .Query("updateMask", "basePlans,listings")
                               .Body(parse(R"({"listings":[{"languageCode":"en-US","title":"G"}]})")));
  ASSERT_THAT(patched, IsSuccess());
  EXPECT_EQ(json(*patched),
            R"({"packageName":"p","productId":"gold","listings":[{"languageCode":"en-US","title":"G"}]})");
  EXPECT_THAT(api.Do(c, product("androidpublisher.monetization.subscriptions.patch", "silver").Body(parse("{}"))),
              googleError(404, "Subscription not found: silver."));
  EXPECT_THAT(api.Do(c, product("androidpublisher.monetization.subscriptions.patch", "silver")
                            .Query("allowMissing", "true")
                            .Body(parse("{}"))),
              IsSuccess());

  // A batch update applies every entry or none.
  const char* batch = R"({"requests":[{"subscription":{"productId":"gold","listings":[]},"updateMask":"listings"},)"
                      R"({"subscription":{"productId":"bronze"},"updateMask":"listings"}]})";
  EXPECT_THAT(api.Do(c, sub("androidpublisher.monetization.subscriptions.batchUpdate").Body(parse(batch))),
              googleError(404, "Subscription not found: bronze."));
  auto gold = api.Do(c, product("androidpublisher.monetization.subscriptions.get", "gold"));
  ASSERT_THAT(gold, IsSuccess());
  EXPECT_TRUE(gold->Has("listings"));

  const std::string state = json(play.State().Get("monetization"));
  EXPECT_EQ(state, R"({"p":{"subscriptions":[{"packageName":"p","productId":"gold","listings":[{"languageCode":)"
                   R"("en-US","title":"G"}]},{"packageName":"p","productId":"silver"}]}})");
  ASSERT_THAT(play.Seed(R"({"monetization":)" + state + "}"), IsSuccess());
  EXPECT_EQ(json(play.State().Get("monetization")), state);
  EXPECT_THAT(play.Seed(R"({"monetization":{"p":{"subscriptions":[{"listings":[]}]}}})"),
              HasMessage(HasSubstr("a subscription needs \"productId\"")));
}

TEST_F(FakePlayTest, CatalogueBeyondSubscriptions) {
  ASSERT_THAT(play.Seed(R"({"monetization":{"p":{
      "subscriptions":[{"productId":"gold","basePlans":[{"basePlanId":"m"}]}],
      "oneTimeProducts":[{"productId":"coins","purchaseOptions":[{"purchaseOptionId":"a"},{"purchaseOptionId":"b"}]}],
      "oneTimeProductOffers":[{"productId":"coins","purchaseOptionId":"a","offerId":"x"},
                              {"productId":"coins","purchaseOptionId":"b","offerId":"y"}],
      "inappproducts":[{"sku":"s"}]}}})"),
              IsSuccess());
  auto call = [](const char* method) { return std::move(Call(method).Path("packageName", "p")); };
  const std::string otp = "androidpublisher.monetization.onetimeproducts.";

  // A one-time product's regional prices need a regions version; allowMissing creates.
  const char* priced =
      R"({"purchaseOptions":[{"purchaseOptionId":"a","regionalPricingAndAvailabilityConfigs":[{"regionCode":"US"}]}]})";
  auto patch = [&] {
    return std::move(call((otp + "patch").c_str())
                         .Path("productId", "gems")
                         .Query("updateMask", "purchaseOptions")
                         .Query("allowMissing", "true")
                         .Body(parse(priced)));
  };
  EXPECT_THAT(api.Do(c, patch()), googleError(400, "regionsVersion.version must be set"));
  EXPECT_THAT(api.Do(c, patch().Query("regionsVersion.version", "2025/03")), IsSuccess());

  // Offers of every purchase option under "-"; one with offers is deleted only with force.
  auto offers = api.Do(
      c, call((otp + "purchaseOptions.offers.list").c_str()).Path("productId", "coins").Path("purchaseOptionId", "-"));
  ASSERT_THAT(offers, IsSuccess());
  EXPECT_EQ(offers->Get("oneTimeProductOffers").size(), 2u);
  const std::string remove = R"({"requests":[{"productId":"coins","purchaseOptionId":"a"}]})";
  auto batchDelete = [&](const std::string& body) {
    return api.Do(c, call((otp + "purchaseOptions.batchDelete").c_str()).Path("productId", "coins").Body(parse(body)));
  };
  EXPECT_THAT(batchDelete(remove), googleError(400, "has offers"));
  EXPECT_THAT(batchDelete(R"({"requests":[{"productId":"coins","purchaseOptionId":"a","force":true}]})"), IsSuccess());

  // A subscription offer needs its base plan; a second one with the same id is refused.
  auto create = [&](const char* plan) {
    return api.Do(c, call("androidpublisher.monetization.subscriptions.basePlans.offers.create")
                         .Path("productId", "gold")
                         .Path("basePlanId", plan)
                         .Query("offerId", "trial")
                         .Body(Value::EmptyObject()));
  };
  EXPECT_THAT(create("y"), googleError(404, "Base plan not found: y."));
  EXPECT_THAT(create("m"), IsSuccess());
  EXPECT_THAT(create("m"), googleError(409, "already exists"));

  // In-app products: insert takes the SKU of the body; patch merges.
  EXPECT_THAT(api.Do(c, call("androidpublisher.inappproducts.insert").Body(parse(R"({"sku":"s"})"))),
              googleError(409, "already exists"));
  auto merged = api.Do(c, call("androidpublisher.inappproducts.patch")
                              .Path("sku", "s")
                              .Body(parse(R"({"status":"active","defaultLanguage":"en-US"})")));
  ASSERT_THAT(merged, IsSuccess());
  EXPECT_EQ(json(*merged), R"({"packageName":"p","sku":"s","status":"active","defaultLanguage":"en-US"})");

  const std::string state = json(play.State().Get("monetization"));
  EXPECT_EQ(
      state,
      R"({"p":{"subscriptions":[{"packageName":"p","productId":"gold","basePlans":[{"basePlanId":"m"}]}],)"
      R"("oneTimeProducts":[{"packageName":"p","productId":"coins","purchaseOptions":[{"purchaseOptionId":"b"}]},)"
      R"({"packageName":"p","productId":"gems","purchaseOptions":[{"purchaseOptionId":"a",)"
      R"("regionalPricingAndAvailabilityConfigs":[{"regionCode":"US"}]}]}],)"
      R"("oneTimeProductOffers":[{"packageName":"p","productId":"coins","purchaseOptionId":"b","offerId":"y"}],)"
      R"("subscriptionOffers":[{"packageName":"p","productId":"gold","basePlanId":"m","offerId":"trial"}],)"
      R"("inappproducts":[{"packageName":"p","sku":"s","status":"active","defaultLanguage":"en-US"}]}})");
  ASSERT_THAT(play.Seed(R"({"monetization":)" + state + "}"), IsSuccess());
  EXPECT_EQ(json(play.State().Get("monetization")), state);
  EXPECT_THAT(play.Seed(R"({"monetization":{"p":{"oneTimeProductOffers":[{"productId":"coins","offerId":"x"}]}}})"),
              HasMessage(HasSubstr("each of oneTimeProductOffers needs \"purchaseOptionId\"")));
}

TEST_F(FakePlayTest, ControlRoutes) {
  play.ServeControl();
  auto scripted = raw("POST", "/_fake/answer",
                      R"({"method":"GET","prefix":"/androidpublisher/v3/applications/com.example.app/edits/",)"
                      R"("status":403,"message":"denied","reason":"forbidden"})");
  ASSERT_TRUE(scripted);
  EXPECT_EQ(scripted->status, 204);
  const std::string id = insertEdit();
  EXPECT_THAT(api.Do(c, edit("androidpublisher.edits.get", id)), googleError(403, "denied"));

  auto log = raw("GET", "/_fake/log");
  ASSERT_TRUE(log);
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = log->body.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(log->body.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 2u) << log->body;  // the control requests are left out
  Value first = parse(lines[0]);
  EXPECT_EQ(first.Get("method").string_value(), "POST");
  EXPECT_EQ(first.Get("path").string_value(), "/androidpublisher/v3/applications/com.example.app/edits");
  EXPECT_EQ(first.Get("query").string_value(), "alt=json&prettyPrint=false");
  EXPECT_EQ(first.Get("body").string_value(), "{}\n");
  EXPECT_EQ(json(first.Get("headers").Get("Content-Type")), R"(["application/json"])");

  EXPECT_EQ(raw("PUT", "/_fake/sink", std::string(100000, 'x'), "application/octet-stream")->body,
            R"({"bytes":100000})");
  ASSERT_TRUE(raw("DELETE", "/_fake/log"));
  EXPECT_EQ(raw("GET", "/_fake/log")->body, "");
  auto bad = raw("PUT", "/_fake/state", R"({"apps":[]})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  ASSERT_EQ(raw("PUT", "/_fake/state", R"({"apps":{"z":{}}})")->status, 204);
  EXPECT_EQ(parse(raw("GET", "/_fake/state")->body).Get("apps").members()[0].key, "z");
}

// ---- The program, driven as a shell drives it ----

std::vector<Value> logLines(const std::string& text) {
  std::vector<Value> out;
  jsonx::Decoder dec(text);
  while (dec.More()) {
    auto v = dec.Decode();
    if (!v.ok()) break;
    out.push_back(*v);
  }
  return out;
}

constexpr const char* kSeed = R"({"apps":{"com.example.app":{}}})";

TEST(FakePlayProgramTest, ServesSeedRelayAndLogUntilTerminated) {
  TempDir dir("fake-play");
  FakePlayProgram fake(VANTOR_FAKE_PLAY_BIN, dir, {"--seed", dir.Write("seed.json", kSeed), "--team-token", "tt"});
  ASSERT_GT(fake.port(), 0);
  EXPECT_THAT(fake.Get("/_fake/state"), HasSubstr(R"("com.example.app":{"tracks":[{"track":"alpha"})"));

  // The shipped program in relay mode reaches the fake through the relay path with the Team
  // token (the model has no reporting API: the answer is a 404).
  RunProcess({.Executable = VANTOR_BIN,
              .Args = {"apps", "list"},
              .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "VANTOR_AUDIT=off",
                                              "VANTOR_NO_UPDATE=1", "VANTOR_NO_STAR_PROMPT=1",
                                              "CORVANE_BACKEND_URL=http://127.0.0.1:" + std::to_string(fake.port()),
                                              "CORVANE_TEAM_TOKEN=tt"}});
  auto log = logLines(fake.Get("/_fake/log"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Get("path").string_value(),
            "/api/teams/self/google-play/relay/playdeveloperreporting.googleapis.com/v1beta1/apps:search");
  EXPECT_EQ(json(log[0].Get("headers").Get("Authorization")), R"(["Bearer tt"])");

  EXPECT_EQ(fake.Stop(), 0);
  EXPECT_EQ(ReadFileOrEmpty(fake.port_file()), "");
}

// `edits create` from a shell, standalone and through the relay. Disabled until the edits
// commands are in the catalog.
TEST(FakePlayProgramTest, EditsCreateFromTheShell) {
  TempDir dir("fake-play");
  FakePlayProgram fake(VANTOR_FAKE_PLAY_BIN, dir, {"--seed", dir.Write("seed.json", kSeed), "--team-token", "tt"});
  ASSERT_GT(fake.port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(fake.port());
  dir.Write("token.json", R"({"access_token":"fake-token"})");
  RunResult standalone =
      RunProcess({.Executable = VANTOR_STANDALONE_BIN,
                  .Args = {"edits", "create", "--package", kPkg},
                  .Env = std::vector<std::string>{
                      "PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "VANTOR_AUDIT=off",
                      "VANTOR_CONFIG_PATH=" + dir.Join("none.json"), "VANTOR_NO_STAR_PROMPT=1", "VANTOR_NO_UPDATE=1",
                      "VANTOR_OAUTH_TOKEN_PATH=" + dir.Join("token.json"), "VANTOR_OAUTH_CLIENT_ID=x",
                      "VANTOR_OAUTH_CLIENT_SECRET=y", "VANTOR_API_BASE_URL=" + base + "/"}});
  EXPECT_EQ(standalone.code, 0) << standalone.err;
  EXPECT_TRUE(std::regex_match(standalone.out, std::regex(R"(\{"expiryTimeSeconds":"[0-9]+","id":"edit-1"\}\n)")))
      << standalone.out;
  auto log = logLines(fake.Get("/_fake/log"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Get("method").string_value(), "POST");
  EXPECT_EQ(log[0].Get("path").string_value(), "/androidpublisher/v3/applications/com.example.app/edits");
  EXPECT_EQ(json(log[0].Get("headers").Get("Authorization")), R"(["Bearer fake-token"])");
  EXPECT_EQ(textx::TrimSpace(log[0].Get("body").string_value()), "{}");

  RunResult relayed =
      RunProcess({.Executable = VANTOR_BIN,
                  .Args = {"edits", "create", "--package", kPkg},
                  .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "VANTOR_AUDIT=off",
                                                  "VANTOR_NO_UPDATE=1", "VANTOR_NO_STAR_PROMPT=1",
                                                  "CORVANE_BACKEND_URL=" + base, "CORVANE_TEAM_TOKEN=tt"}});
  EXPECT_EQ(relayed.code, 0) << relayed.err;
  log = logLines(fake.Get("/_fake/log"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].Get("path").string_value(),
            "/api/teams/self/google-play/relay/androidpublisher.googleapis.com/androidpublisher/v3/applications/"
            "com.example.app/edits");
}

// ---- purchases, orders and external transactions ----

TEST_F(FakePlayTest, PurchasesSeedAndStateRoundTrip) {
  const char* state = R"({"apps":{},"edits":[],"purchases":{"p":{"products":{"T":{"productId":"sku"}},)"
                      R"("subscriptions":{"S":{"etag":"e1"}},"voided":[{"purchaseToken":"v1"}],)"
                      R"("orders":[{"orderId":"GPA.1"}],"externalTransactions":[{"externalTransactionId":"tx"}]}}})";
  ASSERT_THAT(play.Seed(state), IsSuccess());
  EXPECT_EQ(json(play.State()), state);

  const char* refused[][2] = {
      {R"({"purchases":{"p":{"refunds":[]}}})", "unknown purchases member \"refunds\""},
      {R"({"purchases":{"p":{"products":{"T":{}}}}})", "a product purchase needs \"productId\""},
      {R"({"purchases":{"p":{"orders":[{"state":"PROCESSED"}]}}})", "needs \"orderId\""},
      {R"({"purchases":{"p":{"voided":[{"token":"x"}]}}})", "Unknown name \"token\""},
      {R"({"purchases":{"p":{"subscriptions":[]}}})", "subscriptions must map purchase tokens to purchases"},
  };
  for (const auto& [seed, error] : refused) EXPECT_THAT(play.Seed(seed), HasMessage(HasSubstr(error))) << seed;
}

}  // namespace
}  // namespace vantor::testsupport
