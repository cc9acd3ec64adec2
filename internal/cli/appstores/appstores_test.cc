// `vantor app-stores` as a user runs it: the shipped program in relay mode against the fake
// backend, which records every request and multipart upload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/appstores/media_type.h"
#include "internal/preflight/listing_fixtures_test.h"
#include "internal/textx/format.h"
#include "internal/urlx/url.h"
#include "testsupport/relay_program.h"

namespace vantor::cli::appstores {
namespace {

using testsupport::FakeBackend;
using testsupport::RelayProgram;
using testsupport::RunResult;

constexpr const char* kHost = "androidpublisher.googleapis.com";
constexpr const char* kNotEnrolled =
    "Error: --registered-third-party-store is required; these APIs are not for ordinary Google Play apps\n";

std::vector<std::string> withStore(std::vector<std::string> args) {
  for (const char* a : {"--app-store-package", "s.store", "--registered-third-party-store"}) args.push_back(a);
  return args;
}

class AppStores : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& args) const { return relay.Run(args); }
  std::string WriteFile(const std::string& name, const std::string& data) const {
    relay.dir.Write("work/" + name, data);
    return name;
  }
  // Uploads a file holding bytes with the upload command: sent is the content type the
  // upload must carry, or the error printed ("Error: ...") with nothing sent.
  void ExpectUpload(const std::string& command, const std::string& file, const std::string& bytes,
                    const std::string& sent) {
    SCOPED_TRACE(file);
    WriteFile(file, bytes);
    const size_t before = relay.Relayed(kHost).size();
    RunResult r = Run(withStore({"app-stores", command, "--package", "com.a", "--file", file, "--confirm"}));
    const auto relayed = relay.Relayed(kHost);
    if (textx::HasPrefix(sent, "Error: ")) {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, sent);
      EXPECT_EQ(relayed.size(), before);
      return;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(relayed.size(), before + 1);
    EXPECT_NE(relayed.back().body.find("Content-Type: " + sent + "\r\n\r\n" + bytes), std::string::npos);
  }
  RelayProgram relay{VANTOR_BIN, "vantor-appstores"};
};

TEST_F(AppStores, EveryLeafNeedsTheStoreAndTheAcknowledgementFirst) {
  // Each leaf with every other flag right.
  const std::vector<std::vector<std::string>> leaves = {
      {"create-app", "--package", "com.a", "--confirm"},
      {"update-app", "--json", R"({"packageName":"com.a"})", "--confirm"},
      {"publish-status", "--package", "com.a", "--state", "PUBLISHED", "--confirm"},
      {"upload-apk", "--package", "com.a", "--file", "a.apk", "--confirm"},
      {"upload-policy-file", "--package", "com.a", "--file", "a.pdf", "--confirm"},
      {"upload-image", "--package", "com.a", "--file", "a.png", "--confirm"},
      {"recent-app-view", "--package", "com.a"},
      {"recent-update-events"},
  };
  for (const auto& leaf : leaves) {
    std::vector<std::string> args = {"app-stores"};
    args.insert(args.end(), leaf.begin(), leaf.end());
    std::vector<std::string> missing = args;
    missing.push_back("--registered-third-party-store");
    RunResult no_store = Run(missing);
    EXPECT_EQ(no_store.code, 1) << leaf[0];
    EXPECT_EQ(no_store.err, "Error: --app-store-package is required\n") << leaf[0];
    args.insert(args.end(), {"--app-store-package", "s.store"});
    RunResult bare = Run(args);
    EXPECT_EQ(bare.code, 1) << leaf[0];
    EXPECT_EQ(bare.err, kNotEnrolled) << leaf[0];
  }
  EXPECT_TRUE(relay.Relayed().empty());
}

