// The upload manifest of repository scans and the checks behind it, and the rules of the
// classification leaf, without a server.
#include "internal/cli/checks/repo_scans.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "internal/apijson/apijson.h"
#include "internal/cli/checks/classify.h"
#include "internal/hashx/sha256.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "testsupport/scoped.h"

namespace vantor::cli::checks {
namespace {

jsonx::Value decodeRequest(std::string_view text) {
  auto v = jsonx::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  auto decoded = apijson::Decode(*v, {.API = "checks", .Name = "GoogleChecksRepoScanV1alphaGenerateScanRequest"},
                                 apijson::Mode::kStrict);
  EXPECT_TRUE(decoded.ok()) << decoded.error().Message();
  return *decoded;
}

jsonx::Value scan(std::string path, std::string code) {
  jsonx::Value source = jsonx::Value::EmptyObject();
  source.AppendMember("path", std::move(path));
  source.AppendMember("code", std::move(code));
  return jsonx::Value::EmptyObject().AppendMember("sourceCode", std::move(source));
}

jsonx::Value excerpt(std::string path, std::string text) {
  jsonx::Value attribution = jsonx::Value::EmptyObject();
  attribution.AppendMember("path", std::move(path));
  attribution.AppendMember("codeExcerpt", std::move(text));
  return jsonx::Value::EmptyObject().AppendMember("codeAttribution", std::move(attribution));
}

jsonx::Value request(std::vector<jsonx::Value> scans, std::vector<jsonx::Value> sources = {},
                     std::string remote = "https://github.com/o/r") {
  jsonx::Value analysis = jsonx::Value::EmptyObject();
  analysis.AppendMember("codeScans", jsonx::Value(std::move(scans)));
  analysis.AppendMember("sources", jsonx::Value(std::move(sources)));
  jsonx::Value r = jsonx::Value::EmptyObject();
  r.AppendMember("cliVersion", "1");
  r.AppendMember("localScanPath", ".");
  r.AppendMember("cliAnalysis", std::move(analysis));
  r.AppendMember("scmMetadata", jsonx::Value::EmptyObject().AppendMember("remoteUri", std::move(remote)));
  return r;
}

TEST(RepoScanManifest, RecordsCountsPathsHostAndBothHashes) {
  const jsonx::Value req = decodeRequest(R"j({
    "cliVersion": " 1.2.0 ", "localScanPath": " . ",
    "cliAnalysis": {
      "codeScans": [
        {"sourceCode": {"path": " src/z.kt ", "code": "val a = 1\n"}},
        {"sourceCode": {"path": "src/a.kt", "code": ""}, "dataTypeClassifications": [{"dataType": "EMAIL", "lineNumber": 3}]}
      ],
      "sources": [
        {"dataType": "LOCATION", "codeAttribution": {"path": "src/a.kt", "codeExcerpt": "gps()", "lineNumber": 2}},
        {"dataType": "EMAIL"},
        {"codeAttribution": {"path": "src/b.kt", "codeExcerpt": ""}}
      ]},
    "scmMetadata": {"remoteUri": "git@github.com:o/r.git", "branch": " main", "revisionId": "abc"}})j");

  // The one form that is hashed and sent: members by name, empty ones left out.
  const std::string sent =
      R"j({"cliAnalysis":{"codeScans":[{"sourceCode":{"code":"val a = 1\n","path":" src/z.kt "}},)j"
      R"j({"dataTypeClassifications":[{"dataType":"EMAIL","lineNumber":3}],"sourceCode":{"path":"src/a.kt"}}],)j"
      R"j("sources":[{"codeAttribution":{"codeExcerpt":"gps()","lineNumber":2,"path":"src/a.kt"},"dataType":"LOCATION"},)j"
      R"j({"dataType":"EMAIL"},{"codeAttribution":{"path":"src/b.kt"}}]},"cliVersion":" 1.2.0 ","localScanPath":" . ",)j"
      R"j("scmMetadata":{"branch":" main","remoteUri":"git@github.com:o/r.git","revisionId":"abc"}})j";
  EXPECT_EQ(jsonx::Marshal(encodeRepoScanRequest(req)), sent);

