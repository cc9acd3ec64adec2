#include "internal/cli/verification/verification.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/config/resolve.h"
#include "internal/developeridclient/service.h"
#include "internal/googleapi/actionable.h"
#include "internal/textx/format.h"

namespace vantor::cli::verification {

namespace {

constexpr const char* kAPIKeyEnv = "VANTOR_ANDROID_DEVELOPER_ID_API_KEY";

// ^[0-9a-f]{64}$
bool isFingerprint(std::string_view fp) {
  if (fp.size() != 64) return false;
  for (char ch : fp) {
    if (!(ch >= '0' && ch <= '9') && !(ch >= 'a' && ch <= 'f')) return false;
  }
  return true;
}

}  // namespace

command::CommandPtr StatusCommand() {
  auto cmd = shared::NewLeafCommand(
      "status", "verification status",
      "vantor verification status --package <pkg> [--certificate-fingerprint <sha256>] --api-key <key>",
      "Check whether a package/certificate is registered to a verified Android developer.");
  flag::FlagSet& fs = *cmd->FlagSet;
  std::string* package = fs.String("package", "", "Android package name");
  std::string* fingerprint = fs.String("certificate-fingerprint", "",
                                       "Optional SHA-256 certificate fingerprint: 64 lowercase hex characters "
                                       "without separators");
  std::string* api_key =
      fs.String("api-key", "", textx::Sprintf("Android Developer ID Status API key (or %s)", kAPIKeyEnv));
  shared::OutputFlags out = shared::BindOutputFlags(fs, "json", "Output format: json (default), table, markdown");
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    const std::string pkg = textx::TrimSpace(*package);
    if (!shared::IsPackageName(pkg)) return errs::New("--package must be a fully qualified Android package name");
    std::string key = textx::TrimSpace(*api_key);
    if (key.empty()) {
      const char* env = std::getenv(kAPIKeyEnv);
      key = textx::TrimSpace(env ? env : "");
    }
    if (key.empty()) return errs::Errorf("--api-key is required (or set %s)", kAPIKeyEnv);
    const std::string fp = textx::TrimSpace(*fingerprint);
    if (!fp.empty() && !isFingerprint(fp)) {
      return errs::New(
          "--certificate-fingerprint must be a 64-character lowercase SHA-256 hex value without separators");
    }
    auto svc = developeridclient::NewService(c, key);
    if (!svc.ok()) return errs::Errorf("create Android Developer ID Status service: %w", svc.error());
    std::string name = pkg;
    for (char& ch : name) {
      if (ch == '.') ch = '-';
    }
    googleapi::Call call = googleapi::Call("androiddeveloperidstatus.packages.packageRegistrationStatus.check")
                               .Path("name", "packages/" + name + "/packageRegistrationStatus");
    if (!fp.empty()) call.Query("certificateFingerprint", fp);
    return leaf::WithBound(c, (*svc)->Cfg.get(), leaf::Bound::kRequest, [&](const ctx::Context& bc) -> errs::Error {
      auto answer = (*svc)->API.Do(bc, call);
      if (!answer.ok()) {
        return googleapi::WrapGoogleAPIError("check Android developer package registration", answer.error());
      }
      return leaf::PrintResource(bc, *answer, out);
    });
  };
  return cmd;
}

command::CommandPtr VerificationCommand() {
  return shared::NewGroup({.Name = "verification",
                           .ShortUsage = "vantor verification <subcommand> [flags]",
                           .Subcommands = {StatusCommand()}});
}

}  // namespace vantor::cli::verification
