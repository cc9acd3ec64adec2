#include "internal/workflow/validate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/iox/writer.h"
#include "internal/jsonx/encode.h"
#include "internal/workflow/executor.h"
#include "testsupport/error_matchers.h"
#include "testsupport/scoped.h"

namespace vantor::workflow {
namespace {

using testsupport::IsSuccess;

std::vector<ValidationError> validate(std::string_view json) {
  auto def = ParseDefinition(json, "/w/x.json");
  EXPECT_THAT(def, IsSuccess());
  return def.ok() ? Validate(*def) : std::vector<ValidationError>{};
}

// code@workflow#step for each finding, in order.
std::vector<std::string> codes(const std::vector<ValidationError>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.Code + "@" + f.Workflow + "#" + std::to_string(f.Step));
  return out;
}

TEST(Validate, FindingsInOrder) {
  auto findings = validate(R"({"workflows": {
    "1bad": {"steps": [
      {"name": "x"},
      {"name": "x", "run": "   "},
      {"run": "a", "workflow": "nope", "with": {"k": "v"}},
      {"workflow": "ok", "retry": {"max_attempts": 3, "delay": ""}, "timeout": "1s", "outputs": {"o": "$.o"}},
      {"run": "a", "retry": {"max_attempts": 101, "delay": "1s"}, "timeout": "25h"},
      {"name": "9x", "run": "a", "outputs": {"o": "$.o"}},
      {"name": "build", "run": "a", "outputs": {"bad-name": "$.a-b", "z": " $.a.b "}}
    ],
     "params": [{"name": " "}, {"name": "P"}, {"name": " P "}],
     "before_all": [{"workflow": "ok", "retry": {"max_attempts": 2, "delay": "1s"}}],
     "on_error": [{"run": "a", "timeout": "0s", "outputs": {"x": "bad"}}]},
    " ok ": {"steps": ["true"], "after_all": [{"run": "a", "retry": {"max_attempts": 1, "delay": "1s"}}]},
    "ok": {"steps": [{"name": "build", "run": "a", "outputs": {"v": "$.v"}}]},
    "empty": {"steps": [], "after_all": [{"run": "a", "timeout": "0s"}]}
  }})");
  EXPECT_THAT(codes(findings), ::testing::ElementsAre("invalid_retry_max_attempts@ ok #1",  // hooks: policies only
                                                      "invalid_workflow_name@1bad#0",       //
                                                      "step_no_action@1bad#1",              //
                                                      "duplicate_step_name@1bad#2",         //
                                                      "step_empty_run@1bad#2",              //
                                                      "step_run_and_workflow@1bad#3",       //
                                                      "step_with_on_run@1bad#3",            //
                                                      "workflow_not_found@1bad#3",          //
                                                      "step_retry_on_workflow@1bad#4",      //
                                                      "invalid_retry_delay@1bad#4",         //
                                                      "step_timeout_on_workflow@1bad#4",    //
                                                      "step_outputs_on_workflow@1bad#4",    //
                                                      "step_outputs_require_name@1bad#4",   //
                                                      "invalid_retry_max_attempts@1bad#5",  //
                                                      "invalid_step_timeout@1bad#5",        //
                                                      "step_outputs_require_name@1bad#6",   //
                                                      "invalid_output_name@1bad#7",         //
                                                      "invalid_output_expr@1bad#7",         //
                                                      "empty_param_name@1bad#0",            //
                                                      "duplicate_param_name@1bad#0",        //
                                                      "step_retry_on_workflow@1bad#1",      //
                                                      "invalid_step_timeout@1bad#1",        //
                                                      "empty_steps@empty#0",                //
                                                      "duplicate_output_producer_name@ok#1"));
  auto message = [&](size_t i) { return findings.at(i).Message; };
  EXPECT_EQ(message(0),
            R"(workflow " ok " after_all step 1 retry.max_attempts must be between 2 and 100 and includes the initial )"
            "attempt");
  EXPECT_EQ(
      message(1),
      R"(workflow name "1bad" must start with a letter and contain only letters, digits, hyphens, or underscores)");
  EXPECT_EQ(message(9), R"(workflow "1bad" step 4 retry.delay must be a positive duration no greater than 24h0m0s)");
  EXPECT_EQ(message(19), R"(workflow "1bad" param 3 reuses param name "P")");
  EXPECT_EQ(message(20),
            R"(workflow "1bad" before_all step 1 declares retry on a workflow reference; retry is only valid for run )"
            "steps");
  EXPECT_EQ(message(23),
            R"(workflow "ok" step 1 reuses output-producing step name "build" already declared in workflow "1bad")");
  EXPECT_EQ(jsonx::Marshal(EncodeValidationError(findings.at(22))),
            R"({"code":"empty_steps","workflow":"empty","message":"workflow \"empty\" must have at least one step"})");
}

