#include "testsupport/error_matchers.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "internal/textx/format.h"

namespace vantor::testsupport::detail {

void explainError(const errs::Error& e, ::testing::MatchResultListener* listener) {
  if (!e) {
    *listener << "which is a success";
    return;
  }
  *listener << "which failed: " << textx::Quote(e.Message());
}

std::string kindName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace vantor::testsupport::detail
