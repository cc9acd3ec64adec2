#include "internal/cli/checks/frame.h"

#include <utility>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/service_call.h"
#include "internal/config/config.h"
#include "internal/config/resolve.h"
#include "internal/errkind/errors.h"
#include "internal/googleapi/actionable.h"
#include "internal/googleapi/page_guard.h"
#include "internal/textx/format.h"

namespace vantor::cli::checks {

namespace {

constexpr std::string_view kAccountsPrefix = "accounts/";

// The value trimmed of white space, then of every leading and trailing "/".
std::string cleanName(std::string_view value) {
  std::string v = textx::TrimSpace(value);
  const size_t first = v.find_first_not_of('/');
  if (first == std::string::npos) return "";
  return v.substr(first, v.find_last_not_of('/') - first + 1);
}

// The name of a child of parent (built only when needed): a full name as it is, a name that
// begins with the child's prefix ("apps/") below the parent, an id below parent + prefix.
template <class Parent>
std::string childResource(std::string_view value, std::string_view prefix, Parent parent) {
  std::string v = cleanName(value);
  if (textx::HasPrefix(v, kAccountsPrefix)) return v;
  if (textx::HasPrefix(v, prefix)) return parent() + "/" + v;
  return parent() + "/" + std::string(prefix) + v;
}

}  // namespace

const errs::Error ErrSeverityThresholdExceeded = errs::New("checks severity threshold exceeded");

shared::OutputFlags bindOutput(flag::FlagSet& fs) { return shared::BindOutputFlags(fs, "json", kOutputUsage); }

errs::Error requireFlag(std::string_view value, std::string_view flag) {
  if (!textx::TrimSpace(value).empty()) return {};
  return errkind::UsageError("--" + std::string(flag) + " is required");
}

errs::Result<std::string> resolveAccountForCommand(std::string_view flag_value) {
  auto cfg = config::Load();
  if (!cfg.ok() && !errs::Is(cfg.error(), config::ErrNotFound)) return errs::Errorf("load config: %w", cfg.error());
  std::string account = checksclient::ResolveAccount(flag_value, cfg.ok() ? &*cfg : nullptr);
  if (account.empty())
    return errkind::UsageError("--account is required (or set VANTOR_CHECKS_ACCOUNT/checks_account)");
  return account;
}

std::string accountResource(std::string_view account) {
  std::string v = cleanName(account);
  if (textx::HasPrefix(v, kAccountsPrefix)) return v;
  return std::string(kAccountsPrefix) + v;
}

std::string appResource(std::string_view account, std::string_view app) {
  return childResource(app, "apps/", [&] { return accountResource(account); });
}

std::string reportResource(std::string_view account, std::string_view app, std::string_view report) {
  return childResource(report, "reports/", [&] { return appResource(account, app); });
}

std::string operationResource(std::string_view account, std::string_view app, std::string_view operation) {
  return childResource(operation, "operations/", [&] { return appResource(account, app); });
}

std::string repoResource(std::string_view account, std::string_view repo) {
  return childResource(repo, "repos/", [&] { return accountResource(account); });
}

std::string repoScanResource(std::string_view account, std::string_view repo, std::string_view scan) {
  return childResource(scan, "scans/", [&] { return repoResource(account, repo); });
}

std::string repoOperationResource(std::string_view account, std::string_view repo, std::string_view operation) {
  return childResource(operation, "operations/", [&] { return repoResource(account, repo); });
}

errs::Error validatePageSize(int64_t n) {
  if (n >= 1 && n <= 50) return {};
  return errs::New("--page-size must be between 1 and 50");
}

errs::Error withService(const ctx::Context& c, const serviceFunc& fn) {
  return shared::WithService(c, checksclient::NewService, fn);
}

errs::Result<jsonx::Value> callAPI(const ctx::Context& c, const googleapi::Client& api, const googleapi::Call& call,
                                   const std::string& op) {
  auto answer = api.Do(c, call);
  if (!answer.ok()) return googleapi::WrapGoogleAPIError(op, answer.error());
  return answer;
}

errs::Error getAndPrint(const ctx::Context& c, const googleapi::Call& call, const std::string& op,
                        const shared::OutputFlags& out) {
  return withService(c, [&](const ctx::Context& cc, const checksclient::Service& svc) {
    auto got = callAPI(cc, svc.API, call, op);
    if (!got.ok()) return got.error();
    return leaf::PrintResource(c, *got, out);
  });
}

errs::Error listPages(const ctx::Context& c, const googleapi::Client& api, googleapi::Call call, int64_t page_size,
                      bool paginate, std::string_view items_key, const std::string& op,
                      const shared::OutputFlags& out) {
  call.Query("pageSize", std::to_string(page_size));
  if (!paginate) {
    auto answer = callAPI(c, api, call, op);
    if (!answer.ok()) return answer.error();
    return leaf::PrintResource(c, *answer, out);
  }
  auto all = googleapi::AllPageItems(c, api, std::move(call), items_key);
  if (!all.ok()) return googleapi::WrapGoogleAPIError(op, all.error());
  return shared::PrintOutputContext(c, *all, out.Format(), out.IsPretty());
}

errs::Error printThenFail(const ctx::Context& c, const jsonx::Value& resource, const shared::OutputFlags& out,
                          const errs::Error& failure) {
  if (auto err = leaf::PrintResource(c, resource, out)) return err;
  return failure;
}

const std::map<std::string, int, std::less<>>& severityRanks() {
  static const auto* ranks = new std::map<std::string, int, std::less<>>{
      {"OPPORTUNITY", 1},
      {"POTENTIAL", 2},
      {"PRIORITY", 3},
  };
  return *ranks;
}

int severityRank(std::string_view severity) {
  auto it = severityRanks().find(severity);
  return it == severityRanks().end() ? 0 : it->second;
}

}  // namespace vantor::cli::checks
