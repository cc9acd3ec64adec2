// `vantor checks repo-scans` as a user runs it: the dry run that prints the upload manifest
// without credentials or a server, the confirming run that repeats its hash, the refusals
// that send nothing, and the leaves that read scans back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "internal/cli/checks/e2e_fixture_test.h"
#include "internal/hashx/sha256.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"

namespace vantor::cli::checks {
namespace {

using testsupport::FakeGoogle;
using testsupport::RunResult;

constexpr const char* kGeneratePath = "/v1alpha/accounts/1/repos/r/scans:generate";

// A request file whose snippet and remote address are filled in.
std::string scanFile(const std::string& code_scans, const std::string& remote = "https://github.com/o/r",
                     const std::string& sources = "[]") {
  return R"({"cliVersion":"1.0.0","localScanPath":".","cliAnalysis":{"codeScans":)" + code_scans + R"(,"sources":)" +
         sources + R"(},"scmMetadata":{"remoteUri":")" + remote + R"(","branch":"main","revisionId":"abc"}})";
}

std::string codeScan(const std::string& path, const std::string& code) {
  return R"({"sourceCode":{"path":")" + path + R"(","code":")" + code + R"("}})";
}

const std::string kScan = scanFile("[" + codeScan("src/b.kt", "b()\\n") + "," + codeScan("src/a.kt", "a()") + "]");

class RepoScansEndToEnd : public checkstest::ChecksEndToEnd {
 protected:
  void SetUp() override {
    checkstest::ChecksEndToEnd::SetUp();
    dir.Write("work/scan.json", kScan);
  }

