// Test support for the insights library and commands (include from *_test.cc only): small
// statistics exports laid out as the Play Console writes them, and their UTF-16 forms made by
// the system's iconv, an encoder independent of ours.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "testsupport/command_runner.h"

namespace vantor::insights::fixtures {

// Week 2026-08-17 (a Monday) against 2026-08-10..16, for com.example.app, with a row of
// another package, a row after the week and one before the previous week. Installs: user
// installs 150 current against 200 previous; device installs 1241 ("1,234" and " 7 ")
// against 0.
inline constexpr std::string_view kInstallsCSV =
    "Date,Package Name,Country,Daily Device Installs,Daily Device Uninstalls,Daily User Installs,"
    "Daily User Uninstalls\r\n"
    "2026-08-10,com.example.app,US,0,4,120,2\r\n"
    "2026-08-16,com.example.app,DE,0,1,80,3\r\n"
    "2026-08-17,com.example.app,US,\"1,234\",2,100,1\r\n"
    "2026-08-23,com.example.app,DE, 7 ,0,50,0\r\n"
    "2026-08-17,com.other.app,US,999,999,999,999\r\n"
    "2026-08-24,com.example.app,US,5,5,5,5\r\n"
    "2026-08-09,com.example.app,US,5,5,5,5\r\n";

inline constexpr std::string_view kCrashesCSV =
    "Date,Package Name,Daily Crashes,Daily ANRs\n"
    "2026-08-12,com.example.app,10,2\n"
    "2026-08-18,com.example.app,4,2\n";

inline constexpr std::string_view kStoreCSV =
    "Date,Package Name,Country / region,Store listing acquisitions,Store listing visitors\n"
    "2026-08-11,com.example.app,US,10,100\n"
    "2026-08-19,com.example.app,US,30,120\n";

// text (UTF-8) converted by iconv to encoding ("UTF-16LE", "UTF-16BE"), with its mark first.
inline std::string withMark(std::string_view text, const std::string& encoding) {
  testsupport::RunResult r = testsupport::RunProcess(
      {.Executable = "iconv", .Args = {"-f", "UTF-8", "-t", encoding}, .Stdin = std::string(text)});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string mark = encoding == "UTF-16LE" ? "\xFF\xFE" : "\xFE\xFF";
  return mark + r.out;
}

}  // namespace vantor::insights::fixtures
