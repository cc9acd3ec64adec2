// The rules of the Checks frame and of the upload gate that need no server.
#include "internal/cli/checks/frame.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/cli/checks/checks.h"
#include "internal/cli/checks/upload.h"
#include "internal/jsonx/parse.h"

namespace vantor::cli::checks {
namespace {

using namespace std::chrono_literals;

TEST(ChecksNames, BuildersTrimStripSlashesAndLetAFullNameWin) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {accountResource(" 3 "), "accounts/3"},
      {accountResource("//accounts/3/"), "accounts/3"},
      {accountResource("Accounts/3"), "accounts/Accounts/3"},
      {appResource("accounts/3", "/apps/7/"), "accounts/3/apps/7"},
      {appResource("accounts/3", "Apps/7"), "accounts/3/apps/Apps/7"},
      {appResource("9", "accounts/1/apps/2"), "accounts/1/apps/2"},
      {appResource("", "accounts/1/apps/2"), "accounts/1/apps/2"},
      {appResource("1", " 2\t"), "accounts/1/apps/2"},
      {reportResource("1", "apps/2", "r9"), "accounts/1/apps/2/reports/r9"},
      {reportResource("1", "2", "reports/r9/"), "accounts/1/apps/2/reports/r9"},
      {reportResource("1", "2", "accounts/5/apps/6/reports/r9"), "accounts/5/apps/6/reports/r9"},
      {operationResource("1", "2", "op"), "accounts/1/apps/2/operations/op"},
      {operationResource("1", "2", "operations/op"), "accounts/1/apps/2/operations/op"},
      {repoResource("1", "r"), "accounts/1/repos/r"},
      {repoResource("1", "repos/r"), "accounts/1/repos/r"},
      {repoScanResource("1", "r", "/scans/s"), "accounts/1/repos/r/scans/s"},
      {repoScanResource("1", "r", "s"), "accounts/1/repos/r/scans/s"},
      {repoOperationResource("accounts/1", "repos/r", "o"), "accounts/1/repos/r/operations/o"},
      {repoOperationResource("1", "r", "accounts/2/repos/q/operations/o"), "accounts/2/repos/q/operations/o"},
  };
  for (const Case& tc : cases) EXPECT_EQ(tc.got, tc.want);
}

TEST(ChecksFrame, PageSizeAndWaitTimeoutText) {
  for (int64_t bad : {0, -1, 51}) EXPECT_EQ(validatePageSize(bad).Message(), "--page-size must be between 1 and 50");
  for (int64_t good : {1, 10, 50}) EXPECT_FALSE(validatePageSize(good));

  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  } cases[] = {
      {0s, ""},       {-5s, ""},     {1500ms, "2s"},  {2500ms, "2s"}, {3500ms, "4s"},
      {2501ms, "3s"}, {400ms, "0s"}, {10min, "600s"}, {1ns, "0s"},
  };
  for (const Case& tc : cases) EXPECT_EQ(formatWaitTimeout(tc.d), tc.want) << tc.d.count();
}

TEST(ChecksUpload, FlagChecksAndMediaTypes) {
  for (const char* ok : {"ANDROID_APK", " ANDROID_AAB ", "IOS_IPA", "APP_BINARY_FILE_TYPE_UNSPECIFIED", "", " "}) {
    EXPECT_FALSE(validateAppBinaryFileType(ok)) << ok;
  }
  for (const char* bad : {"android_apk", "APK", "ANDROID_APKS"}) {
    EXPECT_EQ(validateAppBinaryFileType(bad).Message(),
              "--binary-type must be one of ANDROID_APK, ANDROID_AAB, IOS_IPA");
  }
  for (const char* ok : {"", "PRIORITY", " potential ", "Opportunity"}) EXPECT_FALSE(validateSeverityThreshold(ok));
  for (const char* bad : {"low", "SEVERITY_UNSPECIFIED", "PRIORITY,POTENTIAL"}) {
    EXPECT_EQ(validateSeverityThreshold(bad).Message(),
              "--severity-threshold must be one of PRIORITY, POTENTIAL, OPPORTUNITY");
  }

  const std::string apk = "application/vnd.android.package-archive", other = "application/octet-stream";
  struct Case {
    const char* path;
    std::string want;
  } cases[] = {
      {"a.apk", apk},   {"dir/a.APK", apk}, {"x.apk.d/a.Apk", apk},  {"b.aab", other},
      {"c.ipa", other}, {"apk", other},     {"x.apk/binary", other}, {".apk", apk},
  };
  for (const Case& tc : cases) EXPECT_EQ(mediaTypeForPath(tc.path), tc.want) << tc.path;
}

jsonx::Value parse(std::string_view text) { return *jsonx::Parse(text); }

TEST(ChecksUpload, SeverityGate) {
  const jsonx::Value mixed =
      parse(R"({"checks":[null,{"state":"FAILED","severity":"POTENTIAL"},{"state":"PASSED","severity":"PRIORITY"}]})");
  const jsonx::Value lower_state = parse(R"({"checks":[{"state":"failed","severity":"PRIORITY"}]})");
  const jsonx::Value lower_severity = parse(R"({"checks":[{"state":"FAILED","severity":"priority"}]})");
  const jsonx::Value no_severity = parse(R"({"checks":[{"state":"FAILED"}]})");
  struct Case {
    const jsonx::Value* report;
    const char* threshold;
    bool want;
  } cases[] = {
      {&mixed, "PRIORITY", false},
      {&mixed, "potential", true},
      {&mixed, " OPPORTUNITY ", true},
      {&mixed, "", false},
      {&mixed, "low", false},
      {&lower_state, "OPPORTUNITY", false},
      {&lower_severity, "PRIORITY", true},
      {&no_severity, "OPPORTUNITY", false},
  };
  for (const Case& tc : cases) EXPECT_EQ(reportExceedsThreshold(*tc.report, tc.threshold), tc.want) << tc.threshold;
  EXPECT_FALSE(reportExceedsThreshold(jsonx::Value(), "OPPORTUNITY"));
}

TEST(ChecksUpload, OperationOutcomes) {
  EXPECT_EQ(requireOperationDone(jsonx::Value()).Message(), "operation response was empty");
  EXPECT_EQ(requireOperationDone(parse(R"({"name":"o","done":false})")).Message(), "operation is still running");
  // The error is judged before the done flag, and a response does not outweigh it.
  EXPECT_EQ(requireOperationDone(parse(R"({"error":{"code":13,"message":"boom"},"response":{"name":"r"}})")).Message(),
            "operation failed: boom");
  EXPECT_FALSE(requireOperationDone(parse(R"({"done":true})")));

  // The response's type key and any member a Report does not declare are dropped.
  auto report = reportFromOperation(
      parse(R"({"done":true,"response":{"@type":"type.googleapis.com/google.checks.report.v1alpha.Report","name":"r1",)"
            R"("checks":[{"state":"FAILED","severity":"PRIORITY"}],"future":1}})"));
  ASSERT_TRUE(report.ok()) << report.error().Message();
  EXPECT_EQ(report->Find("@type"), nullptr);
  EXPECT_EQ(report->Find("future"), nullptr);
  EXPECT_EQ(report->Get("name").string_value(), "r1");
  EXPECT_TRUE(reportExceedsThreshold(*report, "PRIORITY"));

  EXPECT_TRUE(reportFromOperation(parse(R"({"done":true})"))->is_null());
  auto bad = reportFromOperation(parse(R"({"done":true,"response":{"checks":"all"}})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("decode operation response as report: json: cannot unmarshal string", 0), 0u)
      << bad.error().Message();
}

}  // namespace
}  // namespace vantor::cli::checks
