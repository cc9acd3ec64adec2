// `checks upload` and `checks analyze`: an app binary sent to the Checks analysis, the wait
// for its report and the severity gate on it.

#include "internal/cli/checks/upload.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "internal/apijson/apijson.h"
#include "internal/cli/checks/checks.h"
#include "internal/cli/checks/frame.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/config/resolve.h"
#include "internal/googleapi/actionable.h"
#include "internal/iox/scope.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::checks {

namespace {

using namespace std::chrono_literals;

constexpr timex::Duration kFirstPollDelay = 5s;
constexpr timex::Duration kMaxPollDelay = 30s;

constexpr apijson::Type kReportType{.API = "checks", .Name = "GoogleChecksReportV1alphaReport"};
constexpr apijson::Type kAnalyzeUploadRequestType{.API = "checks",
                                                  .Name = "GoogleChecksReportV1alphaAnalyzeUploadRequest"};

std::string textMember(const jsonx::Value& v, std::string_view key) {
  const jsonx::Value* m = v.Find(key);
  return m && m->is_string() ? m->string_value() : std::string();
}

bool isDone(const jsonx::Value& operation) {
  const jsonx::Value* done = operation.Find("done");
  return done && done->bool_value();
}

// The operation's "error", when it carries one.
const jsonx::Value* operationError(const jsonx::Value& operation) {
  const jsonx::Value* err = operation.Find("error");
  return err && !err->is_null() ? err : nullptr;
}

std::string longHelp() {
  return "Upload an APK, AAB, or IPA to the Checks media upload endpoint and start\n"
         "an asynchronous compliance analysis.\n"
         "\n"
         "Use --severity-threshold PRIORITY in CI before release commands to fail the\n"
         "pipeline when high-priority failed checks are present. The command polls\n"
         "operations.get when --wait is true and prints progress to stderr.";
}

// The flags of the leaf, read after parsing.
struct uploadFlags {
  std::string* account = nullptr;
  std::string* app = nullptr;
  std::string* binary = nullptr;
  std::string* binary_type = nullptr;
  std::string* code_ref = nullptr;
  std::string* checks_filter = nullptr;
  bool* wait = nullptr;
  std::chrono::nanoseconds* wait_timeout = nullptr;
  std::string* severity_threshold = nullptr;
  shared::OutputFlags out;
};

// The end of an upload: the operation printed when there is nothing to wait for;
// otherwise the report awaited, fetched again through --checks-filter, printed and gated.
errs::Error finish(const ctx::Context& c, const checksclient::Service& svc, const uploadFlags& f,
                   const jsonx::Value& operation) {
  if (runctx::IsDryRun(c) || !*f.wait) return leaf::PrintResource(c, operation, f.out);
  auto report = pollOperation(c, svc, operation, *f.wait_timeout);
  if (!report.ok()) return report.error();
  const std::string filter = textx::TrimSpace(*f.checks_filter);
  if (const std::string name = textMember(*report, "name"); !filter.empty() && !textx::TrimSpace(name).empty()) {
    auto [call_ctx, cancel] = config::ContextWithTimeout(c, svc.Cfg.get());
    auto filtered =
        callAPI(call_ctx, svc.API,
                googleapi::Call("checks.accounts.apps.reports.get").Path("name", name).Query("checksFilter", filter),
                "get filtered Checks report");
    cancel();
    if (!filtered.ok()) return filtered.error();
    *report = std::move(*filtered);
  }
  if (reportExceedsThreshold(*report, *f.severity_threshold)) {
    return printThenFail(c, *report, f.out, ErrSeverityThresholdExceeded);
  }
  return leaf::PrintResource(c, *report, f.out);
}

errs::Error runUpload(const ctx::Context& c, const uploadFlags& f) {
  if (auto err = leaf::CheckOutput(f.out)) return err;
  if (auto err = requireFlag(*f.app, "app")) return err;
  if (auto err = requireFlag(*f.binary, "binary")) return err;
  if (auto err = validateAppBinaryFileType(*f.binary_type)) return err;
  if (auto err = validateSeverityThreshold(*f.severity_threshold)) return err;
  if (f.wait_timeout->count() <= 0) return errs::New("--wait-timeout must be positive");
  auto account = resolveAccountForCommand(*f.account);
  if (!account.ok()) return account.error();

  // The path as typed; the file stays open, and is what is sent, until the leaf returns.
  auto file = shared::OpenUploadFile(*f.binary, "app binary");
  if (!file.ok()) return file.error();

  auto svc = checksclient::NewService(c);
  if (!svc.ok()) return svc.error();
  auto [upload_ctx, cancel_upload] = config::ContextWithUploadTimeout(c, (*svc)->Cfg.get());
  iox::ScopeExit release_upload_ctx(cancel_upload);

  jsonx::Value request = jsonx::Value::EmptyObject();
  request.AppendMember("appBinaryFileType", textx::TrimSpace(*f.binary_type));
  request.AppendMember("codeReferenceId", textx::TrimSpace(*f.code_ref));
  googleapi::Call call("checks.media.upload");
  call.Path("parent", appResource(*account, *f.app)).Body(apijson::Encode(request, kAnalyzeUploadRequestType));
  const shared::UploadFile& opened = **file;
  auto operation = (*svc)->API.Upload(upload_ctx, call,
                                      googleapi::Media{.Path = opened.Path(),
                                                       .Length = opened.Size(),
                                                       .ContentType = mediaTypeForPath(*f.binary),
                                                       .Fd = opened.Fd(), .WholeFile = true});
  if (!operation.ok()) return googleapi::WrapGoogleAPIError("upload app binary to Checks", operation.error());
  return finish(c, **svc, f, *operation);
}

}  // namespace

