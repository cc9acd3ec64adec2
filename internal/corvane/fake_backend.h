// Test support only (include it from *_test.cc files; the test executable links
// cpp-httplib): a fake Corvane backend on 127.0.0.1, speaking the backend's side of the relay
// protocol. It relays nothing: a test scripts what each endpoint answers and reads back the
// log of requests it received.
//
//   corvane::FakeBackend backend;            // optionally with a base path: FakeBackend("/base")
//   testutil::ScopedEnv env;                // internal/testutil/testutil.h
//   env.Set("CORVANE_BACKEND_URL", backend.URL());
//   env.Set("CORVANE_TEAM_TOKEN", "t");
//   backend.OnRelay([](const corvane::FakeRequest& r) { return corvane::FakeAnswer{200, "{}"}; });
//
// Endpoints (below the base path):
//   any method  /api/teams/self/google-play/relay/<google host>/<google path>  -> OnRelay;
//               a host outside the relayed set is refused (400, google_play_host_not_relayed)
//   GET         /api/teams/self/google-play/service-accounts                  -> SetServiceAccounts
//   GET         /api/teams/self/projects/<id>/google-play/apps/<package>      -> SetAppLookup
// With RequireToken set, a request without that bearer token is refused (401, relay_forbidden).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/corvane/client.h"
#include "internal/corvane/transport.h"
#include "internal/httpx/httptest.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/value.h"
#include "internal/textx/format.h"

namespace vantor::corvane {

// What an endpoint answers.
struct FakeAnswer {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  FakeAnswer() = default;
  FakeAnswer(int status_code, std::string body_text, Headers extra_headers = {}, std::string type = "application/json")
      : status(status_code),
        body(std::move(body_text)),
        headers(std::move(extra_headers)),
        content_type(std::move(type)) {}

  int status = 200;
  std::string body;
  Headers headers;
  std::string content_type = "application/json";
};

// A refusal as the backend sends it: the X-Corvane-Relay-Error header with header_code and
// the envelope {"error":true,"code":envelope_code,"reason":reason}.
inline FakeAnswer Refusal(int status, const std::string& header_code, const std::string& reason,
                          const std::string& envelope_code = "") {
  jsonx::Value env = jsonx::Value::EmptyObject();
  env.AppendMember("error", true);
  env.AppendMember("code", envelope_code);
  env.AppendMember("reason", reason);
  return FakeAnswer{status, jsonx::Marshal(env), {{std::string(kRelayErrorHeader), header_code}}};
}

// A Google API error answer, as Google's JSON error body.
inline FakeAnswer GoogleError(int status, const std::string& message, const std::string& state) {
  jsonx::Value inner = jsonx::Value::EmptyObject();
  inner.AppendMember("code", status);
  inner.AppendMember("message", message);
  inner.AppendMember("status", state);
  return FakeAnswer{status, jsonx::Marshal(jsonx::Value::EmptyObject().AppendMember("error", std::move(inner)))};
}

// One request the backend received.
struct FakeRequest {
  std::string method;
  std::string path;   // as sent, escapes kept, base path removed
  std::string query;  // as sent, without "?"
  httplib::Headers headers;
  std::string body;
  std::string google_host;  // relay calls: the Google host
  std::string google_path;  // relay calls: the Google path as sent, with its leading "/"

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool HasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
  size_t HeaderCount(const std::string& name) const { return headers.count(name); }
};

class FakeBackend {
 public:
  explicit FakeBackend(std::string base_path = "") : base_(std::move(base_path)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_.server.Get(".*", handler);
    server_.server.Post(".*", handler);
    server_.server.Put(".*", handler);
    server_.server.Patch(".*", handler);
    server_.server.Delete(".*", handler);
  }

  // "http://127.0.0.1:<port>" and the base path: the value for CORVANE_BACKEND_URL.
  std::string URL() const { return server_.URL(base_); }

