#include "internal/googleapi/actionable.h"

#include <gtest/gtest.h>

#include "internal/errkind/errors.h"
#include "internal/googleapi/error.h"

namespace vantor::googleapi {
namespace {

TEST(WrapGoogleAPIError, PicksKindByStatus) {
  EXPECT_FALSE(WrapGoogleAPIError("op", errs::Error()));

  errs::Error api404 = NewError(404, "Not found");
  errs::Error nf = WrapGoogleAPIError("failed to get edit", api404);
  ASSERT_NE(errs::As<errkind::NotFoundError>(nf), nullptr);
  EXPECT_EQ(nf.Message(),
            "failed to get edit: googleapi: Error 404: Not found\n\n"
            "Hint: Check that the package name, edit ID, and resource IDs are correct.");
  EXPECT_EQ(nf.Unwrap(), api404);

  errs::Error c409 = WrapGoogleAPIError("failed to commit", NewError(409, "Conflict"));
  EXPECT_EQ(c409.Message(), "failed to commit: googleapi: Error 409: Conflict");
  EXPECT_NE(errs::As<errkind::ActionableError>(c409), nullptr);
  EXPECT_EQ(errs::As<errkind::ValidationError>(c409), nullptr);
  EXPECT_EQ(errs::As<errkind::NotFoundError>(c409), nullptr);

  // The whole failure is kept as the cause, however deep the API error sits.
  errs::Error deep = errs::Errorf("a: %w", errs::Errorf("b: %w", errs::Errorf("c: %w", NewError(401, "x"))));
  errs::Error auth = WrapGoogleAPIError("op", deep);
  ASSERT_NE(errs::As<errkind::AuthError>(auth), nullptr);
  EXPECT_EQ(auth.Unwrap(), deep);
  EXPECT_EQ(auth.Message(),
            "op: a: b: c: googleapi: Error 401: x\n\nHint: Check that the service account or OAuth token is valid "
            "and has access to the Play Console.");

  EXPECT_NE(errs::As<errkind::ValidationError>(WrapGoogleAPIError("op", NewError(400, "bad"))), nullptr);
  errs::Error perm = WrapGoogleAPIError("op", NewError(403, "denied"));
  ASSERT_NE(errs::As<errkind::PermissionError>(perm), nullptr);
  EXPECT_EQ(errs::As<errkind::PermissionError>(perm)->Hint,
            "Check that the account has access to the app and the required Play Console permission (for uploads, "
            "Release Manager is typically required).");
  EXPECT_EQ(errs::As<errkind::ValidationError>(WrapGoogleAPIError("op", NewError(400, "bad")))->Hint,
            "Check request parameters and file type. Use --help to verify flags.");

  errs::Error net = WrapGoogleAPIError("op", errs::New("connection refused"));
  EXPECT_EQ(net.Message(), "op: connection refused");
}

}  // namespace
}  // namespace vantor::googleapi