TEST_F(AppStores, CreateAndPublishStatusSendTheirBodiesAndPrintBuiltResults) {
  RunResult created = Run(withStore({"app-stores", "create-app", "--package", "com.a", "--confirm"}));
  ASSERT_EQ(created.code, 0) << created.err;
  EXPECT_EQ(created.out, R"({"appStorePackageName":"s.store","created":true,"packageName":"com.a"})"
                         "\n");
  RunResult status =
      Run(withStore({"app-stores", "publish-status", "--package", "com.a", "--state", " unpublished", "--confirm"}));
  ASSERT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out, R"({"packageName":"com.a","publishState":"UNPUBLISHED","updated":true})"
                        "\n");
  auto sent = relay.Relayed(kHost);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].google_path, "/androidpublisher/v3/appstore/s.store/apps:create");
  EXPECT_EQ(sent[0].body, R"({"packageName":"com.a"})"
                          "\n");
  EXPECT_EQ(sent[1].google_path,
            "/androidpublisher/v3/appstore/s.store/apps/com.a:updateAppStoreHostedAppPublishStatus");
  EXPECT_EQ(sent[1].body, R"({"publishState":"APP_STORE_APP_PUBLISH_STATE_UNPUBLISHED"})"
                          "\n");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{"create-app", "--package", " ", "--confirm"}, "Error: --package is required\n"},
           {{"create-app", "--package", "com.a"}, "Error: --confirm is required\n"},
           {{"publish-status", "--package", "com.a", "--state", "LIVE", "--confirm"},
            "Error: --state must be PUBLISHED or UNPUBLISHED\n"},
           {{"publish-status", "--package", "com.a", "--state", "published"}, "Error: --confirm is required\n"},
       }) {
    std::vector<std::string> args = {"app-stores"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(withStore(args));
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(relay.Relayed().size(), 2u);
}

TEST_F(AppStores, UpdateAppSendsTheFileUnchangedAndMergesTheAnswer) {
  const std::string body = "{ \"PackageName\": \"com.a\",\n  \"appDetails\": {\"x\": 1} }\n";
  WriteFile("app.json", body);
  relay.answer = [](const FakeBackend::Request&) {
    return FakeBackend::Answer{200, R"({"packageName":"com.server","operation":{"name":"op1"}})"};
  };
  RunResult r = Run(withStore({"app-stores", "update-app", "--json", "@app.json", "--confirm"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"appStorePackageName":"s.store","operation":{"name":"op1"},"packageName":"com.server","updated":true})"
            "\n");
  auto sent = relay.Relayed(kHost);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].google_path, "/androidpublisher/v3/appstore/s.store/apps:update");
  EXPECT_EQ(sent[0].body, body);

  // Under --dry-run nothing goes out and only the command's own keys print.
  RunResult dry = Run(withStore({"--dry-run", "app-stores", "update-app", "--json", "@app.json", "--confirm"}));
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, R"({"appStorePackageName":"s.store","packageName":"com.a","updated":true})"
                     "\n");
  EXPECT_NE(dry.err.find("[DRY RUN] POST"), std::string::npos) << dry.err;
  EXPECT_EQ(relay.Relayed().size(), 1u);

  WriteFile("nopkg.json", R"({"appDetails":{}})");
  RunResult no_package = Run(withStore({"app-stores", "update-app", "--json", "@nopkg.json", "--confirm"}));
  EXPECT_EQ(no_package.code, 1);
  EXPECT_EQ(no_package.err, "Error: packageName is required in --json\n");
  // Without --confirm the file is not read: a missing file is not reported.
  RunResult unconfirmed = Run(withStore({"app-stores", "update-app", "--json", "@missing.json"}));
  EXPECT_EQ(unconfirmed.err, "Error: --confirm is required\n");
  RunResult array = Run(withStore({"app-stores", "update-app", "--json", "[1]", "--confirm"}));
  EXPECT_EQ(array.code, 1);
  EXPECT_TRUE(array.err.starts_with("Error: invalid --json: json: cannot unmarshal array")) << array.err;
  EXPECT_EQ(relay.Relayed().size(), 1u);
}

TEST(UploadMediaType, ChoosesByExtensionAndNamesWhatItRefuses) {
  struct Case {
    uploadKind kind;
    std::string path;
    std::string type_or_error;
  };
  for (const Case& c : std::vector<Case>{
           {uploadKind::kAPK, "dir.v2/app.APK", "application/vnd.android.package-archive"},
           {uploadKind::kAPK, "dir.apk/app", "--file must have an .apk extension"},
           {uploadKind::kAPK, "app.aab", "--file must have an .apk extension"},
           {uploadKind::kPolicyFile, "policy.PDF", "application/pdf"},
           {uploadKind::kPolicyFile, "shot.JPEG", "image/jpeg"},
           {uploadKind::kImage, "shot.png", "image/png"},
           {uploadKind::kImage, "shot.jpg", "image/jpeg"},
           {uploadKind::kImage, "policy.PDF", R"(unsupported upload media type "application/pdf")"},
           {uploadKind::kImage, "page.html", R"(unsupported upload media type "text/html; charset=utf-8")"},
           {uploadKind::kImage, "x.qqq", R"(unsupported file extension ".qqq")"},
           {uploadKind::kPolicyFile, "noext", R"(unsupported file extension "")"},
       }) {
    auto got = uploadMediaType(c.kind, c.path);
    EXPECT_EQ(got.ok() ? *got : got.error().Message(), c.type_or_error) << c.path;
  }
}

