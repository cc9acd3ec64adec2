#include "internal/validation/readiness.h"

#include <gtest/gtest.h>

#include "internal/jsonx/encode.h"
#include "internal/validation/check_result.h"

namespace vantor::validation {
namespace {

TEST(ValidationReadiness, AddCheckCountsByExactState) {
  ReadinessReport report;
  report.Summary.Ready = true;  // kept until the first check
  EXPECT_FALSE(report.Checks.has_value());
  for (const char* state : {"blocking", "manual", "passed", "Blocking"}) report.AddCheck({.ID = state, .State = state});
  ASSERT_TRUE(report.Checks.has_value());
  EXPECT_EQ(report.Checks->size(), 4u);
  EXPECT_EQ((*report.Checks)[2].ID, "passed");
  EXPECT_EQ(report.Summary, (ReadinessSummary{.Blocking = 1, .Warnings = 0, .Info = 0, .Manual = 1, .Ready = false}));

  ReadinessReport clean;
  clean.AddCheck({.State = "warning"});
  clean.AddCheck({.State = "info"});
  clean.AddCheck({.State = "info"});
  EXPECT_EQ(clean.Summary, (ReadinessSummary{.Blocking = 0, .Warnings = 1, .Info = 2, .Manual = 0, .Ready = true}));
  EXPECT_EQ(clean.SummaryLine(), "Readiness complete: 0 blocking, 1 warning, 2 info, 0 manual follow-up");
}

TEST(ValidationReadiness, JSON) {
  ReadinessReport empty;
  EXPECT_EQ(
      jsonx::Marshal(ToJSON(empty)),
      R"({"packageName":"","checks":null,"summary":{"blocking":0,"warnings":0,"info":0,"manual":0,"ready":false}})");
  empty.Checks.emplace();
  EXPECT_NE(jsonx::Marshal(ToJSON(empty)).find(R"("checks":[])"), std::string::npos);

  ReadinessReport r;
  r.PackageName = "com.example.app";
  r.Track = "production";
  r.Artifact = "app.aab";
  r.Offline = true;
  r.AddCheck({.ID = "a",
              .Section = "listing",
              .State = "blocking",
              .Locale = "en-US",
              .Field = "title",
              .Message = "Title <empty>",
              .Remediation = "Fix it",
              .Details = {{"zeta", jsonx::Value(1)}, {"alpha", jsonx::Value("x")}}});
  r.AddCheck({.ID = "b", .Section = "manual", .State = "manual", .Message = "Check by hand"});
  EXPECT_EQ(jsonx::Marshal(ToJSON(r)),
            R"({"packageName":"com.example.app","track":"production","artifact":"app.aab","offline":true,"checks":[)"
            R"({"id":"a","section":"listing","state":"blocking","locale":"en-US","field":"title",)"
            R"("message":"Title \u003cempty\u003e","remediation":"Fix it","details":{"alpha":"x","zeta":1}},)"
            R"({"id":"b","section":"manual","state":"manual","message":"Check by hand"}],)"
            R"("summary":{"blocking":1,"warnings":0,"info":0,"manual":1,"ready":false}})");
}

TEST(ValidationCheckResult, JSONOmitsEmptyOptionalKeys) {
  EXPECT_EQ(jsonx::Marshal(ToJSON(CheckResult{"id1", "info", "", "", "ok", ""})),
            R"({"id":"id1","severity":"info","message":"ok"})");
  EXPECT_EQ(jsonx::Marshal(ToJSON(CheckResult{"id2", "error", "de", "title", "bad", "fix"})),
            R"({"id":"id2","severity":"error","locale":"de","field":"title","message":"bad","remediation":"fix"})");
}

}  // namespace
}  // namespace vantor::validation
