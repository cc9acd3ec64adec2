#include "internal/cli/workflow/workflow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "testsupport/command_runner.h"
#include "testsupport/error_matchers.h"
#include "testsupport/scoped.h"

namespace vantor::cli::workflow {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;
using testsupport::HasMessage;
using testsupport::RunResult;

// A scratch working directory for each test; the runs execute the real command tree.
class WorkflowCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("PWD", dir_);
    env_.Set("HOME", dir_);
    env_.Unset("VANTOR_DEFAULT_OUTPUT");
  }

  RunResult Run(const std::vector<std::string>& args) { return runner_.Run(args); }

  // The value at key of the JSON object printed on stdout.
  static jsonx::Value field(const RunResult& r, std::string_view key) {
    auto v = jsonx::Parse(r.out);
    EXPECT_TRUE(v.ok()) << r.out;
    return v.ok() ? v->Get(key) : jsonx::Value();
  }

  testsupport::TempDir tmp_{"vantor-wfcmd"};
  const std::string dir_ = tmp_.Path();
  testsupport::ScopedEnv env_;
  testsupport::ScopedCwd cwd_{dir_};
  testsupport::CommandRunner runner_;
};

TEST_F(WorkflowCommandTest, RunPrintsTheRecord) {
  tmp_.Write(".vantor/workflows/release.json", R"({"workflows": {
      "release": {"steps": ["printf ok"]},
      "broken": {"steps": ["echo out; echo err >&2; exit 3"]},
      "publish": {"params": [{"name": "TRACK", "required": true}], "steps": ["printf %s {{ .TRACK }}"]}}})");
  RunResult ok = Run({"workflow", "run", "release"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_THAT(ok.out, StartsWith(R"({"workflow":"release","definition_fingerprint":"sha256:)"));
  EXPECT_EQ(ok.out.back(), '\n');
  EXPECT_EQ(field(ok, "success"), jsonx::Value(true));
  EXPECT_EQ(field(ok, "steps")[0].Get("stdout"), jsonx::Value("ok"));

  // A failed run: the record is the report; nothing more is printed.
  RunResult bad = Run({"workflow", "run", "--workflow", "broken", "--pretty", "release"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "");
  EXPECT_THAT(bad.out, StartsWith("{\n  \"workflow\": \"broken\",\n"));
  EXPECT_EQ(field(bad, "success"), jsonx::Value(false));

  // Flags may also follow the file.
  RunResult trailing = Run(
      {"workflow", "run", "./.vantor/workflows/release.json", "--workflow", "publish", "--param", "TRACK=internal"});
  EXPECT_EQ(trailing.code, 0) << trailing.err;
  EXPECT_EQ(field(trailing, "steps")[0].Get("stdout"), jsonx::Value("internal"));

  // A missing required parameter fails the run before any step; its state has no steps.
  RunResult missing = Run({"workflow", "run", "--workflow", "publish", "release"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(field(missing, "steps"), jsonx::Value::EmptyArray());
  EXPECT_THAT(tmp_.Read(".vantor/workflow-state.json"), HasSubstr("\"workflow\": \"publish\""));
}

TEST_F(WorkflowCommandTest, UsageAndPlainErrors) {
  tmp_.Write(".vantor/workflows/two.json", R"({"workflows": {"a": {"steps": ["true"]}, "b": {"steps": ["true"]}}})");
  tmp_.Write(".vantor/workflows/env.json", R"({"params": [{"name": "PATH"}], "steps": ["true"]})");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_tail;  // the end of stderr
  } cases[] = {
      {{"workflow", "run"}, 2, "Error: workflow name or file path is required\n"},
      {{"workflow", "run", "--dry-run", "--resume", "two"}, 2, "Error: --resume cannot be used with --dry-run\n"},
      {{"workflow", "run", "two", "--resume", "--dry-run"}, 2, "Error: --resume cannot be used with --dry-run\n"},
      {{"workflow", "run", "two", "--nope"}, 2, "Error: flag provided but not defined: -nope\n"},
      {{"workflow", "run", "--param", "X", "missing"}, 1, "no such file or directory\n"},
      {{"workflow", "run", "--param", "X", "two"},
       1,
       "Error: workflow run: workflow name is required; available workflows: a, b\n"},
      {{"workflow", "run", "--workflow", "a", "--param", "X", "two"},
       2,
       "Error: invalid parameter: expected KEY=VALUE format, got \"X\"\n"},
      {{"workflow", "run", "--workflow", "a", "--param", " =a", "two"},
       2,
       "Error: invalid parameter: parameter key must not be empty in \" =a\"\n"},
      {{"workflow", "run", "--workflow", "a", "--param", "LD_PRELOAD=x", "two"},
       2,
       "Error: invalid parameter: undeclared parameter \"LD_PRELOAD\" may not set PATH, LD_*, DYLD_*, GIT_* or a "
       "variable that changes how the shell behaves; declaring it under \"params\" lets it through\n"},
      {{"workflow", "run", "--workflow", "c", "two"}, 1, "Error: workflow run: workflow \"c\" not found\n"},
      {{"workflow", "run", "--workflow", "a", "--resume", "two"},
       1,
       "Error: workflow run: no saved workflow state exists at .vantor/workflow-state.json\n"},
      {{"workflow", "validate"}, 2, "Error: workflow name or file path is required\n"},
      {{"workflow", "list", "x", "y"}, 2, "Error: unexpected argument(s): x y\n"},
      {{"workflow"}, 2, "  list      List available workflows.\n\n\n"},
      {{"workflow", "bogus"}, 2, "  list      List available workflows.\n\n\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    const std::string where = textx::Join(c.args, " ");
    EXPECT_EQ(r.code, c.code) << where << "\n" << r.err;
    EXPECT_THAT(r.err, ::testing::EndsWith(c.err_tail)) << where;
    EXPECT_EQ(r.out, "") << where;
  }
  // Names that steer how programs are loaded, how the shell reads its commands or how git
  // behaves, in any case and with blanks around them.
  for (const char* key : {"DYLD_X",
                          "PATH",
                          " path ",
                          "BASH_ENV",
                          "ENV",
                          "IFS",
                          "PS4",
                          "SHELLOPTS",
                          "BASHOPTS",
                          "PROMPT_COMMAND",
                          "CDPATH",
                          "GLOBIGNORE",
                          "GIT_CONFIG_COUNT",
                          "git_config_key_0",
                          "GIT_DIR",
                          "BASH_FUNC_x%%",
                          "BASH_COMPAT",
                          "BASH_XTRACEFD",
                          "BASH_CMDS",
                          "GLOBSORT",
                          "PS0"}) {
    RunResult r = Run({"workflow", "run", "--workflow", "a", "--param", std::string(key) + "=x", "two"});
    EXPECT_EQ(r.code, 2) << key;
    EXPECT_THAT(r.err, HasSubstr("may not set PATH, LD_*, DYLD_*, GIT_* or a variable that changes how the shell "
                                 "behaves; declaring it under \"params\" lets it through\n"))
        << key;
  }
  // A declared name may be set.
  RunResult declared = Run({"workflow", "run", "--param", "PATH=/usr/bin:/bin", "env"});
  EXPECT_EQ(declared.code, 0) << declared.err;
}

TEST_F(WorkflowCommandTest, DryRunLeavesTheStateAlone) {
  tmp_.Write("flow.json", R"({"steps": [{"name": "first", "run": "touch made"}, "exit 1"]})");
  RunResult failed = Run({"workflow", "run", "flow.json"});
  EXPECT_EQ(failed.code, 1);
  const std::string state = tmp_.Read(".vantor/workflow-state.json");
  ASSERT_NE(state, "");
  ::unlink(tmp_.Join("made").c_str());

  // The global switch with --resume is allowed: the resume checks run, nothing is written.
  RunResult dry = Run({"--dry-run", "workflow", "run", "flow.json"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.err, "[dry-run] step flow.first: touch made\n[dry-run] step flow.step_2: exit 1\n");
  RunResult refused = Run({"--dry-run", "workflow", "run", "flow.json", "--resume"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_THAT(refused.err, HasSubstr("workflow cannot be resumed safely: step flow.step_2 failed without an "
                                     "explicit retry policy; inspect remote side effects"));
  EXPECT_EQ(tmp_.Read(".vantor/workflow-state.json"), state);
  EXPECT_EQ(testsupport::ReadFileOrEmpty(tmp_.Join("made")), "");
}

// Steps receive the tool's own credentials with its environment, but no record of the run
// shows them: not the JSON on stdout, not the saved state, not the journal the state is
// completed from while the run goes on. In standalone mode that covers what the credential
// chain reads (key file, token file, client secret); the Team token is masked in either mode.
TEST_F(WorkflowCommandTest, TheToolsOwnCredentialsAreMaskedInEveryRecord) {
  const std::vector<std::string> secrets = {
      "team-token-from-env-1234", "team-token-from-file-5678", "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC",
      "BKcwggSjAgEAAoIBAQC7",     "key-id-0123456789",         "ya29.access-token-abc",
      "1//refresh-token-def",     "client-secret-ghi"};
  tmp_.Write("team-token", "team-token-from-file-5678\n");
  tmp_.Write("key.json", R"({"type":"service_account","private_key_id":"key-id-0123456789",)"
                         R"("private_key":"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n)"
                         R"(BKcwggSjAgEAAoIBAQC7\n-----END PRIVATE KEY-----\n","client_email":"a@b.c"})");
  tmp_.Write("token.json", R"({"access_token":"ya29.access-token-abc","refresh_token":"1//refresh-token-def"})");
  runner_.SetEnv("CORVANE_TEAM_TOKEN", "team-token-from-env-1234")
      .SetEnv("CORVANE_TEAM_TOKEN_FILE", tmp_.Join("team-token"))
      .SetEnv("VANTOR_SERVICE_ACCOUNT_JSON", tmp_.Join("key.json"))
      .SetEnv("VANTOR_OAUTH_TOKEN_PATH", tmp_.Join("token.json"))
      .SetEnv("VANTOR_OAUTH_CLIENT_SECRET", "client-secret-ghi");
  tmp_.Write("flow.json", R"({"steps": [
      {"name": "env", "run": "env | sort; cat \"$CORVANE_TEAM_TOKEN_FILE\" \"$VANTOR_SERVICE_ACCOUNT_JSON\" >&2; cat \"$VANTOR_OAUTH_TOKEN_PATH\""},
      {"name": "saw", "run": "grep -qxF \"$CORVANE_TEAM_TOKEN\" secrets.txt && grep -q ya29 \"$VANTOR_OAUTH_TOKEN_PATH\" && echo saw"},
      {"name": "journal", "run": "grep -cF -f secrets.txt .vantor/workflow-state.json.journal || true"}]})");
  tmp_.Write("secrets.txt", textx::Join(secrets, "\n") + "\n");
  auto leaks = [&](const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& secret : secrets) {
      if (text.find(secret) != std::string::npos) found.push_back(secret);
    }
    return found;
  };
  RunResult r = Run({"workflow", "run", "flow.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(leaks(r.out), ElementsAre()) << r.out;
  EXPECT_THAT(leaks(tmp_.Read(".vantor/workflow-state.json")), ElementsAre());
  const jsonx::Value steps = field(r, "steps");
  EXPECT_THAT(steps[0].Get("stdout").string_value(), HasSubstr("CORVANE_TEAM_TOKEN=***\n"));
  EXPECT_THAT(steps[0].Get("stderr").string_value(), HasSubstr("***\n{\"type\""));
  EXPECT_THAT(steps[0].Get("stderr").string_value(), HasSubstr(R"(KEY-----\n***\n***\n-----END)"));
  EXPECT_EQ(steps[1].Get("stdout"), jsonx::Value("saw\n"));
  EXPECT_EQ(steps[2].Get("stdout"), jsonx::Value("0\n"));

  // In relay mode the chain's files are no credential of the tool: only the Team token is, and
  // what the environment holds under a secret's name (the client secret).
  runner_.mode = testsupport::kRelay;
  RunResult relay = Run({"workflow", "run", "flow.json"});
  ASSERT_EQ(relay.code, 0) << relay.err;
  EXPECT_THAT(leaks(relay.out), ElementsAre("MIIEvQIBADANBgkqhkiG9w0BAQEFAASC", "BKcwggSjAgEAAoIBAQC7",
                                            "key-id-0123456789", "ya29.access-token-abc", "1//refresh-token-def"));
}

// The Team token file is read again on every call, so a token rotated while the run goes on
// is one the tool holds: a step that prints the file after it changed shows neither token.
TEST_F(WorkflowCommandTest, ATeamTokenRotatedDuringTheRunIsMaskedToo) {
  tmp_.Write("team-token", "team-token-before-1111\n");
  runner_.mode = testsupport::kRelay;
  runner_.SetEnv("CORVANE_TEAM_TOKEN_FILE", tmp_.Join("team-token"));
  tmp_.Write("flow.json", R"({"steps": [
      {"name": "rotate", "run": "cat \"$CORVANE_TEAM_TOKEN_FILE\"; printf 'team-token-after-%d\\n' 2222 > \"$CORVANE_TEAM_TOKEN_FILE\""},
      {"name": "print", "run": "cat \"$CORVANE_TEAM_TOKEN_FILE\"; printf 'team-token-after-%d-late\\n' 2222 > \"$CORVANE_TEAM_TOKEN_FILE\"; cat \"$CORVANE_TEAM_TOKEN_FILE\""}]})");
  RunResult r = Run({"workflow", "run", "flow.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const jsonx::Value steps = field(r, "steps");
  EXPECT_EQ(steps[0].Get("stdout"), jsonx::Value("***\n"));
  EXPECT_EQ(steps[1].Get("stdout"), jsonx::Value("***\n***\n"));
  for (const std::string& record : {r.out, tmp_.Read(".vantor/workflow-state.json")}) {
    EXPECT_THAT(record, Not(HasSubstr("team-token-before-1111")));
    EXPECT_THAT(record, Not(HasSubstr("team-token-after-2222")));
  }
}

TEST_F(WorkflowCommandTest, Validate) {
  tmp_.Write(".vantor/workflows/good.json", R"({"steps": ["true"]})");
  tmp_.Write(".vantor/workflows/bad.json",
             R"({"workflows": {"a": {"steps": [{"workflow": "b"}]}, "b": {"steps": [{"workflow": "a"}]},
                               "c": {"steps": [{"run": "x", "workflow": "zz"}]}}})");
  RunResult good = Run({"workflow", "validate", "good"});
  EXPECT_EQ(good.code, 0);
  EXPECT_EQ(good.out, "{\"valid\":true}\n");

  RunResult bad = Run({"workflow", "validate", "bad", "--pretty"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "");
  auto report = jsonx::Parse(bad.out);
  ASSERT_TRUE(report.ok()) << bad.out;
  std::vector<std::string> codes;
  for (const jsonx::Value& e : report->Get("errors").items()) codes.push_back(e.Get("code").string_value());
  EXPECT_THAT(codes, ElementsAre("step_run_and_workflow", "workflow_not_found", "cyclic_reference"));
  EXPECT_EQ(report->Get("valid"), jsonx::Value(false));

  // Steps that share a path are reported as warnings; the file stays valid.
  tmp_.Write(".vantor/workflows/twice.json", R"({"steps": [{"name": "a", "run": "x"}, {"name": "a ", "run": "y"}]})");
  RunResult twice = Run({"workflow", "validate", "twice"});
  EXPECT_EQ(twice.code, 1);
  auto warned = jsonx::Parse(twice.out);
  ASSERT_TRUE(warned.ok()) << twice.out;
  EXPECT_EQ(warned->Get("errors")[0].Get("code"), jsonx::Value("duplicate_step_name"));
  EXPECT_EQ(warned->Get("warnings")[0].Get("code"), jsonx::Value("shared_step_path"));
  tmp_.Write(".vantor/workflows/calls.json",
             R"({"workflows": {"calls": {"steps": [{"workflow": "u"}, {"workflow": "u"}]},
                                                               "u": {"steps": ["true"]}}})");
  RunResult calls = Run({"workflow", "validate", "calls"});
  EXPECT_EQ(calls.code, 0) << calls.out;
  EXPECT_EQ(calls.out,
            "{\"valid\":true,\"warnings\":[{\"code\":\"shared_step_path\",\"workflow\":\"calls\",\"step\":2,"
            "\"message\":\"workflow \\\"calls\\\" step 2 shares the step path calls.u with step 1; a resume "
            "tells them apart only by the order in which they run\"}]}\n");

  RunResult unreadable = Run({"workflow", "validate", "./nope.json"});
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_THAT(unreadable.err, StartsWith("Error: workflow validate: load workflow: "));
}

// A placeholder inside text that another program parses again is reported; the file is
// otherwise sound, and the step would still run.
TEST_F(WorkflowCommandTest, ValidateNamesTextParsedAgain) {
  tmp_.Write("again.json", R"json({"steps": ["eval \"deploy {{ .TRACK }}\"",
                                            "sh -c 'deploy {{ .TRACK }}'",
                                            "sh -c 'deploy \"$1\"' sh {{ .TRACK }}"]})json");
  RunResult r = Run({"workflow", "validate", "again.json"});
  EXPECT_EQ(r.code, 1);
  auto report = jsonx::Parse(r.out);
  ASSERT_TRUE(report.ok()) << r.out;
  std::vector<std::string> found;
  for (const jsonx::Value& e : report->Get("errors").items()) {
    found.push_back(e.Get("code").string_value() + " " + e.Get("step").number_text() + ": " +
                    e.Get("message").string_value());
  }
  const std::string advice =
      " parses again, where its value would run as code; read the value from the environment there instead";
  EXPECT_THAT(found, ElementsAre("placeholder_reparsed 1: workflow \"again\" step 1 places {{ .TRACK }} in text "
                                 "that eval" +
                                     advice,
                                 "placeholder_reparsed 2: workflow \"again\" step 2 places {{ .TRACK }} in text "
                                 "that sh -c" +
                                     advice));
  const std::string help = Run({"workflow", "run", "--help"}).err;
  EXPECT_THAT(help, HasSubstr("validate and --dry-run report a placeholder there"));
  // The help says where the guarantee ends, and how a step keeps values data past it.
  EXPECT_THAT(help, HasSubstr("What vantor guarantees for the values it hands to steps"));
  EXPECT_THAT(help, HasSubstr("What stays the step's own responsibility is code the step runs with a value: "
                              "eval \"$V\",\nsh -c \"echo $V\""));
  EXPECT_THAT(help, HasSubstr("(sh -c 'deploy \"$1\"' _ \"$TRACK\")"));
  EXPECT_THAT(help, ::testing::Not(HasSubstr("whatever its text does")));
}

// Undeclared parameters may not set what makes a language runtime load or run code.
TEST_F(WorkflowCommandTest, RuntimeVariablesNeedDeclaring) {
  tmp_.Write("py.json", R"({"params": [{"name": "PYTHONPATH"}], "steps": ["printf %s \"$PYTHONPATH\""]})");
  for (const char* name : {"PERL5OPT", "PERL5DB", "PYTHONWARNINGS", "BROWSER", "NODE_OPTIONS", "ruByOpt",
                           "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "GRADLE_OPTS"}) {
    RunResult r = Run({"workflow", "run", "py.json", "--param", std::string(name) + "=x"});
    EXPECT_EQ(r.code, 2) << name;
    EXPECT_THAT(r.err, HasSubstr(textx::Sprintf("Error: invalid parameter: undeclared parameter %q may not set a "
                                                "variable that changes how a language runtime behaves; declaring it "
                                                "under \"params\" lets it through\n",
                                                name)));
  }
  // Declared, it is the workflow's own.
  RunResult declared = Run({"workflow", "run", "py.json", "--param", "PYTHONPATH=lib"});
  EXPECT_EQ(declared.code, 0) << declared.err;
  EXPECT_EQ(field(declared, "steps")[0].Get("stdout"), jsonx::Value("lib"));
}

