#include "internal/playclient/credentials.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>

#include "cmd/exit_code.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/playclient/retry.h"
#include "internal/playclient/service_account.h"
#include "internal/runctx/context.h"
#include "testsupport/http_fakes.h"
#include "testsupport/scoped.h"
#include "testsupport/test_server.h"

namespace vantor::playclient {
namespace {

constexpr const char* kCredentialVars[] = {
    "VANTOR_PROFILE",         "VANTOR_STRICT_AUTH",         "VANTOR_SERVICE_ACCOUNT_JSON", "VANTOR_OAUTH_TOKEN_PATH",
    "VANTOR_OAUTH_CLIENT_ID", "VANTOR_OAUTH_CLIENT_SECRET", "VANTOR_OAUTH_REDIRECT_URI",   "VANTOR_MAX_RETRIES",
    "VANTOR_RETRY_DELAY"};
constexpr const char* kEmail = "publisher@demo-project.iam.gserviceaccount.com";
constexpr const char* kClientSecret = "client-secret-value";

std::optional<std::string> base64URLDecode(std::string_view s) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : s) {
    int v;
    if (ch >= 'A' && ch <= 'Z')
      v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z')
      v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9')
      v = ch - '0' + 52;
    else if (ch == '-')
      v = 62;
    else if (ch == '_')
      v = 63;
    else
      return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// An RSA key made once for the whole suite, with its private PEM text.
struct TestKey {
  EVP_PKEY* pkey = nullptr;
  std::string pem;
};

const TestKey& testKey() {
  static const TestKey* key = [] {
    auto* k = new TestKey();
    k->pkey = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, k->pkey, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    k->pem.assign(data, static_cast<size_t>(n));
    BIO_free(bio);
    return k;
  }();
  return *key;
}

bool verifyRS256(std::string_view signing_input, std::string_view sig) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, testKey().pkey) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

// A fake token endpoint (POST /token) and API (GET /api) on loopback. The endpoint checks
// every JWT grant (signature with the public key, header and claims) and answers refresh
// grants; "revoked" refresh tokens are refused as Google refuses them.
class FakeGoogle {
 public:
  FakeGoogle() {
    server.server.Post("/token", [this](const httplib::Request& req, httplib::Response& res) { token(req, res); });
    server.server.Get("/api", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      authorizations.push_back(req.get_header_value("Authorization"));
      res.set_content("{}", "application/json");
    });
  }

  std::string TokenURL() const { return server.URL("/token"); }

  std::mutex mu;
  std::vector<urlx::Values> grants;
  std::vector<std::string> problems;  // what was wrong with a JWT grant
  std::vector<std::string> authorizations;
  std::string expected_scope = std::string(kAndroidPublisherScope);
  std::shared_ptr<timex::FixedClock> clock = std::make_shared<timex::FixedClock>(timex::Time::Now());
  testsupport::TestServer server;

 private:
  void token(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    urlx::Values form = urlx::ParseQuery(req.body);
    grants.push_back(form);
    const int n = static_cast<int>(grants.size());
    if (form.Get("grant_type") == "urn:ietf:params:oauth:grant-type:jwt-bearer") {
      checkJWT(form.Get("assertion"));
      res.set_content(
          R"({"access_token":"sa-token-)" + std::to_string(n) + R"(","token_type":"Bearer","expires_in":3600})",
          "application/json");
      return;
    }
    if (form.Get("refresh_token").rfind("revoked", 0) == 0) {
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
                      "application/json");
      return;
    }
    res.set_content(
        R"({"access_token":"refreshed-)" + std::to_string(n) + R"(","expires_in":3599,"token_type":"Bearer"})",
        "application/json");
  }

  void checkJWT(const std::string& jwt) {
    size_t a = jwt.find('.'), b = jwt.rfind('.');
    if (a == std::string::npos || a == b) {
      problems.push_back("not a JWT");
      return;
    }
    auto header = base64URLDecode(jwt.substr(0, a));
    auto claims = base64URLDecode(jwt.substr(a + 1, b - a - 1));
    auto sig = base64URLDecode(jwt.substr(b + 1));
    if (!header || !claims || !sig) {
      problems.push_back("bad base64url");
      return;
    }
    if (!verifyRS256(jwt.substr(0, b), *sig)) problems.push_back("signature does not verify");
    auto h = jsonx::Parse(*header);
    auto c = jsonx::Parse(*claims);
    if (!h.ok() || !c.ok()) {
      problems.push_back("bad JSON");
      return;
    }
    if (h->Get("alg").string_value() != "RS256" || h->Get("typ").string_value() != "JWT")
      problems.push_back("header " + *header);
    if (h->Get("kid").string_value() != "key-id-1") problems.push_back("kid");
    if (c->Get("iss").string_value() != kEmail) problems.push_back("iss");
    if (c->Get("scope").string_value() != expected_scope) problems.push_back("scope " + c->Get("scope").string_value());
    if (c->Get("aud").string_value() != TokenURL()) problems.push_back("aud");
    const int64_t iat = c->Get("iat").Int64().value_or(0), exp = c->Get("exp").Int64().value_or(0);
    const int64_t now = clock->Now().Unix();
    if (exp - iat != 3600) problems.push_back("exp - iat");
    if (iat > now || iat < now - 60) problems.push_back("iat");
  }
};

