#include "testsupport/fake_backend.h"

#include "internal/corvane/client.h"
#include "internal/corvane/transport.h"
#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"
#include "testsupport/test_server.h"

namespace vantor::testsupport {
namespace {

constexpr std::string_view kAppsPrefix = "/api/teams/self/projects/";

}  // namespace

FakeBackend::Answer FakeBackend::Refusal(int status, const std::string& header_code, const std::string& reason,
                                         const std::string& envelope_code) {
  jsonx::Value env = jsonx::Value::EmptyObject();
  env.AppendMember("error", true);
  env.AppendMember("code", envelope_code);
  env.AppendMember("reason", reason);
  return Answer{status, jsonx::Marshal(env), {{std::string(corvane::kRelayErrorHeader), header_code}}};
}

FakeBackend::Answer FakeBackend::GoogleError(int status, const std::string& message, const std::string& state) {
  jsonx::Value inner = jsonx::Value::EmptyObject();
  inner.AppendMember("code", status);
  inner.AppendMember("message", message);
  inner.AppendMember("status", state);
  return Answer{status, jsonx::Marshal(jsonx::Value::EmptyObject().AppendMember("error", std::move(inner)))};
}

jsonx::Value FakeBackend::Account(const std::string& id, const std::string& email, const std::string& cloud_project) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("id", id);
  v.AppendMember("clientEmail", email);
  if (!cloud_project.empty()) v.AppendMember("cloudProjectId", cloud_project);
  return v;
}

FakeBackend::FakeBackend(std::string base_path) : base_(std::move(base_path)), server_(std::make_unique<TestServer>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Request r;
    r.method = req.method;
    std::string target = req.target;
    size_t q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    if (textx::HasPrefix(r.path, base_)) r.path.erase(0, base_.size());
    r.headers = RequestHeaders(req);
    r.body = req.body;
    Answer answer = handle(r);
    {
      std::lock_guard<std::mutex> lock(mu_);
      log_.push_back(std::move(r));
    }
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k.c_str(), v);
    res.set_content(answer.body, answer.content_type.c_str());
  };
  server_->server.Get(".*", handler);
  server_->server.Post(".*", handler);
  server_->server.Put(".*", handler);
  server_->server.Patch(".*", handler);
  server_->server.Delete(".*", handler);
}

FakeBackend::~FakeBackend() { server_.reset(); }

std::string FakeBackend::URL() const { return server_->URL(base_); }

void FakeBackend::RequireToken(std::string token) {
  std::lock_guard<std::mutex> lock(mu_);
  token_ = std::move(token);
}

void FakeBackend::OnRelay(std::function<Answer(const Request&)> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  relay_ = std::move(fn);
}

void FakeBackend::SetServiceAccounts(Answer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  accounts_ = std::move(answer);
}

void FakeBackend::SetServiceAccountItems(const std::vector<jsonx::Value>& items) {
  jsonx::Value list = jsonx::Value::EmptyArray();
  for (const auto& item : items) list.Append(item);
  SetServiceAccounts(Answer{200, jsonx::Marshal(jsonx::Value::EmptyObject().AppendMember("items", list))});
}

void FakeBackend::SetAppLookup(const std::string& package_name, Answer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  lookups_[package_name] = std::move(answer);
}

std::vector<FakeBackend::Request> FakeBackend::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

void FakeBackend::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

// The answer to r; fills in its Google host and path when it is a relay call. The relay
// handler runs without the lock.
FakeBackend::Answer FakeBackend::handle(Request& r) {
  std::unique_lock<std::mutex> lock(mu_);
  const std::string token = token_;
  auto relay = relay_;
  Answer accounts = accounts_;
  std::map<std::string, Answer> lookups = lookups_;
  lock.unlock();

  if (!token.empty() && r.Header("Authorization") != "Bearer " + token) {
    return Refusal(401, "relay_forbidden", "The Team token was not accepted.");
  }
  if (textx::HasPrefix(r.path, corvane::kRelayPathPrefix)) {
    std::string rest = r.path.substr(corvane::kRelayPathPrefix.size());
    size_t slash = rest.find('/');
    r.google_host = rest.substr(0, slash);
    r.google_path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (!corvane::IsRelayedHost(r.google_host)) {
      return Refusal(400, "google_play_host_not_relayed", r.google_host + " is not relayed.");
    }
    if (relay) return relay(r);
    return GoogleError(404, "Requested entity was not found.", "NOT_FOUND");
  }
  if (r.path == corvane::kServiceAccountsPath && r.method == "GET") return accounts;
  if (textx::HasPrefix(r.path, kAppsPrefix) && r.method == "GET") {
    std::string rest = r.path.substr(kAppsPrefix.size());
    const std::string marker = "/google-play/apps/";
    if (size_t at = rest.find(marker); at != std::string::npos) {
      std::string package_name = rest.substr(at + marker.size());
      auto it = lookups.find(package_name);
      if (it != lookups.end()) return it->second;
      jsonx::Value v = jsonx::Value::EmptyObject();
      v.AppendMember("packageName", package_name);
      v.AppendMember("exists", false);
      v.AppendMember("accounts", jsonx::Value::EmptyArray());
      return Answer{200, jsonx::Marshal(v)};
    }
  }
  return Answer{404, "404 page not found\n", {}, "text/plain"};
}

}  // namespace vantor::testsupport
