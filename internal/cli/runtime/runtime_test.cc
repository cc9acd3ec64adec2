#include "internal/cli/runtime/runtime.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/errkind/errors.h"
#include "testsupport/error_matchers.h"
#include "testsupport/scoped.h"

namespace vantor::cli::runtime {
namespace {

using testsupport::HasMessage;
using testsupport::IsSuccess;
using testsupport::WrapsKind;

// A filesystem that is not the production one.
class memFS : public runctx::Filesystem {
 public:
  errs::Error AtomicWriteFile(const std::string&, std::string_view, mode_t, mode_t) override { return {}; }
  errs::Error CreateExclusiveFile(const std::string&, std::string_view, mode_t, mode_t) override { return {}; }
  errs::Result<std::string> ReadFile(const std::string& path) override { return "read " + path; }
};

const timex::Time kNow = timex::Time::Date(2025, 3, 10, 12, 0, 0, 0);

TEST(ApplyRootContext, PlacesEachValueTheRuntimeHolds) {
  Runtime rt;
  rt.clock = std::make_shared<timex::FixedClock>(kNow);
  auto out = std::make_shared<iox::StringWriter>();
  auto err = std::make_shared<iox::StringWriter>();
  rt.stdout_writer = out;
  rt.stderr_writer = err;
  auto fs = std::make_shared<memFS>();
  rt.filesystem = fs;
  // The runtime's values win over what the given context already carries.
  ctx::Context base =
      runctx::ContextWithClock(ctx::Context::Background(), std::make_shared<timex::FixedClock>(timex::Time()));
  auto c = rt.ApplyRootContext(base);
  ASSERT_THAT(c, IsSuccess());
  EXPECT_EQ(runctx::Now(*c), kNow);
  EXPECT_EQ(runctx::Stdout(*c), out);
  EXPECT_EQ(runctx::Stderr(*c), err);
  EXPECT_EQ(runctx::FilesystemFrom(*c), fs);
  EXPECT_FALSE(runctx::IsDryRun(*c));

  // An empty runtime leaves the production defaults (and what the context carried) in place.
  auto bare = Runtime().ApplyRootContext(base);
  ASSERT_THAT(bare, IsSuccess());
  EXPECT_EQ(runctx::Now(*bare), timex::Time());
  EXPECT_EQ(runctx::Stdout(*bare)->Fd(), 1);
  EXPECT_EQ(runctx::Stderr(*bare)->Fd(), 2);
  EXPECT_EQ(runctx::FilesystemFrom(*bare), runctx::SystemFilesystem());
}

TEST(ApplyRootContext, OneWriterAloneLeavesTheOtherDiscarding) {
  Runtime rt;
  auto err = std::make_shared<iox::StringWriter>();
  rt.stderr_writer = err;
  auto c = rt.ApplyRootContext(ctx::Context::Background());
  ASSERT_THAT(c, IsSuccess());
  EXPECT_EQ(runctx::Stderr(*c), err);
  EXPECT_NE(dynamic_cast<iox::DiscardWriter*>(runctx::Stdout(*c).get()), nullptr);
}

// NewRoot binds the root flags on the set; ApplyRootContext applies them after parsing.
class RootFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Unset("VANTOR_PROFILE");
    env_.Unset("VANTOR_DEBUG");
  }
  testsupport::ScopedEnv env_;
  testsupport::ScopedMode mode_{testsupport::kStandalone};
};

TEST_F(RootFlagsTest, ParsedFlagsExportAndMarkDryRun) {
  flag::FlagSet fs("vantor");
  RuntimePtr rt = NewRoot(&fs);
  ASSERT_TRUE(rt->RootFlags);
  EXPECT_EQ(rt->GetAuditSink(), ProductionAuditSink());

  // Before parsing, the defaults change nothing.
  auto first = rt->ApplyRootContext(ctx::Context::Background());
  ASSERT_THAT(first, IsSuccess());
  EXPECT_FALSE(runctx::IsDryRun(*first));
  EXPECT_EQ(std::getenv("VANTOR_PROFILE"), nullptr);
  EXPECT_EQ(std::getenv("VANTOR_DEBUG"), nullptr);

  ASSERT_THAT(fs.Parse({"--profile", " work ", "--debug", "--dry-run", "tracks"}), IsSuccess());
  auto second = rt->ApplyRootContext(*first);
  ASSERT_THAT(second, IsSuccess());
  EXPECT_TRUE(runctx::IsDryRun(*second));
  EXPECT_STREQ(std::getenv("VANTOR_PROFILE"), "work");
  EXPECT_STREQ(std::getenv("VANTOR_DEBUG"), "1");
}

TEST_F(RootFlagsTest, ReportFlagFailureIsAUsageError) {
  flag::FlagSet fs("vantor");
  RuntimePtr rt = NewRoot(&fs);
  ASSERT_THAT(fs.Parse({"--dry-run", "--report", "junit"}), IsSuccess());
  auto c = rt->ApplyRootContext(ctx::Context::Background());
  EXPECT_THAT(c, HasMessage("Error: --report-file is required when --report is set"));
  EXPECT_THAT(c, WrapsKind<errkind::CommandUsageError>());
}

TEST_F(RootFlagsTest, NewRootBindsTheFlagsOfTheMode) {
  flag::FlagSet standalone("vantor");
  NewRoot(&standalone);
  for (const char* name : {"profile", "debug", "dry-run", "report", "report-file"}) {
    EXPECT_NE(standalone.Lookup(name), nullptr) << name;
  }
  EXPECT_EQ(standalone.Lookup("account"), nullptr);

  testsupport::ScopedMode relay(testsupport::kRelay);
  flag::FlagSet relay_fs("vantor");
  RuntimePtr rt = NewRoot(&relay_fs);
  EXPECT_EQ(rt->RootFlags->Profile, nullptr);
  for (const char* name : {"account", "project", "debug", "dry-run", "report", "report-file"}) {
    EXPECT_NE(relay_fs.Lookup(name), nullptr) << name;
  }
  EXPECT_EQ(relay_fs.Lookup("profile"), nullptr);
}

TEST(Runtime, DetachedAndEnsure) {
  EXPECT_FALSE(NewRoot(nullptr)->RootFlags);
  RuntimePtr detached = NewDetached();
  EXPECT_FALSE(detached->RootFlags);
  EXPECT_EQ(detached->GetAuditSink(), ProductionAuditSink());
  EXPECT_EQ(Ensure(detached), detached);
  RuntimePtr made = Ensure(nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->RootFlags);
  EXPECT_EQ(made->GetAuditSink(), ProductionAuditSink());
}

}  // namespace
}  // namespace vantor::cli::runtime
