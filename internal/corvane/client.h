// The relay client: the two questions the Corvane backend answers itself, which Google Play
// service accounts the Team has connected and whether one of them can manage an app. Calls
// go straight to the backend (no relay transport, retry or dry-run layer).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/corvane/config.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/httpx/http.h"
#include "internal/jsonx/value.h"
#include "internal/urlx/url.h"

namespace vantor::jsonx {
class ObjectReader;
}

namespace vantor::corvane {

inline constexpr std::string_view kServiceAccountsPath = "/api/teams/self/google-play/service-accounts";
// The largest answer body that is read; the rest is cut off unread.
inline constexpr size_t kMaxAnswerBody = size_t{4} << 20;

// A Google Play service account connected to the Team.
struct ServiceAccount {
  std::string ID;
  std::string ClientEmail;
  std::string CloudProjectID;  // left out of JSON when empty
  std::string FileName;        // left out of JSON when empty
  // The backend's value as sent (any JSON, null included); left out when absent.
  std::optional<jsonx::Value> LastCheck;
};

// One account the backend asked about an app, and its word on the check.
struct AppCandidate {
  ServiceAccount Account;  // "serviceAccount"
  std::string Probe;
};

// The backend's answer about an app.
struct AppLookup {
  std::string PackageName;
  bool Exists = false;
  std::string Binding;                    // "no_accounts": the Team has no connected account
  std::optional<ServiceAccount> Account;  // "serviceAccount": the managing account
  // The accounts asked; nullopt when the backend sent none (written as null).
  std::optional<std::vector<AppCandidate>> Accounts;
};

// The records as JSON, keys in the backend's spelling and order.
jsonx::Value ToJSON(const ServiceAccount& account);
jsonx::Value ToJSON(const AppCandidate& candidate);
jsonx::Value ToJSON(const AppLookup& lookup);

// Lenient readers of the backend's records (unknown keys ignored, keys matched without
// regard to case).
void ReadServiceAccount(jsonx::ObjectReader& r, ServiceAccount* out);
void ReadAppLookup(jsonx::ObjectReader& r, AppLookup* out);

class Client {
 public:
  Client() = default;
  explicit Client(corvane::Config config, httpx::Client http = {}) : Config(std::move(config)), HTTP(std::move(http)) {}

  // The Team's connected accounts, in the backend's order.
  errs::Result<std::vector<ServiceAccount>> ServiceAccounts(const ctx::Context& c) const;

  // Whether an account of the Team can manage the app in the project; with an account
  // (trimmed, not empty) only that one is asked. A project id without the project-id shape
  // fails at once with "corvane_unconfigured".
  errs::Result<AppLookup> LookupApp(const ctx::Context& c, std::string_view project_id, std::string_view package_name,
                                    std::string_view account) const;

  // One GET of path (below the backend URL) with the query, whose 2xx answer body is handed
  // to decode; its failure becomes "corvane_bad_response".
  errs::Error get(const ctx::Context& c, std::string_view path, const urlx::Values& query,
                  const std::function<errs::Error(std::string_view body)>& decode) const;

  corvane::Config Config;
  // The HTTP client; a default one uses the default transport without a time limit.
  httpx::Client HTTP;
};

// A client with the settings of the environment and a 90-second limit per request.
Client NewClient();

}  // namespace vantor::corvane
