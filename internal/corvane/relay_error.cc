#include "internal/corvane/relay_error.h"

#include "internal/errkind/exit_code.h"
#include "internal/jsonx/encode.h"
#include "internal/output/output.h"
#include "internal/textx/format.h"

namespace vantor::corvane {

namespace {

constexpr std::string_view kRetryHint = "Retry in a minute.";
constexpr std::string_view kAccountHint = "Run vantor accounts and pass --account <email> (or set VANTOR_ACCOUNT).";
constexpr std::string_view kTeamTokenHint =
    "The Team token was refused, or the backend is not your Team's. Check CORVANE_TEAM_TOKEN (or the file "
    "CORVANE_TEAM_TOKEN_FILE names) and CORVANE_BACKEND_URL, then retry.";
constexpr std::string_view kBackendURLHint =
    "Check CORVANE_BACKEND_URL: it must name the Corvane backend itself, which answers without redirecting.";

bool isRedirectStatus(int status) { return status >= 300 && status <= 399; }

// The exit code of a status, for codes without a fixed one.
int exitCodeForStatus(int status) {
  if (status == 401 || status == 403) return errkind::kExitAuth;
  if (status == 404) return errkind::kExitNotFound;
  if (status == 409) return errkind::kExitConflict;
  if (status >= 400 && status <= 499) return errkind::kExitUsage;
  return errkind::kExitFailure;
}

void appendMember(std::string& out, std::string_view key, std::string_view value) {
  if (out.size() > 1) out += ',';
  jsonx::AppendQuoted(out, key, /*escape_html=*/false);
  out += ':';
  jsonx::AppendQuoted(out, value, /*escape_html=*/false);
}

}  // namespace

std::string RelayError::Error() const {
  std::string reason = textx::TrimSpace(Reason);
  if (!reason.empty()) return reason;
  if (!Code.empty()) return "Corvane refused the request (" + output::SanitizeTerminal(Code) + ")";
  return "Corvane refused the request";
}

std::string RelayError::Hint() const {
  // The backend was reached and answered with a redirect, which vantor does not follow: the
  // address is what to check, not the network.
  if ((Code == "corvane_unreachable" || Code == "corvane_bad_response") && isRedirectStatus(Status)) {
    return std::string(kBackendURLHint);
  }
  if (Code == "payload_too_large") {
    return "Requests through Corvane are at most 32 MiB; vantor uploads bundles in resumable chunks below that.";
  }
  if (Code == "corvane_unreachable" || Code == "google_play_unreachable") return std::string(kRetryHint);
  if (Code == "google_play_app_not_found") return AppNotFoundHint(PackageName);
  if (Code == "google_play_not_connected") {
    return "Ask the Team's owner to connect Google Play in Corvane (Settings \u203a Developer \u203a Google Play), "
           "then retry. Do not ask for a key file.";
  }
  if (Code == "google_play_account_required" || Code == "google_play_account_not_found") {
    return std::string(kAccountHint);
  }
  if (Code == "google_play_account_needs_attention") {
    return "Tell the Team's owner; they replace the key in Corvane's Google Play settings. Do not retry until they "
           "say so.";
  }
  if (Code == "google_play_host_not_relayed") {
    return "Only the Google Play APIs are reachable through Corvane (Checks, Cloud Storage reports and other Google "
           "APIs are not).";
  }
  // The backend's own refusal of the request's authorisation: the Team token and the backend
  // address are what the user can check.
  if (Status == 401) return std::string(kTeamTokenHint);
  return std::string();
}

int RelayError::ExitCode() const {
  if (Code == "relay_forbidden" || Code == "google_play_not_connected" ||
      Code == "google_play_account_needs_attention") {
    return errkind::kExitAuth;
  }
  if (Code == "payload_too_large" || Code == "corvane_unconfigured" || Code == "google_play_invalid_path" ||
      Code == "google_play_package_invalid" || Code == "google_play_account_required" ||
      Code == "google_play_account_not_found" || Code == "google_play_host_not_relayed") {
    return errkind::kExitUsage;
  }
  if (Code == "google_play_app_not_found") return errkind::kExitNotFound;
  return exitCodeForStatus(Status);
}

std::string FormatError(const RelayError* err) {
  if (err == nullptr) return "Error: ";
  std::string out = "Error: " + err->Error();
  std::string hint = err->Hint();
  if (!hint.empty()) out += "\n\nHint: " + hint;
  return out;
}

const RelayError* AsRelayError(const errs::Error& err) { return errs::As<RelayError>(err); }

errs::Error localError(std::string code, std::string reason) {
  return errs::Make<RelayError>(std::move(code), std::move(reason), 0, true);
}

errs::Error NotRelayed(std::string_view service_label) {
  return localError("google_play_host_not_relayed", std::string(service_label) + " is not reachable through Corvane.");
}

std::string TaskCard(std::string_view kind, std::string_view package_name) {
  std::string out = "{";
  if (kind == "create_app") appendMember(out, "appName", "<the app's name, at most 100 characters>");
  appendMember(out, "kind", kind);
  appendMember(out, "packageName", textx::TrimSpace(package_name).empty() ? "<applicationId>" : package_name);
  appendMember(out, "reason", "<one sentence: why this is needed now>");
  appendMember(out, "type", "google_play_task");
  out += '}';
  return out;
}

std::string AppNotFoundHint(std::string_view package_name) {
  return "The app is not in Play Console yet, or the service account was not invited to it. If the app does not "
         "exist, send this card with bot_send_card and stop: " +
         TaskCard("create_app", package_name) +
         " If it already exists, send this one instead: " + TaskCard("grant_access", package_name) +
         " The card checks Google itself and wakes you with a google_play_task_done event when it is done; do not "
         "ask the person to tell you.";
}

}  // namespace vantor::corvane
