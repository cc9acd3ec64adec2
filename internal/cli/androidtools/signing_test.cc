#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/cli/androidtools/sandbox_test.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "internal/zipx/ziptest.h"

namespace vantor::cli::androidtools {
namespace {

using testing::Sandbox;
using testsupport::RunResult;

const std::string kSampleAPK = VANTOR_SOURCE_DIR "/examples/sample.apk";
constexpr const char* kPassword = "s3cret-Store-pass";

jsonx::Value parse(const std::string& text) {
  auto v = jsonx::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : jsonx::Value();
}

// Runs a JDK or SDK tool of the system with the keystore password in its environment.
void runTool(const Sandbox& sb, const std::string& tool, const std::vector<std::string>& args) {
  RunResult r =
      testsupport::RunProcess({.Executable = tool,
                               .Args = args,
                               .Dir = sb.Work(),
                               .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + sb.Work(),
                                                               std::string("KEYSTORE_PASSWORD=") + kPassword}});
  ASSERT_EQ(r.code, 0) << tool << ": " << r.out << r.err;
}

void keytool(const Sandbox& sb, std::vector<std::string> args) {
  // A quicker start of the JVM: these runs are short.
  args.insert(args.begin(), {"-J-XX:TieredStopAtLevel=1", "-J-XX:+UseSerialGC"});
  args.insert(args.end(), {"-storepass:env", "KEYSTORE_PASSWORD", "-keypass:env", "KEYSTORE_PASSWORD"});
  runTool(sb, "/usr/bin/keytool", args);
}

TEST(AndroidSigning, InspectsAKeystoreWithTheRealKeytool) {
  Sandbox sb;
  keytool(sb, {"-genkeypair", "-keystore", "ks.jks", "-alias", "upload", "-keyalg", "RSA", "-keysize", "2048", "-dname",
               "CN=Upload Key", "-validity", "3650"});

  RunResult r = sb.Run({"android", "signing", "inspect", "--keystore", "ks.jks", "--alias", " upload "},
                       {std::string("KEYSTORE_PASSWORD=") + kPassword});
  ASSERT_EQ(r.code, 0) << r.err;
  jsonx::Value v = parse(r.out);
  EXPECT_EQ(v.Get("mode").string_value(), "inspected");
  EXPECT_EQ(v.Get("tool").string_value(), "/usr/bin/keytool");
  EXPECT_EQ(jsonx::Marshal(v.Get("args")), "[\"-list\",\"-v\",\"-keystore\",\"" + sb.WorkPath("ks.jks") +
                                               "\",\"-alias\",\"upload\",\"-storepass:env\",\"KEYSTORE_PASSWORD\"]");
  EXPECT_EQ(v.Get("artifact").Get("path").string_value(), sb.WorkPath("ks.jks"));
  EXPECT_EQ(v.Get("verified").bool_value(), true);
  EXPECT_NE(v.Get("details").string_value().find("Alias name: upload"), std::string::npos) << r.out;
  EXPECT_NE(v.Get("details").string_value().find("CN=Upload Key"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kPassword), std::string::npos);
  EXPECT_EQ(r.err.find(kPassword), std::string::npos);

  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {{}, {}, "Error: environment variable KEYSTORE_PASSWORD is required so keytool cannot prompt interactively\n"},
      {{},
       {"KEYSTORE_PASSWORD="},
       "Error: environment variable KEYSTORE_PASSWORD is required so keytool cannot prompt "
       "interactively\n"},
      {{"--password-env", "1X"}, {"1X=x"}, "Error: --password-env must be an environment variable name\n"},
      {{"--password-env", "STORE-PASS"}, {}, "Error: --password-env must be an environment variable name\n"},
      {{"--password-env", "WRONG_PASS"}, {"WRONG_PASS=nope"}, "Error: keytool inspection failed: exit status 1: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"android", "signing", "inspect", "--keystore", "ks.jks", "--alias", "upload"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult f = sb.Run(args, c.env);
    EXPECT_EQ(f.code, 1) << c.err;
    EXPECT_EQ(f.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(f.out, "");
  }
}

// A bundle signed by jarsigner with an upload key issued by a test CA, verified strictly: the
// CA is made trusted through the user keystore of the JDK tools, whose home the test moves.
TEST(AndroidSigning, VerifiesWithTheRealJarsignerAndApksigner) {
  Sandbox sb;
  const std::vector<std::string> ks{"-keystore", "ks.jks", "-storetype", "JKS"};
  auto inKeystore = [&](std::vector<std::string> args) {
    args.insert(args.end(), ks.begin(), ks.end());
    keytool(sb, args);
  };
  inKeystore(
      {"-genkeypair", "-alias", "ca", "-keyalg", "RSA", "-dname", "CN=Test CA", "-validity", "3650", "-ext", "bc:c"});
  inKeystore({"-genkeypair", "-alias", "upload", "-keyalg", "RSA", "-dname", "CN=Upload", "-validity", "3650"});
  inKeystore({"-certreq", "-alias", "upload", "-file", "upload.csr"});
  inKeystore({"-gencert", "-alias", "ca", "-infile", "upload.csr", "-outfile", "upload.pem", "-validity", "3650"});
  inKeystore({"-importcert", "-alias", "upload", "-file", "upload.pem"});
  sb.Write("trust/.keystore", sb.Read("ks.jks"));

  sb.Write("APP.AAB", zipx::ziptest::Build({{.name = "base/manifest/AndroidManifest.xml", .data = "manifest"}}));
  runTool(sb, "/usr/bin/jarsigner",
          {"-keystore", "ks.jks", "-storepass:env", "KEYSTORE_PASSWORD", "APP.AAB", "upload"});
  const std::string trust = "JAVA_TOOL_OPTIONS=-Duser.home=" + sb.WorkPath("trust");

  RunResult r = sb.Run({"android", "signing", "verify", "--file", "APP.AAB"}, {trust});
  ASSERT_EQ(r.code, 0) << r.err;
  jsonx::Value v = parse(r.out);
  EXPECT_EQ(v.Get("mode").string_value(), "verified");
  EXPECT_EQ(v.Get("tool").string_value(), "/usr/bin/jarsigner");
  EXPECT_EQ(jsonx::Marshal(v.Get("args")), "[\"-verify\",\"-strict\",\"-certs\",\"" + sb.WorkPath("APP.AAB") + "\"]");
  EXPECT_EQ(v.Get("verified").bool_value(), true);
  EXPECT_NE(v.Get("details").string_value().find("jar verified."), std::string::npos) << r.out;

  // Without the trusted CA the strict check fails, with jarsigner's report in the message.
  RunResult untrusted =
      sb.Run({"android", "signing", "verify", "--file", "APP.AAB"}, {"JAVA_TOOL_OPTIONS=-Duser.home=" + sb.Work()});
  EXPECT_EQ(untrusted.code, 1);
  EXPECT_EQ(untrusted.err.rfind("Error: jarsigner verification failed: exit status 4: ", 0), 0u) << untrusted.err;
  EXPECT_NE(untrusted.err.find("certificate chain is invalid"), std::string::npos) << untrusted.err;

  // apksigner: an unsigned APK fails with its report; once signed it verifies.
  sb.Write("app.apk", testsupport::ReadFileOrEmpty(kSampleAPK));
  RunResult unsigned_apk = sb.Run({"android", "signing", "verify", "--file", "app.apk"});
  EXPECT_EQ(unsigned_apk.code, 1);
  EXPECT_EQ(unsigned_apk.err.rfind("Error: apksigner verification failed: exit status 1: DOES NOT VERIFY", 0), 0u)
      << unsigned_apk.err;
  runTool(sb, "/usr/bin/apksigner",
          {"sign", "--ks", "ks.jks", "--ks-pass", "env:KEYSTORE_PASSWORD", "--ks-key-alias", "upload", "app.apk"});
  RunResult apk = sb.Run({"android", "signing", "verify", "--file", "app.apk"});
  ASSERT_EQ(apk.code, 0) << apk.err;
  v = parse(apk.out);
  EXPECT_EQ(v.Get("tool").string_value(), "/usr/bin/apksigner");
  EXPECT_EQ(jsonx::Marshal(v.Get("args")),
            "[\"verify\",\"--verbose\",\"--print-certs\",\"" + sb.WorkPath("app.apk") + "\"]");
  EXPECT_EQ(v.Get("details").string_value().rfind("Verifies\n", 0), 0u) << apk.out;
  EXPECT_NE(v.Get("details").string_value().find("Signer #1 certificate DN: CN=Upload"), std::string::npos) << apk.out;
}

TEST(AndroidSigning, FakeToolsPlansAndRefusals) {
  Sandbox sb;
  const std::string marker = sb.WorkPath("started");
  sb.Tool("jarsigner", "printf '%s\\n' \"$@\" > '" + sb.WorkPath("jarsigner.args") +
                           "'\necho '  jar verified.  '\necho 'a warning' >&2\n");
  sb.Tool("apksigner", "touch '" + marker + "'\nhead -c 9000 /dev/zero | tr '\\0' x\nexit 1\n");
  sb.Tool("keytool", "touch '" + marker + "'\n");
  sb.Write("APP.AAB", "bundle");
  sb.Write("app.apk", "apk");
  sb.Write("app.zip", "zip");
  sb.Write("ks.p12", "keystore");
  ASSERT_EQ(::symlink(sb.WorkPath("app.apk").c_str(), sb.WorkPath("link.apk").c_str()), 0);

  // Both streams reach the details, trimmed.
  RunResult r = sb.Run({"android", "signing", "verify", "--file", " APP.AAB "});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string aab = sb.WorkPath("APP.AAB");
  EXPECT_EQ(r.out,
            "{\"mode\":\"verified\",\"tool\":\"" + sb.Bin() +
                "/jarsigner\",\"args\":[\"-verify\",\"-strict\","
                "\"-certs\",\"" +
                aab + "\"],\"artifact\":{\"path\":\"" + aab +
                "\",\"sha256\":\"1e6ed65d77d6364eeaed5a745ba5c4985ae2b700dd85d7cf7f027bdf294a33fc\",\"sizeBytes\":6},"
                "\"verified\":true,\"details\":\"jar verified.  \\n\\na warning\"}\n");
  EXPECT_EQ(sb.Read("jarsigner.args"), "-verify\n-strict\n-certs\n" + aab + "\n");

  // Dry runs print the plan and start nothing (the fake apksigner and keytool would leave the marker).
  const std::string apk = sb.WorkPath("app.apk");
  RunResult plan = sb.Run({"--dry-run", "android", "signing", "verify", "--file", "app.apk"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(plan.out.rfind("{\"mode\":\"planned\",\"tool\":\"" + sb.Bin() +
                               "/apksigner\",\"args\":[\"verify\","
                               "\"--verbose\",\"--print-certs\",\"" +
                               apk + "\"],\"artifact\":{\"path\":\"" + apk + "\",",
                           0),
            0u)
      << plan.out;
  EXPECT_NE(plan.out.find(",\"verified\":false}\n"), std::string::npos) << plan.out;
  RunResult inspect_plan = sb.Run(
      {"--dry-run", "android", "signing", "inspect", "--keystore", "ks.p12", "--alias", "a"}, {"KEYSTORE_PASSWORD=x"});
  ASSERT_EQ(inspect_plan.code, 0) << inspect_plan.err;
  EXPECT_NE(inspect_plan.out.find("\"mode\":\"planned\",\"tool\":\"" + sb.Bin() + "/keytool\""), std::string::npos);
  EXPECT_EQ(::access(marker.c_str(), F_OK), -1);

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    std::string err;  // the start of the error stream
  } cases[] = {
      {{"verify", "--file", "app.zip"}, {}, 1, "Error: --file must end in .aab or .apk\n"},
      {{"verify", "--file", "missing.aab"}, {}, 1, "Error: inspect signed artifact: "},
      {{"verify", "--file", "link.apk"},
       {},
       1,
       "Error: inspect signed artifact: artifact must be a regular, non-symlink file: " + sb.WorkPath("link.apk") +
           "\n"},
      {{"verify", "--file", "APP.AAB"},
       {"PATH=" + sb.WorkPath("no-tools")},
       1,
       "Error: jarsigner is required: exec: \"jarsigner\": executable file not found in $PATH\n"},
      {{"verify", "--file", " "}, {}, 2, "USAGE\n  vantor android signing verify --file <app.aab|app.apk>\n"},
      {{"verify", "--file", "app.apk", "extra"}, {}, 2, "USAGE\n"},
      {{"inspect", "--keystore", "ks.p12"}, {}, 2, "USAGE\n"},
      {{"inspect", "--keystore", "missing.jks", "--alias", "a"}, {}, 1, "Error: inspect keystore: "},
  };
  for (const Case& c : cases) {
    // Under --dry-run, so nothing here may start a tool.
    std::vector<std::string> args{"--dry-run", "android", "signing"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult f = sb.Run(args, c.env);
    EXPECT_EQ(f.code, c.code) << c.err;
    EXPECT_EQ(f.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(f.out, "") << c.err;
  }
  // A long report is cut after 8192 bytes.
  RunResult truncated = sb.Run({"android", "signing", "verify", "--file", "app.apk"});
  EXPECT_EQ(truncated.code, 1);
  EXPECT_EQ(truncated.err,
            "Error: apksigner verification failed: exit status 1: " + std::string(8192, 'x') + "... (truncated)\n");

  RunResult usage = sb.Run({"android", "signing", "inspect", "--alias", "a"});
  EXPECT_NE(usage.err.find("Error: --keystore and --alias are required; positional arguments are not accepted\n"),
            std::string::npos)
      << usage.err;
}

// keytool's launcher gives every word beginning with -J to the JVM, wherever it stands, and
// keytool knows no end of options: an alias like an option never reaches it.
TEST(AndroidSigning, AnAliasThatLooksLikeAnOptionIsRefused) {
  Sandbox sb;
  const std::string marker = sb.WorkPath("started");
  sb.Tool("keytool", "touch '" + marker + "'\n");
  sb.Write("ks.jks", "keystore");
  for (const std::string alias : {"-J-XshowSettings:properties", " -J-javaagent:x.jar", "-list"}) {
    for (bool dry_run : {false, true}) {
      std::vector<std::string> args{"android", "signing", "inspect", "--keystore", "ks.jks", "--alias=" + alias};
      if (dry_run) args.insert(args.begin(), "--dry-run");
      RunResult r = sb.Run(args, {std::string("KEYSTORE_PASSWORD=") + kPassword});
      EXPECT_EQ(r.code, 2) << alias << ": " << r.err;
      EXPECT_NE(
          r.err.find("Error: --alias must not begin with \"-\": \"" + std::string(textx::TrimSpace(alias)) + "\"\n"),
          std::string::npos)
          << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(::access(marker.c_str(), F_OK), -1);
}

}  // namespace
}  // namespace vantor::cli::androidtools
