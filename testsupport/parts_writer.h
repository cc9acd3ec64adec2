// A writer for tests that keeps what it is given and the size of the largest single write: a
// printer that streams its output shows it in writes far smaller than the whole.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "internal/iox/writer.h"

namespace vantor::testsupport {

class PartsWriter : public iox::Writer {
 public:
  errs::Error Write(std::string_view data) override {
    text += data;
    largest = std::max(largest, data.size());
    return {};
  }
  std::string text;
  size_t largest = 0;
};

}  // namespace vantor::testsupport
