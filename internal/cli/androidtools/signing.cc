#include "internal/cli/androidtools/signing.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/androidtools/androidtools.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/config/resolve.h"
#include "internal/errkind/errors.h"
#include "internal/localexec/localexec.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::androidtools {

namespace {

// What is kept of each output stream of a signing tool; the diagnostic text shows far less.
constexpr size_t kToolOutputLimit = 1 << 20;

// Runs a signing tool once with both streams captured apart; gives the runner's failure and
// the diagnostic text of standard output, a line feed and standard error.
std::pair<errs::Error, std::string> runCaptured(const ctx::Context& c, const std::string& tool,
                                                const std::vector<std::string>& args) {
  auto out = std::make_shared<localexec::CaptureWriter>(kToolOutputLimit);
  auto err = std::make_shared<localexec::CaptureWriter>(kToolOutputLimit);
  auto [run_ctx, cancel] = config::ContextWithTimeout(c, nullptr);
  errs::Error run_err =
      localexec::RunnerFrom(run_ctx)->Run(run_ctx, {.Executable = tool, .Args = args, .Stdout = out, .Stderr = err});
  cancel();
  return {run_err, diagnostic(out->str() + "\n" + err->str())};
}

// A letter or "_", then letters, digits and "_".
bool validEnvName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char ch = name[i];
    if (ch != '_' && !(i == 0 ? isASCIILetter(ch) : isASCIIAlnum(ch))) return false;
  }
  return true;
}

errs::Error printSigningResult(const ctx::Context& c, const errs::Result<signingResult>& result,
                               const shared::OutputFlags& out) {
  if (!result.ok()) return result.error();
  return shared::PrintOutputContext(c, *result, *out.Output, *out.Pretty);
}

}  // namespace

jsonx::Value ToJSON(const signingResult& r) {
  jsonx::Value v = jsonx::Value::EmptyObject()
                       .AppendMember("mode", r.Mode)
                       .AppendMember("tool", r.Tool)
                       .AppendMember("args", jsonx::ArrayOf(r.Args))
                       .AppendMember("artifact", ToJSON(r.Artifact))
                       .AppendMember("verified", r.Verified);
  if (!r.Details.empty()) v.AppendMember("details", r.Details);
  return v;
}

errs::Result<signingResult> verifySignature(const ctx::Context& c, std::string_view file) {
  auto artifact = inspectLocalArtifact(textx::TrimSpace(file));
  if (!artifact.ok()) return errs::Errorf("inspect signed artifact: %w", artifact.error());

  const std::string ext = lowerExt(artifact->Path);
  std::string name;
  std::vector<std::string> args;
  if (ext == ".aab") {
    name = "jarsigner";
    args = {"-verify", "-strict", "-certs", artifact->Path};
  } else if (ext == ".apk") {
    name = "apksigner";
    args = {"verify", "--verbose", "--print-certs", artifact->Path};
  } else {
    return errs::New("--file must end in .aab or .apk");
  }
  auto tool = resolvedExecutable(name);
  if (!tool.ok()) return tool.error();

  signingResult result{.Mode = "planned", .Tool = *tool, .Args = std::move(args), .Artifact = *artifact};
  if (runctx::IsDryRun(c)) return result;

  auto [err, details] = runCaptured(c, result.Tool, result.Args);
  if (err) return errs::Errorf("%s verification failed: %w: %s", name, err, details);
  result.Mode = "verified";
  result.Verified = true;
  result.Details = std::move(details);
  return result;
}

errs::Result<signingResult> inspectKeystore(const ctx::Context& c, std::string_view keystore, std::string_view alias,
                                            std::string_view password_env) {
  // keytool has no end of its options, and its launcher hands any word beginning with "-J" to
  // the JVM (-J-javaagent:... loads code while the password is in its environment): an alias
  // that looks like an option never reaches it.
  const std::string key_alias = textx::TrimSpace(alias);
  if (textx::HasPrefix(key_alias, "-")) {
    return errkind::UsageErrorf("--alias must not begin with \"-\": %q", key_alias);
  }
  auto artifact = inspectLocalArtifact(textx::TrimSpace(keystore));
  if (!artifact.ok()) return errs::Errorf("inspect keystore: %w", artifact.error());

  const std::string env_name = textx::TrimSpace(password_env);
  if (!validEnvName(env_name)) return errs::New("--password-env must be an environment variable name");
  // Only whether the password is there is looked at: keytool reads it itself, so it never
  // passes through this process's arguments, results or messages.
  const char* password = std::getenv(env_name.c_str());
  if (password == nullptr || *password == '\0') {
    return errs::Errorf("environment variable %s is required so keytool cannot prompt interactively", env_name);
  }

  auto tool = resolvedExecutable("keytool");
  if (!tool.ok()) return tool.error();
  signingResult result{
      .Mode = "planned",
      .Tool = *tool,
      .Args = {"-list", "-v", "-keystore", artifact->Path, "-alias", key_alias, "-storepass:env", env_name},
      .Artifact = *artifact};
  if (runctx::IsDryRun(c)) return result;

  auto [err, details] = runCaptured(c, result.Tool, result.Args);
  if (err) return errs::Errorf("keytool inspection failed: %w: %s", err, details);
  result.Mode = "inspected";
  result.Verified = true;
  result.Details = std::move(details);
  return result;
}

command::CommandPtr VerifySignatureCommand() {
  auto c = leafCommand("verify", "vantor android signing verify --file <app.aab|app.apk>",
                       "Verify an APK/AAB signature with apksigner or jarsigner.", "");
  std::string* file = c->FlagSet->String("file", "", "AAB or APK to verify");
  shared::OutputFlags out = shared::BindOutputFlags(*c->FlagSet);
  c->Exec = [file, out](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
    if (!args.empty() || textx::TrimSpace(*file).empty()) {
      return errkind::UsageError("--file is required and positional arguments are not accepted");
    }
    if (auto err = shared::ValidateOutputFlags(*out.Output, *out.Pretty, {})) return err;
    return printSigningResult(cx, verifySignature(cx, *file), out);
  };
  return c;
}

command::CommandPtr InspectKeystoreCommand() {
  auto c = leafCommand(
      "inspect", "vantor android signing inspect --keystore <path> --alias <name> [--password-env KEYSTORE_PASSWORD]",
      "Inspect an upload certificate without exposing its password in argv.",
      "The password is read by keytool directly from the named environment variable. It is never accepted as a flag "
      "or printed.");
  std::string* keystore = c->FlagSet->String("keystore", "", "Upload-key keystore path");
  std::string* alias = c->FlagSet->String("alias", "", "Key alias");
  std::string* password_env =
      c->FlagSet->String("password-env", "KEYSTORE_PASSWORD", "Environment variable containing the keystore password");
  shared::OutputFlags out = shared::BindOutputFlags(*c->FlagSet);
  c->Exec = [keystore, alias, password_env, out](const ctx::Context& cx,
                                                 const std::vector<std::string>& args) -> errs::Error {
    if (!args.empty() || textx::TrimSpace(*keystore).empty() || textx::TrimSpace(*alias).empty()) {
      return errkind::UsageError("--keystore and --alias are required; positional arguments are not accepted");
    }
    if (auto err = shared::ValidateOutputFlags(*out.Output, *out.Pretty, {})) return err;
    return printSigningResult(cx, inspectKeystore(cx, *keystore, *alias, *password_env), out);
  };
  return c;
}

}  // namespace vantor::cli::androidtools
