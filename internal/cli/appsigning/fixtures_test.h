// Test support for the app-signing commands (include from *_test.cc only): a scratch working
// directory, the clock fixed at the planning time, and the command runner.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/jsonx/parse.h"
#include "internal/timex/time.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::appsigning::apptest {

inline constexpr const char* kExistingApp =
    R"({"enrollExistingApp":{"cloudKmsKey":{"cryptoKeyVersionResource":)"
    R"("projects/p/locations/l/keyRings/r/cryptoKeys/k/cryptoKeyVersions/1"}}})";
inline constexpr const char* kRotation =
    R"({"keyRotationReason":"ROUTINE_KEY_UPGRADE","rotatedCloudKmsKey":{"cloudKmsKeyAndCert":)"
    R"({"cloudKmsKey":{"cryptoKeyVersionResource":"projects/p/locations/l/keyRings/r/cryptoKeys/k/cryptoKeyVersions/2"},)"
    R"("pemCertificate":"BASE64_PEM"},"signingCertificateLineage":"BASE64_LINEAGE"}})";

// 2026-01-02T03:04:05Z, when the tests plan.
inline timex::Time PlanningTime() { return timex::Time::Date(2026, 1, 2, 3, 4, 5, 0); }

class SigningCommandTest : public ::testing::Test {
 protected:
  SigningCommandTest() : cwd_(tmp.Path()) {
    env.Unset("VANTOR_DEFAULT_OUTPUT");
    runner.clock = clock;
  }

  testsupport::RunResult Run(const std::vector<std::string>& args) const { return runner.Run(args); }

  // Plans the request with the leaf ("plan-enroll" or "plan-rotation") into path; the plan ID.
  std::string Plan(const std::string& request = kExistingApp, const std::string& leaf = "plan-enroll",
                   const std::string& path = "d/plan.json") const {
    testsupport::RunResult r = Run({"app-signing", leaf, "--package", "com.example.app", "--json", request,
                                    "--plan-file", path, "--enterprise-self-hosted-kms"});
    EXPECT_EQ(r.code, 0) << r.err;
    auto v = jsonx::Parse(r.out);
    return v.ok() ? v->Get("planHash").string_value() : std::string();
  }

  // The content of a file below the working directory ("" when it cannot be read).
  std::string Read(const std::string& rel) const { return testsupport::ReadFileOrEmpty(tmp.Join(rel)); }
  bool Exists(const std::string& rel) const {
    struct stat st {};
    return ::stat(tmp.Join(rel).c_str(), &st) == 0;
  }
  // The permission bits of a file or directory below the working directory.
  mode_t Mode(const std::string& rel) const {
    struct stat st {};
    return ::stat(tmp.Join(rel).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  testsupport::TempDir tmp{"vantor-appsigning"};
  testsupport::ScopedCwd cwd_;
  testsupport::ScopedEnv env;
  std::shared_ptr<timex::FixedClock> clock = std::make_shared<timex::FixedClock>(PlanningTime());
  testsupport::CommandRunner runner;
};

}  // namespace vantor::cli::appsigning::apptest
