// The catalogue kit: how the monetization catalogue families (subscriptions, base plans,
// offers, one-time products, purchase options and their offers, in-app products) take
// products as API JSON, fill in identities, form update masks, page through lists, pass batch
// bodies and confirm what they did. Each leaf is the leaf shape of leaf.h with these rules:
//
//   identities   IDs (--product-id, --base-plan-id ... as IDFlags): checked in order before
//                the service, sent as typed as path parameters (IDs::Call); or CheckRequired
//                of the flags one by one
//   bodies       ReadBody (strict: creates and batch bodies), or ReadMaskedBody (updates: the
//                mask is settled before the body is decoded leniently); every reading failure
//                is "invalid JSON: %w"
//   overwrite    IDs::Stamp or SetIdentities(body, {{"packageName", play.Package}, ...}): the
//                command line wins over whatever the JSON held
//   parameters   AddRegionsVersion, AddAllowMissing
//   lists        ListAndPrint: one page as the API answered it, or with --paginate every item
//                as one array (null when there is none), under the 1000-page guard
//   id lists     SplitIDs (pieces as typed) or SplitTrimmedIDs, as the family says
//   leaves       SimpleLeaf, ListLeaf and UpdateLeaf: the leaves that are one call, one list
//                walk or one update by mask, named by ids from flags, declared as data;
//                NewIDLeaf and GroupLeafTexts for the others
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

// The identity flags of a catalogue leaf (--product-id, --base-plan-id, --offer-id ...), in the
// order they are checked; each text flag names one path parameter of the leaf's calls.
struct IDFlag {
  std::string_view Flag;   // "product-id"
  std::string_view Help;   // "Subscription product ID"
  std::string_view Param;  // "productId": the path parameter and the member of records
};

class IDs {
 public:
  IDs() = default;
  // Declares the flags on the leaf's flag set, in the order given.
  IDs(flag::FlagSet& flags, std::initializer_list<IDFlag> ids) : IDs(flags, std::vector<IDFlag>(ids)) {}
  IDs(flag::FlagSet& flags, const std::vector<IDFlag>& ids);

  // The first id that is blank after trimming ("--product-id is required"), then the first
  // missing flag of more; all before the service.
  errs::Error Check(std::initializer_list<Required> more = {}) const;
  // A call of the method with the package and every id, as typed, as its path parameters.
  googleapi::Call Call(std::string_view method, const Play& play) const;
  // The value of the id with this parameter name, as typed.
  const std::string& Get(std::string_view param) const;
  // The package and the ids as members of a request record ({"packageName": ..., "productId": ...}).
  jsonx::Value Record(const Play& play) const;
  // What a deletion prints: "deleted" true and every id as typed, keys in byte order.
  jsonx::Value Deletion() const;
  // Sets packageName and every id of the body from the command line, whatever the JSON held
  // (SetIdentities).
  void Stamp(jsonx::Value& body, const Play& play) const;

 private:
  struct id {
    std::string_view flag, param;
    std::string* value;
  };
  std::vector<id> ids_;
};

// The texts of a leaf of a group whose every leaf names the same ids: the flag set "<group>
// <word>", and the short usage "vantor <group> <word> --package <name>", then ids_usage (such
// as " --product-id <id>") and usage_rest.
LeafTexts GroupLeafTexts(std::string_view group, std::string_view word, std::string_view ids_usage,
                         std::string_view usage_rest, std::string short_help, std::string long_help = "");

// A new leaf with its identity flags, for the leaves that do more than SimpleLeaf.
struct IDLeaf {
  command::CommandPtr Command;
  leaf::Leaf Leaf;
  leaf::IDs IDs;
};
IDLeaf NewIDLeaf(LeafTexts def, const std::vector<IDFlag>& ids);

// "invalid JSON: %w" around the cause of a --json value that could not be read or decoded.
errs::Error InvalidJSON(const errs::Error& cause);

// A --json value read strictly as the API type (LoadAPIJSONArg); failure "invalid JSON: %w".
errs::Result<jsonx::Value> ReadBody(std::string_view value, const apijson::Type& type);
// ReadBody of a body that must be an object: a JSON null gives an empty object.
errs::Result<jsonx::Value> ReadObjectBody(std::string_view value, const apijson::Type& type);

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

