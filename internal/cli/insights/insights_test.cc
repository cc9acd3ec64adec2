#include "internal/cli/insights/insights.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/insights/fixtures_test.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::insights {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::RunResult;
namespace fixtures = vantor::insights::fixtures;

class InsightsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.Unset("VANTOR_DEFAULT_OUTPUT"); }

  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "insights");
    return runner_.Run(args);
  }

  testsupport::TempDir dir_{"vantor-insights-cmd"};
  testsupport::ScopedEnv env_;
  testsupport::CommandRunner runner_;
};

// The help names the reports download where the program has it, and only there.
TEST_F(InsightsCommandTest, HelpNamesTheReportsDownloadOnlyWhereItExists) {
  RunResult standalone = Run({"--help"});
  EXPECT_EQ(standalone.code, 0);
  EXPECT_THAT(standalone.err, HasSubstr("Download source files with\n\"vantor reports stats download\" or Play "
                                        "Console's documented report export."));
  runner_.mode = testsupport::kRelay;
  RunResult relay = Run({"--help"});
  EXPECT_EQ(relay.code, 0);
  EXPECT_THAT(relay.err, HasSubstr("Download source files with\nPlay Console's documented report export."));
  EXPECT_THAT(relay.err, ::testing::Not(HasSubstr("vantor reports")));
}

TEST_F(InsightsCommandTest, SameReportFromEveryEncoding) {
  const std::string crashes = dir_.Write("crashes.csv", fixtures::kCrashesCSV);
  std::string first;
  for (const std::string& bytes :
       {std::string(fixtures::kInstallsCSV), "\xEF\xBB\xBF" + std::string(fixtures::kInstallsCSV),
        fixtures::withMark(fixtures::kInstallsCSV, "UTF-16LE")}) {
    const std::string installs = dir_.Write("installs.csv", bytes);
    RunResult r = Run({"weekly", "--package", "com.example.app", "--week", "2026-08-17", "--installs-file", installs,
                       "--crashes-file", crashes});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first);
  }
  EXPECT_THAT(first, StartsWith(R"({"package":"com.example.app","source":"official-google-play-csv","week":)"));
  EXPECT_THAT(first, HasSubstr(R"("current":150,"previous":200,"delta":-50,"delta_percent":-25,)"));
  EXPECT_THAT(first, EndsWith("}\n"));
  EXPECT_EQ(first.find('\n'), first.size() - 1);

  RunResult pretty =
      Run({"daily", "--package", "com.example.app", "--date", "2026-08-18", "--crashes-file", crashes, "--pretty"});
  ASSERT_EQ(pretty.code, 0) << pretty.err;
  EXPECT_THAT(pretty.out, StartsWith("{\n  \"package\": \"com.example.app\",\n  \"source\": "
                                     "\"official-google-play-csv\",\n  \"date\": \"2026-08-18\",\n  \"previous_date\": "
                                     "\"2026-08-17\",\n"));
}

