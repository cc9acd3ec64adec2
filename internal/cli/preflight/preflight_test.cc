#include "internal/cli/preflight/preflight.h"

#include <gtest/gtest.h>

#include <csignal>

#include "internal/bundleanalysis/analysis.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/parse.h"
#include "internal/preflight/report.h"
#include "internal/zipx/ziptest.h"
#include "testsupport/command_runner.h"
#include "testsupport/interrupt.h"

namespace vantor::cli::preflight {
namespace {

const std::string kSampleAPK = VANTOR_SOURCE_DIR "/examples/sample.apk";

using testsupport::RunResult;

// Runs `vantor preflight ...` through the real runner with captured writers.
class PreflightCommandTest : public ::testing::Test {
 protected:
  PreflightCommandTest() { runner_.version = "1.0.0 (commit: none, date: unknown)"; }

  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "preflight");
    return runner_.Run(args);
  }

  testsupport::CommandRunner runner_;
};

TEST_F(PreflightCommandTest, ListsTheScannersWithoutAFile) {
  RunResult r = Run({"--list-scanners"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "manifest\npermissions\nnative_libs\nmetadata\nsecrets\nbilling\nprivacy\npolicy\nsize\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(PreflightCommandTest, FailuresBeforeTheScan) {
  auto size_err = bundleanalysis::ParseSizeThreshold("1.5G");
  ASSERT_FALSE(size_err.ok());
  zipx::ziptest::TempFile truncated(std::string("PK\x03\x04", 4) + std::string(40, '\0'), ".apk");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--file", kSampleAPK, "--only", "sizes"},
       "Error: unknown scanner \"sizes\" (known: [manifest permissions native_libs metadata secrets billing privacy "
       "policy size])\n"},
      {{"--file", kSampleAPK, "--max-size", "1.5G"}, "Error: --max-size: " + size_err.error().Message() + "\n"},
      {{"--file", kSampleAPK, "--max-dex", "-1M"}, "Error: --max-dex: invalid size \"-1\"\n"},
      {{"--file", " "}, "Error: --file is required\n"},
      {{"--file", kSampleAPK, "--fail-on", "critical"}, "Error: --fail-on must be one of: info, warning, error\n"},
      {{"--file", kSampleAPK, "--app-type", "phone"},
       "Error: --app-type must be mobile, wear, automotive, tv, xr or private\n"},
      {{"--file", truncated.path()}, "Error: open bundle: zip: not a valid zip file\n"},
      {{"--file", kSampleAPK, "--pretty"}, "Error: --pretty is only valid with JSON output\n"},
      {{"--list-scanners", "--pretty"}, "Error: --pretty is only valid with JSON output\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << c.err;
  }
  EXPECT_NE(size_err.error().Message().find("1.5"), std::string::npos);
}

TEST_F(PreflightCommandTest, TextReportOnTheSampleAPK) {
  for (const char* output : {"text", "TEXT"}) {
    RunResult r = Run({"--file", kSampleAPK, "--output", output});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string header =
        "vantor preflight\n"
        "================\n"
        "  File:   " +
        kSampleAPK +
        "\n"
        "  Format: apk\n"
        "  App:    org.vantor.sample (1.0.0, versionCode 1)\n"
        "  SDK:    min 24, target 36\n"
        "  Size:   1846 bytes\n"
        "  Target SDK policy: mobile, minimum 36, effective 2026-08-31 (override: false, "
        "exempt: false)\n"
        "\n";
    EXPECT_EQ(r.out.substr(0, header.size()), header);
    EXPECT_NE(r.out.find("\n  metadata     skipped (no --listings-dir provided)\n"), std::string::npos) << r.out;
    size_t summary = r.out.rfind("\n\nSummary: ");
    ASSERT_NE(summary, std::string::npos) << r.out;
    int errors = -1, warnings = -1, infos = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str() + summary, "\n\nSummary: %d error(s), %d warning(s), %d info", &errors,
                          &warnings, &infos),
              3);
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(errors, 0);  // the sample is meant to pass with the default --fail-on
  }
}

