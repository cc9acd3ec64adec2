#include "internal/cli/leaf/catalogue.h"

#include <utility>

#include "internal/cli/shared/args.h"
#include "internal/cli/shared/output.h"
#include "internal/googleapi/page_guard.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"

namespace vantor::cli::leaf {

IDs::IDs(flag::FlagSet& flags, const std::vector<IDFlag>& ids) {
  for (const IDFlag& f : ids) {
    ids_.push_back({f.Flag, f.Param, flags.String(std::string(f.Flag), "", std::string(f.Help))});
  }
}

errs::Error IDs::Check(std::initializer_list<Required> more) const {
  for (const id& i : ids_) {
    if (auto err = CheckRequired({Text(i.flag, i.value)})) return err;
  }
  return CheckRequired(more);
}

googleapi::Call IDs::Call(std::string_view method, const Play& play) const {
  googleapi::Call call = googleapi::Call(method).Path("packageName", play.Package);
  for (const id& i : ids_) call.Path(std::string(i.param), *i.value);
  return call;
}

const std::string& IDs::Get(std::string_view param) const {
  for (const id& i : ids_) {
    if (i.param == param) return *i.value;
  }
  static const std::string none;
  return none;
}

jsonx::Value IDs::Record(const Play& play) const {
  jsonx::Value out = jsonx::Value::EmptyObject().AppendMember("packageName", play.Package);
  for (const id& i : ids_) out.AppendMember(std::string(i.param), *i.value);
  return out;
}

jsonx::Value IDs::Deletion() const {
  jsonx::Value::Object members = {{"deleted", true}};
  for (const id& i : ids_) members.push_back({std::string(i.param), *i.value});
  return Confirmation(std::move(members));
}

void IDs::Stamp(jsonx::Value& body, const Play& play) const {
  if (!body.is_object()) body = jsonx::Value::EmptyObject();
  jsonx::Value record = Record(play);
  for (jsonx::Member& m : record.members()) body.Set(std::move(m.key), std::move(m.value));
}

LeafTexts GroupLeafTexts(std::string_view group, std::string_view word, std::string_view ids_usage,
                         std::string_view usage_rest, std::string short_help, std::string long_help) {
  const std::string path = std::string(group) + " " + std::string(word);
  return {.Path = path,
          .ShortUsage = "vantor " + path + " --package <name>" + std::string(ids_usage) + std::string(usage_rest),
          .ShortHelp = std::move(short_help),
          .LongHelp = std::move(long_help)};
}

IDLeaf NewIDLeaf(LeafTexts def, const std::vector<IDFlag>& ids) {
  auto [cmd, l] = NewLeaf(std::move(def));
  return {cmd, l, IDs(*l.Flags, ids)};
}

errs::Error InvalidJSON(const errs::Error& cause) { return errs::Errorf("invalid JSON: %w", cause); }

errs::Result<jsonx::Value> ReadBody(std::string_view value, const apijson::Type& type) {
  auto body = LoadAPIJSONArg(value, type);
  if (!body.ok()) return InvalidJSON(body.error());
  return body;
}

errs::Result<jsonx::Value> ReadObjectBody(std::string_view value, const apijson::Type& type) {
  auto body = ReadBody(value, type);
  if (body.ok() && body->is_null()) return jsonx::Value::EmptyObject();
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

errs::Result<MaskedBody> ReadMaskedBody(std::string_view json, std::string_view mask_flag,
                                        const std::vector<std::string>& updatable, const apijson::Type& type) {
  auto raw = ReadRawBody(json);
  if (!raw.ok()) return raw.error();
  auto mask = UpdateMask(mask_flag, *raw, updatable);
  if (!mask.ok()) return mask.error();
  auto body = DecodeLenientBody(*raw, type);
  if (!body.ok()) return body.error();
  return MaskedBody{std::move(*mask), std::move(*body)};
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
    pages.Guard = &guard;
    shared::ListPrinter items(out.Format(), out.IsPretty());
    errs::Error err = play.API().Pages(
        bc, call,
        [&](jsonx::Value& page) {
          if (jsonx::Value* list = page.Find(options.ItemsMember); list && list->is_array()) {
            for (jsonx::Value& item : list->items()) items.Add(std::move(item));
          }
          return errs::Error();
        },
        pages);
    if (err) return err;
    return items.Print(bc);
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

std::vector<std::string> SplitIDs(std::string_view ids) {
  std::vector<std::string> out;
  for (size_t start = 0;;) {
    const size_t comma = ids.find(',', start);
    out.emplace_back(ids.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

std::vector<std::string> SplitTrimmedIDs(std::string_view ids) {
  std::vector<std::string> out = SplitIDs(ids);
  for (std::string& piece : out) piece = textx::TrimSpace(piece);
  return out;
}

errs::Error RefuseNullEntry(const jsonx::Value& list, std::string_view name) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].is_null()) return InvalidJSON(errs::Errorf("%s[%d] is null", name, i));
  }
  return {};
}

command::CommandPtr SimpleLeaf(LeafDef def) {
  auto [cmd, l] = NewLeaf(std::move(def.Texts));
  const IDs ids(*l.Flags, def.IDs);
  std::string* list = def.List.Flag.empty() ? nullptr : l.Flags->String(def.List.Flag, "", def.List.Help);
  std::string* json = def.Send == Body::kJSON ? l.Flags->String("json", "", def.JSONHelp) : nullptr;
  bool* confirm = def.Confirm ? l.Flags->Bool("confirm", false, "Confirm deletion") : nullptr;
  return Handle(cmd, l, [l = l, ids, list, json, confirm, def = std::move(def)](const ctx::Context& c) -> errs::Error {
    if (auto err = ids.Check()) return err;
    if (list) {
      if (auto err = CheckRequired({Text(def.List.Flag, list)})) return err;
    }
    if (json) {
      if (auto err = CheckRequired({Text("json", json)})) return err;
    }
    if (confirm) {
      if (auto err = CheckRequired({Switch("confirm", confirm)})) return err;
    }
    auto play = OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    googleapi::Call call = ids.Call(def.Method, *play);
    if (list) {
      for (std::string& id : def.List.Trimmed ? SplitTrimmedIDs(*list) : SplitIDs(*list)) {
        call.AddQuery(def.List.Query, std::move(id));
      }
    }
    if (def.Send == Body::kEmpty) call.Body(jsonx::Value::EmptyObject());
    if (json) {
      const apijson::Type type{.Name = def.BodyType};
      auto body = ReadBody(*json, type);
      if (!body.ok()) return body.error();
      call.Body(apijson::Encode(*body, type));
    }
    switch (def.Result) {
      case Prints::kDeletion: return CallAndConfirm(c, *play, l.Output, call, ids.Deletion());
      case Prints::kDeleted: return CallAndConfirm(c, *play, l.Output, call, Confirmation({{"deleted", true}}));
      case Prints::kAnswer: break;
    }
    return CallAndPrint(c, *play, l.Output, call);
  });
}

command::CommandPtr ListLeaf(ListLeafDef def) {
  auto [cmd, l] = NewLeaf(std::move(def.Texts));
  const IDs ids(*l.Flags, def.IDs);
  int64_t* size = def.TokenPages ? l.Flags->Int("max-results", 100, "Maximum number of results")
                                 : l.Flags->Int("page-size", 100, "Page size");
  bool* paginate = l.Flags->Bool("paginate", false, "Fetch all pages");
  return Handle(cmd, l, [l = l, ids, size, paginate, def = std::move(def)](const ctx::Context& c) -> errs::Error {
    if (auto err = ids.Check()) return err;
    auto play = OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    ListOptions options{.ItemsMember = def.ItemsMember, .Paginate = *paginate};
    if (def.TokenPages) {
      options.Pages = {.TokenParam = "token", .NextTokenField = "tokenPagination.nextPageToken", .Guard = nullptr};
    }
    return ListAndPrint(
        c, *play, l.Output,
        ids.Call(def.Method, *play).Query(def.TokenPages ? "maxResults" : "pageSize", std::to_string(*size)), options);
  });
}

command::CommandPtr UpdateLeaf(UpdateLeafDef def) {
  auto [cmd, l, ids] = NewIDLeaf(std::move(def.Texts), def.IDs);
  std::string* json = l.Flags->String("json", "", def.JSONHelp);
  std::string* update_mask = l.Flags->String("update-mask", "", def.UpdateMaskHelp);
  std::string* regions_version = l.Flags->String("regions-version", "", def.RegionsVersionHelp);
  bool* allow_missing = l.Flags->Bool("allow-missing", false, "Create if not exists");
  return Handle(
      cmd, l,
      [l = l, ids = ids, json, update_mask, regions_version, allow_missing,
       def = std::move(def)](const ctx::Context& c) -> errs::Error {
        if (auto err = ids.Check({Text("json", json)})) return err;
        const apijson::Type type{.Name = def.BodyType};
        auto update = ReadMaskedBody(*json, *update_mask, def.Updatable, type);
        if (!update.ok()) return update.error();
        auto play = OpenPlay(c, *l.Package);
        if (!play.ok()) return play.error();
        ids.Stamp(update->Body, *play);
        googleapi::Call call =
            ids.Call(def.Method, *play).Query("updateMask", update->Mask).Body(apijson::Encode(update->Body, type));
        AddRegionsVersion(call, *regions_version);
        AddAllowMissing(call, *allow_missing);
        return CallAndPrint(c, *play, l.Output, call);
      });
}

}  // namespace vantor::cli::leaf