// After a base prefix, the form a run's refusal asks for, a value takes digits only: validate
// checks there what the run checks, the values the file gives, and takes an output or a
// parameter given when the run starts as the run takes digits.
TEST(Validate, PlaceholdersAfterABasePrefix) {
  EXPECT_THAT(codes(validate(R"json({"workflows": {"w": {"steps": [
      {"name": "gen", "run": "echo '{\"v\": \"0041\"}'", "outputs": {"v": "$.v"}},
      "V={{ .gen.v }}; echo $((10#$V + 1))", "echo $(( 10#{{ .BUILD }} + 1 ))"]}}})json")),
              ::testing::IsEmpty());
  auto findings = validate(R"json({"workflows": {"w": {"params": [{"name": "BUILD", "default": "v41"}],
      "steps": ["echo $(( 10#{{ .BUILD }} + 1 ))"]}}})json");
  EXPECT_THAT(codes(findings), ::testing::ElementsAre("step_value_refused@w#1"));
  EXPECT_THAT(findings.at(0).Message, ::testing::HasSubstr("value of BUILD is not made of digits"));
}

// A called workflow is checked with the values its caller passes through "with", through
// every level of calls: what a run refuses there, a required parameter left without a value
// included, is reported at the calling step.
TEST(Validate, CalledWorkflowsWithTheValuesTheirCallersPass) {
  auto findings = validate(R"json({"workflows": {
    "w": {"params": [{"name": "P", "default": "10#12"}],
          "steps": [{"name": "direct", "workflow": "digits", "with": {"V": "{{ .P }}"}},
                    {"workflow": "mid", "with": {"N": "{{ .P }}"}}, {"workflow": "needs"},
                    {"workflow": "digits", "with": {"V": "012"}}, {"workflow": "needs", "with": {"ID": "7"}}]},
    "mid": {"steps": [{"workflow": "digits", "with": {"V": "{{ .N }}"}}]},
    "digits": {"steps": ["true"], "after_all": ["n=$((10#$V)); echo $n"]},
    "needs": {"params": [{"name": "ID", "required": true}], "steps": ["echo {{ .ID }}"]}}})json");
  EXPECT_THAT(codes(findings),
              ::testing::ElementsAre("step_value_refused@w#1", "step_value_refused@w#2", "step_value_refused@w#3"));
  EXPECT_EQ(findings.at(0).Message,
            R"(workflow "w" step 1 passes values with which a run refuses the workflow it calls: workflow "digits" )"
            R"(after_all step 1: workflow step "step_1": value of V is not made of digits, which alone may follow a )"
            R"j(base prefix such as 10# (the step uses V in "$((10#$V))"); give it digits only)j");
  EXPECT_THAT(findings.at(1).Message, ::testing::HasSubstr(R"(it calls: workflow "mid" step 1 passes values with)"));
  EXPECT_THAT(findings.at(1).Message, ::testing::HasSubstr(R"(workflow "digits" after_all step 1: )"));
  EXPECT_EQ(findings.at(2).Message, R"(workflow "w" step 3 passes values with which a run refuses the workflow it )"
                                    R"(calls: workflow "needs": required parameter "ID" is missing)");
}

// Placeholders where no quoting holds are known before anything runs, in hooks too.
TEST(Validate, PlaceholdersInArithmeticOrAfterADollar) {
  auto findings = validate(R"json({"workflows": {"w": {
    "steps": ["echo $(( {{ .BUILD }} + 1 )) {{ .BUILD }}", "echo \"${{ .V }}\" '${{ .V }}' $(( 2 ))"],
    "on_error": ["cat <<EOF\n$[ {{ .N }} ]\nEOF"]}}})json");
  EXPECT_THAT(codes(findings), ::testing::ElementsAre("placeholder_in_arithmetic@w#1", "placeholder_after_dollar@w#2",
                                                      "placeholder_in_arithmetic@w#1"));
  EXPECT_EQ(
      findings.at(0).Message,
      R"(workflow "w" step 1 places {{ .BUILD }} inside shell arithmetic, where only a whole number is accepted)");
  EXPECT_EQ(findings.at(1).Message,
            R"(workflow "w" step 2 places {{ .V }} right after a $, where its value would name a shell variable)");
  EXPECT_EQ(findings.at(2).Message,
            R"(workflow "w" on_error step 1 places {{ .N }} inside shell arithmetic, where only a whole number is )"
            "accepted");
}