// Sends every request for Google's token endpoint to the fake instead.
class RedirectTransport : public httpx::Transport {
 public:
  explicit RedirectTransport(int port) : port_(port) {}
  errs::Result<httpx::Response> RoundTrip(const ctx::Context& c, httpx::Request& req) override {
    seen.push_back(req.URL.String());
    httpx::Request copy = req;
    copy.URL.Scheme = "http";
    copy.URL.Host = "127.0.0.1:" + std::to_string(port_);
    return httpx::DefaultTransport()->RoundTrip(c, copy);
  }
  std::vector<std::string> seen;

 private:
  int port_;
};

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kCredentialVars) env_.Unset(name);
    redirect_ = std::make_shared<RedirectTransport>(google_.server.port());
    clock_ = google_.clock;
    ctx_ = ContextWithTokenEndpointTransport(runctx::ContextWithClock(ctx::Context::Background(), clock_), redirect_);
  }

  std::string Write(const std::string& name, const std::string& content) { return tmp_.Write(name, content); }

  std::string KeyFile(const std::string& private_key = testKey().pem) {
    jsonx::Value key = jsonx::Value::EmptyObject();
    key.AppendMember("type", "service_account")
        .AppendMember("project_id", "demo-project")
        .AppendMember("private_key_id", "key-id-1")
        .AppendMember("private_key", private_key)
        .AppendMember("client_email", kEmail)
        .AppendMember("token_uri", google_.TokenURL());
    return Write("key.json", jsonx::Marshal(key));
  }

  std::string TokenFile(const std::string& refresh_token, timex::Duration expires_in) {
    return Write("token.json", R"({"access_token":"stored-token","token_type":"Bearer","refresh_token":")" +
                                   refresh_token + R"(","expiry":")" +
                                   clock_->Now().Add(expires_in).FormatRFC3339Nano() + R"("})");
  }

  static config::Config OAuthProfile(const std::string& token_path) {
    config::Config cfg;
    cfg.Profiles.push_back({"work", "oauth", "", token_path, "client-id-1", kClientSecret});
    return cfg;
  }

  // GET /api through the token layer (and optionally the retry layer) over the network.
  errs::Result<httpx::Response> Call(const TokenSourcePtr& source, bool with_retry = false) {
    httpx::TransportPtr t = std::make_shared<TokenTransport>(source, nullptr);
    if (with_retry) {
      auto retry = std::make_shared<retryTransport>(t, 3, std::chrono::seconds(1));
      retry->sleep = [](const ctx::Context&, timex::Duration) { return errs::Error(); };
      t = retry;
    }
    return httpx::Client(t).Get(ctx_, google_.server.URL("/api"));
  }

  FakeGoogle google_;
  std::shared_ptr<RedirectTransport> redirect_;
  std::shared_ptr<timex::FixedClock> clock_;
  ctx::Context ctx_;
  testsupport::ScopedEnv env_;
  testsupport::TempDir tmp_{"vantor-credentials-test"};
  const std::string dir_ = tmp_.Path();
};

