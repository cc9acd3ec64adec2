#include "internal/googleapi/error.h"

#include "internal/output/output.h"
#include "internal/textx/format.h"

namespace vantor::googleapi {

// The server's texts reach the terminal: control sequences are removed, as from the relay's.
std::string Error::Message() const {
  using output::SanitizeTerminal;
  if (Errors.empty() && MessageText.empty()) {
    return SanitizeTerminal(textx::Sprintf("googleapi: got HTTP response code %d with body: %v", Code, Body));
  }
  std::string buf = textx::Sprintf("googleapi: Error %d: ", Code);
  buf += MessageText;
  if (!Details.empty()) {
    // The encoder that writes the details ends them with a line break.
    buf += "\nDetails:\n";
    buf += Details;
    buf += '\n';
  }
  if (Errors.empty()) return textx::TrimSpace(SanitizeTerminal(buf));
  if (Errors.size() == 1 && Errors[0].Message == MessageText) {
    buf += ", ";
    buf += Errors[0].Reason;
    return SanitizeTerminal(buf);
  }
  buf += "\nMore details:\n";
  for (const auto& item : Errors) {
    buf += "Reason: " + item.Reason + ", Message: " + item.Message + "\n";
  }
  return SanitizeTerminal(buf);
}

errs::Error NewError(int code, std::string message) { return errs::Make<Error>(code, std::move(message)); }

const Error* AsError(const errs::Error& err) { return errs::As<Error>(err); }

}  // namespace vantor::googleapi
