// The records of a store-listing sync and the content hashes that tie them together.
//
// A plan says which listings and images of one edit will change and on which remote state
// each change depends; a receipt records, effect by effect, what applying it did. Both are
// files that users keep and move between machines, so their bytes are fixed here once:
//
//   canonical bytes   compact JSON, members in record order, the JSON writer's escaping except
//                     that an invalid UTF-8 byte becomes U+FFFD written as itself; every hash
//                     below is the SHA-256 of these bytes, as 64 lower-case hex digits
//   file form         the same encoding indented by two spaces, no final line break
//   reading           lenient: keys matched without regard to case, unknown keys ignored, so
//                     only field values matter; every hash is recomputed from them
//
// A list that was never filled (a plan without effects) is null, kept apart from an empty
// list ([]): optional lists below are null when empty-handed.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::sync {

// The four listing texts that sync compares and sends; each is left out of JSON when empty.
struct listingPayload {
  std::string Title{};
  std::string ShortDescription{};
  std::string FullDescription{};
  std::string Video{};

  bool operator==(const listingPayload&) const = default;
  // The API Listing with the four texts and no language; empty texts are not sent.
  jsonx::Value apiListing() const;
};

// The four texts of a payload in order, with the name of each in the API's Listing.
struct listingField {
  std::string_view Name;
  std::string listingPayload::*Text;
};
inline constexpr listingField kListingFields[] = {
    {"title", &listingPayload::Title},
    {"shortDescription", &listingPayload::ShortDescription},
    {"fullDescription", &listingPayload::FullDescription},
    {"video", &listingPayload::Video},
};
// Which texts of a local listing have a file, by their place in kListingFields. A file that
// is present sets its text, also to the empty text; an absent one says nothing about it.
using listingPresence = std::array<bool, std::size(kListingFields)>;

// The listing that brings the store in line with local texts: each present text as it is
// read, and for each absent one the store's current text. An update replaces the whole
// listing, so a text that a tree leaves out (most trees have no title.txt) is sent as it is
// on the store instead of being emptied.
listingPayload desiredListing(const listingPayload& local, const listingPresence& present,
                              const listingPayload& remote);
// The API names of the texts that desired empties where remote holds one, in field order:
// what sending desired deletes from the store.
std::vector<std::string> clearedFields(const listingPayload& desired, const listingPayload& remote);

// The store creates a listing only with a title: an update for a locale it has no listing
// for (on_store false) whose title is missing (title_present false: no file) or empty is
// refused before anything is sent, naming the locale and title_path, the file that is to hold
// the title. A locale the store has a listing for keeps its title without a file.
errs::Error checkNewListingTitle(std::string_view locale, std::string_view title_path, bool title_present,
                                 std::string_view title, bool on_store);
// "<locale> has no listing on Google Play, and a new listing needs a title: <why>".
errs::Error newListingWithoutTitle(std::string_view locale, std::string_view why);
// What a dry run that cannot read the store's listings says of the locales it would send
// without a title (untitled, in order, not empty): the real run refuses each of them that is
// new to the store, so the dry run names them rather than reporting them as done.
// "[DRY RUN] Listings already on Play are not checked; a locale new to Play needs a title, so
// the real run may refuse: <locales joined by ", ">\n".
std::string uncheckedNewListingsNotice(const std::vector<std::string>& untitled);

// One planned change.
struct syncEffect {
  std::string ID{};
  std::string Kind{};  // "listing.update" or "image.upload"
  std::string Locale{};
  std::string ImageType{};                  // image uploads only
  std::string RelativePath{};               // image uploads only: the file below the source directory
  std::string OldSHA256{};                  // the remote state planned against (listing or image-set hash)
  std::string NewSHA256{};                  // the target (listing hash, or the image file's hash)
  std::optional<listingPayload> Listing{};  // listing updates only: the desired listing
  // Listing updates only: the texts the update empties on the store (API names, field order);
  // each counts in the plan's DestructiveCount. Left out of JSON when empty.
  std::vector<std::string> ClearedFields{};

  bool operator==(const syncEffect&) const = default;
};

