#include "internal/googleapi/actionable.h"

#include <string_view>

#include "internal/errkind/errors.h"
#include "internal/googleapi/error.h"
#include "internal/googleapi/page_guard.h"

namespace vantor::googleapi {

namespace {

constexpr std::string_view kHint400 = "Check request parameters and file type. Use --help to verify flags.";
constexpr std::string_view kHint401 =
    "Check that the service account or OAuth token is valid and has access to the Play Console.";
constexpr std::string_view kHint403 =
    "Check that the account has access to the app and the required Play Console permission (for uploads, "
    "Release Manager is typically required).";
constexpr std::string_view kHint404 = "Check that the package name, edit ID, and resource IDs are correct.";

}  // namespace

errs::Error WrapGoogleAPIError(std::string op, const errs::Error& err) {
  if (!err) return errs::Error();
  if (errs::As<WalkBudgetError>(err)) return err;
  if (const Error* api = AsError(err)) {
    switch (api->Code) {
      case 400: return errs::Make<errkind::ValidationError>(std::move(op), err, std::string(kHint400));
      case 401: return errs::Make<errkind::AuthError>(std::move(op), err, std::string(kHint401));
      case 403: return errs::Make<errkind::PermissionError>(std::move(op), err, std::string(kHint403));
      case 404: return errs::Make<errkind::NotFoundError>(std::move(op), err, std::string(kHint404));
      default: break;
    }
  }
  return errs::Make<errkind::ActionableError>(std::move(op), err, std::string());
}

}  // namespace vantor::googleapi
