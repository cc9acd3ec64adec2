// A stateful Play Developer API (Android Publisher v3) served on a FakeGoogle: apps with their
// tracks, listings, images and details, and edits that each hold a working copy of their app
// until they are committed.
//
//   testsupport::FakeGoogle google;
//   testsupport::FakePlay play(google);  // before the test's own routes
//   ASSERT_FALSE(play.Seed(R"({"apps":{"com.example.app":{"tracks":[{"track":"beta"}]}}})"));
//   google.OnPrefix("GET", "/androidpublisher/v3/applications/com.example.app/edits/")
//       .Reply(FakeGoogle::GoogleError(403, "The caller does not have permission"));
//   ... run the code under test with VANTOR_API_BASE_URL=google.BaseURL() ...
//   jsonx::Value state = play.State();
//
// The model answers the paths below /androidpublisher/v3/ (and /upload/androidpublisher/v3/
// for image uploads) through FakeGoogle routes, so a route the test adds afterwards wins for
// its paths: that is how a test scripts an error or a delay on top of the model. Everything
// the fake offers stays available (request log, upload records, token route).
//
// Served, inside an edit (applications/{package}/edits/{edit}/...):
//   edits       insert (POST .../edits), get, delete, :validate, :commit (changesNotSentForReview
//               and changesInReviewBehavior accepted); an edit gets a fresh id and an expiry one
//               hour after the clock's now; commit copies the working copy into the app
//   tracks      list, get, create (TrackConfig {"track"}), update (PUT replaces), patch (merges
//               the given members)
//   listings    list, get, update, patch, delete, deleteall
//   images      list, upload (uploadType=media or multipart), delete, deleteall; sha1 and sha256
//               are the hexadecimal hashes of the uploaded bytes, which GET /_fake/images/<id>
//               (the image's url) serves back
//   details     get, update, patch
//   testers     get, update, patch of a track's Google Groups (empty until written)
//   countryAvailability   get of a track's availability ({} unless seeded)
//   bundles     list, upload;  apks  list, upload (a new version code each: one above the
//               app's highest)
//   deobfuscationFiles   upload (apks/{version}/deobfuscationFiles/{proguard|nativeCode})
//   expansionFiles   get, update (PUT replaces), patch (merges), upload (fileSize: the bytes of
//               a multipart upload, else the declared length), of apks/{version}/{main|patch}
// and outside edits:
//   applications/{package}/tracks/{track}/releases   release summaries of the committed track
//   internalappsharing/{package}/artifacts/apk|bundle   upload (a downloadUrl numbered per
//               package; sha256 of a multipart upload's bytes)
//   generatedApks/{version}   list; downloads/{id}:download for a download id the version's
//               list names
//   systemApks/{version}/variants   create (variantId one above the count), list, get,
//               {variant}:download
//   Downloads need alt=media; the body is a ZIP archive (FakeGoogle::ZipOf) holding the seeded
//               "downloads" entry's text, or of the seeded number of bytes (FakeGoogle::GeneratedZip),
//               else holding "generated apk <id>" or "system apk <version>/<variant>" (their
//               downloads key is "system/<version>/<variant>")
//   appRecoveries   list (versionCode: actions whose version list or range holds it, and those
//               without version targeting), create (a draft numbered one above the count),
//               :deploy (draft to active), :cancel (draft or active to canceled), :addTargeting
//               (allUsers set, region codes and SDK levels joined)
// and the monetization catalogue, for any package (seeded as an app or not):
//   pricing:convertRegionPrices   US, DE and AE with the base amount in USD, EUR and AED, the
//                 other-regions prices in USD and EUR, and the regions version " 2025/03 "
//   subscriptions list (pageSize, default 50; pageToken; archived ones only with
//                 showArchived=true), create (productId query; regionsVersion.version needed
//                 when a base plan has regional prices; 409 for an existing one), get, patch
//                 (updateMask of basePlans, listings, restrictedPaymentCountries,
//                 taxAndComplianceSettings; allowMissing=true creates), delete, :batchGet
//                 (repeated productIds), :batchUpdate (all entries or none); a body naming
//                 another package or product than the request is refused (400)
//   base plans    (subscriptions/{id}/basePlans/{plan}) :activate and :deactivate (set the
//                 plan's state, answer the subscription), delete, :migratePrices;
//                 basePlans:batchUpdateStates, basePlans:batchMigratePrices
//   subscription offers (.../basePlans/{plan}/offers) list, create (offerId query; the base
//                 plan must exist), get, patch (updateMask of offerTags, otherRegionsConfig,
//                 phases, regionalConfigs, targeting; allowMissing=true creates), delete,
//                 :activate, :deactivate, :batchGet, :batchUpdate, :batchUpdateStates
//   one-time products (oneTimeProducts) list, get, patch (at the lower-case path
//                 onetimeproducts/{id}, as the discovery document has it; updateMask of
//                 listings, offerTags, purchaseOptions, restrictedPaymentCountries,
//                 taxAndComplianceSettings; allowMissing=true creates; regionsVersion.version
//                 needed when a purchase option has regional prices), delete, :batchGet
//                 (repeated productIds), :batchUpdate, :batchDelete; and their
//                 purchaseOptions:batchUpdateStates and :batchDelete (an option with offers
//                 only with force, which deletes them too)
//   one-time product offers (.../purchaseOptions/{option}/offers) list, :activate,
//                 :deactivate, :cancel, :batchGet, :batchUpdate, :batchUpdateStates,
//                 :batchDelete; "-" as the product or purchase option of a list stands for all
//   inappproducts list (maxResults; token, the next one in tokenPagination), insert (409 for
//                 an existing sku), get, update (PUT replaces; allowMissing=true creates), patch
//                 (merges the given members), delete, :batchGet (repeated sku), :batchUpdate,
//                 :batchDelete
// Batch updates and state changes apply all their entries or none; batch deletes remove the
// resources that exist; single state changes set the resource's "state" (ACTIVE, INACTIVE,
// CANCELLED).
// and purchases, orders and external transactions, for any package (seeded as an app or not):
//   purchases     products get, :acknowledge (acknowledgementState 1, developerPayload when
//                 given), :consume (consumptionState 1), by product id and token; productsv2 get
//                 (the v2 view of the same purchase); subscriptions :acknowledge, :cancel,
//                 :defer (expectedExpiryTimeMillis must be the line item's expiry) by
//                 subscription id (a line item's productId) and token; subscriptionsv2 get,
//                 :cancel, :revoke (exactly one refund mode), :defer (the etag must be the latest,
//                 the duration above zero; validateOnly changes nothing); every change of a
//                 subscription gives it a new etag
//   voidedpurchases   maxResults (default 1000), token (in tokenPagination.nextPageToken),
//                 startTime and endTime filter voidedTimeMillis; entries with a voidedQuantity
//                 only with includeQuantityBasedPartialRefund=true; type is not modelled
//   orders        get, :batchGet (repeated orderIds, at most 1000, any unknown one 404),
//                 :refund (state REFUNDED; 400 when refunded already), :reviewrefund (checked,
//                 nothing kept)
//   externalTransactions   create (externalTransactionId query; 409 for an existing one; the
//                 package and id of the request, createTime, TRANSACTION_REPORTED and current
//                 amounts added), get, :refund (fullRefund: TRANSACTION_CANCELED; partialRefund
//                 lowers currentPreTaxAmount)
//                 An unknown token, order or transaction answers 404.
// and, also for any package:
//   reviews       list (startIndex, default 0; maxResults, default 10), get, :reply (the reply
//                 becomes the review's developer comment)
//   dataSafety    POST of a SafetyLabelsUpdateRequest (kept as the package's declaration)
// and, for any developer id:
//   users         (developers/{developer}/users) list (pageSize, default 50, at most 1000;
//                 pageToken, the next one in nextPageToken), in their seeded order
// Path segments are decoded one by one ("a%2Fb" is the name "a/b"). Request bodies are
// checked against the API's schema types as Google checks them: an undeclared member is
// refused (400, "Invalid JSON payload received. Unknown name ..."). Stored resources, like
// Google's answers, leave out members that are null, "", [] or {}. An unknown package, edit,
// track, listing or image answers 404 in Google's form
// ({"error":{"code":404,"message":"...","status":"NOT_FOUND"}}); so do a deleted, committed
// or expired edit. Every app has the tracks production, beta, alpha and internal. Maps are
// served in name order (tracks by name, listings by language).
//
// State JSON (Seed's input, State's output):
//   {"apps": {"<package>": {"tracks": [Track...], "listings": [Listing...],
//                           "images": {"<language>": {"<imageType>": [Image...]}},
//                           "details": AppDetails,
//                           "testers": {"<track>": Testers},
//                           "countryAvailability": {"<track>": TrackCountryAvailability},
//                           "bundles": [Bundle...], "apks": [Apk...],
//                           "deobfuscationFiles": {"<apk version>": {"<type>": DeobfuscationFile}},
//                           "expansionFiles": {"<apk version>": {"main"|"patch": ExpansionFile}},
//                           "internalSharing": [InternalAppSharingArtifact...],
//                           "generatedApks": {"<version>": [GeneratedApksPerSigningKey...]},
//                           "downloads": {"<download id>": "<content>" | <size in bytes>},
//                           "systemApks": {"<version>": [Variant...]},
//                           "appRecoveries": [AppRecoveryAction...]}},
//    "edits": [{"id": "...", "package": "...", "expiryTimeSeconds": "<unix seconds>",
//               "status": "open" | "committed" | "deleted", "app": {<an app as above>}}],
//    "monetization": {"<package>": {"subscriptions": [Subscription...],
//                                   "subscriptionOffers": [SubscriptionOffer...],
//                                   "oneTimeProducts": [OneTimeProduct...],
//                                   "oneTimeProductOffers": [OneTimeProductOffer...],
//                                   "inappproducts": [InAppProduct...]}},
//    "purchases": {"<package>": {"products": {"<token>": ProductPurchase (with productId)},
//                                "subscriptions": {"<token>": SubscriptionPurchaseV2},
//                                "voided": [VoidedPurchase...], "orders": [Order...],
//                                "externalTransactions": [ExternalTransaction...]}},
//    "reviews": {"<package>": [Review...]},
//    "dataSafety": {"<package>": SafetyLabelsUpdateRequest},
//    "users": {"<developer id>": [User...]}}
// Every member may be left out. A seeded image may give "content" (text) instead of its id,
// url and hashes, which are then computed as for an upload; "png" (text) does the same for
// the bytes PNGTagged gives for the text, which carry a PNG signature. A seeded edit without "app"
// starts from a copy of its app, which is created empty when "apps" lacks it; without
// "expiryTimeSeconds" it expires an hour after now. A catalogue resource names its ids in its
// own members (productId, basePlanId, purchaseOptionId, offerId, sku). State leaves
// "monetization" out while the catalogue is empty (and a package's empty lists out of it),
// "purchases" while no package holds any, "reviews", "dataSafety" and "users" while they are
// empty.
//
// New resources (bundles, testers...) add one table of routes in fake_play.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"
#include "testsupport/fake_google.h"