// Nor what points a step's programs at other settings, tools or servers.
TEST_F(WorkflowCommandTest, SettingsVariablesNeedDeclaring) {
  tmp_.Write("home.json", R"({"params": [{"name": "HOME"}, {"name": "https_proxy"}],
                               "steps": ["printf %s \"$HOME $https_proxy\""]})");
  for (const char* name :
       {"XDG_CONFIG_HOME", "xdg_data_dirs", "JAVA_HOME", "ANDROID_SDK_ROOT", "GRADLE_USER_HOME", "MAKEFILES",
        "GCONV_PATH", "GLIBC_TUNABLES", "HTTPS_PROXY", "no_proxy", "SSL_CERT_FILE", "LESSOPEN", "SSH_ASKPASS"}) {
    RunResult r = Run({"workflow", "run", "home.json", "--param", std::string(name) + "=/tmp/x"});
    EXPECT_EQ(r.code, 2) << name;
    EXPECT_THAT(r.err, HasSubstr(textx::Sprintf("Error: invalid parameter: undeclared parameter %q may not set a "
                                                "variable that points a step's programs at other settings, tools or "
                                                "servers; declaring it under \"params\" lets it through\n",
                                                name)));
  }
  tmp_.Write("bare.json", R"({"steps": ["true"]})");
  for (const char* name : {"HOME", "https_proxy"}) {
    EXPECT_EQ(Run({"workflow", "run", "bare.json", "--param", std::string(name) + "=/tmp/x"}).code, 2) << name;
  }
  // Declared, they are the workflow's own.
  RunResult declared =
      Run({"workflow", "run", "home.json", "--param", "HOME=/srv/build", "--param", "https_proxy=http://proxy:3128"});
  EXPECT_EQ(declared.code, 0) << declared.err;
  EXPECT_EQ(field(declared, "steps")[0].Get("stdout"), jsonx::Value("/srv/build http://proxy:3128"));
}

