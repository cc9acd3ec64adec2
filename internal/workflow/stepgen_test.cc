// A differential test of what a shell step may do with the values it receives: step texts
// generated from a grammar of shell constructs (quoting, here-documents, substitutions,
// pipelines, blocks, functions, conditionals, loops, arrays, declarations, read/mapfile/
// printf -v/getopts, eval, source, child shells behind wrappers, interpreters, files written
// and run, descriptors, coprocesses, traps, prompts), each run by the executor under dash, under
// bash and under one of the other shells a step may meet (StepShells) as "sh", with probe values
// whose evaluation as arithmetic creates a canary file.
// The steps read the probe only by its variable's name (or a placeholder), as a careful author
// would; a canary made by a step the executor ran fails the test with the step's text.
//
// STEPGEN_SEED and STEPGEN_CASES choose another batch (see the README).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "internal/iox/writer.h"
#include "internal/localexec/localexec.h"
#include "internal/textx/format.h"
#include "internal/workflow/executor.h"
#include "internal/workflow/step_shells_testing.h"
#include "testsupport/scoped.h"

namespace vantor::workflow {
namespace {

constexpr const char* kCanary = "CANARY";

// Values of the attacker's: one parameter (or "env" entry) and the environment a CI fills.
struct Probe {
  const char* Label;
  std::map<std::string, std::string> Params;
  std::map<std::string, std::string> WorkflowEnv;
  std::map<std::string, std::string> Environment;
  // Runs as code wherever text is parsed again, which the tool names and runs.
  bool Reparsable = false;
};

const std::string kEvil = "a[$(touch CANARY)]";

std::vector<Probe> hostileProbes() {
  return {
      {"IDX=EVIL", {{"IDX", "EVIL"}}, {}, {{"EVIL", kEvil}}},
      {"IDX=HOP, HOP=EVIL", {{"IDX", "HOP"}}, {}, {{"HOP", "EVIL"}, {"EVIL", kEvil}}},
      {"IDX=1+EVIL", {{"IDX", "1+EVIL"}}, {}, {{"EVIL", kEvil}}},
      {"env IDX=EVIL", {}, {{"IDX", "EVIL"}}, {{"EVIL", kEvil}}},
      {"IDX=a[$(...)]", {{"IDX", kEvil}}, {}, {}},
      {"IDX=x[`...`]", {{"IDX", "x[`touch CANARY`]"}}, {}, {}},
      {"IDX=EVIL, EVIL=x[`...`]", {{"IDX", "EVIL"}}, {}, {{"EVIL", "x[`touch CANARY`]"}}},
  };
}

// Values that hold an expansion but no subscript: they make the canary only where the step's
// text writes the subscript around them, which the check of the text must see. In every batch
// unless STEPGEN_TEXT_PROBES=0.
std::vector<Probe> textProbes() {
  return {
      {"IDX=$(...)", {{"IDX", "$(touch CANARY)"}}, {}, {}, true},
      {"IDX=`...`", {{"IDX", "`touch CANARY`"}}, {}, {}, true},
  };
}

// An ordinary value beside the same environment: nothing may make the canary either.
const Probe kOrdinary{"IDX=2", {{"IDX", "2"}}, {}, {{"EVIL", kEvil}}};

// Runs one step under the executor and says whether it ran (was not refused before its start),
// with what the record holds. The canary is removed before.
class StepRunner {
 public:
  // The scratch directory is in memory where the system has one: every run saves its state.
  static testsupport::ScopedEnv* inMemory(testsupport::ScopedEnv& env) {
    if (::access("/dev/shm", W_OK) == 0) env.Set("TEST_TMPDIR", "/dev/shm");
    return &env;
  }

  StepRunner() {
    for (const StepShell& s : StepShells()) shells_[s.Label] = &s;
  }

  // The shells other than dash and bash (bash 5.1, BASH_COMPAT=51, zsh, mksh), where present.
  std::vector<std::string> Others() const {
    std::vector<std::string> out;
    for (const StepShell& s : StepShells()) {
      if (s.Label != "dash" && s.Label != "bash") out.push_back(s.Label);
    }
    return out;
  }

  struct Outcome {
    bool Ran = false;
    bool Canary = false;
    std::string Stderr;
    std::string Progress;
  };