// A termination while the archive is read ends the run there: a failure and no report.
TEST_F(PreflightCommandTest, ATerminationWhileReadingTheArchiveEndsTheRunWithoutAReport) {
  testsupport::SignalAtFirstPiece term(SIGTERM);
  RunResult r = Run({"--file", kSampleAPK, "--output", "json"});
  EXPECT_TRUE(term.Sent());
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("context canceled"), std::string::npos) << r.err;
}

TEST_F(PreflightCommandTest, JSONAndMarkdownForms) {
  RunResult r = Run({"--file", kSampleAPK, "--output", "json", "--skip", "size"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "compact JSON is one line";
  auto v = jsonx::Parse(r.out);
  ASSERT_TRUE(v.ok()) << r.out;
  std::vector<std::string> keys;
  for (const auto& m : v->members()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "format", "package", "version_code", "version_name", "min_sdk",
                                            "target_sdk", "target_sdk_policy", "findings", "infos", "warnings",
                                            "errors", "scanners", "checks_run", "total_size_bytes"}));
  EXPECT_EQ(v->Get("total_size_bytes").Int64(), 1846);
  EXPECT_EQ(v->Get("scanners").items().back().Get("reason").string_value(), "excluded by --skip");

  RunResult pretty = Run({"--file", kSampleAPK, "--output", "json", "--pretty"});
  EXPECT_EQ(pretty.code, 0);
  EXPECT_EQ(pretty.out.substr(0, 12), "{\n  \"path\": ");
  EXPECT_NE(pretty.out.find("\n  \"target_sdk_policy\": {\n    \"app_type\": \"mobile\",\n"), std::string::npos);

  RunResult md = Run({"--file", kSampleAPK, "--output", "markdown"});
  EXPECT_EQ(md.code, 0);
  EXPECT_EQ(md.out.substr(0, 10), "```json\n{\n");
  EXPECT_EQ(md.out.substr(md.out.size() - 4), "```\n");
}

