// Steps as release engineers write them in CI: version bumps, counters per locale and track,
// maps from track to version code, loops over keys, read loops, getopts, functions, jq, awk and
// python3 reading the environment, here-documents, printf -v, [[ =~ ]] and case, with
// realistic values. Each runs under every shell a step may meet as "sh" (StepShells: dash,
// bash, bash 5.1, bash with BASH_COMPAT=51, zsh, mksh): none is refused before it starts, and
// each prints what bash prints under every bash (dash too, for those written for any shell).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/iox/writer.h"
#include "internal/textx/format.h"
#include "internal/workflow/executor.h"
#include "internal/workflow/state.h"
#include "internal/workflow/step_shells_testing.h"
#include "testsupport/scoped.h"

namespace vantor::workflow {
namespace {

struct OrdinaryStep {
  const char* Run;
  bool Posix;        // written for any shell: dash prints the same
  const char* Want;  // what the step prints; TITLE stands for the title's value
};

const std::vector<OrdinaryStep>& ordinarySteps() {
  static const std::vector<OrdinaryStep> steps = {
      {"echo \"${VERSION%.*}.$(( ${VERSION##*.} + 1 ))\"", true, "1.2.4\n"},
      {"IFS=. read -r major minor patch <<EOF\n$VERSION\nEOF\necho \"$major.$minor.$((patch + 1))\"", true, "1.2.4\n"},
      {"major=$(echo \"$VERSION\" | cut -d. -f1); echo \"$((major + 1)).0.0\"", true, "2.0.0\n"},
      {"echo $((10#$BUILD + 1))", false, "42\n"},
      {"printf '%04d\\n' $((10#$BUILD + 1))", false, "0042\n"},
      {"next=$((10#${BUILD} + 1)); echo \"build $next\"", false, "build 42\n"},
      {"[[ $TAG =~ ^v([0-9]+)\\.([0-9]+)\\.([0-9]+)$ ]] && echo $(( BASH_REMATCH[3] + 1 ))", false, "8\n"},
      {"if [[ $TAG =~ ^v([0-9]+)\\.([0-9]+) ]]; then echo \"$(( BASH_REMATCH[1] + 1 )).0\"; fi", false, "3.0\n"},
      {"code=$((VERSION_CODE + 1)); echo \"$code\"", true, "43\n"},
      {"echo \"versionCode=$(( VERSION_CODE * 100 + 1 ))\"", true, "versionCode=4201\n"},
      {"case \"$VERSION\" in *.*.*) echo semver;; *) echo other;; esac", true, "semver\n"},
      {"v=${TAG#v}; echo \"${v%%.*}\"", true, "2\n"},
      {"echo \"$((VERSION_CODE % 10))\"", true, "2\n"},
      {"declare -A seen; for l in $LOCALES; do ((seen[$l]++)); done; echo ${#seen[@]}", false, "3\n"},
      {"declare -A seen; for l in $LOCALES; do seen[$l]=$(( ${seen[$l]:-0} + 1 )); done; echo \"${seen[en-US]}\"",
       false, "1\n"},
      {"declare -A count; count[$TRACK]=0; ((count[$TRACK]+=2)); echo \"${count[$TRACK]}\"", false, "2\n"},
      {"n=0; for l in $LOCALES; do n=$((n + 1)); done; echo \"$n locales\"", true, "3 locales\n"},
      {"typeset -A per; per[$TRACK]=1; echo \"${!per[@]}\"", false, "internal\n"},
      {"declare -A hits; for l in $LOCALES en-US; do hits[$l]=$(( ${hits[$l]:-0} + 1 )); done; echo \"${hits[en-US]} "
       "${hits[fr-FR]}\"",
       false, "2 1\n"},
      {"seq 1 3 | while read -r n; do echo $((n * VERSION_CODE)); done | tail -n 1", true, "126\n"},
      {"declare -A vc=([internal]=10 [beta]=20); echo \"${vc[$TRACK]:-0}\"", false, "10\n"},
      {"declare -A m; m[$TRACK]=1; echo \"${!m[@]}\"", false, "internal\n"},
      {"declare -A m; m[\"$TRACK\"]=5; echo \"${m[internal]}\"", false, "5\n"},
      {"f() { local -A m; m[$TRACK]=7; echo \"${m[$TRACK]}\"; }; f", false, "7\n"},
      {"declare -A vc=([internal]=10 [beta]=20); t=$TRACK; echo \"${vc[$t]}\"", false, "10\n"},
      {"declare -A vc=([internal]=10 [production]=30); echo $(( ${vc[$TRACK]} + VERSION_CODE ))", false, "52\n"},
      {"case \"$TRACK\" in internal) code=10;; beta) code=20;; *) code=0;; esac; echo $((code + VERSION_CODE))", true,
       "52\n"},
      {"declare -A names=([en-US]=\"English\" [de-DE]=\"Deutsch\"); for l in $LOCALES; do echo \"$l=${names[$l]:-?}\"; "
       "done",
       false, "en-US=English\nde-DE=Deutsch\nfr-FR=?\n"},
      {"declare -A vc; vc[internal]=10; vc[beta]=20; code=${vc[$TRACK]}; echo $((code + 1))", false, "11\n"},
      {"declare -A vc=([internal]=10 [beta]=20); for k in \"${!vc[@]}\"; do echo \"$k ${vc[$k]}\"; done | sort", false,
       "beta 20\ninternal 10\n"},
      {"declare -A total; for l in $LOCALES; do total[$l]=$(( ${#l} * 2 )); done; for k in \"${!total[@]}\"; do echo "
       "\"$k ${total[$k]}\"; done | sort",
       false, "de-DE 10\nen-US 10\nfr-FR 10\n"},
      {"for t in internal alpha beta; do [ \"$t\" = \"$TRACK\" ] && echo \"found $t\"; done; true", true,
       "found internal\n"},
      {"declare -A notes; notes[en-US]=\"$TITLE\"; for l in \"${!notes[@]}\"; do printf '%s: %s\\n' \"$l\" "
       "\"${notes[$l]}\"; done",
       false, "en-US: TITLE\n"},
      {"printf '%s\\n' $LOCALES | while read -r l; do echo \"locale $l\"; done", true,
       "locale en-US\nlocale de-DE\nlocale fr-FR\n"},
      {"echo \"$LOCALES\" | tr ' ' '\\n' | while IFS= read -r l; do printf '%s.txt\\n' \"$l\"; done", true,
       "en-US.txt\nde-DE.txt\nfr-FR.txt\n"},
      {"while IFS='=' read -r k v; do echo \"$k -> $v\"; done <<EOF\ntrack=$TRACK\nversion=$VERSION\nEOF", true,
       "track -> internal\nversion -> 1.2.3\n"},
      {"i=0\nwhile read -r l; do i=$((i + 1)); done <<EOF\n$LOCALES\nEOF\necho $i", true, "1\n"},
      {"mapfile -t locs < <(printf '%s\\n' $LOCALES); echo \"${#locs[@]} ${locs[0]}\"", false, "3 en-US\n"},
      {"read -r -a arr <<< \"$LOCALES\"; echo \"${arr[1]}\"", false, "de-DE\n"},
      {"declare -A sizes; while read -r l; do sizes[$l]=${#l}; done < <(printf '%s\\n' $LOCALES); echo "
       "\"${sizes[de-DE]}\"",
       false, "5\n"},
      {"f() { while getopts t:v: o; do case $o in t) tr=$OPTARG;; v) ver=$OPTARG;; esac; done; echo \"$tr $ver\"; }; f "
       "-t \"$TRACK\" -v \"$VERSION\"",
       true, "internal 1.2.3\n"},
      {"f() { OPTIND=1; while getopts b: o; do case $o in b) echo \"branch=$OPTARG\";; esac; done; }; f -b \"$BRANCH\"",
       true, "branch=feature/login-fix\n"},
      {"bump() { echo \"${1%.*}.$(( ${1##*.} + 1 ))\"; }; bump \"$VERSION\"", true, "1.2.4\n"},
      {"slug() { echo \"$1\" | tr '/' '-'; }; echo \"release-$(slug \"$BRANCH\")\"", true,
       "release-feature-login-fix\n"},
      {"say() { printf '%s: %s\\n' \"$1\" \"$2\"; }; say title \"$TITLE\"", true, "title: TITLE\n"},
      {"add() { echo $(( $1 + $2 )); }; add \"$VERSION_CODE\" 8", true, "50\n"},
      {"jq -rn 'env.VERSION'", true, "1.2.3\n"},
      {"jq -rn --arg t \"$TRACK\" '\"\\($t) \\(env.VERSION_CODE | tonumber + 1)\"'", true, "internal 43\n"},
      {"jq -n --arg title \"$TITLE\" '{title: $title}' | jq -r .title", true, "TITLE\n"},
      {"json=$(jq -cn --arg v \"$VERSION\" '{version: $v}'); echo \"$json\"", true, "{\"version\":\"1.2.3\"}\n"},
      {"awk 'BEGIN { print ENVIRON[\"TRACK\"] }'", true, "internal\n"},
      {"echo \"$LOCALES\" | awk '{ for (i = 1; i <= NF; i++) seen[$i]++ } END { n = 0; for (k in seen) n++; print n }'",
       true, "3\n"},
      {"awk -v v=\"$VERSION\" 'BEGIN { split(v, p, \".\"); print p[1] \".\" p[2] \".\" p[3] + 1 }'", true, "1.2.4\n"},
      {"python3 -c 'import os; print(os.environ[\"VERSION\"].split(\".\")[0])'", true, "1\n"},
      {"python3 - <<'EOF'\nimport os\nparts = os.environ[\"VERSION\"].split(\".\")\nparts[-1] = str(int(parts[-1]) + "
       "1)\nprint(\".\".join(parts))\nEOF",
       true, "1.2.4\n"},
      {"python3 -c 'import json, os; print(json.dumps({\"title\": os.environ[\"TITLE\"]}))' | jq -r .title", true,
       "TITLE\n"},
      {"cat <<EOF\nVersion: $VERSION\nTrack: $TRACK\nEOF", true, "Version: 1.2.3\nTrack: internal\n"},
      {"cat <<'EOF'\nLiteral $VERSION stays\nEOF", true, "Literal $VERSION stays\n"},
      {"cat > notes.txt <<EOF\n$TITLE\nEOF\nwc -l < notes.txt | tr -d ' '", true, "1\n"},
      {"cat <<EOF | sed 's/^/> /'\n$CHANGELOG\nEOF", true, "> Bump deps; fix crash\n"},
      {"sed \"s/@VERSION@/$VERSION/\" <<'EOF'\nversionName=@VERSION@\nEOF", true, "versionName=1.2.3\n"},
      {"cat <<EOF\nRelease {{ .VERSION }} ({{ .VERSION_CODE }}) on {{ .TRACK }}\nEOF", true,
       "Release 1.2.3 (42) on internal\n"},
      {"printf -v tag 'v%s' \"$VERSION\"; echo \"$tag\"", false, "v1.2.3\n"},
      {"printf -v padded '%05d' \"$VERSION_CODE\"; echo \"$padded\"", false, "00042\n"},
      {"printf -v n '%d' \"$((10#$BUILD))\"; echo $((n + 1))", false, "42\n"},
      {"[[ $BRANCH =~ ^feature/(.+)$ ]] && echo \"feature ${BASH_REMATCH[1]}\"", false, "feature login-fix\n"},
      {"if [[ $VERSION =~ ^[0-9]+\\.[0-9]+\\.[0-9]+$ ]]; then echo valid; fi", false, "valid\n"},
      {"[[ $TAG == v* ]] && echo tagged", false, "tagged\n"},
      {"[[ $BUILD =~ ^0*([0-9]+)$ ]] && echo \"build ${BASH_REMATCH[1]}\"", false, "build 41\n"},
      {"case \"$BRANCH\" in feature/*) echo feature;; release/*) echo release;; esac", true, "feature\n"},
      {"case $TRACK in internal|alpha) echo testing;; *) echo public;; esac", true, "testing\n"},
      {"echo \"Title: $TITLE\"", true, "Title: TITLE\n"},
      {"printf '%s\\n' \"{{ .TITLE }}\"", true, "TITLE\n"},
      {"echo '{{ .TITLE }}'", true, "TITLE\n"},
      {"echo \"items[$TRACK]\"", true, "items[internal]\n"},
      {"git_msg=\"Release $VERSION: $TITLE\"; printf '%s\\n' \"$git_msg\"", true, "Release 1.2.3: TITLE\n"},
      {"echo \"{{ .VERSION }}\" | cut -d. -f2", true, "2\n"},
      {"echo $(( {{ .VERSION_CODE }} + 1 ))", true, "43\n"},
      {"echo $(( 10#{{ .BUILD }} + 1 ))", false, "42\n"},
      {"name=\"app-{{ .VERSION }}-{{ .TRACK }}.aab\"; echo \"$name\"", true, "app-1.2.3-internal.aab\n"},
      {"test -n \"$BRANCH\" && echo \"on $BRANCH\"", true, "on feature/login-fix\n"},
      {"[ \"$TRACK\" = internal ] && echo yes", true, "yes\n"},
      {"dir=\"build/${BRANCH//\\//-}\"; echo \"$dir\"", false, "build/feature-login-fix\n"},
      {"echo \"${TITLE:0:3}\"", false, "Fix\n"},
      {"echo \"${#VERSION}\"", true, "5\n"},
      {"arr=($LOCALES); echo \"${arr[2]}\"", false, "fr-FR\n"},
      {"i=0; for l in $LOCALES; do codes[$i]=$l; i=$((i + 1)); done; echo \"${codes[1]}\"", false, "de-DE\n"},
      {"set -- $LOCALES; echo \"$# first=$1\"", true, "3 first=en-US\n"},
      {"export RELEASE_NAME=\"$VERSION ($VERSION_CODE)\"; sh -c 'echo \"$RELEASE_NAME\"'", true, "1.2.3 (42)\n"},
      {"echo \"$TITLE\" | grep -c login", true, "1\n"},
      {"tr '[:lower:]' '[:upper:]' <<< \"$TRACK\"", false, "INTERNAL\n"},
      {"{ echo \"track=$TRACK\"; echo \"version=$VERSION\"; } > release.properties; grep -c = release.properties", true,
       "2\n"},
      {"for f in a b; do echo \"$f-$TRACK\"; done", true, "a-internal\nb-internal\n"},
      {"first=$(printf '%s\\n' $LOCALES | sort | head -n 1); echo \"$first\"", true, "de-DE\n"},
      {"echo \"apk=$APP_DIR/build/outputs/apk\"", true, "apk=app/build/outputs/apk\n"},
      {"[[ $TAG =~ ^v([0-9]+)\\.([0-9]+)\\.([0-9]+)$ ]]; major=${BASH_REMATCH[1]}; patch=\"${BASH_REMATCH[3]}\"; echo "
       "\"$major.$((patch + 1))\"",
       false, "2.8\n"},
      // The forms the help gives for keeping values data.
      {"[[ $TAG =~ ^v([0-9]+) ]] && n=$((10#${BASH_REMATCH[1]})); echo $((n + 1))", false, "3\n"},
      {"declare -A seen; for loc in $LOCALES en-US; do seen[$loc]=$(( ${seen[$loc]:-0} + 1 )); done; echo "
       "\"${seen[en-US]}\"",
       false, "2\n"},
      {"declare -A count; t=$TRACK; for k in $t beta pt_BR; do ((count[$k] += 2)); done; echo $(( count[pt_BR] + "
       "count[$TRACK] ))",
       false, "4\n"},
      {"sh -c 'echo \"deploy $1\"' _ \"$TRACK\"", true, "deploy internal\n"},
  };
  return steps;
}

const std::string kTitle = "Fix \"login\" crash for `null` users \xF0\x9F\x9A\x80";

// Runs one workflow whose steps each go on after a failure, with `shell` as "sh".
class OrdinaryStepsTest : public ::testing::Test {
 protected:
  Execution Run(const std::string& shell, const std::vector<std::string>& runs,
                const std::map<std::string, std::string>& params, const std::map<std::string, std::string>& env = {},
                const std::string& value_checks = "") {
    return RunSteps(shell, stepsOf(runs, value_checks), params, env);
  }

