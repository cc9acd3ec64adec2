#include "internal/cli/appsigning/appsigning.h"

#include <functional>
#include <memory>

#include "internal/cli/appsigning/plan.h"
#include "internal/cli/appsigning/receipt.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/usage.h"
#include "internal/errkind/errors.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::appsigning {

namespace {

// A planning leaf. plan reads and checks the request of its operation and returns the typed
// request in the client's JSON form.
struct planningLeaf {
  std::string name;
  std::string shortHelp;
  std::string longHelp;
  std::string operation;
  std::function<errs::Result<jsonx::Value>(const ctx::Context&, const planFlags&)> request;
};

template <class Request>
errs::Result<jsonx::Value> checkedRequest(const ctx::Context& c, const planFlags& f,
                                          errs::Error (*validate)(const Request&)) {
  Request req;
  if (auto err = loadSigningRequest(c, f.JSON, &req)) return errs::Errorf("invalid --json: %w", err);
  if (auto err = validate(req)) return err;
  return appsigningclient::ToJSON(req);
}

command::CommandPtr planCommand(planningLeaf leaf) {
  auto c = shared::NewLeafCommand(
      leaf.name, "app-signing " + leaf.name,
      "vantor app-signing " + leaf.name +
          " --package <pkg> --json @request.json --plan-file <path> --enterprise-self-hosted-kms",
      leaf.shortHelp, leaf.longHelp);
  auto flags = std::make_shared<planFlags>();
  addPlanFlags(*c->FlagSet, flags.get());
  c->Exec = [flags, leaf](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
    if (auto err = shared::RejectArguments(args)) return err;
    if (auto err = flags->validate()) return err;
    auto request = leaf.request(cx, *flags);
    if (!request.ok()) return request.error();
    auto plan = createSigningPlan(cx, leaf.operation, textx::TrimSpace(flags->Package), *request);
    if (!plan.ok()) return plan.error();
    // Planning is offline and only writes the plan, so a dry run writes it too.
    if (auto err = writeSigningPlan(*runctx::WritingFilesystemFrom(cx), flags->PlanFile, *plan)) return err;
    return shared::PrintOutputContext(cx, *plan, flags->Output.Format(), flags->Output.IsPretty());
  };
  return c;
}

}  // namespace

command::CommandPtr EnrollPlanCommand() {
  return planCommand({
      .name = "plan-enroll",
      .shortHelp = "Create a sealed enterprise Cloud KMS enrollment plan offline.",
      .longHelp = "Existing-app JSON example: "
                  R"({"enrollExistingApp":{"cloudKmsKey":{"cryptoKeyVersionResource":)"
                  R"("projects/p/locations/l/keyRings/r/cryptoKeys/k/cryptoKeyVersions/1"}}})",
      .operation = std::string(kOperationEnroll),
      .request =
          [](const ctx::Context& c, const planFlags& f) {
            return checkedRequest<appsigningclient::EnrollAppRequest>(c, f, validateEnrollRequest);
          },
  });
}

command::CommandPtr RotatePlanCommand() {
  return planCommand({
      .name = "plan-rotation",
      .shortHelp = "Create a sealed enterprise Cloud KMS key-rotation plan offline.",
      .longHelp = "JSON example: "
                  R"({"keyRotationReason":"ROUTINE_KEY_UPGRADE","rotatedCloudKmsKey":{"cloudKmsKeyAndCert":)"
                  R"({"cloudKmsKey":{"cryptoKeyVersionResource":)"
                  R"("projects/p/locations/l/keyRings/r/cryptoKeys/k/cryptoKeyVersions/2"},)"
                  R"("pemCertificate":"BASE64_PEM"},"signingCertificateLineage":"BASE64_LINEAGE"}})",
      .operation = std::string(kOperationRotateKey),
      .request =
          [](const ctx::Context& c, const planFlags& f) {
            return checkedRequest<appsigningclient::RotateAppSigningKeyRequest>(c, f, validateRotateRequest);
          },
  });
}

command::CommandPtr ApplyCommand() {
  auto c = shared::NewLeafCommand(
      "apply", "app-signing apply",
      "vantor app-signing apply --plan-file <path> --receipt-file <path> --confirm-plan <sha256> "
      "--enterprise-self-hosted-kms",
      "Apply an exact sealed enterprise App Signing plan once.",
      "A sealed in-progress receipt is written before the irreversible request. If\n"
      "the transport result is ambiguous, the receipt blocks automatic replay because\n"
      "Google publishes no App Signing readback endpoint. Resolve that state with\n"
      "Google support or Play Console before creating another plan.");
  std::string* plan_file = c->FlagSet->String("plan-file", "", "Path to the sealed operation plan");
  std::string* receipt_file = c->FlagSet->String("receipt-file", "", "Path for the sealed execution receipt");
  std::string* confirm = c->FlagSet->String("confirm-plan", "", "Exact SHA-256 plan ID to authorize");
  bool* enterprise = c->FlagSet->Bool("enterprise-self-hosted-kms", false, kEnterpriseFlagHelp);
  shared::OutputFlags out = shared::BindOutputFlags(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
    if (auto err = shared::RejectArguments(args)) return err;
    if (auto err = shared::ValidateOutputFlags(out.Format(), out.IsPretty(), {})) return err;
    if (!*enterprise) return errkind::UsageError("--enterprise-self-hosted-kms is required");
    if (textx::TrimSpace(*plan_file).empty() || textx::TrimSpace(*receipt_file).empty() ||
        textx::TrimSpace(*confirm).empty()) {
      return errkind::UsageError("--plan-file, --receipt-file, and --confirm-plan are required");
    }
    auto receipt = applySigningPlan(cx, *plan_file, *receipt_file, textx::TrimSpace(*confirm));
    if (!receipt.ok()) return receipt.error();
    return shared::PrintOutputContext(cx, *receipt, out.Format(), out.IsPretty());
  };
  return c;
}

command::CommandPtr AppSigningCommand() {
  return shared::NewGroup({
      .Name = "app-signing",
      .ShortUsage = "vantor app-signing <plan-enroll|plan-rotation|apply> [flags]",
      .ShortHelp = "Plan and apply enterprise self-hosted Cloud KMS Play App Signing operations.",
      .LongHelp = "These commands are only for enterprise organizations required to retain key\n"
                  "custody in Google Cloud KMS. They do not automate ordinary Google-managed Play\n"
                  "App Signing enrollment or legal agreements.\n"
                  "\n"
                  "Planning is offline. Apply requires the exact SHA-256 plan ID and writes a\n"
                  "sealed receipt before the irreversible request. Because Google exposes no\n"
                  "readback endpoint for these operations, an ambiguous receipt is never replayed.",
      .Subcommands = {EnrollPlanCommand(), RotatePlanCommand(), ApplyCommand()},
  });
}

}  // namespace vantor::cli::appsigning