struct syncPlan {
  int Version = 0;
  std::string Provider{};
  std::string API{};
  std::string Package{};
  std::string EditID{};
  std::string SourceDir{};
  std::string SourceFingerprint{};
  std::string ExpiresAt{};
  std::optional<std::vector<std::string>> CapabilityIDs{};
  int DestructiveCount = 0;  // the number of listing texts the effects empty on the store
  std::string PlanHash{};
  std::optional<std::vector<syncEffect>> Effects{};

  bool operator==(const syncPlan&) const = default;
};

struct receiptEffect {
  std::string ID{};
  std::string Kind{};
  std::string Locale{};
  std::string ImageType{};
  std::string RelativePath{};
  std::string Status{};  // "pending", "applied", "reconciled", "conflict" or "planned"
  std::string ResultSHA256{};
  // Shown by a dry run only: the plan effect's ClearedFields. Left out of JSON when empty, so
  // never part of a receipt file.
  std::vector<std::string> ClearedFields{};

  bool operator==(const receiptEffect&) const = default;
};

struct syncReceipt {
  int Version = 0;
  std::string Provider{};
  std::string PlanHash{};
  std::string Package{};
  std::string EditID{};
  std::string Status{};  // "incomplete", "complete" or "dry-run"
  // Why the apply that last wrote the receipt stopped before any effect could be attempted
  // against the store (the plan's edit no longer exists); left out of JSON when empty.
  std::string Error{};
  std::optional<std::vector<receiptEffect>> Effects{};

  bool operator==(const syncReceipt&) const = default;
};

// The result of a run: where the plan and the receipt went, and the receipt.
struct syncRunResult {
  std::string PlanFile{};
  std::string ReceiptFile{};
  syncReceipt Receipt{};
};

// One hashed local file of a plan's source: its path below the source directory and the
// hash of its raw bytes. Serialised only as the input of the source fingerprint.
struct sourceRecord {
  std::string Path{};
  std::string SHA256{};

  bool operator==(const sourceRecord&) const = default;
};

// The JSON forms, members in record order; the output routine prints records through them.
jsonx::Value ToJSON(const listingPayload& p);
jsonx::Value ToJSON(const syncEffect& e);
jsonx::Value ToJSON(const syncPlan& p);
jsonx::Value ToJSON(const receiptEffect& e);
jsonx::Value ToJSON(const syncReceipt& r);
jsonx::Value ToJSON(const syncRunResult& r);
jsonx::Value ToJSON(const sourceRecord& r);

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
// The canonical bytes of a value, and their sha256Hex. The encoding cannot fail.
std::string canonicalBytes(const jsonx::Value& v);
std::string hashCanonical(const jsonx::Value& v);

// The listing hash: of the payload's canonical form ({} when every text is empty, as for a
// listing that does not exist).
std::string listingHash(const listingPayload& p);
// The image-set hash: of the list of image hashes of one locale and type, which the caller
// keeps sorted in byte order ([] for none).
std::string imageSetHash(const std::vector<std::string>& sorted_hashes);
// The source fingerprint: of the records sorted by path, or of null when there are none.
std::string sourceFingerprint(const std::vector<sourceRecord>& sorted_records);
// The effect id: of the effect with an empty id.
std::string effectID(const syncEffect& e);
// The plan hash: of the plan with an empty planHash, effects and their ids included.
std::string planHash(const syncPlan& p);

// The four texts of an API Listing as they are (no trimming); the language is not part of it.
listingPayload listingPayloadFromAPI(const jsonx::Value& listing);
// The API Listings of an edit by their language as returned, each as listingPayloadFromAPI of
// it; a listing whose language is blank is left out, and a later one of the same language
// replaces an earlier one.
std::map<std::string, listingPayload> listingPayloadsByLanguage(const std::vector<jsonx::Value>& listings);

// A receipt for the plan: its provider, planHash, package and edit, the status, and one entry
// per plan effect in order, with the effect status and no result.
syncReceipt newReceipt(const syncPlan& plan, std::string_view status, std::string_view effect_status);

// The file forms.
std::string encodePlanFile(const syncPlan& p);
std::string encodeReceiptFile(const syncReceipt& r);
// Lenient reading of a plan or receipt file: one JSON value, keys matched without regard to
// case, unknown keys ignored; a value of the wrong JSON type fails with the decoder's text.
errs::Result<syncPlan> decodePlanFile(std::string_view data);
errs::Result<syncReceipt> decodeReceiptFile(std::string_view data);

}  // namespace vantor::cli::sync