  static std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& extra) {
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // generate of scan.json for account 1 and repository r.
  static std::vector<std::string> GenerateArgs(const std::vector<std::string>& extra) {
    return With({"checks", "repo-scans", "generate", "--account", "1", "--repo", "r", "--json", "@scan.json"}, extra);
  }

  // A dry run with neither credentials nor a server in the environment.
  RunResult DryRun(const std::vector<std::string>& extra = {"--confirm"}) const {
    return RunWithEnv(With({"--dry-run"}, GenerateArgs(extra)),
                      {"PATH=/usr/bin:/bin", "HOME=" + dir.Mkdir("home"), "VANTOR_AUDIT=off",
                       "VANTOR_CONFIG_PATH=" + dir.Join("none/config.json")});
  }

  RunResult Generate(const std::vector<std::string>& extra) const { return Run(GenerateArgs(extra)); }

  static std::string Member(const RunResult& r, std::string_view key) {
    auto v = jsonx::Parse(r.out);
    if (!v.ok() || !v->is_object() || !v->Has(key)) return "";
    const jsonx::Value& m = v->Get(key);
    return m.is_string() ? m.string_value() : "";
  }
};

TEST_F(RepoScansEndToEnd, ADryRunPrintsTheManifestOfflineAndItsHashFollowsTheInputs) {
  RunResult r = DryRun();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(R"({"version":1,"provider":"official-checks-api","account":"1","repository":"r",)"
                        R"("cliVersion":"1.0.0","localScanPath":".","sourceCodePaths":["src/a.kt","src/b.kt"],)"
                        R"("sourceCodeCount":2,"sourceCodeBytes":7,"codeExcerptCount":0,"codeExcerptBytes":0,)"
                        R"("detectedSources":0,"remoteHost":"github.com","branch":"main","revisionId":"abc",)"
                        R"("requestSha256":")",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find(R"(","credentialMatches":[],"manifestHash":")"), std::string::npos) << r.out;
  const std::string hash = Member(r, "manifestHash");
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
  EXPECT_EQ(Member(DryRun(), "manifestHash"), hash);

  RunResult other_repo = RunWithEnv({"--dry-run", "checks", "repo-scans", "generate", "--account", "1", "--repo", "r2",
                                     "--json", "@scan.json", "--confirm"},
                                    Env());
  EXPECT_EQ(other_repo.code, 0) << other_repo.err;
  EXPECT_NE(Member(other_repo, "manifestHash"), hash);
  std::string changed = kScan;
  changed[changed.find("a()")] = 'c';
  dir.Write("work/scan.json", changed);
  EXPECT_NE(Member(DryRun(), "manifestHash"), hash);

  RunResult unconfirmed = DryRun({});
  EXPECT_EQ(unconfirmed.code, 1);
  EXPECT_EQ(unconfirmed.err, "Error: --confirm is required\n");
  EXPECT_EQ(unconfirmed.out, "");
}

TEST_F(RepoScansEndToEnd, TheConfirmingRunSendsTheManifestedRequestOnce) {
  RunResult dry = DryRun();
  ASSERT_EQ(dry.code, 0) << dry.err;
  const std::string hash = Member(dry, "manifestHash");

  RunResult upper = Generate({"--confirm", "--confirm-manifest", textx::ToUpper(hash)});
  EXPECT_EQ(upper.code, 1);
  EXPECT_EQ(upper.err, "Error: --confirm-manifest must exactly match upload manifest " + hash +
                           "; run with global --dry-run first\n");
  EXPECT_TRUE(Sent().empty());

  // The manifest file is in place when the request arrives.
  bool manifest_written_first = false;
  fake.On("POST", kGeneratePath).Handle([&](const FakeGoogle::Request&) {
    manifest_written_first = !testsupport::ReadFileOrEmpty(dir.Join("work/out/m.json")).empty();
    return FakeGoogle::JSON(R"({"name":"accounts/1/repos/r/operations/o1","done":false})");
  });
  RunResult r = Generate({"--confirm", "--confirm-manifest", " " + hash + " ", "--manifest-file", "out/m.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"operation":{"name":"accounts/1/repos/r/operations/o1"},"uploadManifest":)" +
                       dry.out.substr(0, dry.out.size() - 1) + "}\n");
  ASSERT_EQ(Sent(), std::vector<std::string>{"POST " + std::string(kGeneratePath)});
  const std::string body = fake.RequestsTo("POST", kGeneratePath)[0].Body;
  EXPECT_EQ(body, R"j({"cliAnalysis":{"codeScans":[{"sourceCode":{"code":"b()\n","path":"src/b.kt"}},)j"
                  R"j({"sourceCode":{"code":"a()","path":"src/a.kt"}}]},"cliVersion":"1.0.0","localScanPath":".",)j"
                  R"j("scmMetadata":{"branch":"main","remoteUri":"https://github.com/o/r","revisionId":"abc"}})j"
                  "\n");
  // What was hashed is what was sent, less the encoder's final line feed.
  EXPECT_EQ(hashx::Sum256Hex(body.substr(0, body.size() - 1)), Member(dry, "requestSha256"));

  EXPECT_TRUE(manifest_written_first);
  const std::string file = testsupport::ReadFileOrEmpty(dir.Join("work/out/m.json"));
  EXPECT_EQ(file.rfind("{\n  \"version\": 1,\n  \"provider\": \"official-checks-api\",\n", 0), 0u) << file;
  EXPECT_TRUE(file.ends_with("\"\n}")) << file;
  EXPECT_EQ(*jsonx::Parse(file), *jsonx::Parse(dry.out));
  struct stat file_info {
  }, dir_info{};
  ASSERT_EQ(stat(dir.Join("work/out/m.json").c_str(), &file_info), 0);
  ASSERT_EQ(stat(dir.Join("work/out").c_str(), &dir_info), 0);
  EXPECT_EQ(file_info.st_mode & 0777, 0600u);
  EXPECT_EQ(dir_info.st_mode & 0777, 0700u);

  fake.ClearRequests();
  dir.Write("work/plain", "x");
  RunResult unwritable = Generate({"--confirm", "--confirm-manifest", hash, "--manifest-file", "plain/m.json"});
  EXPECT_EQ(unwritable.code, 1);
  EXPECT_EQ(unwritable.err.rfind("Error: write repository upload manifest: ", 0), 0u) << unwritable.err;
  EXPECT_TRUE(Sent().empty());

  fake.On("POST", kGeneratePath).Reply(FakeGoogle::GoogleError(403, "Denied"));
  RunResult denied = Generate({"--confirm", "--confirm-manifest", hash});
  EXPECT_EQ(denied.code, 13);
  EXPECT_EQ(denied.out, "");
  EXPECT_EQ(denied.err.rfind("Error: generate Checks repository scan: googleapi: Error 403: Denied", 0), 0u)
      << denied.err;
}

TEST_F(RepoScansEndToEnd, RefusalsSendNothing) {
  const std::string mib(1 << 20, 'x');
  std::string ten_mib = "[";
  for (int i = 0; i < 10; ++i) ten_mib += (i ? "," : "") + codeScan("f" + std::to_string(i), mib);
  ten_mib += "]";
  const std::string aws = "AKIA" + std::string("ABCDEFGHIJKLMNOP");  // not in the sources as one word
  struct Case {
    std::string name;
    std::vector<std::string> args;  // the dry run of scan.json when empty
    std::string file;               // scan.json
    int code;
    std::string err;  // the end of the error stream
  } cases[] = {
      {"inline json, before the account",
       {"checks", "repo-scans", "generate", "--repo", "r", "--json", R"({"cliVersion":"1"})", "--confirm"},
       kScan,
       2,
       "Error: --json must use @file so repository source and metadata never enter process arguments\n"},
      {"no --confirm", GenerateArgs({}), kScan, 1, "Error: --confirm is required\n"},
      {"no --json",
       {"checks", "repo-scans", "generate", "--account", "1", "--repo", "r", "--confirm"},
       kScan,
       1,
       "Error: --json is required\n"},
      {"no --repo",
       {"checks", "repo-scans", "generate", "--account", "1", "--json", "@scan.json", "--confirm"},
       kScan,
       2,
       "Error: --repo is required\n"},
      {"no account",
       {"checks", "repo-scans", "generate", "--repo", "r", "--json", "@scan.json", "--confirm"},
       kScan,
       2,
       "Error: --account is required (or set VANTOR_CHECKS_ACCOUNT/checks_account)\n"},
      {"undeclared key",
       {},
       R"({"cliVersion":"1","bogus":true})",
       1,
       "Error: invalid --json: json: unknown field \"bogus\"\n"},
      {"members missing",
       {},
       R"({"cliVersion":"1","localScanPath":" ","cliAnalysis":{},"scmMetadata":{}})",
       2,
       "Error: --json requires cliVersion, localScanPath, cliAnalysis, and scmMetadata\n"},
      {"scan without source",
       {},
       scanFile(R"([{"dataTypeClassifications":[]}])"),
       1,
       "Error: every cliAnalysis.codeScans entry must include sourceCode\n"},
      {"snippet at the limit", {}, scanFile("[" + codeScan("a.c", mib) + "]"), 0, ""},
      {"snippet over the limit",
       {},
       scanFile("[" + codeScan("a.c", mib + "x") + "]"),
       1,
       "Error: repository source \"a.c\" exceeds the 1048576-byte per-snippet limit\n"},
      {"total at the limit", {}, scanFile(ten_mib), 0, ""},
      {"total over the limit",
       {},
       scanFile(ten_mib, "https://github.com/o/r", R"([{"codeAttribution":{"path":"e","codeExcerpt":"y"}}])"),
       1,
       "Error: repository scan payload contains 10485761 source bytes, above the 10485760-byte safety limit\n"},
      {"zero byte",
       {},
       scanFile("[" + codeScan("a.c", "a\\u0000b") + "]"),
       1,
       "Error: repository source \"a.c\" appears binary and will not be uploaded\n"},
      {"credential",
       {},
       scanFile("[" + codeScan("a.c", "key = " + aws) + "]"),
       1,
       "Error: repository scan payload contains credential-shaped data (aws_access_key); remove and rotate it before "
       "upload\n"},
  };
  for (const Case& tc : cases) {
    dir.Write("work/scan.json", tc.file);
    RunResult r = tc.args.empty() ? DryRun() : Run(tc.args);
    EXPECT_EQ(r.code, tc.code) << tc.name << "\n" << r.err;
    EXPECT_TRUE(r.err.ends_with(tc.err)) << tc.name << "\n" << r.err;
    if (tc.code == 1) {
      EXPECT_EQ(r.err, tc.err) << tc.name;
    } else if (tc.code == 2) {
      EXPECT_EQ(r.err.rfind("USAGE\n  vantor checks repo-scans generate", 0), 0u) << r.err;
    }
    if (tc.code != 0) {
      EXPECT_EQ(r.out, "") << tc.name;
    }
  }
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(RepoScansEndToEnd, RemoteAddresses) {
  struct Case {
    std::string address, host, err;
  } cases[] = {
      {"https://user@github.com/o/r", "", "scmMetadata.remoteUri must not contain credentials"},
      {"ssh://git@github.com/o/r", "", "scmMetadata.remoteUri must not contain credentials"},
      {"git@github.com:o/r.git", "github.com", ""},
      {"u:p@github.com:o/r", "", "scmMetadata.remoteUri must not contain credentials"},
      {"https://github.com:8443/o/r", "github.com", ""},
      {"github.com/o/r", "", "scmMetadata.remoteUri must be an HTTPS/SSH repository URI without credentials"},
  };
  for (const Case& tc : cases) {
    dir.Write("work/scan.json", scanFile("[]", tc.address));
    RunResult r = DryRun();
    if (tc.err.empty()) {
      EXPECT_EQ(r.code, 0) << tc.address << "\n" << r.err;
      EXPECT_EQ(Member(r, "remoteHost"), tc.host) << tc.address;
    } else {
      EXPECT_EQ(r.code, 1) << tc.address;
      EXPECT_EQ(r.err, "Error: " + tc.err + "\n") << tc.address;
    }
  }
}

TEST_F(RepoScansEndToEnd, ScansAndOperationsAreReadBack) {
  fake.OnPrefix("GET", "/v1alpha/").Reply(FakeGoogle::JSON(R"({"name":"x","done":false})"));
  fake.On("GET", "/v1alpha/accounts/1/repos/r/scans").Handle([](const FakeGoogle::Request& r) {
    if (r.Query.Get("pageToken").empty())
      return FakeGoogle::JSON(R"({"repoScans":[{"name":"s1"}],"nextPageToken":"p"})");
    return FakeGoogle::JSON(R"({"repoScans":[{"name":"s2"}]})");
  });
  const std::vector<std::string> repo = {"--account", "1", "--repo", "repos/r"};
  struct Case {
    std::vector<std::string> args;
    std::string sent, out;
  } cases[] = {
      {{"get", "--scan", "s1"}, "GET /v1alpha/accounts/1/repos/r/scans/s1", "{\"name\":\"x\"}\n"},
      {{"operation", "--operation", "operations/o1"},
       "GET /v1alpha/accounts/1/repos/r/operations/o1",
       "{\"name\":\"x\"}\n"},
      {{"list", "--paginate"}, "GET /v1alpha/accounts/1/repos/r/scans", "[{\"name\":\"s1\"},{\"name\":\"s2\"}]\n"},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    RunResult r = Run(With(With({"checks", "repo-scans"}, tc.args), repo));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, tc.out);
    ASSERT_FALSE(Sent().empty());
    EXPECT_EQ(Sent()[0], tc.sent);
  }

  // The filter goes out whenever it is not empty, blanks included.
  for (const std::string filter : {"  ", ""}) {
    fake.ClearRequests();
    RunResult r = Run(With({"checks", "repo-scans", "list", "--filter", filter, "--page-size", "50"}, repo));
    EXPECT_EQ(r.code, 0) << r.err;
    auto sent = fake.RequestsTo("GET", "/v1alpha/accounts/1/repos/r/scans");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Query.Has("filter"), !filter.empty());
    EXPECT_EQ(sent[0].Query.Get("filter"), filter);
    EXPECT_EQ(sent[0].Query.Get("pageSize"), "50");
  }

  fake.ClearRequests();
  RunResult no_scan = Run(With({"checks", "repo-scans", "get"}, repo));
  EXPECT_EQ(no_scan.code, 2);
  EXPECT_EQ(no_scan.err.rfind("USAGE\n  vantor checks repo-scans get --account <id> --repo <id> --scan <id>", 0), 0u)
      << no_scan.err;
  EXPECT_TRUE(no_scan.err.ends_with("\nError: --scan is required\n")) << no_scan.err;
  RunResult page = Run(With({"checks", "repo-scans", "list", "--page-size", "51"}, repo));
  EXPECT_EQ(page.code, 1);
  EXPECT_EQ(page.err, "Error: --page-size must be between 1 and 50\n");
  RunResult group = Run({"checks", "repo-scans"});
  EXPECT_EQ(group.code, 2);
  EXPECT_EQ(group.err.rfind("USAGE\n  vantor checks repo-scans <subcommand> [flags]", 0), 0u) << group.err;
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace vantor::cli::checks
