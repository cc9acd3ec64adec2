#include "internal/cli/shared/errfmt/errfmt.h"

#include <string>
#include <vector>

#include "internal/corvane/mode.h"
#include "internal/corvane/relay_error.h"
#include "internal/ctx/context.h"
#include "internal/errkind/errors.h"
#include "internal/errkind/exit_code.h"
#include "internal/googleapi/error.h"
#include "internal/output/output.h"
#include "internal/textx/format.h"

namespace vantor::cli::shared::errfmt {

namespace {

constexpr std::string_view kTimeoutHint =
    "Request timed out. Try increasing VANTOR_TIMEOUT or check your network connection.";

// A Google 401 that the backend passed through: Google refused the credentials the backend
// signs with for the project. The Team token was accepted, and relay mode has no command to
// log in with.
constexpr std::string_view kRelayGoogleAuthHint =
    "Your credentials are invalid or expired: Google refused the service account Corvane signs with for this "
    "Project. Tell the Team's owner; they replace the key in Corvane's Google Play settings.";

// A Google 403 that the backend passed through: the service account the backend signs with
// lacks a permission in Play Console, which only the Team's owner can grant.
constexpr std::string_view kRelayGooglePermissionHint =
    "Google refused the service account Corvane signs with for this Project: it lacks the Play Console permission "
    "this needs (uploads usually need Release Manager). Tell the Team's owner; they grant it in Play Console "
    "(Users and permissions).";

ClassifiedError classified(const errs::Error& err, Category category, std::string_view hint) {
  return ClassifiedError{err, category, std::string(hint)};
}

std::optional<ClassifiedError> classifyGoogleAPIError(const errs::Error& err) {
  const googleapi::Error* api = googleapi::AsError(err);
  if (api == nullptr) return std::nullopt;
  switch (api->Code) {
    case 400:
      if (api->MessageText.find("package") != std::string::npos ||
          api->MessageText.find("Package") != std::string::npos) {
        return classified(err, Category::kNotFound,
                          "Verify --package matches your app's package name in Play Console.");
      }
      return classified(err, Category::kGeneric, "Bad request. Check your flag values and try again.");
    case 401:
      if (vantor::corvane::Enabled()) return classified(err, Category::kAuth, kRelayGoogleAuthHint);
      return classified(err, Category::kAuth,
                        "Your credentials are invalid or expired. Run `vantor auth login` to re-authenticate.");
    case 403:
      if (vantor::corvane::Enabled()) return classified(err, Category::kPermission, kRelayGooglePermissionHint);
      return classified(err, Category::kPermission,
                        "The service account lacks required permissions. Check Play Console access settings.");
    case 404:
      return classified(err, Category::kNotFound,
                        "Resource not found. Verify the package name and resource IDs are correct.");
    case 409:
      return classified(err, Category::kConflict,
                        "Conflict: an edit may already be open. Commit or discard it with `vantor edits delete`, "
                        "then retry.");
    case 429:
      return classified(err, Category::kPermission,
                        "API rate limit exceeded. Wait and retry, or increase VANTOR_RETRY_DELAY.");
    default: return std::nullopt;
  }
}

// The first failure in the chain that can tell whether it is a time-out decides.
bool isNetworkTimeout(const errs::Error& err) {
  const auto* reporter = errs::As<ctx::TimeoutReporter>(err);
  return reporter != nullptr && reporter->Timeout();
}

// The hint paragraphs that the actionable failures of the chain carry in their text, each
// "\n\nHint: " and the hint as the failure writes it.
void actionableHints(const errs::Error& err, std::vector<std::string>* out) {
  if (!err) return;
  if (const auto* a = dynamic_cast<const errkind::ActionableError*>(err.node())) {
    std::string hint = textx::TrimSpace(a->Hint);
    if (!hint.empty()) out->push_back("\n\nHint: " + hint);
  }
  for (const errs::Error& cause : err.node()->UnwrapAll()) actionableHints(cause, out);
}

// The failure's text without the hints its actionable failures carry: a failure prints one
// hint, and when the classification has one, it is that one (it knows the program and the
// case, where a hint written at the call does not).
std::string withoutActionableHints(const errs::Error& err) {
  std::string text = err.Message();
  std::vector<std::string> hints;
  actionableHints(err, &hints);
  for (const std::string& h : hints) {
    if (size_t at = text.find(h); at != std::string::npos) text.erase(at, h.size());
  }
  return text;
}

}  // namespace

std::string_view CategoryName(Category c) {
  switch (c) {
    case Category::kGeneric: return "generic";
    case Category::kNotFound: return "not_found";
    case Category::kAuth: return "auth";
    case Category::kPermission: return "permission";
    case Category::kConflict: return "conflict";
    case Category::kTimeout: return "timeout";
    case Category::kMissingAuth: return "missing_auth";
  }
  return "generic";
}

std::optional<ClassifiedError> classifyRelayError(const errs::Error& err) {
  errs::Error found = errs::FindAs<vantor::corvane::RelayError>(err);
  if (!found) return std::nullopt;
  const auto* relay = static_cast<const vantor::corvane::RelayError*>(found.node());
  Category category = Category::kGeneric;
  switch (relay->ExitCode()) {
    case errkind::kExitAuth:
      category = relay->Code == "google_play_not_connected" || relay->Code == "google_play_account_needs_attention"
                     ? Category::kMissingAuth
                     : Category::kPermission;
      break;
    case errkind::kExitNotFound: category = Category::kNotFound; break;
    case errkind::kExitConflict: category = Category::kConflict; break;
    default: break;
  }
  return ClassifiedError{found, category, relay->Hint()};
}

std::optional<ClassifiedError> Classify(const errs::Error& err) {
  if (!err) return std::nullopt;
  if (auto c = classifyRelayError(err)) return c;
  if (auto c = classifyGoogleAPIError(err)) return c;
  if (isNetworkTimeout(err)) return classified(err, Category::kTimeout, kTimeoutHint);
  if (errs::IsNotExist(err)) {
    // Relay mode reads no service account file and has no auth doctor to point to.
    return classified(
        err, Category::kMissingAuth,
        vantor::corvane::Enabled() ? "" : "Service account file not found. Run `vantor auth doctor` to diagnose.");
  }
  if (err.Message().find("context deadline exceeded") != std::string::npos) {
    return classified(err, Category::kTimeout, kTimeoutHint);
  }
  return classified(err, Category::kGeneric, "");
}

std::string FormatStderr(const errs::Error& err) {
  std::optional<ClassifiedError> c = Classify(err);
  if (!c) return std::string();
  // A failure can carry text from outside (a child program's output, a server's message):
  // what reaches the terminal keeps no control sequence.
  std::string text = c->Hint.empty() ? c->Original.Message() : withoutActionableHints(c->Original);
  std::string out = "Error: " + output::SanitizeTerminal(text);
  if (!c->Hint.empty()) out += "\n\nHint: " + c->Hint;
  return out;
}

}  // namespace vantor::cli::shared::errfmt