TEST_F(AppStores, UploadsSendTheOpenedFileWithItsMediaType) {
  WriteFile("policy.PDF", "%PDF-1.4 policy");
  WriteFile("app.APK", "PK apk bytes");
  relay.answer = [](const FakeBackend::Request& r) {
    if (r.google_path.ends_with("apks:upload")) return FakeBackend::Answer{200, R"({"apkId":"a1"})"};
    return FakeBackend::Answer{200, R"({})"};
  };
  RunResult policy =
      Run(withStore({"app-stores", "upload-policy-file", "--package", "com.a", "--file", "policy.PDF", "--confirm"}));
  ASSERT_EQ(policy.code, 0) << policy.err;
  RunResult apk = Run(withStore({"app-stores", "upload-apk", "--package", "com.a", "--file", "app.APK", "--confirm"}));
  ASSERT_EQ(apk.code, 0) << apk.err;
  EXPECT_EQ(apk.out, R"({"apkId":"a1"})"
                     "\n");
  auto sent = relay.Relayed(kHost);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].google_path,
            "/upload/androidpublisher/v3/appstore/s.store/apps/com.a/policyDeclarationFiles:upload");
  EXPECT_EQ(urlx::ParseQuery(sent[0].query).Get("uploadType"), "multipart");
  EXPECT_NE(sent[0].body.find(R"({"fileType":"DECLARATION_FILE_TYPE_DOCUMENT"})"), std::string::npos);
  EXPECT_NE(sent[0].body.find("Content-Type: application/pdf\r\n\r\n%PDF-1.4 policy"), std::string::npos)
      << sent[0].body;
  EXPECT_EQ(sent[1].google_path, "/upload/androidpublisher/v3/appstore/s.store/apps/com.a/apks:upload");
  EXPECT_NE(sent[1].body.find("Content-Type: application/vnd.android.package-archive\r\n\r\nPK apk bytes"),
            std::string::npos)
      << sent[1].body;

  RunResult image =
      Run(withStore({"app-stores", "upload-image", "--package", "com.a", "--file", "policy.PDF", "--confirm"}));
  EXPECT_EQ(image.code, 1);
  EXPECT_EQ(image.err, "Error: unsupported upload media type \"application/pdf\"\n");
  RunResult missing =
      Run(withStore({"app-stores", "upload-image", "--package", "com.a", "--file", "gone.png", "--confirm"}));
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("failed to open upload file"), std::string::npos) << missing.err;
  EXPECT_EQ(relay.Relayed().size(), 2u);

  // An image goes as what its bytes are, whatever its name says.
  WriteFile("shot.jpg", preflight::fixtures::PNG(2, 2));
  RunResult png =
      Run(withStore({"app-stores", "upload-image", "--package", "com.a", "--file", "shot.jpg", "--confirm"}));
  ASSERT_EQ(png.code, 0) << png.err;
  sent = relay.Relayed(kHost);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[2].body.find("Content-Type: image/png\r\n\r\n\x89PNG"), std::string::npos);

  // WebP and GIF bytes are stated as such, PNG bytes named .webp go as PNG; bytes that are no
  // image (an error page saved as .png, an empty file) are refused before any request.
  struct Case {
    const char* file;
    std::string bytes;
    const char* sent;  // the content type sent, or the error printed
  } cases[] = {
      {"webp.png", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"anim.jpg", "GIF89a\x01\0\x01\0", "image/gif"},
      {"shot.webp", preflight::fixtures::PNG(2, 2), "image/png"},
      {"page.png", "<html>Error</html>",
       "Error: page.png is not an image: its bytes carry no PNG, JPEG, WebP or GIF "
       "signature\n"},
      {"blank.jpg", "", "Error: upload file is empty: blank.jpg\n"},
  };
  for (const Case& tc : cases) ExpectUpload("upload-image", tc.file, tc.bytes, tc.sent);
}