  auto m = buildRepoUploadManifest(" accounts/1 ", " r ", req);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  const std::string unsealed =
      R"({"version":1,"provider":"official-checks-api","account":"accounts/1","repository":"r","cliVersion":"1.2.0",)"
      R"("localScanPath":".","sourceCodePaths":["src/a.kt","src/z.kt"],"sourceCodeCount":2,"sourceCodeBytes":10,)"
      R"("codeExcerptCount":1,"codeExcerptBytes":5,"detectedSources":3,"remoteHost":"github.com","branch":" main",)"
      R"("revisionId":"abc","requestSha256":")" +
      hashx::Sum256Hex(sent) + R"(","credentialMatches":[],"manifestHash":""})";
  const std::string hash = hashx::Sum256Hex(unsealed);
  EXPECT_EQ(m->ManifestHash, hash);
  EXPECT_EQ(repoManifestHash(*m), hash);
  std::string sealed = unsealed;
  sealed.replace(sealed.size() - 2, 0, hash);
  EXPECT_EQ(jsonx::Marshal(ToJSON(*m)), sealed);

  // Each input that the manifest names changes the hash.
  EXPECT_NE(buildRepoUploadManifest("accounts/1", "r2", req)->ManifestHash, hash);
  EXPECT_NE(buildRepoUploadManifest("accounts/2", "r", req)->ManifestHash, hash);
}

TEST(RepoScanManifest, Refusals) {
  const std::string mib(kRepoSnippetLimit, 'x');
  auto tenMiB = [&](std::vector<jsonx::Value> extra) {
    std::vector<jsonx::Value> scans;
    for (int i = 0; i < 10; ++i) scans.push_back(scan("f" + std::to_string(i), mib));
    return request(std::move(scans), std::move(extra));
  };
  jsonx::Value incomplete = request({});
  incomplete.Erase("scmMetadata");
  // Built at run time, so that no credential-shaped text sits in the sources.
  const std::string aws = "AKIA" + std::string("ABCDEFGHIJKLMNOP");
  const std::string github = "ghp_" + std::string(36, 'a');
  const std::string access_token = "ya29." + std::string("a0AfB_") + std::string(40, 'x');
  const std::string refresh_token = "1/" + std::string("/0gLx") + std::string(40, 'y');
  const std::string url_password = "https://deploy:" + std::string("s3cr3tpw") + "@git.example.com/o/r.git";
  const std::string nbsp = "\xC2\xA0";
  auto refused = [](const std::string& ids) {
    return "repository scan payload contains credential-shaped data (" + ids + "); remove and rotate it before upload";
  };

  struct Case {
    std::string name;
    jsonx::Value req;
    std::string err;  // "" accepts
  } cases[] = {
      {"incomplete", incomplete, "repository scan request is incomplete"},
      {"credentials, sorted", request({scan("a.c", github)}, {excerpt("b.c", aws)}),
       "repository scan payload contains credential-shaped data (aws_access_key, github_token); remove and rotate it "
       "before upload"},
      // The encoding escapes the quotes a service-account key is recognised by.
      {"key file in a snippet", request({scan("key.json", R"({"type": "service_account", "project_id": "p"})")}),
       "repository scan payload contains credential-shaped data (gcp_service_account); remove and rotate it before "
       "upload"},
      {"credentials before the address", request({scan("a.c", aws)}, {}, "nowhere"),
       "repository scan payload contains credential-shaped data (aws_access_key); remove and rotate it before upload"},
      {"address", request({}, {}, "github.com/o/r"),
       "scmMetadata.remoteUri must be an HTTPS/SSH repository URI without credentials"},
      {"scan without source", request({jsonx::Value::EmptyObject()}),
       "every cliAnalysis.codeScans entry must include sourceCode"},
      {"blank path", request({scan(" ", "x")}), "repository source entry is missing its path"},
      {"excerpt without path, even empty", request({}, {jsonx::Value::EmptyObject(), excerpt("", "")}),
       "repository source entry is missing its path"},
      {"Google OAuth tokens",
       request({scan("a.kt", "val t = \"" + access_token + "\"")}, {excerpt("b.kt", refresh_token)}),
       refused("google_oauth_access_token, google_oauth_refresh_token")},
      {"address with a password", request({scan("build.gradle", "url '" + url_password + "'")}),
       refused("url_credentials")},
      {"key header with non-breaking spaces",
       request({scan("k.pem", "-----BEGIN" + nbsp + "PRIVATE" + nbsp + "KEY-----")}), refused("private_key_block")},
      {"typed key header with one", request({}, {excerpt("k.txt", "-----BEGIN RSA" + nbsp + "PRIVATE KEY-----\nMII")}),
       refused("private_key_block")},
      {"addresses without a password",
       request({scan("a.c", "https://example.com:8080/x?a=b user@example.com git@github.com:o/r")}), ""},
      {"snippet at the limit", request({scan("a.c", mib)}), ""},
      {"snippet over the limit", request({scan("a.c", mib + "x")}),
       R"(repository source "a.c" exceeds the 1048576-byte per-snippet limit)"},
      {"excerpt over the limit", request({}, {excerpt("e.c", mib + "x")}),
       R"(repository source "e.c" exceeds the 1048576-byte per-snippet limit)"},
      {"zero byte", request({scan("a.c", std::string("a\0b", 3))}),
       R"(repository source "a.c" appears binary and will not be uploaded)"},
      {"invalid UTF-8", request({}, {excerpt("b\tc", "\xff")}),
       R"(repository source "b\tc" appears binary and will not be uploaded)"},
      {"total at the limit", tenMiB({}), ""},
      {"total over the limit", tenMiB({excerpt("e.c", "y")}),
       "repository scan payload contains 10485761 source bytes, above the 10485760-byte safety limit"},
  };
  for (const Case& tc : cases) {
    auto m = buildRepoUploadManifest("1", "r", tc.req);
    if (tc.err.empty()) {
      EXPECT_TRUE(m.ok()) << tc.name << ": " << m.error().Message();
    } else {
      EXPECT_EQ(m.ok() ? "" : m.error().Message(), tc.err) << tc.name;
    }
  }
}

