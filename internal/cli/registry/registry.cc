#include "internal/cli/registry/registry.h"

#include "internal/cli/androidtools/androidtools.h"
#include "internal/cli/apks/apks.h"
#include "internal/cli/apps/apps.h"
#include "internal/cli/appsigning/appsigning.h"
#include "internal/cli/appstores/appstores.h"
#include "internal/cli/audit/audit.h"
#include "internal/cli/auth/auth.h"
#include "internal/cli/availability/availability.h"
#include "internal/cli/baseplans/baseplans.h"
#include "internal/cli/bootstrap/bootstrap.h"
#include "internal/cli/bundles/bundles.h"
#include "internal/cli/capabilities/capabilities.h"
#include "internal/cli/checks/checks.h"
#include "internal/cli/completion/completion.h"
#include "internal/cli/corvane/corvane.h"
#include "internal/cli/customapps/customapps.h"
#include "internal/cli/datasafety/datasafety.h"
#include "internal/cli/deobfuscation/deobfuscation.h"
#include "internal/cli/details/details.h"
#include "internal/cli/devicetiers/devicetiers.h"
#include "internal/cli/docs/docs.h"
#include "internal/cli/doctor/doctor.h"
#include "internal/cli/edits/edits.h"
#include "internal/cli/expansion/expansion.h"
#include "internal/cli/experiments/experiments.h"
#include "internal/cli/externaltx/externaltx.h"
#include "internal/cli/games/games.h"
#include "internal/cli/generatedapks/generatedapks.h"
#include "internal/cli/grants/grants.h"
#include "internal/cli/iap/iap.h"
#include "internal/cli/images/images.h"
#include "internal/cli/init/init.h"
#include "internal/cli/insights/insights.h"
#include "internal/cli/installskills/installskills.h"
#include "internal/cli/integrity/integrity.h"
#include "internal/cli/internalsharing/internalsharing.h"
#include "internal/cli/listings/listings.h"
#include "internal/cli/metadata/metadata.h"
#include "internal/cli/migrate/migrate.h"
#include "internal/cli/notify/notify.h"
#include "internal/cli/offers/offers.h"
#include "internal/cli/onetimeproducts/onetimeproducts.h"
#include "internal/cli/orders/orders.h"
#include "internal/cli/otpoffers/otpoffers.h"
#include "internal/cli/preflight/preflight.h"
#include "internal/cli/pricing/pricing.h"
#include "internal/cli/promote/promote.h"
#include "internal/cli/publish/publish.h"
#include "internal/cli/purchaseoptions/purchaseoptions.h"
#include "internal/cli/purchases/purchases.h"
#include "internal/cli/quota/quota.h"
#include "internal/cli/recovery/recovery.h"
#include "internal/cli/release/release.h"
#include "internal/cli/releasenotes/releasenotes.h"
#include "internal/cli/reports/reports.h"
#include "internal/cli/reviews/reviews.h"
#include "internal/cli/rollout/rollout.h"
#include "internal/cli/rtdn/rtdn.h"
#include "internal/cli/schema/schema.h"
#include "internal/cli/search/search.h"
#include "internal/cli/shared/usage.h"
#include "internal/cli/snitch/snitch.h"
#include "internal/cli/status/status.h"
#include "internal/cli/subscriptions/subscriptions.h"
#include "internal/cli/sync/sync.h"
#include "internal/cli/systemapks/systemapks.h"
#include "internal/cli/testers/testers.h"
#include "internal/cli/tracks/tracks.h"
#include "internal/cli/update/update.h"
#include "internal/cli/users/users.h"
#include "internal/cli/validate/validate.h"
#include "internal/cli/verification/verification.h"
#include "internal/cli/vitals/vitals.h"
#include "internal/cli/web/web.h"
#include "internal/cli/workflow/workflow.h"
#include "internal/corvane/mode.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::registry {
namespace {

CommandDef commandDefWith(const std::string& word, const std::string& summary, std::vector<std::string> intents,
                          const std::string& provider, std::function<command::CommandPtr()> ctor) {
  return CommandDef{"vantor " + word, summary, std::move(intents), "stable", provider, std::move(ctor)};
}

CommandDef commandDef(const std::string& word, const std::string& summary, std::function<command::CommandPtr()> ctor) {
  return commandDefWith(word, summary, {}, "mixed", std::move(ctor));
}

// An entry that the relay build leaves out of its catalog.
CommandDef standaloneOnly(CommandDef entry) {
  entry.standaloneOnly = true;
  return entry;
}

std::string commandWord(const std::string& path) { return textx::HasPrefix(path, "vantor ") ? path.substr(7) : path; }

command::CommandPtr stub(const CommandDef& entry) {
  auto c = std::make_shared<command::Command>();
  c->Name = commandWord(entry.Path);
  c->ShortHelp = entry.Summary;
  c->Usage = shared::DefaultUsageFunc;
  return c;
}

}  // namespace

