// The failure that a Google API call returns for an HTTP error response: the status code, the
// server's message, the raw body and the individual error items of the response.
#pragma once

#include <string>
#include <vector>

#include "internal/errs/errors.h"

namespace vantor::googleapi {

// One entry of the "errors" list of an error response.
struct ErrorItem {
  std::string Reason;
  std::string Message;
};

class Error : public errs::ErrorNode {
 public:
  Error() = default;
  Error(int code, std::string message) : Code(code), MessageText(std::move(message)) {}

  // The text of the failure, written as the API's client libraries write it, with the terminal
  // control sequences and characters of the server's texts removed.
  std::string Message() const override;

  int Code = 0;             // the HTTP status
  std::string MessageText;  // the server's "message"
  // The "details" list already encoded as indented JSON (two-space indent, no trailing line
  // break); empty when the response has no details.
  std::string Details;
  std::string Body;  // the raw response body
  std::vector<ErrorItem> Errors;
};

// A Google API error with a status and a message and nothing else.
errs::Error NewError(int code, std::string message);

// The first Google API error in the chain of wrapped causes, or nullptr.
const Error* AsError(const errs::Error& err);

}  // namespace vantor::googleapi
