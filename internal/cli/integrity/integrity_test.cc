// `vantor integrity` as a user runs it: the shipped program in relay mode against the fake
// backend, its standard input fed by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/integrity/integrity.h"
#include "testsupport/relay_program.h"

namespace vantor::cli::integrity {
namespace {

using testsupport::FakeBackend;
using testsupport::RelayProgram;
using testsupport::RunResult;

constexpr const char* kHost = "playintegrity.googleapis.com";

class Integrity : public ::testing::Test {
 protected:
  RelayProgram relay{VANTOR_BIN, "vantor-integrity"};
};

TEST_F(Integrity, DecodeReadsTheTokenFromStdinOrAFile) {
  relay.answer = [](const FakeBackend::Request&) {
    return FakeBackend::Answer{200, R"({"tokenPayloadExternal":{"requestDetails":{"nonce":"n"}}})"};
  };
  RunResult piped = relay.Run({"integrity", "decode", "--package", "p", "--token-file", "-"}, {}, "tok\n");
  ASSERT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.out, R"({"tokenPayloadExternal":{"requestDetails":{"nonce":"n"}}})"
                       "\n");
  relay.dir.Write("work/ -", " tok2 \n");
  RunResult file = relay.Run({"integrity", "decode-pc", "--token-file", " -"}, {"VANTOR_PACKAGE=p"}, "ignored");
  ASSERT_EQ(file.code, 0) << file.err;

  auto sent = relay.Relayed(kHost);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].google_path, "/v1/p:decodeIntegrityToken");
  EXPECT_EQ(sent[0].body, R"({"integrityToken":"tok"})"
                          "\n");
  EXPECT_EQ(sent[1].google_path, "/v1/p:decodePcIntegrityToken");
  EXPECT_EQ(sent[1].body, R"({"integrityToken":"tok2"})"
                          "\n");

  // Under --dry-run the token is redacted from the preview and nothing goes out.
  RunResult dry = relay.Run({"--dry-run", "integrity", "decode", "--package", "p", "--token-file", "-"}, {}, "secret");
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, "{}\n");
  EXPECT_EQ(dry.err.find("secret"), std::string::npos) << dry.err;
  EXPECT_EQ(relay.Relayed().size(), 2u);
}

TEST_F(Integrity, TokenFailuresSendNothing) {
  relay.dir.Write("work/blank", " \n\n");
  relay.dir.Write("work/huge", std::string(kMaxTokenBytes + 1, 'a'));
  relay.dir.Write("work/fits", std::string(kMaxTokenBytes, 'a'));
  struct Case {
    std::vector<std::string> args;
    std::string in;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{"--package", "p"},
            "",
            "Error: --token-file is required (use - for stdin); raw --token arguments are intentionally unsupported\n"},
           {{"--package", "p", "--token-file", "-"}, "", "Error: token file is empty\n"},
           {{"--package", "p", "--token-file", "blank"}, "", "Error: token file is empty\n"},
           {{"--package", "p", "--token-file", "huge"}, "", "Error: token file exceeds 4194304 bytes\n"},
           {{"--package", "p", "--token-file", "-"},
            std::string(kMaxTokenBytes + 1, 'a'),
            "Error: token file exceeds 4194304 bytes\n"},
           {{"--package", "p", "--token-file", "gone"},
            "",
            "Error: open token file: open gone: no such file or directory\n"},
           // The token is read before the package is looked for.
           {{"--token-file", "-"}, "tok", "Error: --package is required\n"},
       }) {
    std::vector<std::string> args = {"integrity", "decode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = relay.Run(args, {}, c.in);
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(relay.Relayed().empty());
  RunResult fits = relay.Run({"integrity", "decode", "--package", "p", "--token-file", "fits"});
  EXPECT_EQ(fits.code, 0) << fits.err;
}

TEST_F(Integrity, DeviceRecallWriteTakesItsRequestFromAFileOnly) {
  relay.dir.Write("work/req.json", R"({"integrityToken":"t","newValues":{}})");
  relay.dir.Write("work/extra.json", R"({"integrityToken":"t","newValues":{},"x":1})");
  relay.dir.Write("work/nullvalues.json", R"({"integrityToken":"t","newValues":null})");
  relay.dir.Write("work/notoken.json", R"({"integrityToken":" ","newValues":{}})");
  struct Case {
    std::vector<std::string> args;
    std::string err_prefix;
  };
  const std::string ack = "--security-fraud-abuse-use";
  for (const Case& c : std::vector<Case>{
           {{"--json", "@req.json"}, "Error: --security-fraud-abuse-use is required\n"},
           {{"--json", "@req.json", ack}, "Error: --confirm is required\n"},
           {{"--json", R"({"integrityToken":"t","newValues":{}})", ack, "--confirm"},
            "Error: --json must use @file so the integrity token is not exposed in process arguments\n"},
           {{ack, "--confirm"},
            "Error: --json must use @file so the integrity token is not exposed in process arguments\n"},
           {{"--json", "@extra.json", ack, "--confirm"}, "Error: invalid --json: "},
           {{"--json", "@nullvalues.json", ack, "--confirm"}, "Error: integrityToken and newValues are required\n"},
           {{"--json", "@notoken.json", ack, "--confirm"}, "Error: integrityToken and newValues are required\n"},
           {{"--json", "@req.json", ack, "--confirm"}, "Error: --package is required\n"},
       }) {
    std::vector<std::string> args = {"integrity", "device-recall-write"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = relay.Run(args);
    EXPECT_EQ(r.code, 1) << c.err_prefix;
    EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << r.err;
  }
  EXPECT_TRUE(relay.Relayed().empty());

  RunResult written =
      relay.Run({"integrity", "device-recall-write", "--package", "p", "--json", "@req.json", ack, "--confirm"});
  ASSERT_EQ(written.code, 0) << written.err;
  auto sent = relay.Relayed(kHost);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].google_path, "/v1/p/deviceRecall:write");
  EXPECT_EQ(sent[0].body, R"({"integrityToken":"t","newValues":{}})"
                          "\n");

  RunResult dry = relay.Run(
      {"--dry-run", "integrity", "device-recall-write", "--package", "p", "--json", "@req.json", ack, "--confirm"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, "{}\n");
  // The preview writes the marker as the JSON encoder does, with < and > escaped.
  EXPECT_NE(dry.err.find(R"("integrityToken":"\u003credacted\u003e")"), std::string::npos) << dry.err;
  EXPECT_EQ(relay.Relayed().size(), 1u);
}

}  // namespace
}  // namespace vantor::cli::integrity
