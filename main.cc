#include <string>
#include <vector>

#include "cmd/run.h"
#include "internal/corvane/mode.h"

int main(int argc, char** argv) {
  vantor::corvane::DisableUpstreamPhoneHome();
  std::vector<std::string> args(argv + 1, argv + argc);
  return vantor::cmd::Run(args, vantor::cmd::versionInfo());
}