TEST_F(CredentialsTest, ServiceAccountKeySignsAJWTTheTokenEndpointVerifies) {
  env_.Set("VANTOR_SERVICE_ACCOUNT_JSON", KeyFile());
  auto source = resolveCredentials(ctx_, nullptr, {});
  ASSERT_TRUE(source.ok()) << source.error().Message();
  EXPECT_TRUE(google_.grants.empty());  // nothing is fetched before the first request
  for (int i = 0; i < 2; ++i) {
    auto resp = Call(*source);
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
    EXPECT_EQ(resp->StatusCode, 200);
  }
  EXPECT_EQ(google_.grants.size(), 1u);  // the token is reused
  EXPECT_TRUE(google_.problems.empty()) << textx::FormatList(google_.problems);
  EXPECT_EQ(google_.authorizations, (std::vector<std::string>{"Bearer sa-token-1", "Bearer sa-token-1"}));
  EXPECT_EQ(redirect_->seen, (std::vector<std::string>{google_.TokenURL()}));  // the key file's token_uri

  // Caller scopes replace the default; an hour later the token is renewed.
  google_.expected_scope = "https://a.example/s1 https://a.example/s2";
  auto scoped = resolveCredentials(ctx_, nullptr, {"https://a.example/s1", "https://a.example/s2"});
  ASSERT_TRUE(scoped.ok());
  ASSERT_TRUE(Call(*scoped).ok());
  clock_->Advance(std::chrono::seconds(3595));
  ASSERT_TRUE(Call(*scoped).ok());
  EXPECT_EQ(google_.grants.size(), 3u);
  EXPECT_TRUE(google_.problems.empty()) << textx::FormatList(google_.problems);
}

TEST_F(CredentialsTest, StoredTokenIsRefreshedWhenItExpiresWithinTenSeconds) {
  config::Config cfg = OAuthProfile(TokenFile("refresh-1", std::chrono::seconds(5)));
  auto source = resolveCredentials(ctx_, &cfg, {});
  ASSERT_TRUE(source.ok()) << source.error().Message();
  ASSERT_TRUE(Call(*source).ok());
  ASSERT_TRUE(Call(*source).ok());
  ASSERT_EQ(google_.grants.size(), 1u);
  const urlx::Values& grant = google_.grants[0];
  EXPECT_EQ(grant.Get("grant_type"), "refresh_token");
  EXPECT_EQ(grant.Get("refresh_token"), "refresh-1");
  EXPECT_EQ(grant.Get("client_id"), "client-id-1");
  EXPECT_EQ(grant.Get("client_secret"), kClientSecret);
  EXPECT_EQ(redirect_->seen, (std::vector<std::string>{std::string(kGoogleTokenURL)}));
  EXPECT_EQ(google_.authorizations, (std::vector<std::string>{"Bearer refreshed-1", "Bearer refreshed-1"}));

  // A token an hour from expiry is used as stored.
  cfg = OAuthProfile(TokenFile("refresh-1", std::chrono::hours(1)));
  auto fresh = resolveCredentials(ctx_, &cfg, {});
  ASSERT_TRUE(fresh.ok());
  ASSERT_TRUE(Call(*fresh).ok());
  EXPECT_EQ(google_.grants.size(), 1u);
  EXPECT_EQ(google_.authorizations.back(), "Bearer stored-token");
}

TEST_F(CredentialsTest, ARefusedRefreshIsAnAuthFailureThatIsNotRetried) {
  config::Config cfg = OAuthProfile(TokenFile("revoked-refresh", -std::chrono::seconds(1)));
  auto source = resolveCredentials(ctx_, &cfg, {});
  ASSERT_TRUE(source.ok());
  auto resp = Call(*source, /*with_retry=*/true);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(google_.grants.size(), 1u);
  EXPECT_TRUE(google_.authorizations.empty());
  EXPECT_EQ(cmd::ExitCodeFromError(resp.error()), 3);
  const std::string msg = resp.error().Message();
  EXPECT_NE(msg.find("failed to obtain access token: oauth2: \"invalid_grant\" \"Token has been expired or revoked.\""),
            std::string::npos)
      << msg;
  for (const char* secret : {kClientSecret, "stored-token", "revoked-refresh"})
    EXPECT_EQ(msg.find(secret), std::string::npos) << secret;

  // A token that must be refreshed but has no refresh token fails the same way.
  cfg = OAuthProfile(Write("bare.json", R"({"access_token":"old","expiry":"2001-01-01T00:00:00Z"})"));
  auto bare = resolveCredentials(ctx_, &cfg, {});
  ASSERT_TRUE(bare.ok());
  auto failed = Call(*bare, true);
  EXPECT_EQ(cmd::ExitCodeFromError(failed.error()), 3);
  EXPECT_NE(failed.error().Message().find("oauth2: token expired and refresh token is not set"), std::string::npos);
  EXPECT_EQ(google_.grants.size(), 1u);
}

