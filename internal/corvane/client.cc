#include "internal/corvane/client.h"

#include <chrono>

#include "internal/corvane/mode.h"
#include "internal/corvane/relay_error.h"
#include "internal/corvane/transport.h"
#include "internal/jsonx/decode.h"
#include "internal/output/output.h"
#include "internal/redact/redact.h"
#include "internal/textx/format.h"

namespace vantor::corvane {

namespace {

// Reads field `name` of r, a list of records, with read_one for each element that is not
// null. Absent or null leaves *present false.
template <class T, class ReadOne>
void readRecordList(jsonx::ObjectReader& r, std::string_view name, std::string_view type_name,
                    std::string_view list_type, std::vector<T>* out, bool* present, ReadOne&& read_one) {
  *present = false;
  const jsonx::Value* v = r.Field(name);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_array()) {
    r.Fail(name, r.TypeError(name, *v, list_type));
    return;
  }
  *present = true;
  out->clear();
  out->reserve(v->size());
  for (const jsonx::Value& item : v->items()) {
    T element;
    if (!item.is_null()) {
      jsonx::ObjectReader nested(item, r, name, type_name);
      read_one(nested, &element);
      if (auto err = nested.Finish()) r.Fail(name, err);
    }
    out->push_back(std::move(element));
  }
}

}  // namespace

void ReadServiceAccount(jsonx::ObjectReader& r, ServiceAccount* out) {
  r.Read("id", &out->ID)
      .Read("clientEmail", &out->ClientEmail)
      .Read("cloudProjectId", &out->CloudProjectID)
      .Read("fileName", &out->FileName);
  jsonx::Value raw;
  r.ReadRaw("lastCheck", &raw);
  if (raw.is_raw()) out->LastCheck = std::move(raw);
}

void ReadAppLookup(jsonx::ObjectReader& r, AppLookup* out) {
  r.Read("packageName", &out->PackageName).Read("exists", &out->Exists).Read("binding", &out->Binding);
  if (const jsonx::Value* v = r.Field("serviceAccount"); v != nullptr && !v->is_null()) {
    jsonx::ObjectReader nested(*v, r, "serviceAccount", "corvane.ServiceAccount");
    ServiceAccount account;
    ReadServiceAccount(nested, &account);
    if (auto err = nested.Finish()) r.Fail("serviceAccount", err);
    out->Account = std::move(account);
  }
  std::vector<AppCandidate> candidates;
  bool present = false;
  readRecordList(r, "accounts", "corvane.AppCandidate", "[]corvane.AppCandidate", &candidates, &present,
                 [](jsonx::ObjectReader& nested, AppCandidate* c) {
                   if (const jsonx::Value* sa = nested.Field("serviceAccount"); sa != nullptr && !sa->is_null()) {
                     jsonx::ObjectReader inner(*sa, nested, "serviceAccount", "corvane.ServiceAccount");
                     ReadServiceAccount(inner, &c->Account);
                     if (auto err = inner.Finish()) nested.Fail("serviceAccount", err);
                   }
                   nested.Read("probe", &c->Probe);
                 });
  if (present) out->Accounts = std::move(candidates);
}

jsonx::Value ToJSON(const ServiceAccount& account) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("id", account.ID);
  v.AppendMember("clientEmail", account.ClientEmail);
  if (!account.CloudProjectID.empty()) v.AppendMember("cloudProjectId", account.CloudProjectID);
  if (!account.FileName.empty()) v.AppendMember("fileName", account.FileName);
  if (account.LastCheck) v.AppendMember("lastCheck", *account.LastCheck);
  return v;
}

jsonx::Value ToJSON(const AppCandidate& candidate) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("serviceAccount", ToJSON(candidate.Account));
  v.AppendMember("probe", candidate.Probe);
  return v;
}

jsonx::Value ToJSON(const AppLookup& lookup) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("packageName", lookup.PackageName);
  v.AppendMember("exists", lookup.Exists);
  if (!lookup.Binding.empty()) v.AppendMember("binding", lookup.Binding);
  if (lookup.Account) v.AppendMember("serviceAccount", ToJSON(*lookup.Account));
  if (lookup.Accounts) {
    v.AppendMember("accounts", jsonx::ArrayOf(*lookup.Accounts, [](const AppCandidate& c) { return ToJSON(c); }));
  } else {
    v.AppendMember("accounts", nullptr);
  }
  return v;
}