TEST_F(InsightsCommandTest, TableRowsPerMetric) {
  const std::string crashes = dir_.Write("crashes.csv",
                                         "Date,Package Name,Daily Crashes\n"
                                         "2026-08-17,com.example.app,1e21\n2026-08-10,com.example.app,1e21\n");
  const std::string store = dir_.Write("store.csv", fixtures::kStoreCSV);
  RunResult r = Run({"weekly", "--package", "com.example.app", "--week", "2026-08-17", "--crashes-file", crashes,
                     "--store-performance-file", store, "--output", "table"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string zeros21 = "1" + std::string(21, '0');
  // One line per metric, in report order, with the cells in column order.
  const std::vector<std::vector<std::string>> want = {
      {"METRIC", "CURRENT", "PREVIOUS", "DELTA", "DELTA %", "STATUS", "REASON"},
      {"daily_user_installs", "—", "—", "—", "—", "unavailable", "installs report not provided"},
      {"daily_crashes", zeros21, zeros21, "0", "0", "available"},
      {"daily_anrs", "—", "—", "—", "—", "unavailable", "report is missing \"Daily ANRs\" column"},
      {"store_listing_acquisitions", "30", "10", "20", "200", "available"},
      {"store_listing_conversion_rate", "0.25", "0.1", "0.15", "149.99999999999997", "available"},
  };
  for (const auto& cells : want) {
    size_t at = r.out.find(cells[0]);
    ASSERT_NE(at, std::string::npos) << cells[0] << "\n" << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    size_t pos = 0;
    for (const std::string& cell : cells) {
      pos = line.find(cell, pos);
      ASSERT_NE(pos, std::string::npos) << cell << " in " << line;
      pos += cell.size();
    }
  }
  EXPECT_EQ(r.out.find("com.example.app"), std::string::npos);  // the package appears only in JSON

  RunResult md = Run(
      {"daily", "--package", "com.example.app", "--date", "2026-08-17", "--crashes-file", crashes, "--output", "md"});
  ASSERT_EQ(md.code, 0) << md.err;
  EXPECT_THAT(md.out, StartsWith("| METRIC | CURRENT | PREVIOUS | DELTA | DELTA % | STATUS | REASON |\n"));
  EXPECT_THAT(md.out, HasSubstr("| daily_crashes | — | — | — | — | unavailable | report has no matching package rows"));
}

TEST_F(InsightsCommandTest, ChecksInOrder) {
  const std::string installs = dir_.Write("installs.csv", fixtures::kInstallsCSV);
  const std::string quoted = dir_.Write("quoted.csv",
                                        "Date,Package Name,Daily User Installs\n"
                                        "2026-08-17,com.example.app,1\n2026-08-18,com.example.app,1\"\n");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_tail;  // the end of the error stream
    bool usage;            // the usage comes first
  };
  const Case cases[] = {
      {{"weekly", "--package", "p", "--week", "2026-08-18", "--installs-file", installs},
       1,
       "Error: build weekly insights: week must be a Monday\n",
       false},
      {{"weekly", "--package", "com.example.app", "--week", "2026-08-17"},
       2,
       "Error: at least one of --installs-file, --crashes-file, or --store-performance-file is required\n",
       true},
      {{"weekly", "--output", "table", "--pretty"}, 1, "Error: --pretty is only valid with JSON output\n", false},
      {{"daily", "--output", "xml"}, 1, "Error: unsupported output format: xml\n", false},
      {{"weekly", "--package", "p", "--week", "x", "stray", "words"},
       2,
       "Error: unexpected argument(s): stray words\n",
       true},
      {{"daily", "--package", "  ", "--date", "2026-08-17", "--installs-file", installs},
       2,
       "Error: --package is required\n",
       true},
      {{"weekly", "--package", "p", "--installs-file", installs}, 2, "Error: --week is required\n", true},
      {{"daily", "--package", "p", "--date", " ", "--installs-file", installs}, 2, "Error: --date is required\n", true},
      {{"daily", "--package", "p", "--date", "2026-8-1", "--installs-file", installs},
       1,
       "Error: build daily insights: date must use YYYY-MM-DD: parsing time \"2026-8-1\" as \"2006-01-02\": cannot "
       "parse \"8-1\" as \"01\"\n",
       false},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.err_tail;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, EndsWith(c.err_tail));
    if (c.usage) {
      EXPECT_THAT(r.err, StartsWith("USAGE\n  vantor insights ")) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err_tail);
    }
  }

  RunResult group = Run({});
  EXPECT_EQ(group.code, 2);
  EXPECT_THAT(group.err, StartsWith("USAGE\n  vantor insights <subcommand> [flags]\n\nCompare Google Play trends"));
  EXPECT_THAT(group.err, HasSubstr("SUBCOMMANDS\n  weekly  Compare weekly trends"));
  EXPECT_THAT(group.err, HasSubstr("\n  daily   Compare one day"));
  EXPECT_EQ(Run({"monthly"}).code, 2);
}

}  // namespace
}  // namespace vantor::cli::insights