// An update's body: the raw bytes of the --json value, the mask settled from them
// (UpdateMask), and only then the bytes decoded leniently as the type; the first failure in
// that order. So a body is found good or bad before any service is built.
struct MaskedBody {
  std::string Mask;
  jsonx::Value Body;
};
errs::Result<MaskedBody> ReadMaskedBody(std::string_view json, std::string_view mask_flag,
                                        const std::vector<std::string>& updatable, const apijson::Type& type);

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

// The pieces of a comma-separated id list flag (--product-ids), split at every ",": each
// piece as typed, blanks and empty pieces kept, nothing counted or de-duplicated.
std::vector<std::string> SplitIDs(std::string_view ids);
// SplitIDs with each piece trimmed of surrounding white space; empty pieces are still kept
// (an empty piece asks for an empty id).
std::vector<std::string> SplitTrimmedIDs(std::string_view ids);

// "invalid JSON: <name>[<i>] is null" for the first null entry of a list of the body, which
// has no record to fill in; no failure otherwise.
errs::Error RefuseNullEntry(const jsonx::Value& list, std::string_view name);

// ---- Leaves made of these pieces alone ----
//
// Most catalogue leaves are one call named by ids from flags; a LeafDef says which flags and
// what is sent and printed, and SimpleLeaf makes the command:
//
//   leaf::SimpleLeaf({.Texts = {.Path = "baseplans activate", .ShortUsage = "...", .ShortHelp = "..."},
//                     .IDs = {kProductID, kBasePlanID},
//                     .Method = "androidpublisher.monetization.subscriptions.basePlans.activate",
//                     .Send = leaf::Body::kEmpty});
//
// Its steps: the ids, the id list, --json and --confirm checked in that order before the
// service; the service and the package name; the body; the call under the request bound; the
// print.

// What a simple leaf sends as its request body.
enum class Body {
  kNone,
  kEmpty,  // {}: a state change named by the path alone
  kJSON,   // --json, read strictly as the body type once the package name is known, sent as read
};

// What a simple leaf prints on success.
enum class Prints {
  kAnswer,    // the API's answer
  kDeletion,  // "deleted" true and the ids as typed (IDs::Deletion)
  kDeleted,   // "deleted" true alone (batch deletions)
};

// A list of ids in one flag (--product-ids), required; its pieces go in order as repeated
// values of a query parameter.
struct IDList {
  std::string Flag{};  // "product-ids"; empty: the leaf has none
  std::string Help{};
  std::string Query{};   // "productIds"
  bool Trimmed = false;  // SplitTrimmedIDs, else SplitIDs
};

// IDFlag texts must outlive the command (string literals).
struct LeafDef {
  LeafTexts Texts{};
  std::vector<IDFlag> IDs{};
  IDList List{};
  std::string Method{};
  Body Send = Body::kNone;
  std::string JSONHelp{};       // with kJSON: the help of --json
  std::string_view BodyType{};  // with kJSON: the API type of the body (a literal)
  bool Confirm = false;         // --confirm ("Confirm deletion") required
  Prints Result = Prints::kAnswer;
};
command::CommandPtr SimpleLeaf(LeafDef def);

// A list leaf: the ids, then --page-size sent as pageSize every time, the next page asked for
// with pageToken from nextPageToken, or (TokenPages) --max-results sent as maxResults and the
// next page asked for with token from tokenPagination.nextPageToken; --paginate as in
// ListAndPrint, the items of each page under ItemsMember.
struct ListLeafDef {
  LeafTexts Texts{};
  std::vector<IDFlag> IDs{};
  std::string Method{};
  std::string ItemsMember{};
  bool TokenPages = false;
};
command::CommandPtr ListLeaf(ListLeafDef def);

// An update by mask (a patch method): the ids and --json checked; the body read raw, the mask
// settled from --update-mask or the JSON's keys among Updatable, the body decoded leniently
// (ReadMaskedBody), all before the service; then packageName and the ids stamped on the body,
// and the call with updateMask, regionsVersion.version (--regions-version as typed, when not
// blank) and allowMissing=true with --allow-missing.
struct UpdateLeafDef {
  LeafTexts Texts{};
  std::vector<IDFlag> IDs{};
  std::string Method{};
  std::string JSONHelp{};
  std::string_view BodyType{};  // a literal
  std::vector<std::string> Updatable{};
  std::string UpdateMaskHelp = "Fields to update (comma-separated)";
  std::string RegionsVersionHelp = "Regions version for price migration";
};
command::CommandPtr UpdateLeaf(UpdateLeafDef def);

}  // namespace vantor::cli::leaf