// A policy file goes as the type of its bytes; bytes that are neither a PDF nor a PNG or JPEG
// image are refused before any request, whatever the file is named.
TEST_F(AppStores, PolicyFilesGoAsTheTypeOfTheirBytes) {
  relay.answer = [](const FakeBackend::Request&) { return FakeBackend::Answer{200, R"({"fileId":"f"})"}; };
  struct Case {
    const char* file;
    std::string bytes;
    const char* sent;  // the content type sent, or the error printed
  } cases[] = {
      {"pol.png", "GIF89a\x01\0\x01\0",
       "Error: pol.png holds image/gif bytes; a policy file goes up as PDF, PNG or JPEG only\n"},
      {"pol.jpg", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16),
       "Error: pol.jpg holds image/webp bytes; a policy file goes up as PDF, PNG or JPEG only\n"},
      {"page.pdf", "<html>Sign in</html>",
       "Error: page.pdf is neither a PDF nor an image: its bytes carry no PDF, PNG or JPEG signature\n"},
      {"scan.png", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", "application/pdf"},
      {"shot.pdf", preflight::fixtures::PNG(2, 2), "image/png"},
      {"photo.png", preflight::fixtures::JPEG(2, 2), "image/jpeg"},
  };
  for (const Case& tc : cases) ExpectUpload("upload-policy-file", tc.file, tc.bytes, tc.sent);
}

TEST_F(AppStores, RecentUpdateEventsPagesIntoOneList) {
  relay.answer = [](const FakeBackend::Request& r) {
    const std::string token = urlx::ParseQuery(r.query).Get("pageToken");
    if (token.empty()) return FakeBackend::Answer{200, R"({"recentUpdateEvents":[{"a":1}],"nextPageToken":"p2"})"};
    if (token == "p2") return FakeBackend::Answer{200, R"({"recentUpdateEvents":[{"b":2}],"nextPageToken":"p3"})"};
    return FakeBackend::Answer{200, R"({"recentUpdateEvents":[{"c":3}]})"};
  };
  RunResult all = Run(withStore({"app-stores", "recent-update-events", "--paginate", "--page-size", "2", "--start-time",
                                 "2026-01-01T00:00:00Z"}));
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, R"([{"a":1},{"b":2},{"c":3}])"
                     "\n");
  auto sent = relay.Relayed(kHost);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].google_path, "/androidpublisher/v3/appstorecatalog/s.store/recentUpdateEvents");
  const auto q = urlx::ParseQuery(sent[2].query);
  EXPECT_EQ(q.Get("pageSize"), "2");
  EXPECT_EQ(q.Get("startTime"), "2026-01-01T00:00:00Z");
  EXPECT_EQ(q.Get("pageToken"), "p3");
  EXPECT_FALSE(q.Has("endTime"));

  relay.answer = [](const FakeBackend::Request& r) {
    const bool first = urlx::ParseQuery(r.query).Get("pageToken").empty();
    return FakeBackend::Answer{200, first ? R"({"nextPageToken":"p2"})" : "{}"};
  };
  RunResult none = Run(withStore({"app-stores", "recent-update-events", "--paginate"}));
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "null\n");

  relay.answer = [](const FakeBackend::Request&) { return FakeBackend::Answer{200, R"({"nextPageToken":"same"})"}; };
  RunResult looping = Run(withStore({"app-stores", "recent-update-events", "--paginate"}));
  EXPECT_EQ(looping.code, 1);
  EXPECT_NE(looping.err.find("list all recent Play Catalog update events: pagination stopped"), std::string::npos)
      << looping.err;

  relay.answer = [](const FakeBackend::Request&) { return FakeBackend::GoogleError(404, "gone", "NOT_FOUND"); };
  RunResult view = Run(withStore({"app-stores", "recent-app-view", "--package", "com.p"}));
  EXPECT_EQ(view.code, 4) << view.err;
  EXPECT_NE(view.err.find("get recent Play Catalog app view"), std::string::npos) << view.err;
  EXPECT_EQ(relay.Relayed(kHost).back().google_path,
            "/androidpublisher/v3/appstorecatalog/s.store/recentAppViews/com.p");
}

}  // namespace
}  // namespace vantor::cli::appstores