// A subscript a step writes around a value its text does not fix is reported before a run; the
// workflow's own values and placeholders are checked when the step runs.
TEST(Validate, SubscriptsWrittenAroundUnfixedValues) {
  auto findings = validate(R"json({"workflows": {"w": {
    "params": [{"name": "N"}],
    "steps": ["v=$(printenv PICK); let \"r=x[$v]\"", "v=$N; let \"r=x[$v]\"", "let \"r=x[{{ .N }}]\""],
    "on_error": ["eval 'read -r v <<< \"$PICK\"; declare -i r; r=\"x[$v]\"'"]}}})json");
  EXPECT_THAT(codes(findings),
              ::testing::ElementsAre("subscript_around_unfixed_value@w#1", "placeholder_in_arithmetic@w#3",
                                     "subscript_around_unfixed_value@w#1"));
  EXPECT_THAT(findings.at(0).Message,
              ::testing::StartsWith(R"(workflow "w" step 1: v stands inside a subscript that the step writes )"
                                    R"(("let \"r=x[$v]\""), and the step does not fix its value)"));
  EXPECT_THAT(findings.at(2).Message, ::testing::StartsWith(R"(workflow "w" on_error step 1: v stands inside)"));
}

// What a run refuses or reads again is known before it runs: values in quoted (or unsure)
// here-documents, placeholders that reach arithmetic through a variable, text a shell reads
// from a pipe or a here-document.
TEST(Validate, HereDocumentsArithmeticThroughVariablesAndShellsFedText) {
  auto findings = validate(R"json({"workflows": {"w": {
    "steps": ["cat <<'EOF'\n{{ .A }}\nEOF", "x=$(cat <<EOF)\n{{ .B }}\nEOF",
              "N={{ .N }}; [[ $N -gt 1 ]]", "echo \"deploy {{ .V }}\" | sh", "cat <<EOF\n{{ .V }}\nEOF"]}}})json");
  EXPECT_THAT(codes(findings),
              ::testing::ElementsAre("placeholder_in_quoted_heredoc@w#1", "placeholder_in_unsure_heredoc@w#2",
                                     "placeholder_in_arithmetic@w#3", "placeholder_reparsed@w#4"));
  EXPECT_EQ(
      findings.at(0).Message,
      R"(workflow "w" step 1 places {{ .A }} inside a quoted here-document, where a value cannot stand; its value )"
      "is in the environment variable A; read it from there inside the program");
  EXPECT_EQ(findings.at(3).Message,
            R"(workflow "w" step 4 places {{ .V }} in text that sh parses again, where its value would run as code; )"
            "read the value from the environment there instead");
  // What a command substitution prints into arithmetic is evaluated there.
  auto printed = validate(R"json({"workflows": {"w": {
    "steps": ["echo $(( $(echo {{ .A }}) ))", "v={{ .B }}; [[ `echo $v` -gt 1 ]]", "echo \"$(echo {{ .C }})\""]}}})json");
  EXPECT_THAT(codes(printed), ::testing::ElementsAre("placeholder_in_arithmetic@w#1", "placeholder_in_arithmetic@w#2"));
}