TEST_F(CredentialsTest, ServerTroubleAtTheTokenEndpointIsRetried) {
  int hits = 0;
  testsupport::TestServer flaky;
  flaky.server.Post("/token", [&](const httplib::Request&, httplib::Response& res) {
    if (++hits == 1) {
      res.status = 503;
      return;
    }
    res.set_content(R"({"access_token":"late","expires_in":3600})", "application/json");
  });
  redirect_ = std::make_shared<RedirectTransport>(flaky.port());
  ctx_ = ContextWithTokenEndpointTransport(ctx_, redirect_);
  config::Config cfg = OAuthProfile(TokenFile("refresh-1", std::chrono::seconds(0)));
  auto source = resolveCredentials(ctx_, &cfg, {});
  ASSERT_TRUE(source.ok());
  auto resp = Call(*source, true);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(hits, 2);
  EXPECT_EQ(google_.authorizations, (std::vector<std::string>{"Bearer late"}));
}

TEST_F(CredentialsTest, ChainFailures) {
  const std::string key = KeyFile();
  const std::string token = TokenFile("r", std::chrono::hours(1));
  const std::string bad_key =
      Write("bad-key.json", R"({"type":"service_account","client_email":"a@b","private_key":)"
                            R"("-----BEGIN PRIVATE KEY-----\nTOPSECRETKEYBYTES\n-----END PRIVATE KEY-----\n"})");
  const std::string bad_token = Write("bad-token.json", "{\"access_token\": ");
  const std::string misplaced_token =
      Write("misplaced.json", R"({"access_token":"ya29.TOPSECRETKEYBYTES","expiry":"ya29.TOPSECRETKEYBYTES"})");
  const std::string odd_type = Write("odd-type.json", R"({"type":"TOPSECRETKEYBYTES","client_email":"a@b"})");
  const std::string key_text = [&] {
    std::ifstream in(key);
    return "\n " + std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const std::string token_text = R"({"access_token":"ya29.TOPSECRETKEYBYTES"})";
  auto oauth_env = [](const std::string& token_path) {
    return std::vector<std::pair<const char*, std::string>>{
        {"VANTOR_OAUTH_TOKEN_PATH", token_path}, {"VANTOR_OAUTH_CLIENT_ID", "i"}, {"VANTOR_OAUTH_CLIENT_SECRET", "s"}};
  };
  auto profile = [](std::string type, std::string key_path, std::string token_path = "", std::string id = "",
                    std::string secret = "") {
    config::Config cfg;
    cfg.Profiles.push_back(
        {"p", std::move(type), std::move(key_path), std::move(token_path), std::move(id), std::move(secret)});
    cfg.Profiles.push_back({"other", "oauth", "", "", "", ""});
    cfg.DefaultProfile = "p";
    return cfg;
  };
  struct Case {
    std::string name;
    std::optional<config::Config> cfg;
    std::vector<std::pair<const char*, std::string>> env;
    std::string want;  // the whole message, or its start when it ends with "..."
  };
  const std::string no_credentials =
      "authentication failed: no credentials found\n\nHint: Run `vantor auth login` or set VANTOR_SERVICE_ACCOUNT_JSON "
      "/ "
      "VANTOR_OAUTH_TOKEN_PATH.";
  const std::vector<Case> cases = {
      {"nothing at all", std::nullopt, {}, no_credentials},
      {"VANTOR_PROFILE without a configuration file", std::nullopt, {{"VANTOR_PROFILE", "p"}}, no_credentials},
      {"two profiles, no default",
       [] {
         config::Config c;
         c.Profiles = {{"a", "oauth", "", "", "", ""}, {"b", "oauth", "", "", "", ""}};
         return c;
       }(),
       {},
       no_credentials},
      {"unknown profile",
       profile("oauth", ""),
       {{"VANTOR_PROFILE", " ghost "}},
       "authentication failed: profile not found: ghost\n\nHint: Run `vantor auth login --profile <name>` or set "
       "VANTOR_PROFILE "
       "to an existing profile."},
      {"profile names compare exactly",
       profile("oauth", ""),
       {{"VANTOR_PROFILE", "P"}},
       "authentication failed: profile not found: P..."},
      {"unknown type",
       profile("json", key),
       {},
       "invalid auth profile: unknown profile type: json\n\nHint: Use type service_account or oauth."},
      {"service account without key_path",
       profile("service_account", "  "),
       {},
       "invalid auth profile: service account profile missing key_path\n\nHint: Set key_path in config.json or re-run "
       "`vantor "
       "auth login` with --service-account."},
      {"oauth without token_path",
       profile("oauth", ""),
       {},
       "invalid auth profile: oauth profile missing token_path\n\nHint: ..."},
      {"oauth without client secret",
       profile("OAuth", "", token, "id", " "),
       {},
       "invalid auth profile: oauth profile missing client_id or client_secret\n\nHint: ..."},
      {"key_path with a leading space",
       profile("service_account", " " + key),
       {},
       "failed to read service account file: open  " + key + ": no such file or directory\n\nHint: Check that  " + key +
           " exists and is readable (configured via profile key_path or VANTOR_SERVICE_ACCOUNT_JSON)."},
      {"unreadable token file",
       std::nullopt,
       {{"VANTOR_OAUTH_TOKEN_PATH", dir_ + "/none.json"},
        {"VANTOR_OAUTH_CLIENT_ID", "i"},
        {"VANTOR_OAUTH_CLIENT_SECRET", "s"}},
       "failed to read OAuth token file: open " + dir_ + "/none.json: no such file or directory\n\nHint: Check that " +
           dir_ + "/none.json exists and is readable (configured via profile token_path or VANTOR_OAUTH_TOKEN_PATH)."},
      {"invalid private key",
       std::nullopt,
       {{"VANTOR_SERVICE_ACCOUNT_JSON", bad_key}},
       "failed to parse service account JSON: private key should be a PEM or plain PKCS1 or PKCS8\n\nHint: Ensure the "
       "file is "
       "a valid service account JSON with Android Publisher access."},
      {"JSON that is no key file",
       std::nullopt,
       {{"VANTOR_SERVICE_ACCOUNT_JSON", token}},
       "failed to parse service account JSON: missing 'type' field in credentials..."},
      {"token file that is not JSON",
       std::nullopt,
       {{"VANTOR_OAUTH_TOKEN_PATH", bad_token}, {"VANTOR_OAUTH_CLIENT_ID", "i"}, {"VANTOR_OAUTH_CLIENT_SECRET", "s"}},
       "failed to parse OAuth token JSON: unexpected end of JSON input\n\nHint: Ensure the OAuth token file contains "
       "valid JSON."},
      // A setting that holds the credential itself in place of a file name is refused
      // without being echoed.
      {"key JSON in VANTOR_SERVICE_ACCOUNT_JSON",
       std::nullopt,
       {{"VANTOR_SERVICE_ACCOUNT_JSON", key_text}},
       "failed to read service account file: VANTOR_SERVICE_ACCOUNT_JSON must name a key file, not hold its "
       "contents\n\nHint: Save the key in a file and set VANTOR_SERVICE_ACCOUNT_JSON to its path."},
      {"a PEM key on one line",
       std::nullopt,
       {{"VANTOR_SERVICE_ACCOUNT_JSON", "-----BEGIN PRIVATE KEY-----TOPSECRETKEYBYTES"}},
       "failed to read service account file: VANTOR_SERVICE_ACCOUNT_JSON must name a key file, not hold its "
       "contents..."},
      {"key JSON in key_path",
       profile("service_account", key_text),
       {},
       "failed to read service account file: key_path must name a key file, not hold its contents\n\nHint: Save the "
       "key in a file and set key_path of the profile in config.json to its path."},
      {"token JSON in VANTOR_OAUTH_TOKEN_PATH", std::nullopt, oauth_env(token_text),
       "failed to read OAuth token file: VANTOR_OAUTH_TOKEN_PATH must name a token file, not hold its contents\n\n"
       "Hint: Save the token in a file and set VANTOR_OAUTH_TOKEN_PATH to its path."},
      {"token JSON in token_path",
       profile("oauth", "", token_text, "id", "secret"),
       {},
       "failed to read OAuth token file: token_path must name a token file, not hold its contents..."},
      // Parse failures of a credential file never quote its values.
      {"a token in expiry", std::nullopt, oauth_env(misplaced_token),
       "failed to parse OAuth token JSON: parsing time: expiry is not an RFC 3339 date-time\n\nHint: Ensure the OAuth "
       "token file contains valid JSON."},
      {"an unknown credential type",
       std::nullopt,
       {{"VANTOR_SERVICE_ACCOUNT_JSON", odd_type}},
       "failed to parse service account JSON: unsupported credential type; only \"service_account\" keys are "
       "accepted..."},
      {"oauth env without secret",
       std::nullopt,
       {{"VANTOR_OAUTH_TOKEN_PATH", token}, {"VANTOR_OAUTH_CLIENT_ID", "i"}, {"VANTOR_OAUTH_CLIENT_SECRET", "  "}},
       "oauth env vars incomplete: missing VANTOR_OAUTH_CLIENT_ID or VANTOR_OAUTH_CLIENT_SECRET\n\nHint: Set both env "
       "vars or "
       "use `vantor auth login` to create a profile."},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (const char* name : kCredentialVars) env_.Unset(name);
    for (const auto& [name, value] : tc.env) env_.Set(name, value);
    auto got = resolveCredentials(ctx_, tc.cfg ? &*tc.cfg : nullptr, {});
    ASSERT_FALSE(got.ok());
    const std::string msg = got.error().Message();
    if (tc.want.size() > 3 && tc.want.substr(tc.want.size() - 3) == "...") {
      EXPECT_EQ(msg.substr(0, tc.want.size() - 3), tc.want.substr(0, tc.want.size() - 3)) << msg;
    } else {
      EXPECT_EQ(msg, tc.want);
    }
    EXPECT_EQ(cmd::ExitCodeFromError(got.error()), 3);
    EXPECT_EQ(msg.find("TOPSECRETKEYBYTES"), std::string::npos);
    EXPECT_EQ(msg.find("PRIVATE KEY"), std::string::npos);
  }
}

TEST_F(CredentialsTest, ProfileSelectionAndStrictMode) {
  const std::string key = KeyFile();
  const std::string token = TokenFile("r", std::chrono::hours(1));
  config::Config cfg;
  cfg.Profiles.push_back({"only", " Service-Account ", key, "", "", ""});  // the only profile, no default

  // The profile wins silently over environment credentials.
  env_.Set("VANTOR_OAUTH_TOKEN_PATH", token);
  auto source = resolveCredentials(ctx_, &cfg, {});
  ASSERT_TRUE(source.ok()) << source.error().Message();
  ASSERT_TRUE(Call(*source).ok());
  EXPECT_EQ(google_.authorizations, (std::vector<std::string>{"Bearer sa-token-1"}));

  // Strict mode refuses it.
  env_.Set("VANTOR_STRICT_AUTH", "true");
  auto strict = resolveCredentials(ctx_, &cfg, {});
  EXPECT_EQ(
      strict.error().Message(),
      "authentication failed: strict auth: profile selected but environment credentials also present\n\nHint: Unset "
      "environment credentials or set VANTOR_STRICT_AUTH=false.");
  EXPECT_EQ(cmd::ExitCodeFromError(strict.error()), 3);

  // A broken profile reports its own failure first.
  cfg.Profiles[0].KeyPath = dir_ + "/missing.json";
  EXPECT_EQ(resolveCredentials(ctx_, &cfg, {}).error().Message().rfind("failed to read service account file", 0), 0u);

  // Strict mode with a value that does not read as true is off.
  cfg.Profiles[0].KeyPath = key;
  env_.Set("VANTOR_STRICT_AUTH", "yes");
  EXPECT_TRUE(resolveCredentials(ctx_, &cfg, {}).ok());
}

TEST_F(CredentialsTest, KeyAndTokenFilesAreReadOnlyWhenRegularAndSmall) {
  // A named pipe is not waited on, a device or a huge file not read into memory.
  const std::string fifo = dir_ + "/key.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = Write("big.json", "{}");
  ASSERT_EQ(::truncate(big.c_str(), int64_t{4} << 30), 0);
  const struct {
    std::vector<std::pair<const char*, std::string>> env;
    std::string want;
  } cases[] = {
      {{{"VANTOR_SERVICE_ACCOUNT_JSON", fifo}},
       "failed to read service account file: open " + fifo + ": not a regular file\n\nHint: Check that " + fifo +
           " exists and is readable (configured via profile key_path or VANTOR_SERVICE_ACCOUNT_JSON)."},
      {{{"VANTOR_SERVICE_ACCOUNT_JSON", big}},
       "failed to read service account file: read " + big + ": file too large (over 64 KiB)\n\nHint: ..."},
      {{{"VANTOR_OAUTH_TOKEN_PATH", "/dev/zero"}, {"VANTOR_OAUTH_CLIENT_ID", "i"}, {"VANTOR_OAUTH_CLIENT_SECRET", "s"}},
       "failed to read OAuth token file: open /dev/zero: not a regular file\n\nHint: ..."},
  };
  for (const auto& tc : cases) {
    for (const char* name : kCredentialVars) env_.Unset(name);
    for (const auto& [name, value] : tc.env) env_.Set(name, value);
    auto got = resolveCredentials(ctx_, nullptr, {});
    ASSERT_FALSE(got.ok());
    const std::string prefix = tc.want.substr(0, tc.want.size() - (tc.want.ends_with("...") ? 3 : 0));
    EXPECT_EQ(got.error().Message().substr(0, prefix.size()), prefix);
    EXPECT_EQ(cmd::ExitCodeFromError(got.error()), 3);
  }
}

TEST(RSAKey, RefusesKeysItCannotUse) {
  EXPECT_EQ(RSAKey::Parse("").error().Message(), "private key should be a PEM or plain PKCS1 or PKCS8");
  EXPECT_EQ(RSAKey::Parse("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n").error().Message(),
            "private key should be a PEM or plain PKCS1 or PKCS8");
  // An encrypted key is refused without asking for a passphrase.
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(bio, testKey().pkey, EVP_aes_128_cbc(), nullptr, 0, nullptr, const_cast<char*>("pw"));
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string encrypted(data, static_cast<size_t>(n));
  BIO_free(bio);
  EXPECT_FALSE(RSAKey::Parse(encrypted).ok());
  // Not an RSA key.
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, ec, nullptr, nullptr, 0, nullptr, nullptr);
  n = BIO_get_mem_data(bio, &data);
  std::string ec_pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(ec);
  EXPECT_EQ(RSAKey::Parse(ec_pem).error().Message(), "private key is invalid");
  // The PKCS #1 form signs as well.
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, testKey().pkey, nullptr, nullptr, 0, nullptr, nullptr);
  n = BIO_get_mem_data(bio, &data);
  std::string pkcs1(data, static_cast<size_t>(n));
  BIO_free(bio);
  ASSERT_NE(pkcs1.find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  auto key = RSAKey::Parse(pkcs1);
  ASSERT_TRUE(key.ok());
  auto sig = (*key)->SignSHA256("payload");
  ASSERT_TRUE(sig.ok());
  EXPECT_TRUE(verifyRS256("payload", *sig));
}

