// Test support for the vitals commands (include from *_test.cc only): commands run in-process
// through the real start-up sequence in relay mode, against the fake Corvane backend on
// 127.0.0.1, with the context clock fixed at 2026-04-10T12:00:00Z. No configuration file
// exists, HOME and the working directory are a temporary directory (so no relay project file
// names a package), and the package variables are unset.
//
//   class AnomaliesTest : public vitals::ReportingCommandTest {};
//   TEST_F(AnomaliesTest, X) {
//     backend.OnRelay([](const FakeBackend::Request&) { return FakeBackend::Answer{200, "{}"}; });
//     RunResult r = Run({"vitals", "crashes", "anomalies", "--package", "p"});
//     EXPECT_EQ(Sent()[0].google_path, "/v1beta1/apps/p/anomalies");
//   }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/playclient/client_fixtures_test.h"
#include "internal/timex/time.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_backend.h"
#include "testsupport/scoped.h"

namespace vantor::cli::vitals {

class ReportingCommandTest : public ::testing::Test {
 protected:
  using FakeBackend = testsupport::FakeBackend;

  ReportingCommandTest() {
    env.UseBackend(backend);
    env.env.Set("HOME", home.Path());
    for (const char* name : {"VANTOR_PACKAGE", "VANTOR_PACKAGE_NAME", "VANTOR_DEFAULT_OUTPUT"}) env.env.Unset(name);
    backend.OnRelay([](const FakeBackend::Request&) { return FakeBackend::Answer{200, "{}"}; });
    runner.mode = testsupport::kRelay;
    runner.clock = std::make_shared<timex::FixedClock>(timex::Time::Date(2026, 4, 10, 12, 0, 0, 0));
  }

  testsupport::RunResult Run(const std::vector<std::string>& args) const { return runner.Run(args); }

  // The requests relayed to the Reporting API, in arrival order.
  std::vector<FakeBackend::Request> Sent() const {
    std::vector<FakeBackend::Request> out;
    for (auto& r : backend.Requests()) {
      if (r.google_host == "playdeveloperreporting.googleapis.com") out.push_back(std::move(r));
    }
    return out;
  }

  FakeBackend backend;
  playclient::clienttest::ClientEnv env;
  testsupport::TempDir home{"vantor-vitals"};
  testsupport::ScopedCwd cwd{home.Path()};
  testsupport::CommandRunner runner;
};

}  // namespace vantor::cli::vitals
