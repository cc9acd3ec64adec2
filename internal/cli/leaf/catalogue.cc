#include "internal/cli/leaf/catalogue.h"

#include <utility>

#include "internal/cli/shared/args.h"
#include "internal/googleapi/page_guard.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"

namespace vantor::cli::leaf {

errs::Error InvalidJSON(const errs::Error& cause) { return errs::Errorf("invalid JSON: %w", cause); }

errs::Result<jsonx::Value> ReadBody(std::string_view value, const apijson::Type& type) {
  auto body = LoadAPIJSONArg(value, type);
  if (!body.ok()) return InvalidJSON(body.error());
  return body;
}

errs::Result<std::string> ReadRawBody(std::string_view value) {
  auto data = shared::LoadJSONArgRaw(value);
  if (!data.ok()) return InvalidJSON(data.error());
  return data;
}

errs::Result<jsonx::Value> DecodeLenientBody(std::string_view data, const apijson::Type& type) {
  auto v = jsonx::Parse(data);
  if (!v.ok()) return InvalidJSON(v.error());
  auto body = apijson::Decode(*v, type, apijson::Mode::kLenient);
  if (!body.ok()) return InvalidJSON(body.error());
  return body;
}

errs::Result<std::string> UpdateMask(std::string_view mask_flag, std::string_view data,
                                     const std::vector<std::string>& updatable) {
  if (std::string mask = textx::TrimSpace(mask_flag); !mask.empty()) return mask;
  return shared::DeriveUpdateMask(data, updatable);
}

void SetIdentities(jsonx::Value& body, std::initializer_list<std::pair<std::string_view, std::string_view>> ids) {
  if (!body.is_object()) body = jsonx::Value::EmptyObject();
  for (const auto& [member, value] : ids) body.Set(std::string(member), jsonx::Value::String(std::string(value)));
}

void AddRegionsVersion(googleapi::Call& call, const std::string& version) {
  if (!textx::TrimSpace(version).empty()) call.Query("regionsVersion.version", version);
}

void AddAllowMissing(googleapi::Call& call, bool allow_missing) {
  if (allow_missing) call.Query("allowMissing", "true");
}

errs::Error ListAndPrint(const ctx::Context& c, const Play& play, const shared::OutputFlags& out,
                         const googleapi::Call& call, const ListOptions& options) {
  if (!options.Paginate) return CallAndPrint(c, play, out, call);
  return WithBound(c, play.Cfg(), Bound::kRequest, [&](const ctx::Context& bc) -> errs::Error {
    googleapi::PaginationGuard guard = googleapi::NewPaginationGuard();
    googleapi::PageOptions pages = options.Pages;
    pages.Guard = [&guard](const std::string& next) { return guard.Advance(next); };
    jsonx::Value::Array items;
    errs::Error err = play.API().Pages(
        bc, call,
        [&](const jsonx::Value& page) {
          for (const jsonx::Value& item : page.Get(options.ItemsMember).items()) items.push_back(item);
          return errs::Error();
        },
        pages);
    if (err) return err;
    return PrintResource(bc, items.empty() ? jsonx::Value() : jsonx::Value(std::move(items)), out);
  });
}

jsonx::Value Confirmation(jsonx::Value::Object members) {
  return std::move(jsonx::Value(std::move(members)).SortKeys());
}

errs::Error CallAndConfirm(const ctx::Context& c, const Play& play, const shared::OutputFlags& out,
                           const googleapi::Call& call, const jsonx::Value& confirmation) {
  return WithBound(c, play.Cfg(), Bound::kRequest, [&](const ctx::Context& bc) -> errs::Error {
    if (auto answer = play.API().Do(bc, call); !answer.ok()) return answer.error();
    return shared::PrintOutputContext(bc, confirmation, out.Format(), out.IsPretty());
  });
}

}  // namespace vantor::cli::leaf
