// The failure kinds that command handlers and the API client packages return when the runner
// must treat a failure in a particular way: actionable failures (with four kinds the runner
// tells apart by type), usage failures that show the command's usage text, and failures whose
// report is already printed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/textx/format.h"

namespace vantor::errkind {

// A failure with the operation that failed, its cause and what the user should do. The text
// is "op: cause" (or whichever of the two is present) followed by "\n\nHint: hint" when there
// is a hint; unwrapping yields the cause. The four kinds below derive from it, so
// errs::As<ActionableError> finds them as well, while errs::As<AuthError> and its siblings
// tell them apart.
class ActionableError : public errs::ErrorNode {
 public:
  ActionableError(std::string op, errs::Error cause, std::string hint)
      : Op(std::move(op)), Cause(std::move(cause)), Hint(std::move(hint)) {}

  std::string Message() const override;
  errs::Error Unwrap() const override { return Cause; }

  std::string Op;  // stored untrimmed
  errs::Error Cause;
  std::string Hint;  // stored untrimmed
};

// Credentials missing or rejected; exit code 3.
class AuthError : public ActionableError {
 public:
  using ActionableError::ActionableError;
};

// The account lacks access; no exit code of its own.
class PermissionError : public ActionableError {
 public:
  using ActionableError::ActionableError;
};

// The named resource does not exist; exit code 4.
class NotFoundError : public ActionableError {
 public:
  using ActionableError::ActionableError;
};

// The request or its input is invalid; no exit code of its own.
class ValidationError : public ActionableError {
 public:
  using ActionableError::ActionableError;
};

// A usage failure: "Error: " + message. It unwraps to the flag parser's help-requested
// failure, so the command tree prints the command's usage text.
class CommandUsageError : public errs::ErrorNode {
 public:
  explicit CommandUsageError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return "Error: " + message_; }
  errs::Error Unwrap() const override;
  // The message without the "Error: " prefix.
  const std::string& UsageMessage() const { return message_; }

 private:
  std::string message_;
};

// A failure whose report the handler has already printed; the runner prints nothing more and
// takes the exit code from Err. Its text and unwrapping are those of Err.
class ReportedError : public errs::ErrorNode {
 public:
  explicit ReportedError(errs::Error err) : Err(std::move(err)) {}
  std::string Message() const override { return Err.Message(); }
  errs::Error Unwrap() const override { return Err; }

  errs::Error Err;
};

// Each returns no failure when cause is empty and op is blank after trimming.
errs::Error NewActionableError(std::string op, errs::Error cause, std::string hint);
errs::Error NewAuthError(std::string op, errs::Error cause, std::string hint);
errs::Error NewPermissionError(std::string op, errs::Error cause, std::string hint);
errs::Error NewNotFoundError(std::string op, errs::Error cause, std::string hint);
errs::Error NewValidationError(std::string op, errs::Error cause, std::string hint);

// An ActionableError holding the three, unconditionally.
errs::Error WrapActionable(std::string op, errs::Error cause, std::string hint);

// A CommandUsageError with the message.
errs::Error UsageError(std::string message);

// UsageError of the formatted text (textx::Format verbs).
template <class... A>
errs::Error UsageErrorf(std::string_view format, const A&... args) {
  return UsageError(textx::SprintfArgs(format, std::vector<textx::Arg>{errs::detail::ToArg(args)...}));
}

// A ReportedError holding err; no failure for an empty err.
errs::Error NewReportedError(errs::Error err);

// True when a ReportedError stands anywhere in the chain.
bool IsReportedError(const errs::Error& err);

}  // namespace vantor::errkind
