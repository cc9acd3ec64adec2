#include "internal/errkind/errors.h"

#include <gtest/gtest.h>

#include "internal/flag/flag.h"

namespace vantor::errkind {
namespace {

using Ctor = errs::Error (*)(std::string, errs::Error, std::string);

TEST(ErrorKinds, ConstructorsShareTheNoFailureRuleAndText) {
  const Ctor ctors[] = {NewActionableError, NewAuthError, NewPermissionError, NewNotFoundError, NewValidationError};
  errs::Error cause = errs::New("boom");
  for (Ctor make : ctors) {
    EXPECT_FALSE(make("", errs::Error(), "a hint"));
    EXPECT_FALSE(make(" \t\n", errs::Error(), ""));
    EXPECT_EQ(make("  failed to load config  ", errs::Error(), "").Message(), "failed to load config");
    EXPECT_EQ(make("", cause, "").Message(), "boom");
    EXPECT_EQ(make(" op ", cause, "  fix it \n").Message(), "op: boom\n\nHint: fix it");
    errs::Error e = make("op", cause, "");
    EXPECT_EQ(e.Unwrap(), cause);
    EXPECT_NE(errs::As<ActionableError>(e), nullptr);
  }
}

TEST(ErrorKinds, UnknownErrorWithHint) {
  errs::Error e = WrapActionable("  ", errs::Error(), "do this");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "unknown error\n\nHint: do this");
  EXPECT_EQ(WrapActionable("", errs::Error(), " ").Message(), "unknown error");
}

TEST(ErrorKinds, KindsAreDistinctTypes) {
  errs::Error auth = errs::Errorf("outer: %w", NewAuthError("op", errs::Error(), ""));
  EXPECT_NE(errs::As<AuthError>(auth), nullptr);
  EXPECT_EQ(errs::As<NotFoundError>(auth), nullptr);
  EXPECT_EQ(errs::As<PermissionError>(auth), nullptr);
  EXPECT_EQ(errs::As<ValidationError>(auth), nullptr);
  errs::Error plain = NewActionableError("op", errs::Error(), "");
  EXPECT_EQ(errs::As<AuthError>(plain), nullptr);
  EXPECT_NE(errs::As<ActionableError>(plain), nullptr);
}

TEST(ErrorKinds, UsageErrorCountsAsHelpRequest) {
  errs::Error e = UsageError("--report-file is required when --report is set");
  EXPECT_EQ(e.Message(), "Error: --report-file is required when --report is set");
  EXPECT_TRUE(errs::Is(e, flag::ErrHelp()));
  EXPECT_TRUE(errs::Is(errs::Errorf("wrapped: %w", e), flag::ErrHelp()));
  errs::Error f = UsageErrorf("unknown format %q (%d)", "yaml", 3);
  EXPECT_EQ(f.Message(), "Error: unknown format \"yaml\" (3)");
  EXPECT_EQ(errs::As<CommandUsageError>(f)->UsageMessage(), "unknown format \"yaml\" (3)");
}

TEST(ErrorKinds, ReportedError) {
  EXPECT_FALSE(NewReportedError(errs::Error()));
  EXPECT_FALSE(IsReportedError(errs::Error()));
  errs::Error inner = errs::New("3 checks failed");
  errs::Error r = NewReportedError(inner);
  EXPECT_EQ(r.Message(), "3 checks failed");
  EXPECT_EQ(r.Unwrap(), inner);
  EXPECT_TRUE(IsReportedError(r));
  EXPECT_TRUE(IsReportedError(errs::Errorf("layer: %w", r)));
  EXPECT_FALSE(IsReportedError(inner));
}

}  // namespace
}  // namespace vantor::errkind
