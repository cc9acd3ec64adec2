// The catalogue kit: how the monetization catalogue families (subscriptions, base plans,
// offers, one-time products, purchase options and their offers, in-app products) take
// products as API JSON, fill in identities, form update masks, page through lists, pass batch
// bodies and confirm what they did. Each leaf is the leaf shape of leaf.h with these rules:
//
//   identities   CheckRequired({Text("product-id", id), ..., Switch("confirm", c), Text("json", j)})
//                before the service; the values are sent as typed
//   bodies       ReadBody (strict: creates and batch bodies), or ReadRawBody + UpdateMask +
//                DecodeLenientBody (updates: the mask is settled before the body is decoded);
//                every reading failure is "invalid JSON: %w"
//   overwrite    SetIdentities(body, {{"packageName", play.Package}, {"productId", *id}}): the
//                command line wins over whatever the JSON held
//   parameters   AddRegionsVersion, AddAllowMissing
//   lists        ListAndPrint: one page as the API answered it, or with --paginate every item
//                as one array (null when there is none), under the 1000-page guard
//   results      CallAndConfirm: the call, then a confirmation object such as
//                {"deleted":true,"productId":"gold"} (Confirmation), also in a dry run
//
// Commands do not test the dry-run switch themselves: the dry-run layer of the API client
// answers every write with an empty object, which the leaf prints (a confirmation object
// prints as after a success).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cli/leaf/leaf.h"

namespace vantor::cli::leaf {

// "invalid JSON: %w" around the cause of a --json value that could not be read or decoded.
errs::Error InvalidJSON(const errs::Error& cause);

// A --json value read strictly as the API type (LoadAPIJSONArg); failure "invalid JSON: %w".
errs::Result<jsonx::Value> ReadBody(std::string_view value, const apijson::Type& type);

// The bytes of a --json value (the value itself, or a file's content with "@"); failure
// "invalid JSON: %w".
errs::Result<std::string> ReadRawBody(std::string_view value);

// Bytes of one JSON value decoded leniently as the API type (undeclared members dropped,
// names matched without regard to case); failure "invalid JSON: %w".
errs::Result<jsonx::Value> DecodeLenientBody(std::string_view data, const apijson::Type& type);

// The update mask: the --update-mask value trimmed when it is not blank (sent unchecked), else
// derived from the body's top-level keys that name an updatable field exactly. The failures
// of the derivation ("invalid JSON object: %w", "no updatable fields found in JSON; valid
// fields: %s") are returned as they are.
errs::Result<std::string> UpdateMask(std::string_view mask_flag, std::string_view data,
                                     const std::vector<std::string>& updatable);

// Sets each (member, value) of the body, replacing what the JSON held; a body that is not an
// object (a JSON null) becomes one first.
void SetIdentities(jsonx::Value& body, std::initializer_list<std::pair<std::string_view, std::string_view>> ids);

// regionsVersion.version with the value as given, when it is not blank after trimming.
void AddRegionsVersion(googleapi::Call& call, const std::string& version);
// allowMissing=true when on; nothing when off.
void AddAllowMissing(googleapi::Call& call, bool allow_missing);

struct ListOptions {
  // The member of each page that holds its items ("subscriptions").
  std::string ItemsMember;
  bool Paginate = false;
  // The page-token parameter and the answer's next-token member (dotted path); the guard is
  // the kit's own.
  googleapi::PageOptions Pages{};
};

// A list leaf's call under the request bound. Without Paginate: one request, the answer
// printed as the API sent it (next page token included). With it: page after page, the next
// one asked for with the token as received, until the PaginationGuard says done; then every
// item as one JSON array in the order received, or null when no page had any. A failed
// request or a guard failure ends the walk with nothing printed, unwrapped.
errs::Error ListAndPrint(const ctx::Context& c, const Play& play, const shared::OutputFlags& out,
                         const googleapi::Call& call, const ListOptions& options);

// A record of the tool's own: the members with their keys in byte order, values as given.
jsonx::Value Confirmation(jsonx::Value::Object members);

// The call under the request bound; on success (its answer, if any, is not used) prints the
// confirmation object. The call's failure is returned unwrapped.
errs::Error CallAndConfirm(const ctx::Context& c, const Play& play, const shared::OutputFlags& out,
                           const googleapi::Call& call, const jsonx::Value& confirmation);

}  // namespace vantor::cli::leaf