namespace vantor::timex {
class Clock;
}

namespace vantor::testsupport {

// Bytes that an image check takes as PNG (the eight signature bytes, then tag) and that
// differ for every tag: a stand-in image for tests that compare images by content only.
std::string PNGTagged(std::string_view tag);

class FakePlay {
 public:
  struct Edit {
    std::string Id;
    std::string Package;
    int64_t ExpiryTimeSeconds = 0;
    std::string Status;  // "open", "committed", "deleted" or "expired"
  };

  // Serves the model on google; the clock (the system's when null) sets edit expiries.
  explicit FakePlay(FakeGoogle& google, std::shared_ptr<timex::Clock> clock = nullptr);
  ~FakePlay();
  FakePlay(const FakePlay&) = delete;
  FakePlay& operator=(const FakePlay&) = delete;

  // Replaces the whole state with the state JSON; on failure the state is left as it was.
  errs::Error Seed(std::string_view state_json);
  // The state JSON: every app as committed, every edit with its working copy.
  jsonx::Value State() const;
  // The edits in the order they were made or seeded.
  std::vector<Edit> Edits() const;

  // Also serves every request below /api/teams/self/google-play/relay/<host>/ as the request
  // for the Google path after the host, as the relay backend forwards it. With a non-empty
  // team token a relayed request without "Authorization: Bearer <token>" is refused (401,
  // relay_forbidden), and a host outside the relayed set is refused (400,
  // google_play_host_not_relayed), as the relay backend answers.
  void ServeRelay(std::string team_token);

  // The routes that let a shell drive the fake (vantor-fake-play):
  //   GET /_fake/log      the request log as JSON lines {"method","path","query","headers",
  //                       "body","connection"}, without the requests to /_fake/ itself
  //                       (upload chunks stay); requests of one connection share its
  //                       "connection" (the client's address and port)
  //   DELETE /_fake/log   empties the log
  //   GET /_fake/state    State();  PUT /_fake/state  Seed(body) (400 with the failure)
  //   PUT /_fake/sink     streams a body of any size through, unlogged, and answers
  //                       {"bytes": <its length>}: a plain upload to compare uploads with
  //   POST /_fake/answer  adds a route on top of the model: {"method":"GET","path":"/x"} (or
  //                       "prefix" in place of "path"), "status" (default 200), and "body"
  //                       (JSON text) or, for a status from 400 on, a Google error made of
  //                       "message" and "reason"; "delayMs" waits before answering
  void ServeControl();

  // The state behind the routes (fake_play.cc), shared with them.
  struct Model;

 private:
  std::shared_ptr<Model> model_;
  FakeGoogle& google_;
};

}  // namespace vantor::testsupport