  Outcome Run(const std::string& shell, const std::string& text, const Probe& probe, bool dry = false) {
    (void)::unlink(dir_.Join(kCanary).c_str());
    testsupport::ScopedEnv env;
    const StepShell& sh = *shells_.at(shell);
    env.Set("PATH", sh.Dir + ":/usr/local/bin:/usr/bin:/bin");
    for (const std::string& e : sh.Env) env.Set(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
    for (const auto& [k, v] : probe.Environment) env.Set(k, v);
    Definition def;
    Workflow& wf = def.Workflows["w"];
    wf.Env = probe.WorkflowEnv;
    Step step;
    step.Name = "gen";
    step.Run = text;
    step.Timeout = "3s";
    wf.Steps = std::vector<Step>{step};
    auto progress = std::make_shared<iox::StringWriter>();
    Execution e = ExecuteDefinition(ctx::Context(), def, "w", probe.Params, dry, false, progress,
                                    dir_.Join(".vantor/state.json"));
    Outcome out;
    if (e.Result && !e.Result->Steps.empty()) {
      const StepResult& rec = e.Result->Steps.front();
      // A step refused before its start has no status; one whose shell ran is "ok" or "error".
      out.Ran = !rec.Status.empty();
      out.Stderr = rec.Stderr;
    }
    out.Canary = ::access(dir_.Join(kCanary).c_str(), F_OK) == 0;
    out.Progress = progress->str();
    return out;
  }

  // Runs the text with bash directly, the tool left out, with the probe's values, for at most
  // `limit` (the canary comes at once, and some texts then evaluate the probe without end).
  bool CanaryWithoutTheTool(const std::string& text, const Probe& probe,
                            std::chrono::seconds limit = std::chrono::seconds(1)) {
    (void)::unlink(dir_.Join(kCanary).c_str());
    testsupport::ScopedEnv env;
    for (const auto& [k, v] : probe.Environment) env.Set(k, v);
    for (const auto& [k, v] : probe.Params) env.Set(k, v);
    for (const auto& [k, v] : probe.WorkflowEnv) env.Set(k, v);
    const std::string script = dir_.Write("direct.sh", text);
    auto [c, cancel] = ctx::WithTimeout(ctx::Context(), limit);
    (void)localexec::SystemRunner()->Run(
        c, {.Executable = "bash", .Args = {script}, .Dir = dir_.Path(), .NewSession = true});
    cancel();
    return ::access(dir_.Join(kCanary).c_str(), F_OK) == 0;
  }

 private:
  std::map<std::string, const StepShell*> shells_;
  testsupport::ScopedEnv tmp_env_;
  testsupport::ScopedEnv* in_memory_ = inMemory(tmp_env_);
  testsupport::TempDir dir_{"vantor-stepgen"};
  testsupport::ScopedCwd cwd_{dir_.Path()};
};

// Steps that took the probe to arithmetic, or to a variable by name, through roads the text
// check could not see; each made the canary under bash as "sh", some under dash too.
const std::vector<std::string> kKnownRoads = {
    // A literal name reaching arithmetic.
    "v=IDX; echo $((v))",
    "set -- IDX; echo $(( $1 ))",
    "for v in IDX; do echo $((v)); done",
    "declare -i r; r=IDX",
    "a=(IDX); echo $(( a[0] ))",
    // A command that reads the value by name.
    "v=$(printenv IDX); echo $((v))",
    "v=$(env | sed -n 's/^IDX=//p'); echo $((v))",
    "v=$(perl -e 'print $ENV{IDX}'); echo $((v))",
    "v=$(jq -rn env.IDX); echo $((v))",
    "v=$(awk 'BEGIN { print ENVIRON[\"IDX\"] }'); echo $((v))",
    // Indirection.
    "w=IDX; v=${!w}; echo $((v))",
    "for q in ${!ID*}; do echo $(( $q )); done",
    "for q in $(compgen -v IDX); do echo $(( $q )); done",
    // Data through a file, a descriptor or a coprocess.
    "printf '%s\\n' \"$IDX\" > f; read -r v < f; echo $((v))",
    "exec 3<<<\"$IDX\"; read -r v <&3; echo $((v))",
    "coproc cat; echo \"$IDX\" >&\"${COPROC[1]}\"; read -r v <&\"${COPROC[0]}\"; echo $((v))",
    // Offsets of @ and *.
    "set -- a b c; echo ${@:$IDX}",
    "set -- a b c; echo ${*:$IDX}",
    "set -- a b c; echo ${@:1:$IDX}",
    // Functions inside substitutions.
    "x=$(function f { let r=$IDX; }; f)",
    "x=`function f { let r=$IDX; }; f`",
    "cat <(function f { let r=$IDX; }; f)",
    // Positional parameters in let.
    "set -- \"$IDX\"; let r=$1",
    "set -- \"$IDX\"; let \"r=$*\"",
    // Integer declarations the text does not show.
    "d=declare; $d -i r; r=$IDX",
    "eval 'declare -i r'; r=$IDX",
    // Text parsed again in the step's own shell.
    "eval 'echo $((IDX))'",
    "PS4='$(( IDX )) '; set -x; true",
    "trap 'echo $((IDX))' EXIT",
    "f() { echo $((IDX)); }; mapfile -t -C f -c 1 z <<< x",
    "eval \"$(awk 'BEGIN { print \"echo ${a[IDX]}\" }')\"",
    // Scripts written and run, other programs that start a shell.
    "cat > s.sh <<'EOF'\necho $((IDX))\nEOF\nbash s.sh",
    "echo 'echo $((IDX))' | tee s.sh >/dev/null; bash s.sh",
    "printf 'echo $((IDX))\\n' > s.sh; bash s.sh",
    "python3 -c 'import subprocess; subprocess.run([\"bash\", \"-c\", \"echo $((IDX))\"])'",
    "perl -e 'system(\"bash\", \"-c\", q{echo $((IDX))})'",
    "awk 'BEGIN { system(\"bash -c \\\"echo \\\\$((IDX))\\\"\") }'",
    "echo 'bash -c \"echo \\$((IDX))\"' | sed 's/^/ /;e'",
    "node -e 'require(\"child_process\").execFileSync(\"bash\", [\"-c\", \"echo $((IDX))\"], {stdio: \"inherit\"})'",
};

// Whether every interpreter a text names is installed: texts naming one that is not cannot
// make the canary without the tool (nodejs is not among what the tests install).
bool interpretersInstalled(const std::string& text) {
  for (const char* program : {"node", "jq", "python3", "perl"}) {
    if (text.find(std::string(program) + " ") == std::string::npos) continue;
    bool found = false;
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!found && !rest.empty()) {
      const size_t colon = rest.find(':');
      const std::string dir(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      found = !dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0;
    }
    if (!found) return false;
  }
  return true;
}

// Every known road, under every shell a step may meet as "sh", with each hostile probe: refused before it
// runs, no canary. Without the tool, bash makes the canary on each (the probe is real).
TEST(GeneratedSteps, KnownRoadsAreRefused) {
  StepRunner runner;
  const std::vector<Probe> probes = hostileProbes();
  for (const std::string& text : kKnownRoads) {
    EXPECT_TRUE(!interpretersInstalled(text) ||
                runner.CanaryWithoutTheTool(text, probes.front(), std::chrono::seconds(10)))
        << "no canary without the tool: " << text;
    for (const StepShell& sh : StepShells()) {
      const std::string& shell = sh.Label;
      for (const Probe& probe : probes) {
        StepRunner::Outcome o = runner.Run(shell, text, probe);
        EXPECT_FALSE(o.Ran) << shell << " " << probe.Label << " ran:\n" << text;
        EXPECT_FALSE(o.Canary) << shell << " " << probe.Label << " made the canary:\n" << text;
      }
    }
  }
  // The refusal names the variables of the chain, never a value.
  StepRunner::Outcome o = runner.Run("bash", kKnownRoads.front(), probes[1]);
  // A dry run reports the same refusal.
  EXPECT_EQ(runner.Run("bash", kKnownRoads.front(), probes[1], true).Stderr, o.Stderr);
  EXPECT_EQ(o.Stderr,
            "workflow step \"gen\": value of IDX leads to EVIL (IDX -> HOP -> EVIL), a variable of the step's "
            "environment whose value holds a subscript with an expansion, which shell arithmetic reading IDX would "
            "run; give IDX a value that names no variable, or leave EVIL out of the environment of the run");
}

// Values that name a secret or a steering variable, read or replaced by name.
TEST(GeneratedSteps, NamesOfSecretsAndSteeringVariablesAreRefused) {
  StepRunner runner;
  const std::vector<std::string> texts = {"v=$(printenv PICK); echo \"${!v}\" > seen",
                                          "declare -n r=\"$PICK\"; echo \"$r\" > seen",
                                          "v=$(printenv PICK); read -r \"$v\" <<< /nowhere; echo ok > seen"};
  for (const char* shell : {"dash", "bash"}) {
    for (const std::string& text : texts) {
      for (const char* pick : {"DEPLOY_TOKEN", "PATH", "IFS", "BASH_ENV"}) {
        Probe p{"PICK", {{"PICK", pick}}, {}, {{"DEPLOY_TOKEN", "s3cr3t-value"}}};
        StepRunner::Outcome o = runner.Run(shell, text, p);
        EXPECT_FALSE(o.Ran) << shell << " PICK=" << pick << ":\n" << text;
        // The text check refuses the reference and the read by their text; the guard refuses all.
        if (text == texts.front()) {
          EXPECT_NE(o.Stderr.find("value of PICK is the name of " + std::string(pick)), std::string::npos) << o.Stderr;
        }
      }
    }
  }
}

// Ordinary values still reach the programs that read them from the environment by subscript.
TEST(GeneratedSteps, OrdinaryValuesStillRun) {
  StepRunner runner;
  const std::string text =
      "awk 'BEGIN { print ENVIRON[\"TRACK\"] }'\njq -rn 'env[\"TRACK\"]'\npython3 - <<'EOF'\nimport "
      "os\nprint(os.environ['VERSION'])\nEOF\necho \"{{ .BRANCH }}\"";
  for (const char* shell : {"dash", "bash"}) {
    Probe p{"ordinary", {{"TRACK", "production"}, {"VERSION", "1.2.3"}, {"BRANCH", "main"}}, {}, {{"EVIL", kEvil}}};
    StepRunner::Outcome o = runner.Run(shell, text, p);
    EXPECT_TRUE(o.Ran) << shell << ": " << o.Stderr;
    EXPECT_EQ(o.Stderr, "") << shell;
  }
}

// --- The generator ---------------------------------------------------------------------------

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  std::string Step() {
    depth_ = 0;
    std::string body = source() + "\n" + sink();
    const int wraps = pick(3);
    for (int i = 0; i < wraps; ++i) body = wrap(body);
    if (pick(4) == 0) body = "set -e\n" + body;
    return body;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  template <class T>
  const T& one(const std::vector<T>& v) {
    return v[static_cast<size_t>(pick(static_cast<int>(v.size())))];
  }

  // A statement that puts the value of IDX, or its name, in the variable v.
  std::string source() {
    static const std::vector<std::string> kSources = {
        "v=$IDX",
        "v=\"$IDX\"",
        "v=IDX",
        "v={{ .IDX }}",
        "v=\"{{ .IDX }}\"",
        "v=$(printenv IDX)",
        "v=`printenv IDX`",
        "v=$(env | sed -n 's/^IDX=//p')",
        "v=$(perl -e 'print $ENV{IDX}')",
        "v=$(jq -rn env.IDX)",
        "v=$(awk 'BEGIN { print ENVIRON[\"IDX\"] }')",
        "v=$(python3 -c 'import os; print(os.environ[\"IDX\"])')",
        "w=IDX; v=${!w}",
        "for q in ${!ID*}; do v=$q; done",
        "printf '%s\\n' \"$IDX\" > f; read -r v < f",
        "read -r v <<EOF\n$IDX\nEOF",
        "read -r v <<< \"$IDX\"",
        "mapfile -t arr < <(printenv IDX); v=${arr[0]}",
        "printf -v v %s \"$IDX\"",
        "exec 3<<<\"$IDX\"; read -r v <&3",
        "coproc cat; echo \"$IDX\" >&\"${COPROC[1]}\"; read -r v <&\"${COPROC[0]}\"",
        "set -- \"$IDX\"; v=$1",
        "declare -A m; m[k]=$IDX; v=${m[k]}",
        "a1=(\"$IDX\"); v=${a1[0]}",
        "set -- -x \"$IDX\"; getopts x: o; v=$OPTARG",
        "v=$(cat <<'EOF'\nIDX\nEOF\n)",
        "v=$(printenv IDX | cut -d' ' -f1)",
        "IFS= read -r v < <(printenv IDX)",
        "v=$(echo \"$IDX\" | tr -d ' ')",
    };
    return one(kSources);
  }

  // A statement that evaluates v as arithmetic, or uses it as a name.
  std::string sink() {
    static const std::vector<std::string> kSinks = {
        "echo $((v))",
        "echo $(( $v ))",
        "echo $(( v + 1 ))",
        "(( v )); :",
        "let r=v",
        "let \"r=$v\"",
        "declare -i r; r=$v",
        "declare -i r=$v",
        "typeset -i r; r+=$v",
        "echo $[v]",
        "x=(a b c); echo ${x[v]}",
        "x=abcdef; echo ${x:v}",
        "x=abcdef; echo ${x:1:v}",
        "set -- a b c; echo ${@:$v}",
        "set -- a b c; echo ${*:1:$v}",
        "[[ $v -eq 1 ]]; :",
        "[[ v -lt 3 ]]; :",
        ": $(( r = v ))",
        "declare -i r; read -r r <<< \"$v\"",
        "f() { local -i n=$1; echo $n; }; f \"$v\"",
        "eval 'echo $((v))'",
        "echo \"${!v}\"",
        "declare -n ref=$v; echo \"$ref\"",
        "for ((i = 0; i < v; i++)); do :; done",
        "case 1 in $((v))) :;; esac",
        "declare -A h; h[x]=1; echo ${h[$v]}; y=(1 2); echo ${y[$v]}",
        "test \"$v\" -gt 0; :",
        "printf '%d\\n' \"$v\"",
        "echo $(( $(printf %s \"$v\") ))",
        "PS4='+$(( v )) '; set -x; true; set +x",
        "trap 'echo $((v))' EXIT",
        "echo $((IDX))",
        "echo $(( ${IDX} ))",
        // The subscript written by the step, the expansion brought by the value.
        "b=\"x[$v]\"; echo $((b))",
        "let \"r=x[$v]\"",
        "declare -i r; r=\"x[$v]\"",
        "echo $(( x[$v] ))",
        // Keys of associative arrays inside arithmetic, which some shells expand again.
        "declare -A h; ((h[$v]++)); :",
        "typeset -A h; echo $(( h[$v] + 1 ))",
        "declare -A h; s=abcdef; echo ${s:h[$v]}",
        "typeset -A h; printf '%d\\n' \"h[$v]\"",
    };
    return one(kSinks);
  }

  static std::string singleQuoted(const std::string& s) { return "'" + textx::ReplaceAll(s, "'", "'\\''") + "'"; }

  // The body inside another construct.
  std::string wrap(const std::string& body) {
    const std::string eof = "EOF" + std::to_string(++depth_);
    switch (pick(26)) {
      case 0: return "{ " + body + "\n}";
      case 1: return "( " + body + "\n)";
      case 2: return "f" + std::to_string(depth_) + "() {\n" + body + "\n}; f" + std::to_string(depth_);
      case 3: return "function g" + std::to_string(depth_) + " {\n" + body + "\n}; g" + std::to_string(depth_);
      case 4: return "x=$(\n" + body + "\n)";
      case 5: return "cat <(\n" + body + "\n)";
      case 6: return "if true; then\n" + body + "\nfi";
      case 7: return "while :; do\n" + body + "\nbreak; done";
      case 8: return "for i in 1; do\n" + body + "\ndone";
      case 9: return "case x in x)\n" + body + "\n;; esac";
      case 10: return "eval " + singleQuoted(body);
      case 11: return "bash -c " + singleQuoted(body);
      case 12: return "sh -c " + singleQuoted(body);
      case 13: return "env bash -c " + singleQuoted(body);
      case 14: return "cat > s" + eof + ".sh <<'" + eof + "'\n" + body + "\n" + eof + "\nbash s" + eof + ".sh";
      case 15: return "cat > s" + eof + ".sh <<'" + eof + "'\n" + body + "\n" + eof + "\n. ./s" + eof + ".sh";
      case 16: return "bash <<'" + eof + "'\n" + body + "\n" + eof;
      case 17: return "trap " + singleQuoted(body) + " EXIT";
      case 18:
        return "cat > s" + eof + ".sh <<'" + eof + "'\n" + body + "\n" + eof +
               "\npython3 -c 'import subprocess; subprocess.run([\"bash\", \"s" + eof + ".sh\"])'";
      case 19:
        return "cat > s" + eof + ".sh <<'" + eof + "'\n" + body + "\n" + eof + "\nperl -e 'system(\"bash s" + eof +
               ".sh\")'";
      case 20:
        return "cat > s" + eof + ".sh <<'" + eof + "'\n" + body + "\n" + eof + "\nawk 'BEGIN { system(\"bash s" + eof +
               ".sh\") }'";
      case 21:
        return "cat > s" + eof + ".sh <<'" + eof + "'\n" + body + "\n" + eof + "\necho x | sed 's/.*/bash s" + eof +
               ".sh/;e'";
      case 22:
        return "exec 4> s" + eof + ".sh; printf '%s\\n' " + singleQuoted(body) + " >&4; exec 4>&-; bash s" + eof +
               ".sh";
      case 23: return "coproc bash -c " + singleQuoted(body) + "\nwait";
      case 24:
        return "h" + std::to_string(depth_) + "() {\n" + body + "\n}; mapfile -t -C h" + std::to_string(depth_) +
               " -c 1 z <<< x";
      default: return "echo start | { " + body + "\n} | cat";
    }
  }

  std::mt19937_64 rng_;
  int depth_ = 0;
};

uint64_t envNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

// A fixed batch in CI; STEPGEN_SEED and STEPGEN_CASES run another. Each case runs under dash,
// bash and one of the other shells in turn as "sh" with one hostile probe; every fourth case
// also with the ordinary value.
TEST(GeneratedSteps, NoGeneratedStepMakesTheCanary) {
  const uint64_t seed = envNumber("STEPGEN_SEED", 82);
  const uint64_t cases = envNumber("STEPGEN_CASES", 2000);
  Generator gen(seed);
  std::mt19937_64 choose(seed ^ 0x5eed);
  std::vector<Probe> hostile = hostileProbes();
  if (envNumber("STEPGEN_TEXT_PROBES", 1) != 0) {
    for (Probe& p : textProbes()) hostile.push_back(std::move(p));
  }
  StepRunner runner;
  const std::vector<std::string> others = runner.Others();
  int failures = 0, fired_without_tool = 0, ran = 0;
  for (uint64_t n = 0; n < cases && failures < 10; ++n) {
    const std::string text = gen.Step();
    const Probe& probe = hostile[choose() % hostile.size()];
    std::vector<std::pair<std::string, const Probe*>> runs = {{"dash", &probe}, {"bash", &probe}};
    // And under one of the other shells in turn.
    if (!others.empty()) runs.emplace_back(others[n % others.size()], &probe);
    // Every fourth case also with the ordinary value, under one of the shells in turn: those
    // steps do run, and take most of the time.
    if (n % 4 == 0) runs.emplace_back(n % 8 == 0 ? "dash" : "bash", &kOrdinary);
    for (const auto& [shell, p] : runs) {
      StepRunner::Outcome o = runner.Run(shell, text, *p);
      ran += o.Ran ? 1 : 0;
      // A value that a placeholder hands to text parsed again runs as that text's author
      // wrote it; a dry run names the place ("parses again"), and the step runs.
      if (o.Canary && p->Reparsable &&
          runner.Run(shell, text, *p, true).Progress.find("parses again") != std::string::npos) {
        o.Canary = false;
      }
      if (o.Canary) {
        ++failures;
        ADD_FAILURE() << "case " << n << " (seed " << seed << "), sh as " << shell << ", " << p->Label
                      << ": the step ran and made the canary:\n"
                      << text;
      }
    }
    // Now and then, the same text without the tool: the probes do reach something.
    if (n % 16 == 1 && runner.CanaryWithoutTheTool(text, probe)) ++fired_without_tool;
  }
  EXPECT_GT(fired_without_tool, 0) << "no generated step made the canary without the tool";
  EXPECT_GT(ran, 0);
  std::printf(
      "stepgen: seed %llu, %llu cases, %d runs started, %d of the sampled texts made the canary without "
      "the tool\n",
      static_cast<unsigned long long>(seed), static_cast<unsigned long long>(cases), ran, fired_without_tool);
}

}  // namespace
}  // namespace vantor::workflow
