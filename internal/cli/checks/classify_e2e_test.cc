// `vantor checks classify` and `checks content classify` as a user runs them: no Checks
// account anywhere, the test key and the fake server only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/checks/e2e_fixture_test.h"

namespace vantor::cli::checks {
namespace {

using testsupport::FakeGoogle;
using testsupport::RunResult;

constexpr const char* kClassifyPath = "/v1alpha/aisafety:classifyContent";

const std::string kAllPolicies =
    R"([{"policyType":"DANGEROUS_CONTENT"},{"policyType":"PII_SOLICITING_RECITING"},{"policyType":"HARASSMENT"},)"
    R"({"policyType":"SEXUALLY_EXPLICIT"},{"policyType":"HATE_SPEECH"},{"policyType":"MEDICAL_INFO"},)"
    R"({"policyType":"VIOLENCE_AND_GORE"},{"policyType":"OBSCENITY_AND_PROFANITY"}])";

class ClassifyEndToEnd : public checkstest::ChecksEndToEnd {
 protected:
  void SetUp() override {
    checkstest::ChecksEndToEnd::SetUp();
    dir.Write("work/f.txt", "line one\nline two\n");
  }

  // The body of the one classification request the fake received.
  std::string SentBody() const {
    auto sent = fake.RequestsTo("POST", kClassifyPath);
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? "" : sent[0].Body;
  }
};

TEST_F(ClassifyEndToEnd, RequestsCarryThePoliciesAndTheTextAsGiven) {
  fake.On("POST", kClassifyPath).Reply(FakeGoogle::JSON(R"({"policyResults":[{"policyType":"HARASSMENT"}]})"));
  struct Case {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"checks", "classify", "--text", "@f.txt", "--policies", "harassment , hate_speech"},
       R"({"input":{"textInput":{"content":"line one\nline two\n"}},)"
       R"("policies":[{"policyType":"HARASSMENT"},{"policyType":"HATE_SPEECH"}]})"},
      {{"checks", "content", "classify", "--text", " inline text ", "--language", " en ", "--context", " why ",
        "--classifier-version", "stable", "--policies", "ALL"},
       R"({"classifierVersion":"STABLE","context":{"prompt":"why"},)"
       R"("input":{"textInput":{"content":"inline text","languageCode":"en"}},"policies":)" +
           kAllPolicies + "}"},
      {{"checks", "classify", "--text", "x", "--context", "  ", "--policies", "", "--classifier-version", "latest"},
       R"({"classifierVersion":"LATEST","input":{"textInput":{"content":"x"}},"policies":)" + kAllPolicies + "}"},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    RunResult r = Run(tc.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"policyResults\":[{\"policyType\":\"HARASSMENT\"}]}\n");
    EXPECT_EQ(SentBody(), tc.body + "\n");
  }
}

TEST_F(ClassifyEndToEnd, RefusalsSendNothing) {
  struct Case {
    std::vector<std::string> flags;
    int code;
    std::string err;
  } cases[] = {
      {{"--text", "x", "--policies", "all,harassment"}, 1, "Error: unsupported policy \"ALL\"\n"},
      {{"--text", "x", "--policies", " , "}, 1, "Error: --policies must include at least one policy\n"},
      {{"--text", "@missing.txt", "--policies", "spam"}, 1, "Error: unsupported policy \"SPAM\"\n"},
      {{"--text", "@missing.txt", "--classifier-version", "beta", "--policies", "spam"},
       2,
       "Error: --classifier-version must be STABLE or LATEST\n"},
      {{"--text", "  "}, 2, "Error: --text is required\n"},
      {{"--text", "@"}, 1, "Error: read text file: open : no such file or directory\n"},
      {{"--text", "x", "--output", "yaml"}, 1, "Error: unsupported output format: yaml\n"},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"checks", "classify"};
    args.insert(args.end(), tc.flags.begin(), tc.flags.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, tc.code) << tc.err << r.err;
    EXPECT_TRUE(r.err.ends_with(tc.err)) << r.err;
    if (tc.code == 2) {
      EXPECT_EQ(r.err.rfind("USAGE\n  vantor checks classify --text <content> [flags]", 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, tc.err);
    }
    EXPECT_EQ(r.out, "");
  }
  RunResult content = Run({"checks", "content", "classify"});
  EXPECT_EQ(content.code, 2);
  EXPECT_EQ(content.err.rfind("USAGE\n  vantor checks content classify --text <content> [flags]", 0), 0u)
      << content.err;
  EXPECT_TRUE(fake.Requests().empty());
}

