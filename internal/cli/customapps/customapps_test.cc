// `vantor custom-apps` as a user runs it: the shipped program in relay mode against the fake
// backend, which records every request and multipart upload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/relay_program.h"

namespace vantor::cli::customapps {
namespace {

using testsupport::FakeBackend;
using testsupport::RelayProgram;
using testsupport::RunResult;

TEST(CustomApps, CreateUploadsTheFileWithTheAppAsMetadata) {
  RelayProgram relay(VANTOR_BIN, "vantor-customapps");
  relay.dir.Write("work/app.aab", "any bytes");
  relay.answer = [](const FakeBackend::Request&) {
    return FakeBackend::Answer{200, R"({"packageName":"com.google.assigned","title":"T","languageCode":"en-US"})"};
  };
  RunResult r = relay.Run({"custom-apps", "create", "--developer", " 12 ", "--title", "T", "--apk", "app.aab",
                           "--organizations", " org-a,,org-b,"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"languageCode":"en-US","packageName":"com.google.assigned","title":"T"})"
                   "\n");
  auto sent = relay.Relayed("playcustomapp.googleapis.com");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].google_path, "/upload/playcustomapp/v1/accounts/12/customApps");
  EXPECT_NE(sent[0].body.find(R"({"languageCode":"en-US","organizations":[{"organizationId":"org-a"},)"
                              R"({"organizationId":"org-b"}],"title":"T"})"),
            std::string::npos)
      << sent[0].body;
  EXPECT_NE(sent[0].body.find("Content-Type: application/octet-stream\r\n\r\nany bytes"), std::string::npos)
      << sent[0].body;

  // Without organisations the member is absent.
  relay.Run({"custom-apps", "create", "--developer", "12", "--title", " T ", "--apk", "app.aab"});
  sent = relay.Relayed("playcustomapp.googleapis.com");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].body.find(R"({"languageCode":"en-US","title":"T"})"), std::string::npos) << sent[1].body;
}

TEST(CustomApps, ChecksComeBeforeTheFileAndTheService) {
  RelayProgram relay(VANTOR_BIN, "vantor-customapps");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{"--title", "T", "--apk", "missing.apk"}, "Error: --developer is required\n"},
           {{"--developer", "12ab", "--title", "T", "--apk", "missing.apk"},
            "Error: --developer must be a numeric account ID: strconv.ParseInt: parsing \"12ab\": invalid syntax\n"},
           {{"--developer", "99999999999999999999", "--apk", "missing.apk"},
            "Error: --developer must be a numeric account ID: strconv.ParseInt: parsing \"99999999999999999999\": "
            "value out of range\n"},
           {{"--developer", "+-1", "--apk", "missing.apk"},
            "Error: --developer must be a numeric account ID: strconv.ParseInt: parsing \"+-1\": invalid syntax\n"},
           {{"--developer", "+12", "--apk", "missing.apk"}, "Error: --title is required\n"},
           {{"--developer", "12", "--title", "T", "--language", "  ", "--apk", "missing.apk"},
            "Error: --language is required\n"},
           {{"--developer", "-12", "--title", "T"}, "Error: --apk is required\n"},
       }) {
    std::vector<std::string> args = {"custom-apps", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = relay.Run(args);
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  RunResult missing = relay.Run({"custom-apps", "create", "--developer", "12", "--title", "T", "--apk", "gone.apk"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("failed to open APK file"), std::string::npos) << missing.err;
  EXPECT_TRUE(relay.Relayed().empty());

  RunResult bogus = relay.Run({"custom-apps", "bogus"});
  EXPECT_EQ(bogus.code, 2);
  EXPECT_TRUE(bogus.err.starts_with("Unknown subcommand: bogus\nUSAGE\n  vantor custom-apps <subcommand> [flags]"))
      << bogus.err;
}

}  // namespace
}  // namespace vantor::cli::customapps
