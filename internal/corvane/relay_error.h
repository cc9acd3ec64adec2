// The failure of the relay road: a refusal read from the Corvane backend or raised by the tool
// itself, identified by a short code that decides the exit code and the hint printed under the
// message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/textx/format.h"

namespace vantor::corvane {

class RelayError : public errs::ErrorNode {
 public:
  RelayError() = default;
  RelayError(std::string code, std::string reason, int status, bool local, std::string package_name = "")
      : Code(std::move(code)),
        Reason(std::move(reason)),
        Status(status),
        Local(local),
        PackageName(std::move(package_name)) {}

  // The message: the trimmed reason, else "Corvane refused the request (code)", else
  // "Corvane refused the request".
  std::string Error() const;
  // The hint of the code; empty for codes without one. A refusal with the status 401 and a
  // code without a hint of its own points to the Team token and the backend address; a
  // redirect that the backend answered (corvane_unreachable or corvane_bad_response with a
  // 3xx status) to the backend address.
  std::string Hint() const;
  // The fixed exit code of the code, else the exit code of the status.
  int ExitCode() const;

  std::string Message() const override { return Error(); }

  std::string Code;    // may be empty
  std::string Reason;  // may be empty
  int Status = 0;      // HTTP status of the backend's answer; 0 without an answer
  bool Local = false;  // raised by the tool itself; informational
  std::string PackageName;
};

// "Error: " + message, then "\n\nHint: " + hint when there is one; no trailing line break.
// A null relay failure gives "Error: ".
std::string FormatError(const RelayError* err);
inline std::string FormatError(const RelayError& err) { return FormatError(&err); }

// The first RelayError in the chain of wrapped causes, or nullptr.
const RelayError* AsRelayError(const errs::Error& err);

// A failure raised by the tool itself: Local true, status 0, no package name.
errs::Error localError(std::string code, std::string reason);

template <class... A>
errs::Error localErrorf(std::string code, std::string_view format, const A&... args) {
  return localError(std::move(code), textx::SprintfArgs(format, std::vector<textx::Arg>{errs::detail::ToArg(args)...}));
}

// The refusal of a service that cannot be relayed: "<label> is not reachable through Corvane."
errs::Error NotRelayed(std::string_view service_label);

// A one-line JSON card ("create_app" or "grant_access") that the agent sends to have a Google
// Play action done that the API cannot do. Keys sorted, compact, no HTML escaping.
std::string TaskCard(std::string_view kind, std::string_view package_name);

// The hint of "google_play_app_not_found", carrying both task cards.
std::string AppNotFoundHint(std::string_view package_name);

}  // namespace vantor::corvane
