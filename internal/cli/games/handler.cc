#include "internal/cli/games/handler.h"

#include <utility>

#include "internal/apijson/apijson.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/service_call.h"
#include "internal/config/config.h"
#include "internal/config/resolve.h"
#include "internal/errkind/errors.h"
#include "internal/googleapi/actionable.h"
#include "internal/googleapi/page_guard.h"
#include "internal/googleapi/print.h"
#include "internal/playclient/client.h"
#include "internal/textx/format.h"

namespace vantor::cli::games {

shared::OutputFlags bindOutput(flag::FlagSet& fs) { return shared::BindOutputFlags(fs, "json", kOutputUsage); }

errs::Error checkOutput(const shared::OutputFlags& out) {
  return shared::ValidateOutputFlags(*out.Output, *out.Pretty, {});
}

command::CommandPtr newLeaf(const std::string& path, const std::string& usage_tail, const std::string& short_help) {
  return shared::NewLeaf(path, usage_tail, short_help);
}

errs::Result<std::string> resolveApplicationID(std::string_view flag_value) {
  auto cfg = config::Load();
  if (!cfg.ok() && !errs::Is(cfg.error(), config::ErrNotFound)) {
    return errs::Errorf("load config: %w", playclient::ConfigLoadFailure(cfg.error()));
  }
  return gamesclient::ResolveApplicationID(flag_value, cfg.ok() ? &*cfg : nullptr);
}

errs::Result<std::string> requireApplicationID(std::string_view flag_value) {
  auto id = resolveApplicationID(flag_value);
  if (id.ok() && id->empty()) {
    return errkind::UsageError("--application-id is required (or set VANTOR_GAMES_APP_ID/games_application_id)");
  }
  return id;
}

errs::Error requireFlag(std::string_view value, std::string_view flag) {
  if (!textx::TrimSpace(value).empty()) return {};
  return errkind::UsageError("--" + std::string(flag) + " is required");
}

errs::Result<jsonx::Value> decodeData(std::string_view value, std::string_view type_name, std::string_view what) {
  if (textx::TrimSpace(value).empty()) {
    return errkind::UsageError("--data is required (" + std::string(what) + " JSON, inline or @file)");
  }
  jsonx::Value raw;
  if (auto err = shared::LoadJSONArg(value, &raw)) return errkind::UsageErrorf("invalid --data JSON: %v", err);
  const apijson::Type type{.API = "gamesconfiguration", .Name = type_name};
  auto decoded = apijson::Decode(raw, type, apijson::Mode::kStrict);
  if (!decoded.ok()) return errkind::UsageErrorf("invalid --data JSON: %v", decoded.error());
  // A JSON null decodes to the empty configuration, which is sent as an empty object.
  if (decoded->is_null()) return jsonx::Value::EmptyObject();
  return apijson::Encode(*decoded, type);
}

errs::Error withService(const ctx::Context& c, const serviceFunc& fn) {
  return shared::WithService(c, gamesclient::NewService, fn);
}

errs::Result<jsonx::Value> callAPI(const ctx::Context& c, const googleapi::Client& api, const googleapi::Call& call,
                                   const std::string& op) {
  auto answer = api.Do(c, call);
  if (!answer.ok()) return googleapi::WrapGoogleAPIError(op, answer.error());
  return answer;
}

errs::Error callAndPrint(const ctx::Context& c, const googleapi::Client& api, const googleapi::Call& call,
                         const std::string& op, const shared::OutputFlags& out) {
  auto answer = callAPI(c, api, call, op);
  if (!answer.ok()) return answer.error();
  return printResource(c, *answer, out);
}

errs::Error listPages(const ctx::Context& c, const googleapi::Client& api, googleapi::Call call, int64_t max_results,
                      bool paginate, const std::string& op, const shared::OutputFlags& out) {
  if (max_results > 0) call.Query("maxResults", std::to_string(max_results));
  if (!paginate) return callAndPrint(c, api, call, op, out);
  auto all = googleapi::AllPageItems(c, api, std::move(call), "items");
  if (!all.ok()) return googleapi::WrapGoogleAPIError(op, all.error());
  return shared::PrintOutputContext(c, *all, out.Format(), out.IsPretty());
}

errs::Error printResource(const ctx::Context& c, const jsonx::Value& resource, const shared::OutputFlags& out) {
  return shared::PrintOutputContext(c, googleapi::NormalizeResource(resource), out.Format(), out.IsPretty());
}

jsonx::Value statusObject(const std::map<std::string, jsonx::Value>& members) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  for (const auto& [key, value] : members) v.AppendMember(key, value);
  return v;
}

errs::Error printCompact(const ctx::Context& c, const jsonx::Value& v) {
  return shared::PrintOutputContext(c, v, "json", false);
}

}  // namespace vantor::cli::games
