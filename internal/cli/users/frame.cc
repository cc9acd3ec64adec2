#include "internal/cli/users/frame.h"

#include <utility>

#include "internal/apijson/apijson.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/config/resolve.h"
#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"

namespace vantor::cli::users {

command::CommandPtr NewLeaf(const std::string& path, std::string short_usage, std::string short_help,
                            std::string long_help) {
  const size_t last = path.rfind(' ');
  return shared::NewLeafCommand(last == std::string::npos ? path : path.substr(last + 1), path, std::move(short_usage),
                                std::move(short_help), std::move(long_help));
}

shared::OutputFlags BindOutput(flag::FlagSet& fs) {
  return shared::BindOutputFlags(fs, "json", "Output format: json (default), table, markdown");
}

errs::Error RequireFlag(std::string_view value, std::string_view name) {
  if (!textx::TrimSpace(value).empty()) return {};
  return errs::New("--" + std::string(name) + " is required");
}

errs::Result<jsonx::Value> DecodeBody(std::string_view json_flag, std::string_view type_name) {
  jsonx::Value body;
  if (auto err = shared::LoadJSONArg(json_flag, apijson::Type{.Name = type_name}, &body)) {
    return errs::Errorf("invalid JSON: %w", err);
  }
  if (body.is_null()) return jsonx::Value::EmptyObject();
  return body;
}

jsonx::Value EncodeBody(const jsonx::Value& body, std::string_view type_name) {
  return apijson::Encode(body, apijson::Type{.Name = type_name});
}

errs::Result<jsonx::Value> Send(const ctx::Context& c, const playclient::Service& svc, const googleapi::Call& call) {
  auto [call_ctx, cancel] = config::ContextWithTimeout(c, svc.Cfg.get());
  auto answer = svc.API.Do(call_ctx, call);
  cancel();
  return answer;
}

void SetUpdateMask(googleapi::Call& call, const std::string& mask) {
  if (!textx::TrimSpace(mask).empty()) call.Query("updateMask", mask);
}

errs::Error SendAndPrint(const ctx::Context& c, const playclient::Service& svc, const googleapi::Call& call,
                         const shared::OutputFlags& out) {
  auto answer = Send(c, svc, call);
  if (!answer.ok()) return answer.error();
  return leaf::PrintResource(c, *answer, out);
}

jsonx::Value DeletedRecord(const std::string& email) {
  return jsonx::Value::EmptyObject()
      .AppendMember("deleted", jsonx::Value::Bool(true))
      .AppendMember("email", jsonx::Value::String(email));
}

std::string BodyLongHelp(std::string_view opening, const jsonx::Value& example, std::string_view heading,
                         std::span<const Permission> permissions, bool update) {
  std::string h(opening);
  h += "\n\nJSON format:\n";
  h += jsonx::MarshalIndent(example, "", "  ");
  h += "\n\n";
  h += heading;
  for (const Permission& p : permissions) {
    h += "\n  - ";
    h += p.Name;
    h += ": ";
    h += p.Description;
  }
  h += "\n\nThe list does not show deprecated permissions.";
  if (update) {
    h += "\n\nUse --update-mask to specify which fields to update. If omitted, all\n"
         "fields in the request body are applied.";
  }
  return h;
}

jsonx::Value PermissionExample(std::string key, std::initializer_list<std::string_view> names) {
  jsonx::Value list = jsonx::Value::EmptyArray();
  for (std::string_view name : names) list.Append(jsonx::Value::String(std::string(name)));
  return jsonx::Value::EmptyObject().AppendMember(std::move(key), std::move(list));
}

}  // namespace vantor::cli::users
