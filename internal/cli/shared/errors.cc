#include "internal/cli/shared/errors.h"

#include "internal/flag/flag.h"
#include "internal/googleapi/error.h"

namespace vantor::cli::shared {

namespace {

// The text shared by every actionable kind.
std::string formatActionable(std::string_view op_in, const errs::Error& cause, std::string_view hint_in) {
  std::string op = textx::TrimSpace(op_in);
  std::string hint = textx::TrimSpace(hint_in);
  std::string base;
  if (op.empty()) {
    base = cause ? cause.Message() : "unknown error";
  } else if (cause) {
    base = op + ": " + cause.Message();
  } else {
    base = std::move(op);
  }
  if (hint.empty()) return base;
  return base + "\n\nHint: " + hint;
}

template <class T>
errs::Error newKind(std::string op, errs::Error cause, std::string hint) {
  if (!cause && textx::TrimSpace(op).empty()) return errs::Error();
  return errs::Make<T>(std::move(op), std::move(cause), std::move(hint));
}

constexpr std::string_view kHint400 = "Check request parameters and file type. Use --help to verify flags.";
constexpr std::string_view kHint401 =
    "Check that the service account or OAuth token is valid and has access to the Play Console.";
constexpr std::string_view kHint403 =
    "Check that the account has access to the app and the required Play Console permission (for uploads, "
    "Release Manager is typically required).";
constexpr std::string_view kHint404 = "Check that the package name, edit ID, and resource IDs are correct.";

}  // namespace

std::string ActionableError::Message() const { return formatActionable(Op, Cause, Hint); }

errs::Error CommandUsageError::Unwrap() const { return flag::ErrHelp(); }

errs::Error NewActionableError(std::string op, errs::Error cause, std::string hint) {
  return newKind<ActionableError>(std::move(op), std::move(cause), std::move(hint));
}
errs::Error NewAuthError(std::string op, errs::Error cause, std::string hint) {
  return newKind<AuthError>(std::move(op), std::move(cause), std::move(hint));
}
errs::Error NewPermissionError(std::string op, errs::Error cause, std::string hint) {
  return newKind<PermissionError>(std::move(op), std::move(cause), std::move(hint));
}
errs::Error NewNotFoundError(std::string op, errs::Error cause, std::string hint) {
  return newKind<NotFoundError>(std::move(op), std::move(cause), std::move(hint));
}
errs::Error NewValidationError(std::string op, errs::Error cause, std::string hint) {
  return newKind<ValidationError>(std::move(op), std::move(cause), std::move(hint));
}

errs::Error WrapActionable(std::string op, errs::Error cause, std::string hint) {
  return errs::Make<ActionableError>(std::move(op), std::move(cause), std::move(hint));
}

errs::Error WrapGoogleAPIError(std::string op, const errs::Error& err) {
  if (!err) return errs::Error();
  if (const googleapi::Error* api = googleapi::AsError(err)) {
    switch (api->Code) {
      case 400: return errs::Make<ValidationError>(std::move(op), err, std::string(kHint400));
      case 401: return errs::Make<AuthError>(std::move(op), err, std::string(kHint401));
      case 403: return errs::Make<PermissionError>(std::move(op), err, std::string(kHint403));
      case 404: return errs::Make<NotFoundError>(std::move(op), err, std::string(kHint404));
      default: break;
    }
  }
  return errs::Make<ActionableError>(std::move(op), err, std::string());
}

errs::Error UsageError(std::string message) { return errs::Make<CommandUsageError>(std::move(message)); }

errs::Error NewReportedError(errs::Error err) {
  if (!err) return errs::Error();
  return errs::Make<ReportedError>(std::move(err));
}

bool IsReportedError(const errs::Error& err) { return errs::As<ReportedError>(err) != nullptr; }

}  // namespace vantor::cli::shared