// Values that would name a variable are refused; other programs that read a value as code
// are named; here-documents are read as the shells read them.
TEST(Validate, NamePositionsAndMoreReadersOfValues) {
  auto findings = validate(R"json({"workflows": {"w": {
    "steps": ["read -r \"{{ .W }}\" <<< x", "f() { local -n r=$1; }; f \"{{ .V }}\"",
              "python3 - <<EOF\nprint('{{ .V }}')\nEOF", "make VERSION=\"{{ .V }}\"",
              "sh <<EOF\necho building \\\nEOF\necho \"{{ .V }}\"\nEOF", "bash -c -e \"echo {{ .V }}\"",
              "jq --arg v \"{{ .V }}\" '.a == $v' f.json",
              "IFS=. read -r major minor patch <<< \"{{ .V }}\"; echo $((major))"]}}})json");
  EXPECT_THAT(codes(findings),
              ::testing::ElementsAre("placeholder_names_variable@w#1", "placeholder_names_variable@w#2",
                                     "placeholder_reparsed@w#3", "placeholder_reparsed@w#4", "placeholder_reparsed@w#5",
                                     "placeholder_reparsed@w#6", "placeholder_in_arithmetic@w#8"));
  EXPECT_EQ(findings.at(6).Message,
            R"(workflow "w" step 8 places {{ .V }} where it reaches shell arithmetic split into pieces, where no )"
            "letter, _, [, ], $ or backquote is accepted");
  EXPECT_EQ(findings.at(0).Message,
            R"(workflow "w" step 1 places {{ .W }} where its value would name a shell variable)");
  EXPECT_EQ(findings.at(2).Message,
            R"(workflow "w" step 3 places {{ .V }} in text that python3 parses again, where its value would run as )"
            "code; read the value from the environment there instead");
}

// Readers of a value beyond the step's own shell are named; a value before an escape of
// $'...' and a key of an array the step does not declare associative are refused.
TEST(Validate, SecondReadersEscapesAndIndexedKeys) {
  auto findings = validate(R"json({"workflows": {"w": {
    "steps": ["eval \"$(printf 'X=%s' \"{{ .A }}\")\"", "git -c core.sshCommand=\"ssh -i {{ .K }}\" fetch",
              "export BUILD=\"{{ .B }}\"; bash -c 'echo $((BUILD + 1))'", "echo $'{{ .N }}\\tdone'",
              "sizes[{{ .ABI }}]=1", "declare -A sizes; sizes[{{ .ABI }}]=1"]}}})json");
  EXPECT_THAT(codes(findings), ::testing::ElementsAre("placeholder_reparsed@w#1", "placeholder_reparsed@w#2",
                                                      "placeholder_reparsed@w#3", "placeholder_before_ansi_escape@w#4",
                                                      "placeholder_reparsed@w#4", "placeholder_in_arithmetic@w#5"));
  EXPECT_EQ(findings.at(0).Message,
            R"(workflow "w" step 1 places {{ .A }} in text that eval parses again, where its value would run as code; )"
            "read the value from the environment there instead");
  EXPECT_EQ(findings.at(1).Message,
            R"(workflow "w" step 2 places {{ .K }} in text that git -c core.sshCommand parses again, where its value )"
            "would run as code; read the value from the environment there instead");
  EXPECT_EQ(findings.at(2).Message,
            R"(workflow "w" step 3 places {{ .B }} where a variable, argument or input carries it to bash -c, whose )"
            "script evaluates it in arithmetic or takes it as a variable's name, where its value could run as code or "
            "read other variables");
  EXPECT_EQ(findings.at(3).Message,
            R"(workflow "w" step 4 places {{ .N }} inside a $'...' string that holds an escape, which bash decodes )"
            "and dash does not, so the shells would print different text");
}

