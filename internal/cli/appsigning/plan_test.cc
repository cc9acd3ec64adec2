#include "internal/cli/appsigning/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "internal/cli/appsigning/fixtures_test.h"
#include "internal/cli/appsigning/receipt.h"
#include "internal/errkind/errors.h"
#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"

namespace vantor::cli::appsigning {
namespace {

using apptest::kExistingApp;
using apptest::kRotation;
using testsupport::RunResult;

// The plan of kExistingApp for com.example.app made at the planning time, as the hash sees it
// (planHash empty) and as the file holds it.
const std::string kRequestHashInput = kExistingApp;
std::string hashInput() {
  return R"({"version":1,"provider":"official-api","api":"android-publisher-v3","operation":"enroll",)"
         R"("package":"com.example.app","createdAt":"2026-01-02T03:04:05Z","expiresAt":"2026-01-03T03:04:05Z",)"
         R"("request":)" +
         kRequestHashInput + R"(,"requestSha256":")" + sha256Text(kRequestHashInput) + R"(","planHash":""})";
}

TEST(SigningEncoding, OneEncoderForHashesAndFiles) {
  struct Case {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a>&b", R"("\u003ca\u003e\u0026b")"},
      {"\u2028|\u2029", R"("\u2028|\u2029")"},
      {"é 日本 🙂", "\"é 日本 🙂\""},
  };
  for (const Case& tc : cases) {
    signingReceipt r;
    r.Version = 1;
    r.Status = "ambiguous";
    r.ErrorMessage = tc.text;
    r.Response = "{ \"k\" : [ \"<x>\\n\" , 1.50 ] }";
    const std::string compact = R"({"version":1,"provider":"","planHash":"","operation":"","package":"",)"
                                R"("status":"ambiguous","response":{"k":["\u003cx\u003e\n",1.50]},"error":)" +
                                tc.encoded + R"(,"receiptHash":""})";
    auto hash = hashSigningValue(ToJSON(r));
    ASSERT_TRUE(hash.ok()) << hash.error().Message();
    EXPECT_EQ(*hash, sha256Text(compact)) << tc.encoded;
    EXPECT_EQ(*signingFileEncoding(ToJSON(r)),
              "{\n  \"version\": 1,\n  \"provider\": \"\",\n  \"planHash\": \"\",\n  \"operation\": \"\",\n"
              "  \"package\": \"\",\n  \"status\": \"ambiguous\",\n  \"response\": {\n    \"k\": [\n"
              "      \"\\u003cx\\u003e\\n\",\n      1.50\n    ]\n  },\n  \"error\": " +
                  tc.encoded + ",\n  \"receiptHash\": \"\"\n}")
        << tc.encoded;
  }
  signingPlan plan;
  plan.Request = "{}";
  EXPECT_NE(signingFileEncoding(ToJSON(plan))->find("\n  \"request\": {},\n"), std::string::npos);
  plan.Request = "{nope";
  auto broken = hashSigningValue(ToJSON(plan));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Message().rfind("encode app-signing hash input: json: error calling MarshalJSON", 0), 0u);
}

TEST(SigningEncoding, CanonicalRequestRemovesOnlyWhiteSpaceOutsideStrings) {
  EXPECT_EQ(canonicalSigningRequest(" {\n\t\"a b\" : [1.0e1, \"x\\u0041 <\"],\r\n \"a b\": null } "),
            R"({"a b":[1.0e1,"x\u0041 <"],"a b":null})");
  EXPECT_EQ(canonicalSigningRequest("{not json"), "{not json");
  EXPECT_EQ(canonicalSigningRequest(""), "");
  EXPECT_EQ(canonicalSigningRequestHash("{ }"), sha256Text("{}"));
  EXPECT_EQ(sha256Text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

using PlanCommandTest = apptest::SigningCommandTest;

TEST_F(PlanCommandTest, WritesTheSealedPlanAndPrintsItOnOneLine) {
  RunResult r = Run({"app-signing", "plan-enroll", "--package", "com.example.app", "--json", "@req.json", "--plan-file",
                     "d/plan.json", "--enterprise-self-hosted-kms"});
  ASSERT_EQ(r.code, 1);  // no req.json yet
  EXPECT_NE(r.err.find("Error: invalid --json: read request file: "), std::string::npos) << r.err;
  EXPECT_FALSE(Exists("d"));

  tmp.Write("req.json", std::string(kExistingApp) + "\n");
  r = Run({"app-signing", "plan-enroll", "--package", "com.example.app", "--json", "@req.json", "--plan-file",
           "d/plan.json", "--enterprise-self-hosted-kms"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string plan_hash = sha256Text(hashInput());
  const std::string request_hash = sha256Text(kExistingApp);
  EXPECT_EQ(r.out, hashInput().substr(0, hashInput().size() - 3) + "\"" + plan_hash + "\"}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("d/plan.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"provider\": \"official-api\",\n"
            "  \"api\": \"android-publisher-v3\",\n"
            "  \"operation\": \"enroll\",\n"
            "  \"package\": \"com.example.app\",\n"
            "  \"createdAt\": \"2026-01-02T03:04:05Z\",\n"
            "  \"expiresAt\": \"2026-01-03T03:04:05Z\",\n"
            "  \"request\": {\n"
            "    \"enrollExistingApp\": {\n"
            "      \"cloudKmsKey\": {\n"
            "        \"cryptoKeyVersionResource\": "
            "\"projects/p/locations/l/keyRings/r/cryptoKeys/k/cryptoKeyVersions/1\"\n"
            "      }\n"
            "    }\n"
            "  },\n"
            "  \"requestSha256\": \"" +
                request_hash +
                "\",\n"
                "  \"planHash\": \"" +
                plan_hash + "\"\n}");
  EXPECT_EQ(Mode("d"), 0700u);
  EXPECT_EQ(Mode("d/plan.json"), 0600u);

  // Other layouts of the output.
  RunResult table = Run({"app-signing", "plan-enroll", "--package", "com.example.app", "--json", kExistingApp,
                         "--plan-file", "d/plan.json", "--enterprise-self-hosted-kms", "--output", "table"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(table.out.rfind("{\n  \"version\": 1,\n", 0), 0u) << table.out;
}

TEST_F(PlanCommandTest, SameRequestSamePlanWhateverItsLayout) {
  const std::string a = R"({"pemUploadCertificate":"UP<&>","enrollNewApp":{"cloudKmsKeyAndCert":{"cloudKmsKey":)"
                        R"({"cryptoKeyVersionResource":"projects/p/k/1"},"pemCertificate":"PEM"}}})";
  const std::string b =
      "{ \"enrollNewApp\": {\"CloudKmsKeyAndCert\" : {\"pemCertificate\":\"P\\u0045M\",\n"
      "  \"cloudkmskey\": {\"cryptoKeyVersionResource\": \"projects\\/p\\/k\\/1\"}}},\n"
      "  \"pemUploadCertificate\": \"UP\\u003c&\\u003e\" }";
  tmp.Write("b.json", b);
  auto plan = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"app-signing", "plan-enroll", "--enterprise-self-hosted-kms"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  };
  const std::string first = plan({"--package", "com.example.app", "--json", a, "--plan-file", "a.json"});
  const std::string second =
      plan({"--package", " com.example.app\t", "--json", " @  b.json ", "--plan-file", "b.json"});
  EXPECT_EQ(first, second);
  EXPECT_EQ(Read("a.json"), Read("b.json"));
  EXPECT_NE(first.find(R"("package":"com.example.app","createdAt")"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("request":{"pemUploadCertificate":"UP\u003c\u0026\u003e","enrollNewApp":)"),
            std::string::npos)
      << first;

  // Within the same second the plan is the same (what follows the request's value is not
  // read); a second later it is not. A dry run writes its plan too.
  clock->Advance(std::chrono::milliseconds(999));
  EXPECT_EQ(plan({"--package", "com.example.app", "--json", a + "\n] not json", "--plan-file", "c.json"}), first);
  clock->Advance(std::chrono::milliseconds(1));
  RunResult later = Run({"--dry-run", "app-signing", "plan-enroll", "--enterprise-self-hosted-kms", "--package",
                         "com.example.app", "--json", a, "--plan-file", "e/later.json"});
  ASSERT_EQ(later.code, 0) << later.err;
  EXPECT_NE(later.out, first);
  EXPECT_NE(later.out.find(R"("createdAt":"2026-01-02T03:04:06Z","expiresAt":"2026-01-03T03:04:06Z")"),
            std::string::npos);
  EXPECT_EQ(Read("e/later.json").empty(), false);
  EXPECT_EQ(jsonx::Parse(Read("e/later.json"))->Get("planHash"), jsonx::Parse(later.out)->Get("planHash"));
}

TEST_F(PlanCommandTest, RotationPlan) {
  RunResult r = Run({"app-signing", "plan-rotation", "--package", "com.example.app", "--json", kRotation, "--plan-file",
                     "rot.json", "--enterprise-self-hosted-kms"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(std::string(R"("operation":"rotate-key",)")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string(R"("request":)") + kRotation + ","), std::string::npos) << r.out;
}

TEST_F(PlanCommandTest, Refusals) {
  const std::string enroll = "plan-enroll";
  const std::string rotate = "plan-rotation";
  const std::string new_app = R"({"enrollNewApp":{"cloudKmsKeyAndCert":{"cloudKmsKey":)"
                              R"({"cryptoKeyVersionResource":"k"},"pemCertificate":" "}}})";
  const std::string both = R"({"enrollNewApp":{},"enrollExistingApp":{}})";
  const std::string rotation_without_lineage =
      R"({"keyRotationReason":"OTHER","rotatedCloudKmsKey":{"cloudKmsKeyAndCert":{"cloudKmsKey":)"
      R"({"cryptoKeyVersionResource":"k"},"pemCertificate":"P"}}})";
  tmp.Write("latin1.json", "{\"x\":\"\xE9\"}");
  tmp.Write("utf16.json", std::string("\xFF\xFE{\0}\0", 6));
  struct Case {
    std::string leaf;
    std::vector<std::string> flags;  // replace the defaults of the same name; "-x" drops --x
    int code;
    std::string message;
  } cases[] = {
      {enroll, {"--output", "yaml", "-enterprise-self-hosted-kms"}, 1, "unsupported output format: yaml"},
      {enroll,
       {"-enterprise-self-hosted-kms"},
       2,
       "--enterprise-self-hosted-kms is required; this API is not standard Play App Signing"},
      {enroll, {"--package", "app"}, 2, "--package must be an explicit valid applicationId"},
      {enroll, {"--package", "1a.b"}, 2, "--package must be an explicit valid applicationId"},
      {rotate, {"--package", "a-b.c"}, 2, "--package must be an explicit valid applicationId"},
      {enroll, {"--package", " "}, 2, "--package must be an explicit valid applicationId"},
      {enroll, {"--json", " "}, 2, "--json is required"},
      {enroll, {"--plan-file", "\t"}, 2, "--plan-file is required"},
      {enroll, {"--json", "@"}, 1, "invalid --json: invalid @file path"},
      {enroll, {"--json", "@ "}, 1, "invalid --json: invalid @file path"},
      {enroll, {"--json", "{"}, 1, "invalid --json: decode request: unexpected EOF"},
      // The request's text, typed or in a file, is read as every JSON input of the user is.
      {enroll, {"--json", "{\"x\":\"\xE9\"}"}, 1, "invalid --json: JSON value: not valid UTF-8 (byte 0xe9 at offset 6)"},
      {enroll, {"--json", "@latin1.json"}, 1,
       "invalid --json: latin1.json: not valid UTF-8 (byte 0xe9 at offset 6); save it as UTF-8"},
      {enroll, {"--json", "@utf16.json"}, 1, "invalid --json: utf16.json: UTF-16 text (not UTF-8); save it as UTF-8"},
      {enroll,
       {"--json", "[]"},
       1,
       "invalid --json: decode request: json: cannot unmarshal array into EnrollAppRequest (want object)"},
      {enroll,
       {"--json", R"({"enrollExistingApp":{"cloudKmsKey":{"cryptoKeyVersionResource":"k","x":1}}})"},
       1,
       "invalid --json: decode request: json: unknown field \"x\""},
      {enroll,
       {"--json", R"({"surprise":true})"},
       1,
       "invalid --json: decode request: json: unknown field \"surprise\""},
      {enroll, {"--json", both}, 2, "exactly one of enrollNewApp or enrollExistingApp is required"},
      {enroll, {"--json", "{}"}, 2, "exactly one of enrollNewApp or enrollExistingApp is required"},
      {enroll, {"--json", "null"}, 2, "exactly one of enrollNewApp or enrollExistingApp is required"},
      {enroll,
       {"--json", R"({"enrollNewApp":null,"enrollExistingApp":{"cloudKmsKey":{}}})"},
       2,
       "enrollExistingApp requires cloudKmsKey.cryptoKeyVersionResource"},
      {enroll,
       {"--json", new_app},
       2,
       "enrollNewApp requires cloudKmsKeyAndCert with cryptoKeyVersionResource and pemCertificate"},
      {rotate,
       {"--json", R"({"keyRotationReason":"routine_key_upgrade"})"},
       2,
       "keyRotationReason must be a documented non-unspecified value"},
      {rotate,
       {"--json", R"({"keyRotationReason":"OTHER "})"},
       2,
       "keyRotationReason must be a documented non-unspecified value"},
      {rotate,
       {"--json", R"({"keyRotationReason":"KEY_ROTATION_REASON_UNSPECIFIED"})"},
       2,
       "keyRotationReason must be a documented non-unspecified value"},
      {rotate,
       {"--json", rotation_without_lineage},
       2,
       "rotatedCloudKmsKey requires key resource, PEM certificate, and signingCertificateLineage"},
      {enroll, {"extra", "words"}, 2, "unexpected arguments: extra words"},
  };
  for (const Case& tc : cases) {
    std::vector<std::pair<std::string, std::string>> flags = {{"--package", "com.example.app"},
                                                              {"--json", tc.leaf == enroll ? kExistingApp : kRotation},
                                                              {"--plan-file", "d/plan.json"},
                                                              {"--enterprise-self-hosted-kms", ""}};
    std::vector<std::string> positional;
    for (size_t i = 0; i < tc.flags.size(); ++i) {
      const std::string& f = tc.flags[i];
      if (f.rfind("--", 0) != 0) {
        if (f.rfind("-", 0) == 0) {
          std::erase_if(flags, [&](const auto& p) { return p.first == "-" + f; });
        } else {
          positional.push_back(f);
        }
        continue;
      }
      auto it = std::find_if(flags.begin(), flags.end(), [&](const auto& p) { return p.first == f; });
      if (it != flags.end()) {
        it->second = tc.flags[++i];
      } else {
        flags.emplace_back(f, tc.flags[++i]);
      }
    }
    std::vector<std::string> args = {"app-signing", tc.leaf};
    for (const auto& [name, value] : flags) {
      args.push_back(name);
      if (name != "--enterprise-self-hosted-kms") args.push_back(value);
    }
    args.insert(args.end(), positional.begin(), positional.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, tc.code) << tc.message << "\n" << r.err;
    EXPECT_EQ(r.out, "") << tc.message;
    const std::string tail = "Error: " + tc.message + "\n";
    EXPECT_TRUE(r.err.size() >= tail.size() && r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
        << tc.message << "\n"
        << r.err;
    EXPECT_EQ(r.err.find("USAGE\n  vantor app-signing " + tc.leaf) != std::string::npos, tc.code == 2) << r.err;
  }
  EXPECT_FALSE(Exists("d"));
}

TEST_F(PlanCommandTest, GroupAsksForHelp) {
  for (std::vector<std::string> args : {std::vector<std::string>{"app-signing"}, {"app-signing", "nonsense"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("USAGE\n  vantor app-signing <plan-enroll|plan-rotation|apply> [flags]\n", 0), 0u) << r.err;
  }
}

// readSigningPlan over a plan file edited in one place.
class ReadPlanTest : public apptest::SigningCommandTest {
 protected:
  void SetUp() override { id = Plan(); }

  // The plan file with fn applied to its members, indented as given.
  std::string Edited(const std::function<void(jsonx::Value&)>& fn, std::string_view indent = "  ") {
    auto v = jsonx::Parse(Read("d/plan.json"));
    EXPECT_TRUE(v.ok());
    fn(*v);
    return tmp.Write("edited.json", jsonx::MarshalIndent(*v, "", indent));
  }

  errs::Result<signingPlan> ReadPlan(const std::string& path) {
    return readSigningPlan(*runctx::SystemFilesystem(), path);
  }

  std::string id;
};

TEST_F(ReadPlanTest, LayoutDoesNotMatterButEveryValueDoes) {
  auto reordered = ReadPlan(Edited(
      [](jsonx::Value& v) {
        std::reverse(v.members().begin(), v.members().end());
        v.AppendMember("comment", "ignored");
      },
      "\t"));
  ASSERT_TRUE(reordered.ok()) << reordered.error().Message();
  EXPECT_EQ(reordered->PlanHash, id);
  EXPECT_NE(reordered->Request.find("\n\t\t"), std::string::npos) << reordered->Request;  // kept as in the file

  auto set = [](std::string key, jsonx::Value value) { return [key, value](jsonx::Value& v) { v.Set(key, value); }; };
  struct Case {
    std::function<void(jsonx::Value&)> edit;
    std::string message;
  } cases[] = {
      {set("version", 2), "unsupported app-signing plan contract"},
      {[](jsonx::Value& v) { v.Erase("version"); }, "unsupported app-signing plan contract"},
      {set("provider", "Official-API"), "unsupported app-signing plan contract"},
      {set("api", "android-publisher-v2"), "unsupported app-signing plan contract"},
      {set("operation", "delete\n"), "unsupported app-signing operation \"delete\\n\""},
      {set("package", "com.example.app "), "app-signing plan has invalid package"},
      {set("requestSha256", textx::ToUpper(sha256Text(kExistingApp))), "app-signing request hash mismatch"},
      {set("request", *jsonx::Parse(R"({"enrollExistingApp":{"cloudKmsKey":{"cryptoKeyVersionResource":"x"}}})")),
       "app-signing request hash mismatch"},
      {set("version", "1"),
       "decode app-signing plan: json: cannot unmarshal string into field version of signingPlan (want integer)"},
  };
  for (const Case& tc : cases) {
    auto got = ReadPlan(Edited(tc.edit));
    ASSERT_FALSE(got.ok()) << tc.message;
    EXPECT_EQ(got.error().Message(), tc.message);
  }

  auto expiry = ReadPlan(Edited(set("expiresAt", "2026-01-09T03:04:05Z")));
  ASSERT_FALSE(expiry.ok());
  const std::string prefix = "app-signing plan hash mismatch: got " + id + ", expected ";
  ASSERT_EQ(expiry.error().Message().rfind(prefix, 0), 0u) << expiry.error().Message();
  EXPECT_EQ(expiry.error().Message().size(), prefix.size() + 64);
  EXPECT_NE(expiry.error().Message().substr(prefix.size()), id);

  auto missing = ReadPlan(tmp.Join("nope/plan.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message().rfind("read app-signing plan: ", 0), 0u) << missing.error().Message();
  auto garbage = ReadPlan(tmp.Write("garbage.json", "{\"version\":1} trailing"));
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().Message(), "decode app-signing plan: invalid character 't' after top-level value");
}

TEST_F(ReadPlanTest, ASealedPlanWithAnIncompleteRequestIsAUsageError) {
  auto plan = createSigningPlan(ctx::Context::Background(), kOperationEnroll, "com.example.app",
                                *jsonx::Parse(R"({"enrollExistingApp":{}})"));
  ASSERT_TRUE(plan.ok());
  ASSERT_FALSE(writeSigningPlan(*runctx::SystemFilesystem(), tmp.Join("bad.json"), *plan));
  auto got = ReadPlan(tmp.Join("bad.json"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "Error: enrollExistingApp requires cloudKmsKey.cryptoKeyVersionResource");
  EXPECT_NE(errs::As<errkind::CommandUsageError>(got.error()), nullptr);

  plan->Operation = kOperationRotateKey;
  plan->PlanHash = *signingPlanHash(*plan);
  ASSERT_FALSE(writeSigningPlan(*runctx::SystemFilesystem(), tmp.Join("bad.json"), *plan));
  got = ReadPlan(tmp.Join("bad.json"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "Error: keyRotationReason must be a documented non-unspecified value");
}

}  // namespace
}  // namespace vantor::cli::appsigning
