#include "internal/cli/users/frame.h"

#include <utility>

#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"

namespace vantor::cli::users {

void SetUpdateMask(googleapi::Call& call, const std::string& mask) {
  if (!textx::TrimSpace(mask).empty()) call.Query("updateMask", mask);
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