TEST(Validate, ValuesThroughVariablesIntoShellsAndScriptsAreReported) {
  auto findings = validate(R"json({"workflows": {"w": {
    "steps": ["v=\"{{ .A }}\"; echo \"echo $v\" | sh", "echo \"echo {{ .B }}\" > r.sh; sh r.sh",
              "s=sh; $s -c \"echo {{ .C }}\"", "awk 'BEGIN { system(ARGV[1]) }' \"{{ .D }}\"",
              "echo \"{{ .E }}\" > notes.txt"]}}})json");
  EXPECT_THAT(codes(findings), ::testing::ElementsAre("placeholder_reparsed@w#1", "placeholder_reparsed@w#2",
                                                      "placeholder_reparsed@w#3", "placeholder_reparsed@w#4"));
  EXPECT_EQ(findings.at(1).Message,
            R"(workflow "w" step 2 places {{ .B }} in text that sh running r.sh parses again, where its value would )"
            "run as code; read the value from the environment there instead");
}

TEST(Validate, CyclesAndEmptyFiles) {
  EXPECT_THAT(codes(Validate(Definition{})), ::testing::ElementsAre("no_workflows@#0"));
  auto cycle = validate(R"({"workflows": {"a": {"steps": [{"workflow": "b"}]}, "b": {"steps": [{"workflow": "a"}]},
                           "c": {"steps": [{"workflow": "c"}]}}})");
  ASSERT_EQ(cycle.size(), 1u);
  EXPECT_EQ(cycle[0].Code, "cyclic_reference");
  EXPECT_EQ(cycle[0].Workflow, "b");
  EXPECT_EQ(cycle[0].Message, "cyclic workflow reference: a -> b -> a");
  auto self = detectCycles(*ParseDefinition(R"({"workflows": {"c": {"steps": [{"workflow": "c"}]}}})", "x"));
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->Message, "cyclic workflow reference: c -> c");
  // A reference made only from a hook forms no cycle here.
  EXPECT_TRUE(validate(R"({"workflows": {"a": {"steps": ["true"], "after_all": [{"workflow": "a"}]}}})").empty());
}

// Steps that share a path are told apart on resume only by their order: a warning, not a
// finding that makes the file invalid.
TEST(Validate, StepsThatSharePathsAreWarnings) {
  auto def = ParseDefinition(R"({"workflows": {
    "release": {"steps": [{"workflow": "upload", "with": {"T": "internal"}},
                          {"workflow": "upload", "with": {"T": "beta"}},
                          {"name": "Deploy app", "run": "a"}, {"name": "Deploy_app", "run": "b"}, "c"],
                "after_all": ["d", {"name": "step_1", "run": "e"}]},
    "upload": {"steps": [{"name": "push", "run": "p"}]}}})",
                             "/w/x.json");
  ASSERT_THAT(def, IsSuccess());
  EXPECT_TRUE(Validate(*def).empty());
  std::vector<std::string> found;
  for (const ValidationError& w : ValidationWarnings(*def)) found.push_back(w.Code + " " + w.Message);
  const std::string order = "; a resume tells them apart only by the order in which they run";
  EXPECT_THAT(
      found, ::testing::ElementsAre(
                 "shared_step_path workflow \"release\" step 2 shares the step path release.upload with step 1" + order,
                 "shared_step_path workflow \"release\" step 4 shares the step path release.Deploy_app with "
                 "step 3" +
                     order,
                 "shared_step_path workflow \"release\" after_all step 2 shares the step path "
                 "release.after_all.step_1 with after_all step 1" +
                     order));
}