// Whole families need declaring: what vantor itself reads, the options and search paths of
// runtimes and build tools, and where tools find their configuration, credentials and servers.
TEST_F(WorkflowCommandTest, VariableFamiliesNeedDeclaring) {
  tmp_.Write("fam.json", R"({"params": [{"name": "CORVANE_BACKEND_URL"}, {"name": "CC"}, {"name": "TMPDIR"}],
                              "steps": ["touch ran; printf %s \"$CORVANE_BACKEND_URL $CC $TMPDIR $TRACK\""]})");
  const std::string own = "VANTOR_*, CORVANE_* or another variable that vantor itself reads";
  const std::string runtime = "a variable that changes how a language runtime behaves";
  const std::string settings = "a variable that points a step's programs at other settings, tools or servers";
  const std::pair<const char*, const std::string*> cases[] = {
      {"CORVANE_TEAM_TOKEN", &own},
      {"corvane_backend_url", &own},
      {"VANTOR_CONFIG_PATH", &own},
      {"VANTOR_AUDIT_LOG", &own},
      {"VANTOR_PACKAGE", &own},
      {"JAVA_OPTS", &runtime},
      {"MAVEN_OPTS", &runtime},
      {"SBT_OPTIONS", &runtime},
      {"CLASSPATH", &runtime},
      {"ORG_GRADLE_PROJECT_signingKey", &runtime},
      {"NPM_CONFIG_REGISTRY", &runtime},
      {"npm_config_script_shell", &runtime},
      {"YARN_RC_FILENAME", &runtime},
      {"PIP_INDEX_URL", &runtime},
      {"GOFLAGS", &runtime},
      {"GOGCFLAGS", &runtime},
      {"CARGO_HOME", &runtime},
      {"RUSTC_WRAPPER", &runtime},
      {"RUSTCFLAGS", &runtime},
      {"cxx", &runtime},
      {"LUA_INIT", &runtime},
      {"LUA_INIT_5_4", &runtime},
      {"GOOGLE_APPLICATION_CREDENTIALS", &settings},
      {"CLOUDSDK_CONFIG", &settings},
      {"GCLOUD_PROJECT", &settings},
      {"DOCKER_HOST", &settings},
      {"KUBECONFIG", &settings},
      {"CURL_HOME", &settings},
      {"WGETRC", &settings},
      {"SHELL", &settings},
  };
  for (const auto& [name, what] : cases) {
    RunResult r = Run({"workflow", "run", "fam.json", "--param", std::string(name) + "=x"});
    EXPECT_EQ(r.code, 2) << name;
    EXPECT_THAT(r.err, HasSubstr(textx::Sprintf("Error: invalid parameter: undeclared parameter %q may not set %s; "
                                                "declaring it under \"params\" lets it through\n",
                                                name, *what)));
  }
  EXPECT_NE(::access((dir_ + "/ran").c_str(), F_OK), 0);
  // Declared, they are the workflow's own; ordinary names need no declaring.
  RunResult declared = Run({"workflow", "run", "fam.json", "--param", "CORVANE_BACKEND_URL=https://b.example",
                            "--param", "CC=clang", "--param", "TMPDIR=/tmp", "--param", "TRACK=beta"});
  EXPECT_EQ(declared.code, 0) << declared.err;
  EXPECT_EQ(field(declared, "steps")[0].Get("stdout"), jsonx::Value("https://b.example clang /tmp beta"));
}

