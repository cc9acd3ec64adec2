#include "internal/cli/shared/errors.h"

#include <gtest/gtest.h>

#include "internal/flag/flag.h"
#include "internal/googleapi/error.h"

namespace vantor::cli::shared {
namespace {

using Ctor = errs::Error (*)(std::string, errs::Error, std::string);

TEST(SharedErrors, ConstructorsShareTheNoFailureRuleAndText) {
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

TEST(SharedErrors, UnknownErrorWithHint) {
  errs::Error e = WrapActionable("  ", errs::Error(), "do this");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "unknown error\n\nHint: do this");
  EXPECT_EQ(WrapActionable("", errs::Error(), " ").Message(), "unknown error");
}

TEST(SharedErrors, KindsAreDistinctTypes) {
  errs::Error auth = errs::Errorf("outer: %w", NewAuthError("op", errs::Error(), ""));
  EXPECT_NE(errs::As<AuthError>(auth), nullptr);
  EXPECT_EQ(errs::As<NotFoundError>(auth), nullptr);
  EXPECT_EQ(errs::As<PermissionError>(auth), nullptr);
  EXPECT_EQ(errs::As<ValidationError>(auth), nullptr);
  errs::Error plain = NewActionableError("op", errs::Error(), "");
  EXPECT_EQ(errs::As<AuthError>(plain), nullptr);
  EXPECT_NE(errs::As<ActionableError>(plain), nullptr);
}

TEST(SharedErrors, WrapGoogleAPIErrorPicksKindByStatus) {
  EXPECT_FALSE(WrapGoogleAPIError("op", errs::Error()));

  errs::Error api404 = googleapi::NewError(404, "Not found");
  errs::Error nf = WrapGoogleAPIError("failed to get edit", api404);
  ASSERT_NE(errs::As<NotFoundError>(nf), nullptr);
  EXPECT_EQ(nf.Message(),
            "failed to get edit: googleapi: Error 404: Not found\n\n"
            "Hint: Check that the package name, edit ID, and resource IDs are correct.");
  EXPECT_EQ(nf.Unwrap(), api404);

  errs::Error c409 = WrapGoogleAPIError("failed to commit", googleapi::NewError(409, "Conflict"));
  EXPECT_EQ(c409.Message(), "failed to commit: googleapi: Error 409: Conflict");
  EXPECT_NE(errs::As<ActionableError>(c409), nullptr);
  EXPECT_EQ(errs::As<ValidationError>(c409), nullptr);
  EXPECT_EQ(errs::As<NotFoundError>(c409), nullptr);

  // The whole failure is kept as the cause, however deep the API error sits.
  errs::Error deep = errs::Errorf("a: %w", errs::Errorf("b: %w", errs::Errorf("c: %w", googleapi::NewError(401, "x"))));
  errs::Error auth = WrapGoogleAPIError("op", deep);
  ASSERT_NE(errs::As<AuthError>(auth), nullptr);
  EXPECT_EQ(auth.Unwrap(), deep);
  EXPECT_EQ(auth.Message(),
            "op: a: b: c: googleapi: Error 401: x\n\nHint: Check that the service account or OAuth token is valid "
            "and has access to the Play Console.");

  EXPECT_NE(errs::As<ValidationError>(WrapGoogleAPIError("op", googleapi::NewError(400, "bad"))), nullptr);
  errs::Error perm = WrapGoogleAPIError("op", googleapi::NewError(403, "denied"));
  ASSERT_NE(errs::As<PermissionError>(perm), nullptr);
  EXPECT_EQ(errs::As<PermissionError>(perm)->Hint,
            "Check that the account has access to the app and the required Play Console permission (for uploads, "
            "Release Manager is typically required).");
  EXPECT_EQ(errs::As<ValidationError>(WrapGoogleAPIError("op", googleapi::NewError(400, "bad")))->Hint,
            "Check request parameters and file type. Use --help to verify flags.");

  errs::Error net = WrapGoogleAPIError("op", errs::New("connection refused"));
  EXPECT_EQ(net.Message(), "op: connection refused");
}

TEST(SharedErrors, UsageErrorCountsAsHelpRequest) {
  errs::Error e = UsageError("--report-file is required when --report is set");
  EXPECT_EQ(e.Message(), "Error: --report-file is required when --report is set");
  EXPECT_TRUE(errs::Is(e, flag::ErrHelp()));
  EXPECT_TRUE(errs::Is(errs::Errorf("wrapped: %w", e), flag::ErrHelp()));
  errs::Error f = UsageErrorf("unknown format %q (%d)", "yaml", 3);
  EXPECT_EQ(f.Message(), "Error: unknown format \"yaml\" (3)");
  EXPECT_EQ(errs::As<CommandUsageError>(f)->UsageMessage(), "unknown format \"yaml\" (3)");
}

TEST(SharedErrors, ReportedError) {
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
}  // namespace vantor::cli::shared