command::CommandPtr VersionCommand(const std::string& version_line) {
  auto c = std::make_shared<command::Command>();
  c->Name = "version";
  c->ShortUsage = "vantor version";
  c->ShortHelp = "Print version information and exit.";
  c->Usage = shared::DefaultUsageFunc;
  c->Exec = [version_line](const ctx::Context& cx, const std::vector<std::string>&) {
    return runctx::Stdout(cx)->Write(version_line + "\n");
  };
  return c;
}

command::CommandPtr materialize(const CommandDef& entry) {
  if (!entry.newCommand) return stub(entry);
  command::CommandPtr c = entry.newCommand();
  // The summary is written once, in the entry; a constructor repeats it only to differ.
  if (c->ShortHelp.empty()) c->ShortHelp = entry.Summary;
  return c;
}

std::vector<CommandDef> corvaneSpecs(std::vector<CommandDef> list) {
  if (!vantor::corvane::Enabled()) return list;
  std::vector<CommandDef> out;
  out.reserve(list.size() + 2);
  out.push_back(commandDefWith("accounts", "List the Google Play accounts the Team publishes with (through Corvane).",
                               {}, "corvane", corvane::AccountsCommand));
  out.push_back(
      commandDefWith("app", "Check that the Android app is in Play Console.", {}, "corvane", corvane::AppCommand));
  for (auto& s : list) {
    if (!s.standaloneOnly) out.push_back(std::move(s));
  }
  return out;
}

std::vector<command::CommandPtr> Catalog::MetadataCommands() const {
  std::vector<command::CommandPtr> out;
  out.reserve(entries.size());
  for (const auto& s : entries) out.push_back(stub(s));
  return out;
}

std::vector<command::CommandPtr> Catalog::CommandsFor(const std::string& name) const {
  std::vector<command::CommandPtr> out = MetadataCommands();
  std::string want = textx::TrimSpace(name);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (textx::EqualFold(commandWord(entries[i].Path), want)) {
      out[i] = materialize(entries[i]);
      break;
    }
  }
  return out;
}

namespace {

bool isWordByte(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
}

}  // namespace

bool Catalog::Has(std::string_view path) const {
  std::vector<std::string> words = textx::Fields(path);
  if (words.size() < 2 || words[0] != "vantor") return false;
  for (const auto& entry : entries) {
    if (!textx::EqualFold(commandWord(entry.Path), words[1])) continue;
    if (words.size() == 2) return true;
    command::CommandPtr at = materialize(entry);
    for (size_t i = 2; i < words.size() && at; ++i) {
      command::CommandPtr next;
      for (const auto& sub : at->Subcommands) {
        if (sub && textx::EqualFold(sub->Name, words[i])) next = sub;
      }
      at = next;
    }
    return at != nullptr;
  }
  return false;
}

