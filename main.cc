#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cmd/run.h"
#include "internal/corvane/mode.h"

int main(int argc, char** argv) {
  // Failures are values; an exception that still escapes is a fault of ours. It must end the
  // run with a message and a failure code, never with an abort and a core dump.
  try {
    vantor::corvane::DisableUpstreamPhoneHome();
    std::vector<std::string> args(argv + 1, argv + argc);
    return vantor::cmd::Run(args, vantor::cmd::versionInfo());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: internal error: %s\n", e.what());
  } catch (...) {
    std::fputs("Error: internal error\n", stderr);
  }
  return 1;
}