errs::Error validateAppBinaryFileType(std::string_view value) {
  const std::string v = textx::TrimSpace(value);
  if (v.empty() || v == "ANDROID_APK" || v == "ANDROID_AAB" || v == "IOS_IPA" ||
      v == "APP_BINARY_FILE_TYPE_UNSPECIFIED") {
    return {};
  }
  return errs::New("--binary-type must be one of ANDROID_APK, ANDROID_AAB, IOS_IPA");
}

errs::Error validateSeverityThreshold(std::string_view value) {
  const std::string v = textx::ToUpper(textx::TrimSpace(value));
  if (v.empty() || severityRank(v) > 0) return {};
  return errs::New("--severity-threshold must be one of PRIORITY, POTENTIAL, OPPORTUNITY");
}

std::string mediaTypeForPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string_view::npos && textx::ToLower(base.substr(dot)) == ".apk") {
    return "application/vnd.android.package-archive";
  }
  return "application/octet-stream";
}

errs::Error requireOperationDone(const jsonx::Value& operation) {
  if (operation.is_null()) return errs::New("operation response was empty");
  if (const jsonx::Value* err = operationError(operation)) {
    return errs::Errorf("operation failed: %s", textMember(*err, "message"));
  }
  if (!isDone(operation)) return errs::New("operation is still running");
  return {};
}

errs::Result<jsonx::Value> reportFromOperation(const jsonx::Value& operation) {
  const jsonx::Value* response = operation.Find("response");
  if (!response || response->is_null()) return jsonx::Value();
  auto report = apijson::Decode(*response, kReportType, apijson::Mode::kLenient);
  if (!report.ok()) return errs::Errorf("decode operation response as report: %w", report.error());
  return report;
}

errs::Result<jsonx::Value> pollOperation(const ctx::Context& c, const checksclient::Service& svc,
                                         const jsonx::Value& operation, timex::Duration wait_timeout) {
  const std::string name = operation.is_object() ? textMember(operation, "name") : std::string();
  if (textx::TrimSpace(name).empty()) return errs::New("upload did not return an operation name");
  const timex::Time deadline = runctx::Now(c).Add(wait_timeout);
  timex::Duration delay = kFirstPollDelay;
  jsonx::Value current = operation;
  for (;;) {
    if (isDone(current)) {
      if (auto err = requireOperationDone(current)) return err;
      auto report = reportFromOperation(current);
      if (!report.ok()) return report.error();
      if (report->is_null()) return errs::New("operation completed without a report response");
      return report;
    }
    // The deadline counts as passed once it is reached: a clock that tests move on by the
    // waits lands on it exactly.
    const timex::Time now = runctx::Now(c);
    if (!now.Before(deadline)) {
      return errs::Errorf("timed out waiting for Checks analysis after %s", timex::FormatDuration(wait_timeout));
    }
    (void)runctx::Stderr(c)->Write("Analyzing... (operation: " + name + ")\n");
    if (auto err = runctx::Sleep(c, std::min(delay, deadline.Sub(now)))) return err;
    delay = std::min(2 * delay, kMaxPollDelay);

    auto [poll_ctx, cancel] = config::ContextWithTimeout(c, svc.Cfg.get());
    auto polled = callAPI(poll_ctx, svc.API, googleapi::Call("checks.accounts.apps.operations.get").Path("name", name),
                          "poll Checks analysis operation");
    cancel();
    if (!polled.ok()) return polled.error();
    current = std::move(*polled);
  }
}

bool reportExceedsThreshold(const jsonx::Value& report, std::string_view threshold) {
  const int wanted = severityRank(textx::ToUpper(textx::TrimSpace(threshold)));
  if (wanted == 0 || !report.is_object()) return false;
  const jsonx::Value* checks = report.Find("checks");
  if (!checks) return false;
  return std::any_of(checks->items().begin(), checks->items().end(), [wanted](const jsonx::Value& check) {
    return check.is_object() && textMember(check, "state") == "FAILED" &&
           severityRank(textx::ToUpper(textMember(check, "severity"))) >= wanted;
  });
}

command::CommandPtr UploadCommand(const std::string& name) {
  auto cmd = shared::NewLeaf(
      "checks " + name, " --account <account-id> --app <app-id> --binary <path> [flags]",
      name == "analyze" ? "Alias for `vantor checks upload`." : "Upload an app binary for Checks compliance analysis.");
  cmd->LongHelp = longHelp();
  flag::FlagSet& fs = *cmd->FlagSet;
  uploadFlags f;
  f.account = fs.String("account", "", kAccountUsage);
  f.app = fs.String("app", "", kAppUsage);
  f.binary = fs.String("binary", "", "Path to APK, AAB, or IPA file");
  f.binary_type = fs.String("binary-type", "ANDROID_APK", "App binary file type: ANDROID_APK, ANDROID_AAB, IOS_IPA");
  f.code_ref = fs.String("code-ref", "", "Git commit hash or changelist number for the upload");
  f.checks_filter =
      fs.String("checks-filter", "", "AIP-160 filter for checks in the resulting report (e.g. state = FAILED)");
  f.wait = fs.Bool("wait", true, "Wait for analysis to complete and print the report");
  f.wait_timeout = fs.Duration("wait-timeout", std::chrono::minutes(10), "Maximum time to wait for analysis");
  f.severity_threshold =
      fs.String("severity-threshold", "", "Fail if a failed check meets severity: PRIORITY, POTENTIAL, OPPORTUNITY");
  f.out = bindOutput(fs);
  cmd->Exec = [f](const ctx::Context& c, const std::vector<std::string>&) { return runUpload(c, f); };
  return cmd;
}

}  // namespace vantor::cli::checks