// Nor which certificates and keys a step's programs trust or log, nor their ssh and gpg
// agents, nor how they resolve host names.
TEST_F(WorkflowCommandTest, TrustAgentAndResolverVariablesNeedDeclaring) {
  tmp_.Write("bare.json", R"({"steps": ["touch ran"]})");
  const std::string trust =
      "a variable that changes which certificates or keys a step's programs trust or log, or whether they check them";
  const std::string agent = "a variable that points a step's programs at other ssh or gpg agents, keys or settings";
  const std::string resolver = "a variable that changes how a step's programs resolve host names";
  const std::pair<const char*, const std::string*> cases[] = {
      {"SSLKEYLOGFILE", &trust},
      {"NODE_TLS_REJECT_UNAUTHORIZED", &trust},
      {"PYTHONHTTPSVERIFY", &trust},
      {"REQUESTS_CA_BUNDLE", &trust},
      {"NODE_EXTRA_CA_CERTS", &trust},
      {"helm_cainfo", &trust},
      {"LIBCURL_CAPATH", &trust},
      {"SSL_CERT_BUNDLE", &trust},
      {"REGISTRY_INSECURE_SKIP_VERIFY", &trust},
      {"SSH_AUTH_SOCK", &agent},
      {"ssh_agent_pid", &agent},
      {"GNUPGHOME", &agent},
      {"GPG_AGENT_INFO", &agent},
      {"LOCALDOMAIN", &resolver},
      {"RES_OPTIONS", &resolver},
      {"RESOLV_HOST_CONF", &resolver},
  };
  for (const auto& [name, what] : cases) {
    RunResult r = Run({"workflow", "run", "bare.json", "--param", std::string(name) + "=/tmp/x"});
    EXPECT_EQ(r.code, 2) << name;
    EXPECT_THAT(r.err, HasSubstr(textx::Sprintf("Error: invalid parameter: undeclared parameter %q may not set %s; "
                                                "declaring it under \"params\" lets it through\n",
                                                name, *what)));
  }
  EXPECT_NE(::access((dir_ + "/ran").c_str(), F_OK), 0);
  // Declared, they are the workflow's own.
  tmp_.Write("trust.json", R"({"params": [{"name": "NODE_EXTRA_CA_CERTS"}, {"name": "SSH_AUTH_SOCK"},
                                          {"name": "LOCALDOMAIN"}],
                                "steps": ["printf %s \"$NODE_EXTRA_CA_CERTS $SSH_AUTH_SOCK $LOCALDOMAIN\""]})");
  RunResult declared = Run({"workflow", "run", "trust.json", "--param", "NODE_EXTRA_CA_CERTS=/ca.pem", "--param",
                            "SSH_AUTH_SOCK=/agent", "--param", "LOCALDOMAIN=corp"});
  EXPECT_EQ(declared.code, 0) << declared.err;
  EXPECT_EQ(field(declared, "steps")[0].Get("stdout"), jsonx::Value("/ca.pem /agent corp"));
}

