// Test support for the API client packages (include from *_test.cc only): a clean
// environment for building services, the build-mode override, a service-account key file
// made by the test, and reading the scopes of the grants a fake token endpoint received.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "testsupport/fake_backend.h"
#include "testsupport/fake_google.h"
#include "testsupport/scoped.h"

namespace vantor::playclient::clienttest {

// Every variable that steers how a client is built.
inline constexpr const char* kClientVars[] = {"VANTOR_CONFIG_PATH",
                                              "VANTOR_PROFILE",
                                              "VANTOR_STRICT_AUTH",
                                              "VANTOR_SERVICE_ACCOUNT_JSON",
                                              "VANTOR_SERVICE_ACCOUNT",
                                              "VANTOR_OAUTH_TOKEN_PATH",
                                              "VANTOR_OAUTH_CLIENT_ID",
                                              "VANTOR_OAUTH_CLIENT_SECRET",
                                              "VANTOR_OAUTH_REDIRECT_URI",
                                              "VANTOR_MAX_RETRIES",
                                              "VANTOR_RETRY_DELAY",
                                              "VANTOR_API_BASE_URL",
                                              "VANTOR_TIMEOUT",
                                              "VANTOR_TIMEOUT_SECONDS",
                                              "VANTOR_UPLOAD_TIMEOUT",
                                              "VANTOR_UPLOAD_TIMEOUT_SECONDS",
                                              "VANTOR_CHECKS_ACCOUNT",
                                              "VANTOR_GAMES_APP_ID",
                                              "VANTOR_TEST_CHECKS_BASE_URL",
                                              "VANTOR_ACCOUNT",
                                              "VANTOR_PROJECT",
                                              "CORVANE_BACKEND_URL",
                                              "CORVANE_TEAM_TOKEN",
                                              "CORVANE_TEAM_TOKEN_FILE",
                                              "CORVANE_AGENT_ID"};

// Sets the build-mode override (1 relay, 2 standalone) and restores the previous one.
using ScopedMode = testsupport::ScopedMode;

// A private RSA key in PEM form, made once per test process.
inline const std::string& testKeyPEM() {
  static const std::string* pem = [] {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    auto* out = new std::string(data, static_cast<size_t>(n));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return out;
  }();
  return *pem;
}

// A temporary directory with a clean client environment: every variable of kClientVars unset
// (restored afterwards) and VANTOR_CONFIG_PATH naming a file that does not exist yet, so no
// configuration is found until the test writes one.
class ClientEnv {
 public:
  ClientEnv() {
    for (const char* name : kClientVars) env.Unset(name);
    env.Set("VANTOR_CONFIG_PATH", ConfigPath());
  }
  ClientEnv(const ClientEnv&) = delete;
  ClientEnv& operator=(const ClientEnv&) = delete;

  std::string ConfigPath() const { return Path("config.json"); }
  std::string Path(std::string_view name) const { return dir_.Join(name); }

  void WriteFile(std::string_view name, std::string_view content) const { dir_.Write(name, content); }
  void WriteConfig(std::string_view json) const { WriteFile("config.json", json); }

  // Writes a service-account key file whose token_uri is token_url and returns its path.
  std::string WriteServiceAccountKey(const std::string& token_url, std::string_view name = "key.json") const {
    jsonx::Value key = jsonx::Value::EmptyObject();
    key.AppendMember("type", "service_account");
    key.AppendMember("project_id", "demo-project");
    key.AppendMember("private_key_id", "key-1");
    key.AppendMember("private_key", testKeyPEM());
    key.AppendMember("client_email", "publisher@demo-project.iam.gserviceaccount.com");
    key.AppendMember("token_uri", token_url);
    WriteFile(name, jsonx::Marshal(key));
    return Path(name);
  }

  // Standalone credentials from VANTOR_SERVICE_ACCOUNT_JSON, with grants at the fake.
  void UseServiceAccount(const testsupport::FakeGoogle& fake) {
    env.Set("VANTOR_SERVICE_ACCOUNT_JSON", WriteServiceAccountKey(fake.TokenURL()));
  }

  // Relay settings for the fake backend.
  void UseBackend(const testsupport::FakeBackend& backend) {
    env.Set("CORVANE_BACKEND_URL", backend.URL());
    env.Set("CORVANE_TEAM_TOKEN", "team-token");
  }

  testsupport::ScopedEnv env;

 private:
  testsupport::TempDir dir_{"vantor-clients"};
};

inline std::optional<std::string> base64URLDecode(std::string_view s) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : s) {
    int v;
    if (ch >= 'A' && ch <= 'Z') {
      v = ch - 'A';
    } else if (ch >= 'a' && ch <= 'z') {
      v = ch - 'a' + 26;
    } else if (ch >= '0' && ch <= '9') {
      v = ch - '0' + 52;
    } else if (ch == '-') {
      v = 62;
    } else if (ch == '_') {
      v = 63;
    } else {
      return std::nullopt;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// The "scope" claim of every JWT grant the fake token endpoint received, in order.
inline std::vector<std::string> grantedScopes(const testsupport::FakeGoogle& fake) {
  std::vector<std::string> out;
  for (const auto& r : fake.RequestsTo("POST", "/token")) {
    const std::string assertion = urlx::ParseQuery(r.Body).Get("assertion");
    const size_t first = assertion.find('.');
    const size_t second = assertion.find('.', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    auto payload = base64URLDecode(std::string_view(assertion).substr(first + 1, second - first - 1));
    if (!payload) continue;
    auto claims = jsonx::Parse(*payload);
    if (!claims.ok()) continue;
    for (const auto& m : claims->members()) {
      if (m.key == "scope") out.push_back(m.value.string_value());
    }
  }
  return out;
}

}  // namespace vantor::playclient::clienttest