TEST(TokenTransport, CredentialsTravelOverHTTPSOnly) {
  // Google's answer redirects a read to plain http on the same host.
  auto google = std::make_shared<testsupport::RecordingTransport>([](const httpx::Request& req) {
    return req.URL.Path == "/start" ? testsupport::Answer(302, "http://androidpublisher.googleapis.com/landing")
                                    : testsupport::Answer(200);
  });
  httpx::Client client(
      std::make_shared<TokenTransport>(ReuseTokenSource(Token{"access-token", "", "", {}}, nullptr), google));
  auto redirected = client.Get(ctx::Context::Background(), "https://androidpublisher.googleapis.com/start");
  ASSERT_FALSE(redirected.ok());
  EXPECT_EQ(redirected.error().Message(),
            "Get \"http://androidpublisher.googleapis.com/landing\": refusing to send the access token over http to "
            "androidpublisher.googleapis.com: https is required");
  ASSERT_EQ(google->seen.size(), 1u);
  EXPECT_EQ(google->seen[0].Header.Get("Authorization"), "Bearer access-token");

  // A token endpoint over plain http (a key file's token_uri) gets neither assertion nor
  // refresh token; the refusal is an authentication failure, not retried.
  auto endpoint =
      std::make_shared<testsupport::RecordingTransport>([](const httpx::Request&) { return testsupport::Answer(200); });
  auto c = ContextWithTokenEndpointTransport(ctx::Context::Background(), endpoint);
  urlx::Values form;
  form.Set("refresh_token", "refresh-secret");
  auto tok = retrieveToken(c, "http://oauth.example/token", form);
  ASSERT_FALSE(tok.ok());
  EXPECT_EQ(
      tok.error().Message(),
      "failed to obtain access token: oauth2: cannot fetch token: refusing to send credentials over http to "
      "oauth.example: https is required\n\nHint: The token endpoint (token_uri of a service account key) must be an "
      "https address.");
  EXPECT_EQ(cmd::ExitCodeFromError(tok.error()), 3);
  EXPECT_TRUE(endpoint->seen.empty());
}