// Every parameter, and every "with" value, is a variable of a step's environment: a name that
// is no shell name stops the run before anything runs.
TEST_F(WorkflowCommandTest, ParameterNamesAreShellNames) {
  tmp_.Write("ok.json", R"({"steps": ["touch ran"]})");
  const std::string rule = "which is not a shell name (a letter or _, then letters, digits and _)";
  for (const char* key : {"APP_x[$(touch pwned)]", "build-id", "1X", "a.b", "X Y"}) {
    RunResult r = Run({"workflow", "run", "ok.json", "--param", std::string(key) + "=1"});
    EXPECT_EQ(r.code, 2) << key;
    EXPECT_THAT(r.err, HasSubstr(textx::Sprintf("Error: invalid parameter: parameter key %q is not a shell name (a "
                                                "letter or _, then letters, digits and _)\n",
                                                key)));
  }
  tmp_.Write("decl.json", R"({"params": [{"name": "build-id", "default": "1"}], "steps": ["touch ran"]})");
  tmp_.Write("with.json", R"({"workflows": {
      "main": {"steps": ["true"], "after_all": [{"workflow": "sub", "with": {"a.b": "1"}}]},
      "sub": {"steps": ["touch ran"]}}})");
  tmp_.Write("main.json", R"({"workflows": {
      "main": {"steps": ["true", {"workflow": "sub", "with": {"OK": "1", "x[$(touch pwned)]": "1"}}]},
      "sub": {"steps": ["touch ran"]}}})");
  const std::pair<const char*, std::string> files[] = {
      {"decl.json", "workflow \"decl\" declares parameter \"build-id\", " + rule},
      {"with.json", "workflow \"main\" after_all step 1 passes \"with\" key \"a.b\", " + rule},
      {"main.json", "workflow \"main\" step 2 passes \"with\" key \"x[$(touch pwned)]\", " + rule},
  };
  for (const auto& [file, message] : files) {
    RunResult r = Run({"workflow", "run", file, "--workflow", file == std::string("decl.json") ? "decl" : "main"});
    EXPECT_EQ(r.code, 2) << file;
    EXPECT_THAT(r.err, HasSubstr("Error: invalid parameter: " + message + "\n")) << file;
  }
  EXPECT_NE(::access((dir_ + "/ran").c_str(), F_OK), 0);
  EXPECT_NE(::access((dir_ + "/pwned").c_str(), F_OK), 0);
  EXPECT_EQ(Run({"workflow", "run", "ok.json", "--param", "_x1=1"}).code, 0);
}

