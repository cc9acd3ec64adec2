#include "internal/capability/capability.h"

#include <algorithm>
#include <array>

#include "internal/textx/format.h"

namespace vantor::capability {
namespace {

struct row {
  std::string_view id, intent, command, status, provider, api_resource, notes, next_action;
};

// The table, in id order. Every row is stable.
constexpr std::array<row, 16> kRows = {{
    {"app.checks_repo_scans", "Generate and inspect Checks repository scans", "vantor checks repo-scans",
     kStatusOfficial, "checks-api", "accounts.repos.scans, accounts.repos.operations",
     "Generation requires @file input, local source/secret checks, and an exact redacted upload-manifest hash.", ""},
    {"app.create", "Create the initial app record", "vantor bootstrap plan", kStatusManual, "play-console", "",
     "No documented Android Publisher API creates a standard public app record.",
     "Create the app manually in Play Console, then continue with documented APIs."},
    {"app.developer_id_status", "Check verified-developer package and certificate registration",
     "vantor verification status", kStatusOfficial, "android-developer-id-status-api",
     "packages.packageRegistrationStatus.check", "", ""},
    {"app.enterprise_kms_signing", "Enroll or rotate enterprise self-hosted Cloud KMS app-signing keys",
     "vantor app-signing", kStatusOfficial, "android-publisher-api",
     "appsigning.enrollApp, appsigning.rotateAppSigningKey",
     "Only for enterprise self-hosted Cloud KMS custody; apply requires an exact sealed plan and an exclusive "
     "no-replay receipt.",
     ""},
    {"app.first_artifact_upload", "Upload the first app bundle", "vantor bootstrap plan", kStatusManual, "play-console",
     "", "The first artifact establishes the app before edit-based API workflows are available.",
     "Upload the first AAB manually in Play Console."},
    {"app.legal_consents", "Review and accept Play Console declarations and agreements", "vantor bootstrap plan",
     kStatusManual, "play-console", "",
     "Legal declarations require an authorized person to review current Console text.",
     "Complete each declaration manually in Play Console."},
    {"app.play_integrity", "Decode integrity tokens and manage restricted Device Recall state", "vantor integrity",
     kStatusOfficial, "play-integrity-api", "v1.decodeIntegrityToken, v1.decodePcIntegrityToken, deviceRecall.write",
     "Device Recall writes are restricted to security, fraud, and abuse prevention.", ""},
    {"app.release", "Upload and publish later releases", "vantor publish", kStatusOfficial, "android-publisher-api",
     "edits, bundles, tracks", "", ""},
    {"app.reporting_metric_sets", "Describe and query every Play Developer Reporting metric set",
     "vantor vitals metric-sets", kStatusOfficial, "play-developer-reporting-api",
     "apps.fetchReleaseFilterOptions, vitals.*.get/query", "", ""},
    {"app.reviews", "Read and reply to reviews", "vantor reviews", kStatusOfficial, "android-publisher-api", "reviews",
     "", ""},
    {"app.standard_signing_enrollment", "Enroll an ordinary app in Google-managed Play App Signing",
     "vantor bootstrap plan", kStatusManual, "play-console", "",
     "The enterprise self-hosted-KMS API does not apply to standard Google-managed enrollment.",
     "Complete signing enrollment manually in Play Console."},
    {"app.store_listing", "Manage store listing metadata and images", "vantor metadata", kStatusOfficial,
     "android-publisher-api", "edits.listings, edits.images", "", ""},
    {"app.store_listing_experiments", "Create, monitor, and apply store-listing experiments", "vantor experiments",
     kStatusManual, "mixed", "",
     "The public Android Publisher discovery document has no experiment lifecycle or results resource. Applying a "
     "manually selected winner uses official edits.listings and edits.images through the resumable sync engine.",
     "Run vantor experiments support, manage the experiment in Play Console, then apply the human-selected winner "
     "with vantor experiments apply-winner."},
    {"app.third_party_store", "Submit and inspect apps for a registered third-party app store", "vantor app-stores",
     kStatusOfficial, "android-publisher-api", "appstoreappsreview, appstorecatalog",
     "Only for organizations enrolled in Google's third-party app-store program.", ""},
    {"app.vitals", "Inspect crashes, ANRs, and performance metrics", "vantor vitals", kStatusOfficial,
     "play-developer-reporting-api", "apps, vitals", "", ""},
    {"console.private_automation", "Drive private Play Console endpoints or authenticated UI flows", "",
     kStatusUnsupported, "none", "",
     "Intentionally excluded: vantor does not use private RPCs, browser cookies, or automated legal acceptance.",
     "Use a documented API or complete the task manually in Play Console."},
}};

Capability toCapability(const row& r) {
  Capability c;
  c.ID = r.id;
  c.Intent = r.intent;
  c.Command = r.command;
  c.Status = r.status;
  c.Provider = r.provider;
  c.APIResource = r.api_resource;
  c.Stability = "stable";
  c.Notes = r.notes;
  c.NextAction = r.next_action;
  return c;
}

// The text a query is looked for in: status, stability and next action are not searched.
std::string searchText(const row& r, std::string_view command) {
  return textx::LowerForASCIIMatch(
      textx::Join({std::string(r.id), std::string(r.intent), std::string(command), std::string(r.provider),
                   std::string(r.api_resource), std::string(r.notes)},
                  " "));
}

}  // namespace

jsonx::Value ToJSON(const Capability& c) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("id", c.ID).AppendMember("intent", c.Intent);
  if (!c.Command.empty()) v.AppendMember("command", c.Command);
  v.AppendMember("status", c.Status).AppendMember("provider", c.Provider);
  if (!c.APIResource.empty()) v.AppendMember("api_resource", c.APIResource);
  v.AppendMember("stability", c.Stability);
  if (!c.Notes.empty()) v.AppendMember("notes", c.Notes);
  if (!c.NextAction.empty()) v.AppendMember("next_action", c.NextAction);
  return v;
}

bool validStatus(std::string_view status) {
  return status == kStatusOfficial || status == kStatusManual || status == kStatusUnsupported;
}

errs::Result<std::vector<Capability>> List(std::string_view status, std::string_view provider, std::string_view query,
                                           const std::function<bool(std::string_view command)>& has_command) {
  if (!status.empty() && !validStatus(status))
    return errs::Errorf("invalid status %q: expected official, manual, or unsupported", std::string(status));
  // The table's texts are ASCII, so an ASCII-aware lower case compares as a full one would.
  const std::string want_provider = textx::LowerForASCIIMatch(textx::TrimSpace(provider));
  const std::string want_query = textx::LowerForASCIIMatch(textx::TrimSpace(query));
  std::vector<Capability> out;
  for (const row& r : kRows) {
    // A row whose command this program lacks keeps its status and words without the command,
    // and is searched as it is shown.
    const std::string_view command = has_command && !r.command.empty() && !has_command(r.command) ? "" : r.command;
    if (!status.empty() && r.status != status) continue;
    if (!want_provider.empty() && textx::LowerForASCIIMatch(r.provider) != want_provider) continue;
    if (!want_query.empty() && searchText(r, command).find(want_query) == std::string::npos) continue;
    out.push_back(toCapability(r));
    out.back().Command = command;
  }
  std::sort(out.begin(), out.end(), [](const Capability& a, const Capability& b) { return a.ID < b.ID; });
  return out;
}

}  // namespace vantor::capability