TEST_F(PreflightCommandTest, FailOnTurnsFindingsIntoExitCodeOne) {
  // One warning: a dex file over the --max-dex budget.
  zipx::ziptest::TempFile apk(zipx::ziptest::Build({{.name = "classes.dex", .data = std::string(200, 'a')}}), ".apk");
  struct Case {
    std::vector<std::string> extra;
    int code;
  } cases[] = {
      {{}, 0},
      {{"--fail-on", "ERR"}, 0},
      {{"--fail-on", " warn "}, 1},
      {{"--fail-on", "info"}, 1},
      {{"--fail-on", "warning", "--output", "json"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--file", apk.path(), "--skip", "manifest,permissions,policy", "--max-dex", "100"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.extra);
    EXPECT_EQ(r.err, "") << "the report is the whole output";
    EXPECT_NE(r.out.find("classes.dex is 200 B uncompressed, over the 100 B budget"), std::string::npos)
        << "the report is printed in full first";
  }
}

TEST(PreflightTextTest, PrintsFindingsSortedPerScanner) {
  vantor::preflight::Report r;
  r.Path = "app.aab";
  r.Format = "aab";
  r.Package = "com.acme";
  r.TargetSdk = 35;
  r.TargetSDKPolicy = {.AppType = "wear",
                       .Minimum = 35,
                       .EffectiveDate = "2026-08-31",
                       .Source = "s",
                       .DetectedFrom = "android.hardware.type.watch"};
  r.Findings = {
      {.Scanner = "manifest", .Check = "b", .Severity = "info", .Message = "i1"},
      {.Scanner = "manifest",
       .Check = "z",
       .Severity = "error",
       .Message = "e1",
       .Entry = "e",
       .Hint = "h",
       .Ref = "r"},
      {.Scanner = "manifest", .Check = "a", .Severity = "warning", .Message = "w2", .Entry = "y"},
      {.Scanner = "manifest", .Check = "a", .Severity = "warning", .Message = "w1", .Entry = "x"},
      {.Scanner = "manifest", .Check = "c", .Severity = "odd", .Message = "o1"},
  };
  r.Errors = 1;
  r.Warnings = 2;
  r.Infos = 1;
  r.Scanners = {{.ID = "manifest", .Findings = 5},
                {.ID = "permissions"},
                {.ID = "metadata", .Skipped = true, .Reason = "no --listings-dir provided"}};
  iox::StringWriter w;
  ASSERT_FALSE(printTextReport(w, r));
  EXPECT_EQ(w.str(),
            "vantor preflight\n"
            "================\n"
            "  File:   app.aab\n"
            "  Format: aab\n"
            "  App:    com.acme\n"
            "  SDK:    min 0, target 35\n"
            "  Size:   0 bytes\n"
            "  Target SDK policy: wear, minimum 35, effective 2026-08-31 (override: false, exempt: false)\n"
            "  App type detected from: android.hardware.type.watch\n"
            "\n"
            "  manifest     5 finding(s)\n"
            "    [ODD] c: o1\n"
            "    [ERROR] z: e1\n"
            "           entry: e\n"
            "            hint: h\n"
            "             ref: r\n"
            "    [WARNING] a: w1\n"
            "           entry: x\n"
            "    [WARNING] a: w2\n"
            "           entry: y\n"
            "    [INFO] b: i1\n"
            "  permissions  ok\n"
            "  metadata     skipped (no --listings-dir provided)\n"
            "\n"
            "Summary: 1 error(s), 2 warning(s), 1 info\n");
}

// Texts taken from a crafted archive reach the terminal without their control sequences.
TEST(PreflightTextTest, ArchiveTextsCannotDriveTheTerminal) {
  vantor::preflight::Report r;
  r.Path = "app.apk";
  r.Package = "com.acme\x1b[2J";
  r.VersionName = "1.0\x1b[1A\r";
  r.VersionCode = 3;
  r.Findings = {{.Scanner = "secrets",
                 .Check = "keystore",
                 .Severity = "error",
                 .Message = "keystore file",
                 .Entry = "assets/evil\x1b]0;pwned\x07.jks"}};
  r.Errors = 1;
  r.Scanners = {{.ID = "secrets", .Findings = 1}};
  iox::StringWriter w;
  ASSERT_FALSE(printTextReport(w, r));
  EXPECT_NE(w.str().find("  App:    com.acme (1.0, versionCode 3)\n"), std::string::npos) << w.str();
  EXPECT_NE(w.str().find("           entry: assets/evil.jks\n"), std::string::npos) << w.str();
  EXPECT_EQ(w.str().find('\x1b'), std::string::npos);
}

TEST(PreflightTextTest, SortFindingsIsStable) {
  std::vector<vantor::preflight::Finding> f = {
      {.Check = "dex", .Severity = "warning", .Message = "2", .Entry = "b"},
      {.Check = "dex", .Severity = "warning", .Message = "1", .Entry = "a"},
      {.Check = "dex", .Severity = "warning", .Message = "3", .Entry = "b"},
      {.Check = "abc", .Severity = "info", .Message = "4"},
  };
  sortFindings(f);
  std::string order;
  for (const vantor::preflight::Finding& x : f) order += x.Message;
  EXPECT_EQ(order, "1234");
}

TEST(PreflightTextTest, ParseSeverity) {
  struct Case {
    const char* in;
    const char* want;  // empty: failure
  } cases[] = {{"info", "info"}, {" WARN", "warning"}, {"Warning", "warning"},
               {"err", "error"}, {"ERROR ", "error"},  {"critical", ""},
               {"", ""}};
  for (const Case& c : cases) {
    auto s = parseSeverity(c.in);
    if (*c.want) {
      ASSERT_TRUE(s.ok()) << c.in;
      EXPECT_EQ(*s, c.want);
    } else {
      ASSERT_FALSE(s.ok()) << c.in;
      EXPECT_EQ(s.error().Message(), "--fail-on must be one of: info, warning, error");
    }
  }
}

}  // namespace
}  // namespace vantor::cli::preflight