bool Catalog::NamesLeftOutCommand(std::string_view text) const {
  constexpr std::string_view kProgram = "vantor ";
  for (size_t at = text.find(kProgram); at != std::string_view::npos; at = text.find(kProgram, at + 1)) {
    if (at > 0 && (isWordByte(text[at - 1]) || text[at - 1] == '.')) continue;
    size_t begin = at + kProgram.size();
    size_t end = begin;
    while (end < text.size() && isWordByte(text[end])) ++end;
    std::string_view word = text.substr(begin, end - begin);
    for (const auto& entry : leftOut) {
      if (commandWord(entry.Path) == word) return true;
    }
  }
  return false;
}

std::vector<command::CommandPtr> Catalog::All() const {
  std::vector<command::CommandPtr> out;
  out.reserve(entries.size());
  for (const auto& s : entries) out.push_back(materialize(s));
  return out;
}

CatalogPtr NewCatalog(const std::string& version_line, runtime::RuntimePtr rt) {
  auto catalog = std::make_shared<Catalog>();
  // The closures hold the catalog weakly: the catalog owns them, and a strong reference
  // would keep it alive forever.
  std::weak_ptr<Catalog> weak = catalog;
  std::function<std::vector<command::CommandPtr>()> all = [weak] {
    auto c = weak.lock();
    return c ? c->All() : std::vector<command::CommandPtr>();
  };
  std::function<command::CommandPtr()> doc_root = [weak] {
    auto root = std::make_shared<command::Command>();
    root->Name = "vantor";
    root->ShortUsage = "vantor <command> [flags]";
    root->ShortHelp = "A CLI for Google Play Console.";
    root->Usage = shared::DefaultUsageFunc;
    if (auto c = weak.lock()) root->Subcommands = c->All();
    return root;
  };
  // What this program has, asked of the catalog itself, so that no list of what a build
  // leaves out can drift from the build.
  std::function<bool(std::string_view)> has = [weak](std::string_view path) {
    auto c = weak.lock();
    return c && c->Has(path);
  };
  std::function<bool(std::string_view)> names_left_out = [weak](std::string_view text) {
    auto c = weak.lock();
    return c && c->NamesLeftOutCommand(text);
  };
  catalog->entries = {
      standaloneOnly(commandDef("auth", "Manage Google Play authentication.", auth::AuthCommand)),
      standaloneOnly(commandDef("setup", "Set up Google Play authentication end-to-end.", auth::SetupCommand)),
      standaloneOnly(commandDefWith("android", "Run optional local Android build, signing, and screenshot helpers.", {},
                                    "local", androidtools::AndroidCommand)),
      commandDef("apps", "List and manage apps accessible by the service account.",
                 [rt] { return apps::AppsCommand(rt); }),
      commandDefWith("app-signing", "Manage enterprise self-hosted Cloud KMS Play App Signing.",
                     {"app.enterprise_kms_signing"}, "android-publisher-api", appsigning::AppSigningCommand),
      commandDefWith("app-stores", "Operate official APIs for registered third-party Android app stores.",
                     {"app.third_party_store"}, "android-publisher-api", appstores::AppStoresCommand),
      commandDef("capabilities", "Show policy-aware Google Play workflow capabilities.",
                 [has] { return capabilities::CapabilitiesCommand(has); }),
      commandDef("search", "Search commands, examples, flags, capabilities, and canonical intents.",
                 [all] { return search::SearchCommand(all); }),
      standaloneOnly(commandDefWith("install-skills", "Install the pinned, verified vantor agent-skill pack.", {},
                                    "local", installskills::InstallSkillsCommand)),
      commandDefWith("schema", "Inspect embedded official Google Play API endpoint and type schemas.", {}, "local",
                     schema::SchemaCommand),
      commandDefWith(
          "bootstrap", "Plan policy-safe initial app setup.",
          {"app.create", "app.first_artifact_upload", "app.legal_consents", "app.standard_signing_enrollment"}, "local",
          bootstrap::BootstrapCommand),
      commandDef("audit", "Query and manage the local command audit log.", audit::AuditCommand),
      commandDef("quota", "Inspect local API quota usage derived from the audit log.", quota::QuotaCommand),
      standaloneOnly(
          commandDef("doctor", "Diagnose CLI setup, network, credentials, and configuration.", doctor::DoctorCommand)),
      commandDef("preflight", "Run offline compliance and hygiene checks against an AAB/APK.",
                 preflight::PreflightCommand),
      standaloneOnly(
          commandDef("rtdn", "Real-Time Developer Notifications: setup, status, decode.", rtdn::RtdnCommand)),
      commandDef("edits", "Manage Google Play app edits.", edits::EditsCommand),
      commandDef("bundles", "Manage app bundles in an edit.", bundles::BundlesCommand),
      standaloneOnly(commandDef("checks", "Analyze app privacy, compliance, and AI safety with the Google Checks API.",
                                checks::ChecksCommand)),
      commandDef("apks", "Manage APKs in an edit.", apks::APKsCommand),
      commandDef("tracks", "Manage release tracks in an edit.", tracks::TracksCommand),
      commandDef("users", "Manage developer account team members.", users::UsersCommand),
      commandDef("listings", "Manage store listings in an edit.", listings::ListingsCommand),
      commandDefWith("metadata", "File-based metadata sync (pull/push/validate).", {"app.store_listing"},
                     "android-publisher-api", metadata::MetadataCommand),
      commandDef("images", "Manage listing images and Play media sync.", images::ImagesCommand),
      commandDefWith("integrity", "Decode Play Integrity tokens and manage restricted Device Recall state.",
                     {"app.play_integrity"}, "play-integrity-api", integrity::IntegrityCommand),
      standaloneOnly(
          commandDef("init", "Initialize a .vantor/config.json in the current directory.", init::InitCommand)),
      commandDefWith("reviews", "Manage app reviews.", {"app.reviews"}, "android-publisher-api",
                     reviews::ReviewsCommand),
      commandDef("details", "Manage app details (contact info, default language).", details::DetailsCommand),
      commandDef("testers", "Manage testers for closed testing tracks.", testers::TestersCommand),
      commandDef("availability", "Check country availability for tracks.", availability::AvailabilityCommand),
      commandDef("deobfuscation", "Manage deobfuscation files (ProGuard/R8 mapping files).",
                 deobfuscation::DeobfuscationCommand),
      commandDef("release", "Create a complete release: create edit, upload bundle/apk, configure track, commit.",
                 release::ReleaseCommand),
      commandDefWith("publish", "Canonical Google Play release workflows.", {"app.release"}, "android-publisher-api",
                     publish::PublishCommand),
      commandDef("promote", "Promote a release from one track to another.", promote::PromoteCommand),
      commandDef("rollout", "Manage staged rollouts.", rollout::RolloutCommand),
      commandDef("sync", "Sync metadata between local directory and Play Store.", sync::SyncCommand),
      commandDefWith("experiments", "Inspect listing-experiment API support and apply a manually selected winner.",
                     {"app.store_listing_experiments"}, "mixed", experiments::ExperimentsCommand),
      commandDef("validate", "Canonical Google Play release-readiness report.", validate::ValidateCommand),
      commandDefWith("verification", "Check official Android developer package-registration status.",
                     {"app.developer_id_status"}, "android-developer-id-status-api", verification::VerificationCommand),
      commandDef("status", "Show a deterministic release-health snapshot.", status::StatusCommand),
      commandDefWith("vitals", "App vitals: crashes, performance, and error reports.",
                     {"app.vitals", "app.reporting_metric_sets"}, "play-developer-reporting-api",
                     vitals::VitalsCommand),
      commandDefWith("insights", "Compare trends from official Google Play report exports.", {"app.insights"},
                     "local-official-reports", [has] { return insights::InsightsCommand(has); }),
      commandDef("iap", "Manage in-app products (managed products).", iap::IAPCommand),
      commandDef("subscriptions", "Manage subscription products.", subscriptions::SubscriptionsCommand),
      commandDef("baseplans", "Manage subscription base plans.", baseplans::BasePlansCommand),
      commandDef("offers", "Manage subscription offers (trials, introductory prices).", offers::OffersCommand),
      commandDef("onetimeproducts", "Manage one-time products (monetization).",
                 onetimeproducts::OneTimeProductsCommand),
      commandDef("purchase-options", "Manage one-time product purchase options.",
                 purchaseoptions::PurchaseOptionsCommand),
      commandDef("otp-offers", "Manage one-time product purchase option offers.", otpoffers::OTPOffersCommand),
      commandDef("pricing", "Pricing conversion and regions-version discovery.", pricing::PricingCommand),
      commandDef("orders", "Manage orders.", orders::OrdersCommand),
      commandDef("purchases", "Verify and manage purchases.", purchases::PurchasesCommand),
      commandDef("external-transactions", "Report external transactions (EU compliance).",
                 externaltx::ExternalTxCommand),
      commandDef("games", "Manage Play Games Services achievements, leaderboards, and player progress.",
                 games::GamesCommand),
      commandDef("custom-apps", "Publish private apps via Managed Google Play (Custom App Publishing API).",
                 customapps::CustomAppsCommand),
      commandDef("generated-apks", "Download device-specific APKs generated from app bundles.",
                 generatedapks::GeneratedAPKsCommand),
      commandDef("grants", "Manage per-app permission grants.", grants::GrantsCommand),
      commandDef("internal-sharing", "Quick internal testing without review.", internalsharing::InternalSharingCommand),
      commandDef("system-apks", "Create APKs for system image inclusion.", systemapks::SystemAPKsCommand),
      commandDef("expansion", "Manage expansion files (OBB files).", expansion::ExpansionCommand),
      commandDef("recovery", "Manage app recovery actions.", recovery::RecoveryCommand),
      commandDef("data-safety", "Manage data safety declarations.", datasafety::DataSafetyCommand),
      commandDef("device-tiers", "Manage device tier configurations.", devicetiers::DeviceTiersCommand),
      commandDef("notify", "Send notifications to Slack, Discord, or HTTP webhooks.", notify::NotifyCommand),
      standaloneOnly(commandDef("snitch", "Report CLI friction as a GitHub issue.",
                                [version_line] { return snitch::SnitchCommand(version_line); })),
      commandDef("migrate", "Migrate metadata from other tools.", migrate::MigrateCommand),
      commandDef("release-notes", "Generate release notes from git history.", releasenotes::ReleaseNotesCommand),
      standaloneOnly(commandDef("reports", "Download and manage Play Console reports.", reports::ReportsCommand)),
      commandDef("workflow", "Run multi-step automation workflows.", workflow::WorkflowCommand),
      commandDef("docs", "Documentation and help topics.",
                 [doc_root, names_left_out] { return docs::DocsCommandWithRoot(doc_root, names_left_out); }),
      commandDef("web", "Open Google Play Console pages in the browser.", web::WebCommand),
      standaloneOnly(commandDef("update", "Update vantor to the latest version.", update::UpdateCommand)),
      commandDef("completion", "Generate shell completion scripts.",
                 [all] { return completion::CompletionCommandWithCatalog(all); }),
      commandDef("version", "Print version information and exit.",
                 [version_line] { return VersionCommand(version_line); }),
  };
  if (vantor::corvane::Enabled()) {
    for (const auto& entry : catalog->entries) {
      if (entry.standaloneOnly) catalog->leftOut.push_back(entry);
    }
  }
  catalog->entries = corvaneSpecs(std::move(catalog->entries));
  return catalog;
}

}  // namespace vantor::cli::registry
