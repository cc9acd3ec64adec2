#include "internal/errkind/errors.h"

#include "internal/flag/flag.h"

namespace vantor::errkind {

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

errs::Error UsageError(std::string message) { return errs::Make<CommandUsageError>(std::move(message)); }

errs::Error NewReportedError(errs::Error err) {
  if (!err) return errs::Error();
  return errs::Make<ReportedError>(std::move(err));
}

bool IsReportedError(const errs::Error& err) { return errs::As<ReportedError>(err) != nullptr; }

}  // namespace vantor::errkind