TEST_F(WorkflowCommandTest, List) {
  EXPECT_EQ(Run({"workflow", "list"}).out, "[]\n");
  tmp_.Mkdir(".vantor/workflows");
  RunResult empty = Run({"workflow", "list"});
  EXPECT_EQ(empty.out, "null\n");
  EXPECT_EQ(empty.code, 0);

  tmp_.Write(".vantor/workflows/b.json",
             R"({"workflows": {"zeta": {"steps": ["a", "b"], "after_all": ["c"]},
                               "alpha": {"description": "<first>", "private": true, "steps": ["a"]}}})");
  tmp_.Write(".vantor/workflows/a.json", R"({"name": "alpha", "steps": []})");
  tmp_.Write(".vantor/workflows/broken.json", "{");
  tmp_.Write(".vantor/workflows/notes.txt", "x");
  tmp_.Mkdir(".vantor/workflows/dir.json");
  RunResult r = Run({"workflow", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "warning: skipping broken.json: parse workflow JSON: unexpected EOF\n");
  EXPECT_EQ(r.out,
            R"([{"name":"alpha","file":"a.json","step_count":0},)"
            R"({"name":"alpha","description":"\u003cfirst\u003e","file":"b.json","private":true,"step_count":1},)"
            R"({"name":"zeta","file":"b.json","step_count":2}])"
            "\n");
  tmp_.Write("ci/x.json", R"({"steps": ["true"]})");
  EXPECT_THAT(Run({"workflow", "list", "--dir", "ci", "--pretty"}).out, StartsWith("[\n  {\n    \"name\": \"x\","));
}

