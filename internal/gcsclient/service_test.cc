#include "internal/gcsclient/service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/exit_code.h"
#include "internal/corvane/relay_error.h"
#include "internal/errkind/errors.h"
#include "internal/gcsclient/credentials.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/encode.h"
#include "internal/playclient/client_fixtures_test.h"
#include "internal/runctx/context.h"

namespace vantor::gcsclient {
namespace {

using playclient::clienttest::ClientEnv;
using playclient::clienttest::ScopedMode;
using testsupport::FakeGoogle;

constexpr const char* kBucket = "pubsite_prod_rev_0123";

// A page of objects first..last-1 ("reports/obj-<i>.csv", size i), with a next token unless
// next is empty.
std::string objectPage(int first, int last, const std::string& next) {
  std::string body = "{\"kind\":\"storage#objects\",\"items\":[";
  for (int i = first; i < last; ++i) {
    if (i > first) body += ",";
    body += "{\"kind\":\"storage#object\",\"name\":\"reports/obj-" + std::to_string(i) + ".csv\",\"size\":\"" +
            std::to_string(i) + "\",\"updated\":\"2026-01-02T03:04:05.678Z\"}";
  }
  body += "]";
  if (!next.empty()) body += ",\"nextPageToken\":" + jsonx::Quote(next);
  return body + "}";
}

// A standalone environment whose credentials and Cloud Storage base both point at the fake.
class GCSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.UseServiceAccount(fake);
    env.env.Set(kTestBaseURLEnv, fake.BaseURL());
  }

  std::shared_ptr<Service> service() {
    auto svc = NewService(ctx::Context::Background());
    EXPECT_TRUE(svc.ok()) << svc.error().Message();
    return svc.ok() ? *svc : nullptr;
  }

  ScopedMode mode{2};
  ClientEnv env;
  FakeGoogle fake;
};

TEST_F(GCSTest, ListsEveryPageInOrderWithReadOnlyScope) {
  fake.On("GET", std::string("/b/") + kBucket + "/o").Handle([](const FakeGoogle::Request& r) {
    const std::string token = r.Query.Get("pageToken");
    if (token.empty()) return FakeGoogle::JSON(objectPage(0, 1000, "p2"));
    if (token == "p2") return FakeGoogle::JSON(objectPage(1000, 2000, "p3"));
    return FakeGoogle::JSON(objectPage(2000, 2500, ""));
  });
  auto svc = service();
  ASSERT_TRUE(svc);
  EXPECT_EQ(svc->Cfg, nullptr);

  auto objects = svc->ListObjects(ctx::Context::Background(), kBucket, "reports/");
  ASSERT_TRUE(objects.ok()) << objects.error().Message();
  ASSERT_EQ(objects->size(), 2500u);
  for (size_t i = 0; i < objects->size(); ++i) {
    ASSERT_EQ((*objects)[i].Name, "reports/obj-" + std::to_string(i) + ".csv");
    ASSERT_EQ((*objects)[i].Size, i);
  }
  EXPECT_EQ(jsonx::Marshal(ToJSON((*objects)[7])),
            R"({"name":"reports/obj-7.csv","size":7,"updated":"2026-01-02T03:04:05.678Z"})");

  auto reqs = fake.RequestsTo("GET", "/b/");
  ASSERT_EQ(reqs.size(), 3u);
  const char* tokens[] = {"", "p2", "p3"};
  for (size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].Query.Get("prefix"), "reports/");
    EXPECT_EQ(reqs[i].Query.Get("pageToken"), tokens[i]);
    EXPECT_EQ(reqs[i].Header.Get("Authorization"), "Bearer fake-access-token");
  }
  EXPECT_EQ(playclient::clienttest::grantedScopes(fake), std::vector<std::string>{std::string(kReadOnlyScope)});
}

