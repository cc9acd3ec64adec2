// A fake Corvane backend on 127.0.0.1, speaking the backend's side of the relay protocol. It
// relays nothing: a test scripts what each endpoint answers and reads back the log of
// requests it received.
//
//   testsupport::FakeBackend backend;         // optionally with a base path: FakeBackend("/base")
//   testsupport::ScopedEnv env;
//   env.Set("CORVANE_BACKEND_URL", backend.URL());
//   env.Set("CORVANE_TEAM_TOKEN", "t");
//   backend.OnRelay([](const FakeBackend::Request& r) { return FakeBackend::Answer{200, "{}"}; });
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
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/httpx/header.h"
#include "internal/jsonx/value.h"

namespace vantor::testsupport {

class TestServer;

class FakeBackend {
 public:
  // What an endpoint answers.
  struct Answer {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    Answer() = default;
    Answer(int status_code, std::string body_text, Headers extra_headers = {}, std::string type = "application/json")
        : status(status_code),
          body(std::move(body_text)),
          headers(std::move(extra_headers)),
          content_type(std::move(type)) {}

    int status = 200;
    std::string body;
    Headers headers;
    std::string content_type = "application/json";
  };

  // One request the backend received.
  struct Request {
    std::string method;
    std::string path;   // as sent, escapes kept, base path removed
    std::string query;  // as sent, without "?"
    httpx::Header headers;
    std::string body;
    std::string google_host;  // relay calls: the Google host
    std::string google_path;  // relay calls: the Google path as sent, with its leading "/"

    std::string Header(const std::string& name) const { return headers.Get(name); }
    bool HasHeader(const std::string& name) const { return headers.Has(name); }
    size_t HeaderCount(const std::string& name) const { return headers.Values(name).size(); }
  };

  // A refusal as the backend sends it: the X-Corvane-Relay-Error header with header_code and
  // the envelope {"error":true,"code":envelope_code,"reason":reason}.
  static Answer Refusal(int status, const std::string& header_code, const std::string& reason,
                        const std::string& envelope_code = "");
  // A Google API error answer, as Google's JSON error body with the given status text.
  static Answer GoogleError(int status, const std::string& message, const std::string& state);
  // An account record as the backend sends it.
  static jsonx::Value Account(const std::string& id, const std::string& email, const std::string& cloud_project = "");

  explicit FakeBackend(std::string base_path = "");
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // "http://127.0.0.1:<port>" and the base path: the value for CORVANE_BACKEND_URL.
  std::string URL() const;

  // Refuse requests without "Bearer <token>" (empty: accept any).
  void RequireToken(std::string token);
  void OnRelay(std::function<Answer(const Request&)> fn);
  void SetServiceAccounts(Answer answer);
  // {"items": [...]} of the given account records.
  void SetServiceAccountItems(const std::vector<jsonx::Value>& items);
  // The answer about one package (as the path carries it, escaped; any project); other
  // packages get exists:false with no account asked.
  void SetAppLookup(const std::string& package_name, Answer answer);

  std::vector<Request> Requests() const;
  void ClearRequests();

 private:
  Answer handle(Request& r);

  std::string base_;
  mutable std::mutex mu_;
  std::string token_;
  std::function<Answer(const Request&)> relay_;
  Answer accounts_{200, R"({"items":[]})"};
  std::map<std::string, Answer> lookups_;
  std::vector<Request> log_;
  // Stopped first (in the destructor), before the state its handler reads.
  std::unique_ptr<TestServer> server_;
};

}  // namespace vantor::testsupport
