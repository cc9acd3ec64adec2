// The failure of a run that a signal ended.
#pragma once

#include <string>
#include <utility>

#include "internal/errs/errors.h"

namespace vantor::errkind {

// A run that a signal ended (an interrupt, a termination, a hang-up): the exit code is
// kExitSignalBase plus the signal's number. Its text and unwrapping are those of Err.
class SignalError : public errs::ErrorNode {
 public:
  SignalError(int signal, errs::Error err) : Signal(signal), Err(std::move(err)) {}
  std::string Message() const override { return Err.Message(); }
  errs::Error Unwrap() const override { return Err; }

  int Signal;
  errs::Error Err;
};

// A SignalError holding err; no failure for an empty err.
inline errs::Error NewSignalError(int signal, errs::Error err) {
  if (!err) return errs::Error();
  return errs::Make<SignalError>(signal, std::move(err));
}

}  // namespace vantor::errkind