TEST(TokenTransport, RefusalTextsHideTheCredentialsTheyQuote) {
  // Built at run time, so that no credential-shaped text sits in the sources.
  const std::string signed_part = "eyJhbGciOiJSUzI1NiJ9." + std::string("eyJpc3MiOiJzYUBwLmlhbSJ9");
  const std::string assertion = signed_part + ".c2lnbmF0dXJlLWJ5dGVzLWhlcmU";
  const std::string refresh = "1/" + std::string("/0gRefresh") + std::string(30, 'r');
  const std::string access = "ya29." + std::string(30, 'a');
  const std::string description = "Invalid JWT " + assertion + ", header and claims " + signed_part +
                                  "; other tokens " + refresh + " " + access + ". See https://x.example/?token=t1";
  auto endpoint = std::make_shared<testsupport::RecordingTransport>([&](const httpx::Request&) {
    httpx::Response resp = testsupport::Answer(400);
    resp.Header.Set("Content-Type", "application/json");
    resp.Body = httpx::StringBody(R"({"error":"invalid_grant","error_description":)" + jsonx::Quote(description) + "}");
    return resp;
  });
  auto c = ContextWithTokenEndpointTransport(ctx::Context::Background(), endpoint);
  urlx::Values form;
  form.Set("grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer");
  form.Set("assertion", assertion);
  auto tok = retrieveToken(c, "https://oauth.example/token", form);
  ASSERT_FALSE(tok.ok());
  const std::string msg = tok.error().Message();
  EXPECT_EQ(
      msg.rfind("failed to obtain access token: oauth2: \"invalid_grant\" \"Invalid JWT <redacted>, header and "
                "claims <redacted>; other tokens <redacted> <redacted>. See https://x.example/?token=%3Credacted%3E\"",
                0),
      0u)
      << msg;
  for (const std::string& secret : {signed_part, std::string("c2lnbmF0dXJl"), refresh, access}) {
    EXPECT_EQ(msg.find(secret), std::string::npos) << secret;
  }
}

TEST(Token, ValidityAndType) {
  const timex::Time now = timex::Time::Date(2026, 1, 1, 0, 0, 0, 0);
  Token t{"at", "", "", {}};
  EXPECT_TRUE(t.Valid(now));  // no expiry: never expires
  t.Expiry = now.Add(std::chrono::seconds(10));
  EXPECT_TRUE(t.Valid(now));
  t.Expiry = now.Add(std::chrono::seconds(9));
  EXPECT_FALSE(t.Valid(now));
  EXPECT_FALSE(Token{}.Valid(now));
  EXPECT_EQ(t.Type(), "Bearer");
  t.TokenType = "bearer";
  EXPECT_EQ(t.Type(), "Bearer");
  t.TokenType = "DPoP";
  EXPECT_EQ(t.Type(), "DPoP");
}

}  // namespace
}  // namespace vantor::playclient