TEST(RepoScanManifest, RemoteHosts) {
  struct Case {
    std::string address, host, err;
  } cases[] = {
      {"  ", "", "scmMetadata.remoteUri is required"},
      {"https://[::1]:8443/o/r", "::1", ""},
      {"github.com:o/r", "github.com", ""},
      {"https://@github.com/o/r", "", "scmMetadata.remoteUri must not contain credentials"},
      {"ssh://git@github.com:o/r", "", "scmMetadata.remoteUri must not contain credentials"},
      {"u:p@github.com", "", "scmMetadata.remoteUri must not contain credentials"},
      {":o/r", "", "scmMetadata.remoteUri must be an HTTPS/SSH repository URI without credentials"},
  };
  for (const Case& tc : cases) {
    auto host = safeRemoteHost(tc.address);
    EXPECT_EQ(host.ok() ? *host : "", tc.host) << tc.address;
    EXPECT_EQ(host.ok() ? "" : host.error().Message(), tc.err) << tc.address;
  }
}

TEST(RepoScanManifest, FileIsPrivateIndentedAndWithoutFinalLineBreak) {
  testsupport::TempDir dir;
  repoUploadManifest m;
  m.SourceCodePaths = {"a.c"};
  m.ManifestHash = "h";
  auto fs = runctx::SystemFilesystem();
  const std::string path = dir.Join("new/m.json");
  ASSERT_FALSE(writeRepoUploadManifest(*fs, path, m));
  const std::string written = testsupport::ReadFileOrEmpty(path);
  EXPECT_EQ(written, jsonx::MarshalIndent(ToJSON(m), "", "  "));
  EXPECT_EQ(written.substr(0, 18), "{\n  \"version\": 1,\n");
  EXPECT_EQ(written.back(), '}');
  struct stat file_info {
  }, dir_info{};
  ASSERT_EQ(stat(path.c_str(), &file_info), 0);
  ASSERT_EQ(stat(dir.Join("new").c_str(), &dir_info), 0);
  EXPECT_EQ(file_info.st_mode & 0777, 0600u);
  EXPECT_EQ(dir_info.st_mode & 0777, 0700u);

  dir.Write("plain", "x");
  errs::Error err = writeRepoUploadManifest(*fs, dir.Join("plain/m.json"), m);
  EXPECT_EQ(err.Message().rfind("write repository upload manifest: ", 0), 0u) << err.Message();
}

TEST(ClassifyRules, PoliciesAndVerdicts) {
  auto types = [](std::string_view value) {
    auto configs = parsePolicies(value);
    if (!configs.ok()) return configs.error().Message();
    std::string out;
    for (const jsonx::Value& c : configs->items()) out += (out.empty() ? "" : ",") + c.Get("policyType").string_value();
    return out;
  };
  const std::string all =
      "DANGEROUS_CONTENT,PII_SOLICITING_RECITING,HARASSMENT,SEXUALLY_EXPLICIT,HATE_SPEECH,MEDICAL_INFO,"
      "VIOLENCE_AND_GORE,OBSCENITY_AND_PROFANITY";
  EXPECT_EQ(types(" All "), all);
  EXPECT_EQ(types(""), all);
  EXPECT_EQ(types(" hate_speech,,harassment , HATE_SPEECH "), "HATE_SPEECH,HARASSMENT,HATE_SPEECH");
  EXPECT_EQ(types("harassment,spam\n"), R"(unsupported policy "SPAM")");
  EXPECT_EQ(types(" , ,"), "--policies must include at least one policy");

  auto verdict = [](std::string_view text) { return classificationViolates(*jsonx::Parse(text)); };
  EXPECT_TRUE(
      verdict(R"({"policyResults":[null,{"violationResult":"NON_VIOLATIVE"},{"violationResult":"VIOLATIVE"}]})"));
  EXPECT_FALSE(verdict(R"({"policyResults":[{"violationResult":"violative"},{"policyType":"HARASSMENT"}]})"));
  EXPECT_FALSE(verdict("{}"));
  EXPECT_FALSE(verdict("null"));
}

}  // namespace
}  // namespace vantor::cli::checks