TEST(WorkflowArgs, PathsNamesAndParams) {
  testsupport::TempDir tmp("vantor-wfargs");
  testsupport::ScopedEnv env;
  env.Set("PWD", tmp.Path());
  testsupport::ScopedCwd cwd(tmp.Path());
  struct Case {
    const char* arg;
    std::string path;
    const char* name;
  } cases[] = {
      {"release", tmp.Path() + "/.vantor/workflows/release.json", "release"},
      {"release.json", tmp.Path() + "/release.json", "release"},
      {"./ci/release.json", tmp.Path() + "/ci/release.json", "release"},
      {"release.prod", tmp.Path() + "/.vantor/workflows/release.prod.json", "release.prod"},
      {".hidden", tmp.Path() + "/.hidden", ""},
  };
  for (const Case& c : cases) {
    auto path = resolveWorkflowPath(c.arg);
    ASSERT_TRUE(path.ok()) << c.arg;
    EXPECT_EQ(*path, c.path) << c.arg;
    EXPECT_EQ(workflowImplicitName(c.arg, *path), c.name) << c.arg;
  }

  auto params = parseParams({"A=1", "URL=a=b", "A=2", " B =", "C= x "});
  ASSERT_TRUE(params.ok());
  EXPECT_THAT(*params, ElementsAre(Pair("A", "2"), Pair("B", ""), Pair("C", " x "), Pair("URL", "a=b")));
  EXPECT_THAT(parseParams({"=x"}), HasMessage(R"(expected KEY=VALUE format, got "=x")"));
}

}  // namespace
}  // namespace vantor::cli::workflow