errs::Error Client::get(const ctx::Context& c, std::string_view path, const urlx::Values& query,
                        const std::function<errs::Error(std::string_view body)>& decode) const {
  if (auto err = Config.validate()) return err;
  std::string url = Config.BackendURL + std::string(path);
  if (!query.empty()) url += "?" + query.Encode();
  auto req = httpx::NewRequest("GET", url);
  if (!req.ok()) return localError("corvane_unconfigured", "CORVANE_BACKEND_URL is not a valid URL.");
  Config.SetTeamHeaders(req->Header);
  req->Header.Set("Accept", "application/json");

  auto resp = HTTP.Do(c, std::move(req).value());
  // A relay failure is printed without the printer's URL redaction: the URLs of the cause (a
  // refused redirect's target among them) are redacted here.
  if (!resp.ok()) {
    errs::Error unreachable = localErrorf("corvane_unreachable", "could not reach Corvane: %s",
                                          redact::RedactErrorText(resp.error().Message()));
    // The backend answered, with a redirect that is not followed: the failure keeps that
    // answer's status, so that its hint points to the backend address.
    if (const auto* refused = errs::As<httpx::RedirectRefusedError>(resp.error())) {
      auto relay = *AsRelayError(unreachable);
      relay.Status = refused->Status;
      return errs::Make<RelayError>(std::move(relay));
    }
    return unreachable;
  }
  auto body = httpx::ReadAtMost(*resp->Body, kMaxAnswerBody);
  (void)resp->Body->Close();  // read as far as it will be: a failed close loses nothing
  if (!body.ok()) {
    return localErrorf("corvane_unreachable", "could not read Corvane's answer: %s",
                       redact::RedactErrorText(body.error().Message()));
  }
  if (resp->StatusCode < 200 || resp->StatusCode > 299) {
    return errs::Make<RelayError>(parseRelayError(resp->StatusCode, resp->Header.Get(kRelayErrorHeader), *body));
  }
  if (auto err = decode(*body)) {
    return localErrorf("corvane_bad_response", "Corvane answered something vantor cannot read (%v).",
                       output::SanitizeTerminal(err.Message()));
  }
  return {};
}

errs::Result<std::vector<ServiceAccount>> Client::ServiceAccounts(const ctx::Context& c) const {
  std::vector<ServiceAccount> items;
  errs::Error err = get(c, kServiceAccountsPath, {}, [&](std::string_view body) {
    return jsonx::UnmarshalRecord(body, jsonx::DecodePolicy::kLenient, "corvane.serviceAccountList",
                                  [&](jsonx::ObjectReader& r) {
                                    bool present = false;
                                    readRecordList(r, "items", "corvane.ServiceAccount", "[]corvane.ServiceAccount",
                                                   &items, &present, ReadServiceAccount);
                                  });
  });
  if (err) return err;
  return items;
}

errs::Result<AppLookup> Client::LookupApp(const ctx::Context& c, std::string_view project_id,
                                          std::string_view package_name, std::string_view account) const {
  if (!IsProjectID(project_id)) {
    return localError("corvane_unconfigured",
                      "cannot tell which Project this is. Run vantor from inside a Project directory, or pass "
                      "--project <project-id>.");
  }
  std::string path = "/api/teams/self/projects/" + urlx::PathEscape(project_id) + "/google-play/apps/" +
                     urlx::PathEscape(package_name);
  urlx::Values query;
  if (std::string a = textx::TrimSpace(account); !a.empty()) query.Set("account", a);
  AppLookup lookup;
  errs::Error err = get(c, path, query, [&](std::string_view body) {
    return jsonx::UnmarshalRecord(body, jsonx::DecodePolicy::kLenient, "corvane.AppLookup",
                                  [&](jsonx::ObjectReader& r) { ReadAppLookup(r, &lookup); });
  });
  if (err) return err;
  return lookup;
}

Client NewClient() {
  httpx::Client http;
  http.Timeout = std::chrono::seconds(90);
  return Client(ConfigFromEnv(), std::move(http));
}

}  // namespace vantor::corvane
