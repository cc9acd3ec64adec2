#include "internal/appsigningclient/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/jsonx/encode.h"
#include "internal/playclient/client_fixtures_test.h"
#include "internal/runctx/context.h"

namespace vantor::appsigningclient {
namespace {

using playclient::clienttest::ClientEnv;
using playclient::clienttest::ScopedMode;
using ::testing::HasSubstr;
using testsupport::FakeGoogle;

EnrollAppRequest existingAppRequest() {
  EnrollAppRequest req;
  req.EnrollExistingApp =
      EnrollExistingApp{CloudKMSKey{"projects/p/locations/l/keyRings/r/cryptoKeys/k/cryptoKeyVersions/1"}};
  return req;
}

TEST(AppSigningClient, EnrollPostsTheRequestAndReadsTheAnswerLeniently) {
  FakeGoogle fake;
  const std::string path = "/androidpublisher/v3/applications/com.example%2Fapp/appSigning:enrollApp";
  fake.On("POST", path)
      .Reply(FakeGoogle::JSON(R"({"uploadCertificate":{"certificateHashSha256":"ab"},"surprise":1})"))
      .Then(FakeGoogle::Empty(200));
  Client client = New(httpx::Client(), fake.URL());
  const ctx::Context c = ctx::Context::Background();

  auto answer = client.EnrollApp(c, "com.example/app", existingAppRequest());
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  ASSERT_TRUE(answer->UploadCertificate.has_value());
  EXPECT_EQ(answer->UploadCertificate->CertificateHashSha256, "ab");
  EXPECT_FALSE(answer->SigningCertificate.has_value());
  auto sent = fake.RequestsTo("POST", path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0].Body,
      R"({"enrollExistingApp":{"cloudKmsKey":{"cryptoKeyVersionResource":"projects/p/locations/l/keyRings/r/cryptoKeys/k/cryptoKeyVersions/1"}}})");
  EXPECT_EQ(sent[0].Header.Get("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].Header.Get("Accept"), "application/json");

  auto empty = client.EnrollApp(c, "com.example/app", existingAppRequest());
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_EQ(jsonx::Marshal(ToJSON(*empty)), "{}");
}

TEST(AppSigningClient, UnsuccessfulAnswersAndOversizedBodies) {
  FakeGoogle fake;
  const std::string conflict = R"({"error":{"code":409,"message":"already enrolled"}})";
  fake.On("POST", "/androidpublisher/v3/applications/com.x/appSigning:enrollApp")
      .Reply(FakeGoogle::JSON("\n  " + conflict + "\n", 409));
  fake.On("POST", "/androidpublisher/v3/applications/com.x/appSigning:rotateAppSigningKey")
      .Reply(FakeGoogle::JSON(R"({"rotatedKeyCertificate":{"certificateHashMd5":")" +
                              std::string(kMaxResponseBytes, 'a') + R"("}})"));
  Client client = New(httpx::Client(), fake.BaseURL());
  const ctx::Context c = ctx::Context::Background();

  auto refused = client.EnrollApp(c, "com.x", existingAppRequest());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "enroll app signing: Android Publisher request failed: 409 Conflict: " + conflict);
  const auto* status = errs::As<HTTPStatusError>(refused.error());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->StatusCode, 409);
  EXPECT_EQ(status->Body, conflict);

  auto cut = client.RotateAppSigningKey(c, "com.x", RotateAppSigningKeyRequest{"ROUTINE_KEY_UPGRADE", std::nullopt});
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().Message(), "rotate app signing key: decode response: unexpected end of JSON input");
}

TEST(AppSigningClient, BaseURLEndsInExactlyOneSlash) {
  for (const char* base : {"https://h.example", "https://h.example/", "https://h.example///"}) {
    EXPECT_EQ(New(httpx::Client(), base).baseURL(), "https://h.example/") << base;
  }
}

TEST(AppSigningClient, RecordsKeepDeclaredOrderAndPresentEmptyObjects) {
  RotateAppSigningKeyRequest req;
  ASSERT_FALSE(Unmarshal(R"({"rotatedCloudKmsKey":{"signingCertificateLineage":"L","cloudKmsKeyAndCert":{}},
                              "keyRotationReason":"OTHER"})",
                         jsonx::DecodePolicy::kStrict, &req));
  EXPECT_EQ(
      jsonx::Marshal(ToJSON(req)),
      R"({"keyRotationReason":"OTHER","rotatedCloudKmsKey":{"cloudKmsKeyAndCert":{},"signingCertificateLineage":"L"}})");

  EnrollAppRequest enroll;
  auto err = Unmarshal(R"({"enrollNewApp":{"cloudKmsKeyAndCert":{"pem":"x"}}})", jsonx::DecodePolicy::kStrict, &enroll);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "json: unknown field \"pem\"");
}

TEST(AppSigningClient, NewServiceSendsThroughThePlayChain) {
  ClientEnv env;
  ScopedMode relay(1);
  testsupport::FakeBackend backend;
  env.UseBackend(backend);
  auto err = std::make_shared<iox::StringWriter>();
  const ctx::Context c = runctx::ContextWithDryRun(runctx::ContextWithIO(ctx::Context::Background(), nullptr, err));

  auto svc = NewService(c);
  ASSERT_TRUE(svc.ok()) << svc.error().Message();
  EXPECT_EQ((*svc)->API.baseURL(), kAndroidPublisherBaseURL);
  ASSERT_NE((*svc)->Cfg, nullptr);
  auto answer = (*svc)->API.EnrollApp(c, "com.x", existingAppRequest());
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_FALSE(answer->UploadCertificate.has_value());
  EXPECT_TRUE(backend.Requests().empty());
  EXPECT_THAT(err->str(), HasSubstr("[DRY RUN] POST https://androidpublisher.googleapis.com/androidpublisher/v3/"
                                    "applications/com.x/appSigning:enrollApp"));

  env.env.Set("VANTOR_MAX_RETRIES", "31");
  auto failed = NewService(c);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(
      failed.error().Message(),
      "authenticate App Signing service: apply HTTP retry policy: resolve retry settings: VANTOR_MAX_RETRIES must "
      "be between 0 and 30, got \"31\"");

  auto made = std::make_shared<Service>();
  auto overridden =
      NewService(runctx::ContextWithServiceFactory<Service>(c, [&](const ctx::Context&) { return made; }));
  ASSERT_TRUE(overridden.ok());
  EXPECT_EQ(overridden->get(), made.get());
}

}  // namespace
}  // namespace vantor::appsigningclient