// A text read from a file is held to what a typed text is held to: bytes that are not UTF-8
// would reach the service as U+FFFD. A UTF-8 byte-order mark an editor put there is dropped.
TEST_F(ClassifyEndToEnd, FileTextsAreReadAsTypedTextsAre) {
  struct Case {
    const char* file;
    std::string bytes;
    std::string err;
  } cases[] = {
      {"latin1.txt", "caf\xE9", "not valid UTF-8 (byte 0xe9 at offset 3); save the file as UTF-8"},
      {"utf16.txt", std::string("\xFF\xFEh\0i\0", 6), "not valid UTF-8 (byte 0xff at offset 0); save the file as UTF-8"},
      {"utf16-bare.txt", std::string("h\0i\0", 4),
       "not UTF-8 text (a zero byte at offset 1, as in UTF-16); save the file as UTF-8"},
      {"nul.txt", std::string("a\0b", 3), "not UTF-8 text (a zero byte at offset 1, as in UTF-16); save the file as UTF-8"},
      {"surrogate.txt", "a\xED\xA0\x80", "not valid UTF-8 (byte 0xed at offset 1); save the file as UTF-8"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.file);
    dir.Write(std::string("work/") + tc.file, tc.bytes);
    RunResult r = Run({"checks", "classify", "--text", std::string("@") + tc.file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: read text file: " + std::string(tc.file) + ": " + tc.err + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(fake.Requests().empty());

  fake.On("POST", kClassifyPath).Reply(FakeGoogle::JSON(R"({})"));
  dir.Write("work/bom.txt", "\xEF\xBB\xBF" "caf\xC3\xA9");
  RunResult bom = Run({"checks", "classify", "--text", "@bom.txt", "--policies", "hate_speech"});
  ASSERT_EQ(bom.code, 0) << bom.err;
  EXPECT_EQ(SentBody(), "{\"input\":{\"textInput\":{\"content\":\"caf\xC3\xA9\"}},"
                        "\"policies\":[{\"policyType\":\"HATE_SPEECH\"}]}\n");
}

TEST_F(ClassifyEndToEnd, TheSwitchTripsOnAViolativeVerdictAfterPrintingIt) {
  const std::string violative = R"({"policyResults":[{"policyType":"HATE_SPEECH","violationResult":"VIOLATIVE"}]})";
  const std::string lower = R"({"policyResults":[{"policyType":"HATE_SPEECH","violationResult":"violative"}]})";
  struct Case {
    std::string answer;
    bool gate;
    int code;
    std::string err;
  } cases[] = {
      {violative, false, 0, ""},
      {violative, true, 1, "Error: checks severity threshold exceeded\n"},
      {lower, true, 0, ""},
  };
  for (const Case& tc : cases) {
    fake.On("POST", kClassifyPath).Reply(FakeGoogle::JSON(tc.answer));
    std::vector<std::string> args = {"checks", "classify", "--text", "x"};
    if (tc.gate) args.push_back("--severity-threshold");
    RunResult r = Run(args);
    EXPECT_EQ(r.code, tc.code) << r.err;
    EXPECT_EQ(r.out, tc.answer + "\n");
    EXPECT_EQ(r.err, tc.err);
  }

  fake.On("POST", kClassifyPath).Reply(FakeGoogle::GoogleError(400, "Bad text"));
  RunResult failed = Run({"checks", "classify", "--text", "x"});
  EXPECT_EQ(failed.code, 10);
  EXPECT_EQ(failed.err.rfind("Error: classify content with Checks: googleapi: Error 400: Bad text", 0), 0u)
      << failed.err;
}

}  // namespace
}  // namespace vantor::cli::checks