// The values the file gives every step ("env" entries, parameter defaults) meet the guard a
// run puts on them, against the environment validate runs in: what a run would refuse,
// whatever the steps' texts.
TEST(Validate, ValuesTheRunWouldRefuse) {
  testsupport::ScopedEnv env;
  env.Set("EVIL", "a[$(touch F)]");
  env.Set("DEPLOY_TOKEN", "s3cr3t-value");
  auto findings = validate(R"({"workflows": {
    "a": {"env": {"IDX": "EVIL"}, "steps": ["true"]},
    "b": {"params": [{"name": "PICK", "default": "DEPLOY_TOKEN"}], "steps": ["true"]},
    "c": {"env": {"TRACK": "production", "VERSION": "1.2.3"}, "params": [{"name": "B", "default": "main"}],
          "steps": ["true"]}}})");
  ASSERT_EQ(codes(findings), (std::vector<std::string>{"workflow_value_refused@a#0", "workflow_value_refused@b#0"}));
  EXPECT_EQ(findings[0].Message,
            "workflow \"a\": value of IDX leads to EVIL (IDX -> EVIL), a variable of the step's environment whose "
            "value holds a subscript with an expansion, which shell arithmetic reading IDX would run; give IDX a value "
            "that names no variable, or leave EVIL out of the environment of the run");
  EXPECT_EQ(findings[1].Message,
            "workflow \"b\": value of PICK is the name of DEPLOY_TOKEN, a variable of the step's environment that "
            "holds a secret, which the step could read through it; give PICK a value that names no such variable");
}

// A step that handles its values itself: what the text reader finds is a warning, no error;
// a value the guard refuses is an error whoever checks; an unknown "value_checks" is an error.
TEST(Validate, StepsThatHandleTheirValuesGetNotes) {
  auto def = ParseDefinition(R"j({"workflows": {
    "a": {"params": [{"name": "NOTES", "default": "- [x] one"}, {"name": "T", "default": "beta"}],
          "steps": [
            {"run": "n=$(printf '%s\\n' \"$NOTES\" | wc -l); echo $(( n + 1 ))", "value_checks": "guard"},
            {"run": "declare -A c; ((c[{{ .T }}]++))", "value_checks": "guard"},
            {"run": "echo $(( {{ .T }} + 1 ))", "value_checks": "full"}],
          "after_all": [{"run": "echo $((T))", "value_checks": "guard"}]},
    "b": {"env": {"IDX": "x[$(touch F)]"},
          "steps": [{"run": "echo $((IDX))", "value_checks": "guard"}, {"run": "true", "value_checks": "Guard"}]}}})j",
                             "/w/x.json");
  ASSERT_THAT(def, IsSuccess());
  EXPECT_EQ(codes(Validate(*def)), (std::vector<std::string>{"placeholder_in_arithmetic@a#3",
                                                             "invalid_value_checks@b#2", "workflow_value_refused@b#0"}));
  const std::vector<ValidationError> warnings = ValidationWarnings(*def);
  EXPECT_EQ(codes(warnings), (std::vector<std::string>{"step_value_note@a#1", "placeholder_in_arithmetic@a#2",
                                                       "step_value_note@a#1", "step_value_note@b#1"}));
  EXPECT_EQ(warnings[0].Message.rfind("workflow \"a\" step 1 runs with a note: value of NOTES is split", 0), 0u)
      << warnings[0].Message;
  EXPECT_EQ(warnings[2].Message.rfind("workflow \"a\" after_all step 1 runs with a note: value of T", 0), 0u)
      << warnings[2].Message;
}