  // The same under one of StepShells, with what its environment needs.
  Execution Run(const StepShell& shell, const std::vector<std::string>& runs,
                const std::map<std::string, std::string>& params, const std::map<std::string, std::string>& env = {}) {
    return RunSteps(shell, stepsOf(runs, ""), params, env);
  }

  Execution RunSteps(const std::string& shell, std::vector<Step> steps, const std::map<std::string, std::string>& params,
                     const std::map<std::string, std::string>& env = {},
                     std::shared_ptr<iox::StringWriter> progress = nullptr) {
    const std::string bin = dir_.Join("bin-" + shell);
    if (::access(bin.c_str(), F_OK) != 0) {
      dir_.Mkdir("bin-" + shell);
      EXPECT_EQ(::symlink(("/bin/" + shell).c_str(), (bin + "/sh").c_str()), 0);
    }
    return RunSteps(StepShell{shell, bin, bin + "/sh", {}, shell == "bash"}, std::move(steps), params, env,
                    std::move(progress));
  }

  Execution RunSteps(const StepShell& shell, std::vector<Step> steps, const std::map<std::string, std::string>& params,
                     const std::map<std::string, std::string>& env = {},
                     std::shared_ptr<iox::StringWriter> progress = nullptr) {
    testsupport::ScopedEnv path;
    path.Set("PATH", shell.Dir + ":/usr/bin:/bin");
    for (const std::string& e : shell.Env) path.Set(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
    Definition def;
    Workflow& wf = def.Workflows["w"];
    wf.Env = env;
    wf.Steps = std::move(steps);
    return ExecuteDefinition(ctx::Context(), def, "w", params, false, false,
                             progress ? progress : std::make_shared<iox::StringWriter>(),
                             dir_.Join(".vantor/state.json"));
  }

  // One step for each text, each going on after a failure.
  static std::vector<Step> stepsOf(const std::vector<std::string>& runs, const std::string& value_checks) {
    std::vector<Step> steps;
    for (size_t i = 0; i < runs.size(); ++i) {
      Step step;
      step.Name = "s" + std::to_string(i + 1);
      step.Run = runs[i];
      step.ContinueOn = "error";
      step.Timeout = "20s";
      step.ValueChecks = value_checks;
      steps.push_back(std::move(step));
    }
    return steps;
  }

  testsupport::TempDir dir_{"vantor-ordinary"};
  testsupport::ScopedCwd cwd_{dir_.Path()};
};

TEST_F(OrdinaryStepsTest, ReleaseStepsRunUnderEveryShell) {
  const std::map<std::string, std::string> params = {
      {"VERSION", "1.2.3"},  {"BUILD", "0041"},      {"BRANCH", "feature/login-fix"},
      {"TRACK", "internal"}, {"TAG", "v2.0.7"},      {"LOCALES", "en-US de-DE fr-FR"},
      {"TITLE", kTitle},     {"VERSION_CODE", "42"}, {"CHANGELOG", "Bump deps; fix crash"},
  };
  std::vector<std::string> runs;
  for (const OrdinaryStep& s : ordinarySteps()) runs.emplace_back(s.Run);
  ASSERT_GE(runs.size(), 80u);
  for (const StepShell& sh : StepShells()) {
    const std::string& shell = sh.Label;
    Execution e = Run(sh, runs, params, {{"APP_DIR", "app"}});
    ASSERT_TRUE(e.Result) << shell;
    ASSERT_EQ(e.Result->Steps.size(), runs.size()) << shell;
    for (size_t i = 0; i < runs.size(); ++i) {
      const StepResult& rec = e.Result->Steps[i];
      const OrdinaryStep& s = ordinarySteps()[i];
      // A step refused before its start has no status.
      EXPECT_FALSE(rec.Status.empty()) << shell << " refused: " << s.Run << "\n" << rec.Stderr;
      // Steps written for bash print what bash prints under bash alone; dash prints the same
      // for those written for any shell (zsh and mksh, as "sh", read some of them otherwise).
      if (!sh.Bash && (shell != "dash" || !s.Posix)) continue;
      EXPECT_EQ(rec.Stdout, textx::ReplaceAll(s.Want, "TITLE", kTitle)) << shell << ": " << s.Run << "\n" << rec.Stderr;
      EXPECT_EQ(rec.ExitCode, 0) << shell << ": " << s.Run << "\n" << rec.Stderr;
    }
  }
}

// A step that counts by key inside arithmetic, or has printf's %d read a key, is refused for a
// value that bash up to 5.1, zsh or mksh would expand again there. The rewrite the refusal
// names, put in place of what it refuses, runs under every shell: the hostile value stays
// inert, an ordinary key is counted (under bash).
TEST_F(OrdinaryStepsTest, TheRewriteAKeyRefusalNamesRuns) {
  struct Case {
    const char* run;
    const char* refused;  // the part the rewrite replaces
    const char* counted;  // what every bash prints with LOC=en-US once rewritten
  };
  const Case cases[] = {
      {"declare -A seen; ((seen[$LOC]++)); echo \"${seen[$LOC]}\"", "((seen[$LOC]++))", "1\n"},
      {"declare -A per; t=$LOC; per[$t]=4; (( per[$t] += 1 )); echo \"${per[$t]}\"", "(( per[$t] += 1 ))", "5\n"},
      {"typeset -A m; for k in $LOC; do echo $(( m[$k] + 1 )); done", "echo $(( m[$k] + 1 ))", ""},
      {"declare -A m; m[$LOC]=7; printf '%d\\n' \"m[$LOC]\"", "printf '%d\\n' \"m[$LOC]\"", "7"},
      {"declare -A hits; let \"hits[$LOC] += 1\"; echo \"${hits[$LOC]}\"", "let \"hits[$LOC] += 1\"", "1\n"},
  };
  for (const Case& c : cases) {
    Execution refused = Run("bash", {c.run}, {{"LOC", "$(touch F)"}});
    ASSERT_TRUE(refused.Result) << c.run;
    const StepResult& rec = refused.Result->Steps.front();
    ASSERT_TRUE(rec.Status.empty()) << "ran: " << c.run;
    if (std::string_view(c.run).find("t=$LOC") != std::string_view::npos) {
      EXPECT_EQ(rec.Stderr,
                "workflow step \"s1\": value of LOC reaches through t the key of the associative array per inside "
                "shell arithmetic (in \"(( per[$t] += 1 ))\"), which bash up to 5.1 (and later ones with BASH_COMPAT "
                "at 51 or below), zsh and mksh expand again, so it may hold only letters, digits and _ . : / @ % + , "
                "-; read the element outside the arithmetic (${per[$t]:-0}) and count with per[$t]=$(( ${per[$t]:-0} "
                "+ 1 ))");
    }
    // The count, or the element that printf reads by its key.
    std::string marker = "count with ";
    size_t at = rec.Stderr.rfind(marker);
    if (at == std::string::npos) at = rec.Stderr.rfind(marker = "by its key instead: ");
    ASSERT_NE(at, std::string::npos) << rec.Stderr;
    const std::string rewrite = rec.Stderr.substr(at + marker.size());
    std::string run = c.run;
    run.replace(run.find(c.refused), std::string_view(c.refused).size(), rewrite);
    for (const StepShell& sh : StepShells()) {
      for (const char* loc : {"$(touch F)", "`touch F`", "en-US"}) {
        Execution e = Run(sh, {run}, {{"LOC", loc}});
        ASSERT_TRUE(e.Result) << sh.Label << " " << run;
        const StepResult& r = e.Result->Steps.front();
        EXPECT_FALSE(r.Status.empty()) << sh.Label << " refused: " << run << "\n" << r.Stderr;
        EXPECT_NE(::access(dir_.Join("F").c_str(), F_OK), 0) << sh.Label << " " << loc << ": " << run;
        if (sh.Bash && std::string_view(loc) == "en-US" && *c.counted != '\0') {
          EXPECT_EQ(r.Stdout.substr(0, std::string_view(c.counted).size()), c.counted) << sh.Label << ": " << run;
        }
      }
    }
  }
}

// Markdown release notes, task boxes and prices hold brackets, backquotes and "$" but no
// subscript bash would run: as a parameter, an "env" entry or a step's output they run every
// step, those that never read them and the on_error clean-up included.
TEST_F(OrdinaryStepsTest, MarkdownValuesRunEveryStep) {
  const char* const notes[] = {
      "Fixes [#123](https://example.com/123): handle `null` in `LoginActivity`",
      "[JIRA-42] Fix `crash`",
      "- [x] bump `versionCode`",
      "[promo] price now $4.99",
  };
  const std::vector<std::string> runs = {
      "echo \"$NOTES\"",
      "printf '%s\\n' \"{{ .NOTES }}\"",
      "echo $((VERSION_CODE + 1))",
      "case \"$NOTES\" in *'['*) echo linked;; *) echo plain;; esac",
      "cat <<EOF\n$NOTES\nEOF",
      "jq -rn 'env.NOTES'",
  };
  for (const char* shell : {"dash", "bash"}) {
    for (const char* note : notes) {
      const std::string want = std::string(note) + "\n";
      for (const bool from_env : {false, true}) {
        std::map<std::string, std::string> params = {{"VERSION_CODE", "42"}};
        std::map<std::string, std::string> env;
        (from_env ? env : params)["NOTES"] = note;
        Execution e = Run(shell, runs, params, env);
        ASSERT_TRUE(e.Result) << shell << " " << note;
        ASSERT_EQ(e.Result->Steps.size(), runs.size()) << shell << " " << note;
        const std::vector<std::string> printed = {want, want, "43\n", "linked\n", want, want};
        for (size_t i = 0; i < runs.size(); ++i) {
          const StepResult& rec = e.Result->Steps[i];
          EXPECT_EQ(rec.Stdout, printed[i]) << shell << " " << note << ": " << runs[i] << "\n" << rec.Stderr;
          EXPECT_EQ(rec.ExitCode, 0) << shell << " " << note << ": " << runs[i] << "\n" << rec.Stderr;
        }
      }
    }
    // A task box as a step's output reaches the later steps, and the clean-up after a failure.
    dir_.Write("keystore.jks", "key");
    Definition def;
    Workflow& wf = def.Workflows["w"];
    Step made;
    made.Name = "notes";
    made.Run = "jq -cn '{task: \"- [x] use `minSdk 24`\"}'";
    made.Outputs = {{"task", "$.task"}};
    Step later;
    later.Name = "later";
    later.Run = "printf '%s\\n' \"{{ .notes.task }}\"; exit 3";
    Step cleanup;
    cleanup.Name = "cleanup";
    cleanup.Run = "rm -f keystore.jks";
    wf.Steps = std::vector<Step>{made, later};
    wf.OnError = {cleanup};
    testsupport::ScopedEnv path;
    path.Set("PATH", dir_.Join("bin-" + std::string(shell)) + ":/usr/bin:/bin");
    Execution e = ExecuteDefinition(ctx::Context(), def, "w", {}, false, false, std::make_shared<iox::StringWriter>(),
                                    dir_.Join(".vantor/state.json"));
    ASSERT_TRUE(e.Result) << shell;
    ASSERT_EQ(e.Result->Steps.size(), 3u) << shell;
    EXPECT_EQ(e.Result->Steps[1].Stdout, "- [x] use `minSdk 24`\n") << shell << e.Result->Steps[1].Stderr;
    EXPECT_EQ(e.Result->Steps[1].ExitCode, 3) << shell;
    EXPECT_EQ(e.Result->Steps[2].ExitCode, 0) << shell << e.Result->Steps[2].Stderr;
    EXPECT_NE(::access(dir_.Join("keystore.jks").c_str(), F_OK), 0) << shell;
  }
}

// Every refusal of the text reader names a way out; the way out it names runs. Each row: a
// step as refused, the words of its message that give the way out, and the step (or the
// values, or "value_checks": "guard") that the message leads to, run under bash as "sh" and,
// when written for any shell, under dash.
TEST_F(OrdinaryStepsTest, EveryRefusalNamesAWayOutThatRuns) {
  struct WayOut {
    const char* Refused;
    std::map<std::string, std::string> Params;
    const char* Named;      // in the refusal's message
    const char* Rewritten;  // nullptr: the same step
    std::map<std::string, std::string> Values = {};  // the values the way out gives, when it names values
    bool Guard = false;                               // the way out is "value_checks": "guard"
    bool Posix = false;
  };
  const std::string notes = "- [x] bump `versionCode`\n- [ ] [docs](https://example.com)";
  const std::vector<WayOut> rows = {
      {"python3 - <<'EOF'\nprint(\"{{ .V }}\")\nEOF", {{"V", "beta"}}, "environment variable V",
       "python3 - <<'EOF'\nimport os\nprint(os.environ[\"V\"])\nEOF", {}, false, true},
      {"x=$(cat <<EOF)\n{{ .V }}\nEOF\necho \"$x\"", {{"V", "beta"}}, "read $V from the environment",
       "x=$(printf '%s' \"$V\"); echo \"$x\"", {}, false, true},
      {"printf '%s\\n' $'\\t{{ .V }}'", {{"V", "beta"}}, "(\"$V\")", "printf '\\t%s\\n' \"$V\"", {}, false, true},
      {"echo ${{ .V }}", {{"V", "beta"}}, "(\"$V\")", "echo \"$V\"", {}, false, true},
      {"read -r {{ .V }} <<< x", {{"V", "name"}}, "(\"$V\")", "read -r name <<< \"$V\"; echo \"$name\""},
      {"declare -A m; m[{{ .V }}]=1; echo \"${!m[@]}\"", {{"V", "en US"}}, "write $V there",
       "declare -A m; m[$V]=1; echo \"${!m[@]}\""},
      {"declare -A count; ((count[{{ .T }}]++)); echo \"${count[beta]}\"", {{"T", "beta"}},
       "count[$T]=$(( ${count[$T]:-0} + 1 ))",
       "declare -A count; count[$T]=$(( ${count[$T]:-0} + 1 )); echo \"${count[beta]}\""},
      {"declare -A m; m[$V]=1; k=$V; [[ -v m[$k] ]] && echo set", {{"V", "en US"}}, "[[ -n ${m[$k]+x} ]]",
       "declare -A m; m[$V]=1; k=$V; [[ -n ${m[$k]+x} ]] && echo set"},
      {"mark() { staged[$1]=done; }; mark \"$TRACK\"; echo \"${staged[beta]}\"", {{"TRACK", "beta"}},
       "declare the array with declare -A",
       "declare -A staged; mark() { staged[$1]=done; }; mark \"$TRACK\"; echo \"${staged[beta]}\""},
      {"echo $(( V + 1 ))", {{"V", "0041"}}, "10#$V", "echo $(( 10#$V + 1 ))"},
      {"echo $(( V + 1 ))", {{"V", "beta"}}, "give it a whole number", nullptr, {{"V", "3"}}, false, true},
      {"echo $(( 10#$V + 1 ))", {{"V", "4 1"}}, "give it digits only", nullptr, {{"V", "41"}}},
      {"v=$(printenv IDX); b=\"x[$v]\"; echo $((b))", {{"IDX", "1"}}, "n=$(( 10#$v )) and use n",
       "v=$(printenv IDX); n=$(( 10#$v )); b=\"x[$n]\"; echo $((b))"},
      // Counts of Markdown text: the step checks what it counts.
      {"n=$(printf '%s\\n' \"$NOTES\" | wc -l); echo $(( n + 1 ))", {{"NOTES", notes}}, "\"value_checks\": \"guard\"",
       nullptr, {}, true, true},
      {"n=$(grep -c '\\[x\\]' <<< \"$NOTES\"); echo $(( n + 1 ))", {{"NOTES", notes}},
       "\"value_checks\": \"guard\"", nullptr, {}, true},
  };
  for (const WayOut& row : rows) {
    Execution refused = Run("bash", {row.Refused}, row.Params);
    ASSERT_TRUE(refused.Result) << row.Refused;
    const StepResult& rec = refused.Result->Steps.at(0);
    EXPECT_TRUE(rec.Status.empty()) << "not refused: " << row.Refused;
    EXPECT_NE(rec.Stderr.find(row.Named), std::string::npos) << row.Refused << "\n" << rec.Stderr;
    std::map<std::string, std::string> values = row.Params;
    for (const auto& [k, v] : row.Values) values[k] = v;
    for (const char* shell : {"bash", "dash"}) {
      if (std::string(shell) == "dash" && !row.Posix) continue;
      Execution e = Run(shell, {row.Rewritten != nullptr ? row.Rewritten : row.Refused}, values, {},
                        row.Guard ? std::string(kValueChecksGuard) : std::string());
      ASSERT_TRUE(e.Result) << shell << " " << row.Refused;
      const StepResult& ran = e.Result->Steps.at(0);
      EXPECT_EQ(ran.Status, "ok") << shell << ": " << (row.Rewritten ? row.Rewritten : row.Refused) << "\n"
                                  << ran.Stderr;
      EXPECT_EQ(ran.Notes.empty(), !row.Guard) << shell << ": " << row.Refused;
    }
  }
}

// A step that handles its values itself runs where the text reader would refuse it, with what
// the reader found as notes of its record and progress; a value the guard refuses, which reads
// no text, still stops it. The default is the full check.
TEST_F(OrdinaryStepsTest, AStepThatHandlesItsValuesRunsWithNotes) {
  const std::string count = "n=$(printf '%s\\n' \"$NOTES\" | wc -l); echo $(( n + 1 ))";
  auto step = [&](const std::string& checks) {
    Step s;
    s.Name = "count";
    s.Run = count;
    s.ValueChecks = checks;
    return s;
  };
  auto progress = std::make_shared<iox::StringWriter>();
  Execution e = RunSteps("bash", {step("guard")}, {{"NOTES", "- [x] one\n- [x] two"}}, {}, progress);
  ASSERT_TRUE(e.Result);
  ASSERT_FALSE(e.Err) << e.Err.Message();
  const StepResult& rec = e.Result->Steps.at(0);
  EXPECT_EQ(rec.Stdout, "3\n");
  ASSERT_EQ(rec.Notes.size(), 1u);
  EXPECT_NE(rec.Notes[0].find("value of NOTES is split into shell arithmetic"), std::string::npos) << rec.Notes[0];
  EXPECT_NE(progress->str().find("[workflow] step w.count: note: value of NOTES"), std::string::npos)
      << progress->str();
  // The notes are saved, and read back.
  auto saved = LoadState(ctx::Context(), dir_.Join(".vantor/state.json"));
  ASSERT_TRUE(saved.ok() && *saved);
  EXPECT_EQ((**saved).Steps.at(0).Notes, rec.Notes);

  // The guard reads no text: a subscript with an expansion, a steering name, still refuse.
  for (const char* value : {"x[$(touch pwned)]", "PATH"}) {
    Execution g = RunSteps("bash", {step("guard")}, {{"NOTES", value}});
    ASSERT_TRUE(g.Result) << value;
    EXPECT_TRUE(g.Result->Steps.at(0).Status.empty()) << value;
    EXPECT_TRUE(g.Err) << value;
  }
  EXPECT_NE(::access(dir_.Join("pwned").c_str(), F_OK), 0);
  // Without the field, and with "full", the reader refuses as before.
  for (const char* checks : {"", "full"}) {
    Execution d = RunSteps("bash", {step(checks)}, {{"NOTES", "- [x] one"}});
    ASSERT_TRUE(d.Result) << checks;
    EXPECT_TRUE(d.Result->Steps.at(0).Status.empty()) << checks;
  }
}

}  // namespace
}  // namespace vantor::workflow
