#include "internal/cli/schema/schema.h"

#include <mutex>
#include <utility>

#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/errkind/errors.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/output/output.h"
#include "internal/textx/format.h"

namespace vantor::cli::schema {
namespace {

// The "type" and "description" members of a type's definition; both empty when the
// definition does not decode.
std::pair<std::string, std::string> kindAndDescription(const apischema::Type& t) {
  std::string kind, description;
  const std::string text = t.Definition.is_raw() ? t.Definition.raw_text() : jsonx::Marshal(t.Definition);
  auto err =
      jsonx::UnmarshalRecord(text, jsonx::DecodePolicy::kLenient, "schema.definitionSummary",
                             [&](jsonx::ObjectReader& r) { r.Read("type", &kind).Read("description", &description); });
  if (err) return {};
  return {kind, description};
}

void registerTables() {
  static std::once_flag once;
  std::call_once(once, [] {
    output::RegisterType<EndpointResponse>({"API", "METHOD", "ID", "PATH", "REQUEST", "RESPONSE", "PARAMS"},
                                           [](const EndpointResponse& r) {
                                             output::Rows rows;
                                             rows.reserve(r.Results.size());
                                             for (const auto& e : r.Results)
                                               rows.push_back({e.API, e.HTTPMethod, e.ID, e.Path, e.RequestType,
                                                               e.ResponseType, std::to_string(e.Parameters.size())});
                                             return rows;
                                           });
    output::RegisterType<TypeResponse>({"API", "TYPE", "KIND", "DESCRIPTION"}, [](const TypeResponse& r) {
      output::Rows rows;
      rows.reserve(r.Results.size());
      for (const auto& t : r.Results) {
        auto [kind, description] = kindAndDescription(t);
        rows.push_back({t.API, t.Name, std::move(kind), std::move(description)});
      }
      return rows;
    });
  });
}

}  // namespace

jsonx::Value ToJSON(const EndpointResponse& r) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  if (!r.Query.empty()) v.AppendMember("query", r.Query);
  if (!r.API.empty()) v.AppendMember("api", r.API);
  if (!r.Method.empty()) v.AppendMember("method", r.Method);
  v.AppendMember("count", r.Count);
  v.AppendMember("results", jsonx::ArrayOf(r.Results, [](const apischema::Endpoint& e) { return ToJSON(e); }));
  return v;
}

jsonx::Value ToJSON(const TypeResponse& r) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  if (!r.Query.empty()) v.AppendMember("query", r.Query);
  if (!r.API.empty()) v.AppendMember("api", r.API);
  v.AppendMember("count", r.Count);
  v.AppendMember("results", jsonx::ArrayOf(r.Results, [](const apischema::Type& t) { return ToJSON(t); }));
  return v;
}

command::CommandPtr SchemaCommand() {
  registerTables();
  auto c = shared::NewLeafCommand("schema", "schema", "vantor schema [flags] [query]",
                                  "",  // short help: the catalog entry's summary
                                  "Inspect the reviewed official Google Play discovery documents locally.\n"
                                  "\n"
                                  "Endpoint results include the API and method ID, HTTP transport, path/query\n"
                                  "parameters, request and response types, OAuth scopes, and media-upload paths.\n"
                                  "Type results preserve Google's complete discovery definition, including nested\n"
                                  "properties, refs, enums, formats, descriptions, and constraints.\n"
                                  "\n"
                                  "This command never authenticates, contacts Google, or changes an account.\n"
                                  "\n"
                                  "Examples:\n"
                                  "  vantor schema androidpublisher.orders.batchget\n"
                                  "  vantor schema --api playintegrity --method POST decodeIntegrityToken\n"
                                  "  vantor schema --api androidpublisher --type OrdersReviewRefundRequest\n"
                                  "  vantor schema --api checks --list --output table\n"
                                  "  vantor schema --api playdeveloperreporting --list-types");
  std::string* api = c->FlagSet->String("api", "", "Filter by API name");
  std::string* method = c->FlagSet->String("method", "", "Filter endpoints by HTTP method");
  std::string* type = c->FlagSet->String("type", "", "Inspect a request or response type by name");
  bool* list = c->FlagSet->Bool("list", false, "List all matching endpoints without a query");
  bool* list_types = c->FlagSet->Bool("list-types", false, "List all matching discovery types");
  shared::OutputFlags out = shared::BindOutputFlags(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
    if (auto err = shared::ValidateOutputFlags(out.Format(), out.IsPretty(), {})) return err;
    const std::string type_query = textx::TrimSpace(*type);
    if (*list && *list_types) return errkind::UsageError("--list and --list-types cannot be used together");
    if (!type_query.empty() && (*list || *list_types))
      return errkind::UsageError("--type cannot be combined with --list or --list-types");
    if (!type_query.empty() && !textx::TrimSpace(*method).empty())
      return errkind::UsageError("--method cannot be used with --type");
    auto index = apischema::Load();
    if (!index.ok()) return index.error();

    if (!type_query.empty() || *list_types) {
      if (!args.empty()) return errkind::UsageError("unexpected arguments with type schema query");
      auto found = (*index)->FindTypes(apischema::Filter{.API = *api, .Method = "", .Query = type_query});
      if (!found.ok()) return found.error();
      TypeResponse resp{type_query, textx::TrimSpace(*api), static_cast<int64_t>(found->size()), std::move(*found)};
      return shared::PrintOutputContext(cx, resp, out.Format(), out.IsPretty());
    }

    const std::string query = textx::TrimSpace(textx::Join(args, " "));
    if (query.empty() && !*list) return errkind::UsageError("schema query is required (or use --list or --list-types)");
    if (!query.empty() && *list) return errkind::UsageError("unexpected query with --list");
    auto found = (*index)->FindEndpoints(apischema::Filter{.API = *api, .Method = *method, .Query = query});
    if (!found.ok()) return found.error();
    EndpointResponse resp{query, textx::TrimSpace(*api), textx::ToUpper(textx::TrimSpace(*method)),
                          static_cast<int64_t>(found->size()), std::move(*found)};
    return shared::PrintOutputContext(cx, resp, out.Format(), out.IsPretty());
  };
  return c;
}

}  // namespace vantor::cli::schema