TEST_F(GCSTest, EmptyBucketAndListingFailures) {
  fake.On("GET", "/b/empty/o").Reply(FakeGoogle::JSON(R"({"kind":"storage#objects"})"));
  fake.On("GET", "/b/looping/o").Reply(FakeGoogle::JSON(objectPage(0, 2, "again")));
  fake.On("GET", "/b/missing/o")
      .Reply(FakeGoogle::GoogleError(404, "The specified bucket does not exist.", "notFound"));
  auto svc = service();
  ASSERT_TRUE(svc);
  const ctx::Context c;

  auto empty = svc->ListObjects(c, "empty", "");
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_TRUE(empty->empty());
  // An empty prefix is still sent, and lists the whole bucket.
  EXPECT_NE(fake.RequestsTo("GET", "/b/empty/o").at(0).RawQuery.find("prefix=&"), std::string::npos);

  auto looping = svc->ListObjects(c, "looping", "");
  ASSERT_FALSE(looping.ok());
  EXPECT_EQ(looping.error().Message(), "list reports: pagination stopped: repeated page token after 2 pages");
  EXPECT_EQ(fake.RequestsTo("GET", "/b/looping/o").size(), 2u);

  auto missing = svc->ListObjects(c, "missing", "");
  ASSERT_FALSE(missing.ok());
  const auto* nf = errs::As<errkind::NotFoundError>(missing.error());
  ASSERT_NE(nf, nullptr) << missing.error().Message();
  EXPECT_EQ(nf->Op, "list reports");
  EXPECT_EQ(cmd::ExitCodeFromError(missing.error()), 4);
}

// Counts the writes it receives, keeping the bytes.
class countingWriter : public iox::Writer {
 public:
  errs::Error Write(std::string_view data) override {
    ++writes;
    bytes.append(data);
    return {};
  }
  int writes = 0;
  std::string bytes;
};

TEST_F(GCSTest, DownloadStreamsTheMediaToTheSink) {
  std::string data(3 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  fake.On("GET", std::string("/b/") + kBucket + "/o/stats%2Finstalls%2Finstalls_202601.csv")
      .Reply(FakeGoogle::Bytes(data, "text/csv"));
  fake.OnPrefix("GET", "/b/other/o/").Reply(FakeGoogle::GoogleError(403, "Access denied.", "forbidden"));
  auto svc = service();
  ASSERT_TRUE(svc);

  countingWriter sink;
  auto n = svc->DownloadObject(ctx::Context::Background(), kBucket, "stats/installs/installs_202601.csv", sink);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(*n, static_cast<int64_t>(data.size()));
  EXPECT_TRUE(sink.bytes == data);
  EXPECT_GT(sink.writes, 1);  // passed on as it arrived, not gathered first
  auto reqs = fake.RequestsTo("GET", std::string("/b/") + kBucket + "/o/");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query.Get("alt"), "media");

  countingWriter refused_sink;
  auto refused = svc->DownloadObject(ctx::Context::Background(), "other", "x.csv", refused_sink);
  ASSERT_FALSE(refused.ok());
  const auto* pe = errs::As<errkind::PermissionError>(refused.error());
  ASSERT_NE(pe, nullptr) << refused.error().Message();
  EXPECT_EQ(pe->Op, "download report");
  EXPECT_EQ(refused_sink.writes, 0);
}

TEST(GCSServiceTest, RelayModeRefusesBeforeAnyRequest) {
  ClientEnv env;
  ScopedMode relay(1);
  for (bool dry_run : {false, true}) {
    ctx::Context c = dry_run ? runctx::ContextWithDryRun(ctx::Context::Background()) : ctx::Context::Background();
    auto svc = NewService(c);
    ASSERT_FALSE(svc.ok());
    EXPECT_EQ(svc.error().Message(), "Cloud Storage (report exports) is not reachable through Corvane.");
    const corvane::RelayError* relay_err = corvane::AsRelayError(svc.error());
    ASSERT_NE(relay_err, nullptr);
    EXPECT_EQ(relay_err->Code, "google_play_host_not_relayed");
    EXPECT_TRUE(relay_err->Local);
  }

  // A factory in the context stands in for the whole construction, in relay mode too.
  auto made = std::make_shared<Service>();
  ctx::Context with_factory = runctx::ContextWithServiceFactory<Service>(
      ctx::Context::Background(),
      [made](const ctx::Context&) -> errs::Result<std::shared_ptr<Service>> { return made; });
  auto svc = NewService(with_factory);
  ASSERT_TRUE(svc.ok());
  EXPECT_EQ(*svc, made);
}

TEST(GCSServiceTest, ConstructionFailures) {
  ScopedMode standalone(2);
  {
    ClientEnv env;
    env.WriteConfig("{not json");
    auto svc = NewService(ctx::Context::Background());
    ASSERT_FALSE(svc.ok());
    const auto* ae = errs::As<errkind::ActionableError>(svc.error());
    ASSERT_NE(ae, nullptr);
    EXPECT_EQ(ae->Op, "failed to load config");
    EXPECT_EQ(ae->Hint,
              "Check that your config file is valid and readable. Run `vantor init --force` to recreate a project "
              "config, or `vantor auth init --force` for the global config.");
  }
  {
    ClientEnv env;
    env.env.Set("VANTOR_SERVICE_ACCOUNT_JSON", env.WriteServiceAccountKey("http://127.0.0.1:1/token"));
    env.env.Set(kTestBaseURLEnv, "https://10.0.0.5/");
    auto svc = NewService(ctx::Context::Background());
    ASSERT_FALSE(svc.ok());
    EXPECT_EQ(svc.error().Message(),
              "VANTOR_TEST_GCS_BASE_URL must point at a loopback host; \"https://10.0.0.5/\" would receive the OAuth "
              "access token");
  }
  {
    ClientEnv env;
    env.env.Set("VANTOR_SERVICE_ACCOUNT_JSON", env.WriteServiceAccountKey("http://127.0.0.1:1/token"));
    env.env.Set("VANTOR_MAX_RETRIES", "31");
    auto svc = NewService(ctx::Context::Background());
    ASSERT_FALSE(svc.ok());
    EXPECT_EQ(svc.error().Message(),
              "apply HTTP retry policy: resolve retry settings: VANTOR_MAX_RETRIES must be between 0 and 30, got "
              "\"31\"");
  }
}

TEST(GCSCredentialsTest, HintsSpeakOfThisClient) {
  ClientEnv env;
  env.WriteFile("bad-key.json", R"({"type":"authorized_user"})");
  struct Case {
    const char* key_path;
    const char* op;
    std::string hint;
  } cases[] = {
      {"bad-key.json", "failed to parse service account JSON",
       "Ensure the file is a valid service account JSON with GCS read access."},
      {"absent.json", "failed to read service account file",
       "Check that " + env.Path("absent.json") + " exists and is readable."},
  };
  for (const Case& tc : cases) {
    env.env.Set("VANTOR_SERVICE_ACCOUNT_JSON", env.Path(tc.key_path));
    auto source = resolveCredentials(ctx::Context::Background(), nullptr);
    ASSERT_FALSE(source.ok());
    const auto* ae = errs::As<errkind::AuthError>(source.error());
    ASSERT_NE(ae, nullptr) << source.error().Message();
    EXPECT_EQ(ae->Op, tc.op);
    EXPECT_EQ(ae->Hint, tc.hint);
  }

  // A profile of the configuration wins over the environment; its token file's hint is short too.
  config::Config cfg;
  cfg.Profiles.push_back(config::Profile{"ci", "OAuth", "", "/nonexistent/token.json", "id", "secret"});
  auto source = resolveCredentials(ctx::Context::Background(), &cfg);
  ASSERT_FALSE(source.ok());
  const auto* ae = errs::As<errkind::AuthError>(source.error());
  ASSERT_NE(ae, nullptr);
  EXPECT_EQ(ae->Op, "failed to read OAuth token file");
  EXPECT_EQ(ae->Hint, "Check that /nonexistent/token.json exists and is readable.");
  EXPECT_EQ(cmd::ExitCodeFromError(source.error()), 3);
}

}  // namespace
}  // namespace vantor::gcsclient