// validate calls a file valid exactly when a run with the values the file gives (its "env" and
// the parameter defaults) starts every step: the same checks, on every step list and on the
// values a step passes to the workflow it calls.
TEST(Validate, AgreesWithWhatARunRefuses) {
  testsupport::TempDir dir("vantor-validate");
  testsupport::ScopedEnv env;
  env.Set("EVIL", "a[$(touch F)]");
  env.Unset("GIT_SSH_COMMAND");
  struct Case {
    const char* json;
    const char* finding;  // the code validate reports, "" for a valid file
  };
  const std::vector<Case> cases = {
      {R"j({"env": {"BUILD": "0041"}, "steps": ["echo $(( BUILD + 1 ))"]})j", "step_value_refused@w#1"},
      {R"j({"env": {"BUILD": "41"}, "steps": ["echo $(( BUILD + 1 ))"]})j", ""},
      {R"j({"env": {"N": "1.5"}, "steps": ["true"], "after_all": ["echo $(( N * 2 ))"]})j", "step_value_refused@w#1"},
      {R"j({"params": [{"name": "NOTES", "default": "- [x] use `minSdk 24`"}],
           "steps": ["echo \"$NOTES\"", "printf '%s' \"{{ .NOTES }}\""]})j",
       ""},
      {R"j({"params": [{"name": "NOTES", "default": "1+x[$(touch F)]"}], "steps": ["true"]})j",
       "workflow_value_refused@w#0"},
      {R"j({"env": {"PROP": "PS4[0]"}, "steps": ["true"]})j", "workflow_value_refused@w#0"},
      {R"j({"env": {"IDX": "EVIL"}, "steps": ["true"]})j", "workflow_value_refused@w#0"},
      {R"j({"steps": [{"name": "set", "workflow": "inner", "with": {"KEY": "GIT_SSH_COMMAND"}}]})j",
       "step_value_refused@w#1"},
      {R"j({"steps": [{"name": "set", "workflow": "inner", "with": {"KEY": "Fix GIT_SSH_COMMAND handling"}}]})j", ""},
      {R"j({"params": [{"name": "TRACK", "required": true}], "steps": ["echo {{ .TRACK }} $(( 1 + 1 ))"]})j", ""},
      {R"j({"env": {"BASH_COMPAT": "51"}, "steps": ["true"]})j", "workflow_value_refused@w#0"},
      {R"j({"steps": [{"name": "set", "workflow": "inner", "with": {"BASHOPTS": "compat44"}}]})j",
       "step_value_refused@w#1"},
      {R"j({"env": {"IDX": "x,PATH=0"}, "steps": ["true"]})j", "workflow_value_refused@w#0"},
      {R"j({"steps": [{"name": "set", "workflow": "inner", "with": {"KEY": "BASH_CMDS[date]"}}]})j",
       "step_value_refused@w#1"},
      {R"j({"env": {"PATH": "/opt/sdk/bin:/usr/bin:/bin", "NOTES": "PATH: handle spaces; a == b"},
           "steps": ["echo \"$NOTES\""]})j",
       ""},
      // Outputs a run would read: a dry run shows them as validate takes them.
      {R"j({"steps": [{"name": "gen", "run": "echo '{}'", "outputs": {"v": "$.v"}}, "echo \"got {{ .gen.v }}\"",
                      "V={{ .gen.v }}; echo $((10#$V + 1))"]})j",
       ""},
      // Values passed to a called workflow, which the callee's steps take or refuse.
      {R"j({"params": [{"name": "P", "default": "10#12"}],
           "steps": [{"workflow": "digits", "with": {"V": "{{ .P }}"}}]})j",
       "step_value_refused@w#1"},
      {R"j({"params": [{"name": "P", "default": "0012"}],
           "steps": [{"workflow": "digits", "with": {"V": "{{ .P }}"}}]})j",
       ""},
      {R"j({"steps": [{"workflow": "needs"}]})j", "step_value_refused@w#1"},
  };
  for (const Case& c : cases) {
    const std::string json =
        std::string(R"j({"workflows": {"inner": {"steps": ["echo \"$KEY\""]}, "digits": {"steps": ["n=$((10#$V))"]},
                        "needs": {"params": [{"name": "ID", "required": true}], "steps": ["true"]}, "w": )j") +
        c.json + "}}";
    auto def = ParseDefinition(json, "/w/x.json");
    ASSERT_THAT(def, IsSuccess()) << c.json;
    std::vector<std::string> found = codes(Validate(*def));
    EXPECT_EQ(found, *c.finding == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.finding}) << c.json;
    // A dry run with the same values: it refuses a step exactly when validate reports one.
    std::map<std::string, std::string> params;
    for (const Param& p : def->Workflows.at("w").Params) {
      if (p.Default.empty()) params[p.Name] = "internal";
    }
    Execution e = ExecuteDefinition(ctx::Context(), *def, "w", params, true, false,
                                    std::make_shared<iox::StringWriter>(), dir.Join("state.json"));
    EXPECT_EQ(!e.Err, *c.finding == '\0') << c.json << ": " << e.Err.Message();
  }
}

}  // namespace
}  // namespace vantor::workflow