  // Refuse requests without "Bearer <token>" (empty: accept any).
  void RequireToken(std::string token) {
    std::lock_guard<std::mutex> lock(mu_);
    token_ = std::move(token);
  }
  void OnRelay(std::function<FakeAnswer(const FakeRequest&)> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    relay_ = std::move(fn);
  }
  void SetServiceAccounts(FakeAnswer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    accounts_ = std::move(answer);
  }
  // {"items": [...]} of the given account records.
  void SetServiceAccountItems(const std::vector<jsonx::Value>& items) {
    jsonx::Value list = jsonx::Value::EmptyArray();
    for (const auto& item : items) list.Append(item);
    SetServiceAccounts(FakeAnswer{200, jsonx::Marshal(jsonx::Value::EmptyObject().AppendMember("items", list))});
  }
  // The answer about one package (as the path carries it, escaped; any project); other
  // packages get exists:false with no account asked.
  void SetAppLookup(const std::string& package_name, FakeAnswer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    lookups_[package_name] = std::move(answer);
  }

  std::vector<FakeRequest> Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }
  void ClearRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    log_.clear();
  }

  // An account record as the backend sends it.
  static jsonx::Value Account(const std::string& id, const std::string& email, const std::string& cloud_project = "") {
    jsonx::Value v = jsonx::Value::EmptyObject();
    v.AppendMember("id", id);
    v.AppendMember("clientEmail", email);
    if (!cloud_project.empty()) v.AppendMember("cloudProjectId", cloud_project);
    return v;
  }

 private:
  static constexpr std::string_view kAppsPrefix = "/api/teams/self/projects/";

  void handle(const httplib::Request& req, httplib::Response& res) {
    FakeRequest r;
    r.method = req.method;
    std::string target = req.target;
    size_t q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    if (textx::HasPrefix(r.path, base_)) r.path.erase(0, base_.size());
    r.headers = req.headers;
    r.body = req.body;

    std::unique_lock<std::mutex> lock(mu_);
    const std::string token = token_;
    auto relay = relay_;
    FakeAnswer accounts = accounts_;
    std::map<std::string, FakeAnswer> lookups = lookups_;
    lock.unlock();

    FakeAnswer answer{404, "404 page not found\n", {}, "text/plain"};
    if (!token.empty() && r.Header("Authorization") != "Bearer " + token) {
      answer = Refusal(401, "relay_forbidden", "The Team token was not accepted.");
    } else if (textx::HasPrefix(r.path, kRelayPathPrefix)) {
      std::string rest = r.path.substr(kRelayPathPrefix.size());
      size_t slash = rest.find('/');
      r.google_host = rest.substr(0, slash);
      r.google_path = slash == std::string::npos ? "/" : rest.substr(slash);
      if (!IsRelayedHost(r.google_host)) {
        answer = Refusal(400, "google_play_host_not_relayed", r.google_host + " is not relayed.");
      } else if (relay) {
        answer = relay(r);
      } else {
        answer = GoogleError(404, "Requested entity was not found.", "NOT_FOUND");
      }
    } else if (r.path == kServiceAccountsPath && r.method == "GET") {
      answer = accounts;
    } else if (textx::HasPrefix(r.path, kAppsPrefix) && r.method == "GET") {
      std::string rest = r.path.substr(kAppsPrefix.size());
      const std::string marker = "/google-play/apps/";
      if (size_t at = rest.find(marker); at != std::string::npos) {
        std::string package_name = rest.substr(at + marker.size());
        auto it = lookups.find(package_name);
        if (it != lookups.end()) {
          answer = it->second;
        } else {
          jsonx::Value v = jsonx::Value::EmptyObject();
          v.AppendMember("packageName", package_name);
          v.AppendMember("exists", false);
          v.AppendMember("accounts", jsonx::Value::EmptyArray());
          answer = FakeAnswer{200, jsonx::Marshal(v)};
        }
      }
    }

    lock.lock();
    log_.push_back(std::move(r));
    lock.unlock();

    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k.c_str(), v);
    res.set_content(answer.body, answer.content_type.c_str());
  }

  std::string base_;
  mutable std::mutex mu_;
  std::string token_;
  std::function<FakeAnswer(const FakeRequest&)> relay_;
  FakeAnswer accounts_{200, R"({"items":[]})"};
  std::map<std::string, FakeAnswer> lookups_;
  std::vector<FakeRequest> log_;
  httpx::TestServer server_;  // last: stopped first, before the state its handler reads
};

}  // namespace vantor::corvane
