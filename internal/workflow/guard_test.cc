#include "internal/workflow/guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "internal/iox/writer.h"
#include "internal/localexec/localexec.h"
#include "testsupport/scoped.h"

namespace vantor::workflow {
namespace {

std::string refusal(const std::vector<GuardedValue>& values, const std::vector<std::string>& env,
                    const std::vector<std::string>& secrets = {}) {
  auto r = GuardStepValues(values, env, secrets);
  return r ? r->Message() : "";
}

constexpr const char* kEvil = "EVIL=a[$(touch F)]";

// Each value is read as arithmetic reads it: names that are variables of the environment are
// followed through their values, cycles included; only a value so reached that holds a
// subscript with an expansion stops the step, named by its chain, never by its value.
TEST(StepValueGuard, FollowsNamesAsArithmeticDoes) {
  const std::string chain =
      "value of IDX leads to EVIL (IDX -> EVIL), a variable of the step's environment whose value holds a subscript "
      "with an expansion, which shell arithmetic reading IDX would run; give IDX a value that names no variable, or "
      "leave EVIL out of the environment of the run";
  EXPECT_EQ(refusal({{"IDX", "EVIL"}}, {"IDX=EVIL", kEvil}), chain);
  // Anywhere in an expression, through any number of variables, whatever the cycles around.
  EXPECT_EQ(refusal({{"IDX", "1 + x * EVIL"}}, {"x=x", kEvil}),
            "value of IDX leads to EVIL (IDX -> EVIL), a variable of the step's environment whose value holds a "
            "subscript with an expansion, which shell arithmetic reading IDX would run; give IDX a value that names "
            "no variable, or leave EVIL out of the environment of the run");
  const std::string deep = refusal({{"P", "A"}}, {"A=B+A", "B=C", "C=A-EVIL", kEvil, "EVIL=1"});
  EXPECT_NE(deep.find("(P -> A -> B -> C -> EVIL)"), std::string::npos) << deep;
  EXPECT_EQ(deep.find("touch"), std::string::npos) << deep;
  // A backquote too, and a value that holds such a subscript itself.
  EXPECT_NE(refusal({{"IDX", "Q"}}, {"Q=x[`id`]"}), "");
  EXPECT_EQ(refusal({{"notes.text", "a[$(id)]"}}, {}),
            "value of notes.text holds \"a[$(id)]\", a subscript with an expansion, which shell arithmetic would "
            "run; put a blank before its [ or take the $ and backquotes out of its brackets");

  // Ordinary values: no name, names of no variable, names of harmless variables, cycles.
  EXPECT_EQ(refusal({{"VERSION", "1.2.3"}, {"TRACK", "production"}, {"BRANCH", "main"}, {"N", "010"}},
                    {kEvil, "main=1", "TRACK=production"}),
            "");
  EXPECT_EQ(refusal({{"A", "B"}, {"B", "A"}}, {"A=B", "B=A", "C=C"}), "");
  // ${#EVIL} is a length: EVIL's value is not evaluated.
  EXPECT_EQ(refusal({{"N", "${#EVIL}"}}, {kEvil}), "");
  // A name given twice in the environment: either value may be the one read.
  EXPECT_NE(refusal({{"IDX", "D"}}, {"D=1", "D=a[$x]"}), "");
}

// A value that is exactly the name of a variable holding a secret, or of one that steers the
// shell or its programs, is refused: a step could read or replace that variable through it.
TEST(StepValueGuard, NamesOfSecretsAndSteeringVariables) {
  const std::vector<std::string> env = {"GITHUB_TOKEN=ghp_x",
                                        "CI_RELEASE=abcd1234",
                                        "http_proxy=http://p",
                                        "LD_LIBRARY_PATH=/l",
                                        "DEPLOY_SSH_COMMAND=ssh",
                                        "PATH=/bin",
                                        "SHORT=ab"};
  EXPECT_EQ(refusal({{"PICK", "GITHUB_TOKEN"}}, env),
            "value of PICK is the name of GITHUB_TOKEN, a variable of the step's environment that holds a secret, "
            "which the step could read through it; give PICK a value that names no such variable");
  // A variable holding one of the tool's own credentials, whatever its name.
  EXPECT_NE(refusal({{"PICK", "CI_RELEASE"}}, env, {"abcd1234"}), "");
  EXPECT_EQ(refusal({{"PICK", "CI_RELEASE"}}, env), "");
  for (const char* name : {"http_proxy", "LD_LIBRARY_PATH", "DEPLOY_SSH_COMMAND", "PATH"}) {
    EXPECT_EQ(refusal({{"PICK", name}}, env),
              std::string("value of PICK is the name of ") + name +
                  ", a variable that steers the shell or the programs it starts, which the step could read or replace "
                  "through it; give PICK a value that names no such variable")
        << name;
  }
  // Variables the shell reads for itself and the steering families count set or not; a name in
  // other letters than programs read only when set.
  for (const char* name : {"IFS", "PS4", "BASH_ENV", "GLOBIGNORE", "CDPATH", "TMPDIR", "HOME"}) {
    EXPECT_NE(refusal({{"PICK", name}}, {}), "") << name;
  }
  for (const char* value : {"path", "Home", "GITHUB_TOKEN2", "main"}) {
    EXPECT_EQ(refusal({{"PICK", value}}, env), "") << value;
  }
}

// The work stays linear in the environment: a chain of many variables, and a cycle of as many,
// are read once each.
TEST(StepValueGuard, LongChainsAndCycles) {
  std::vector<std::string> env;
  const int n = 20000;
  for (int i = 0; i < n; ++i) env.push_back("V" + std::to_string(i) + "=V" + std::to_string(i + 1) + "+V0");
  EXPECT_EQ(refusal({{"IDX", "V0"}}, env), "");
  env.push_back("V" + std::to_string(n) + "=a[$(id)]");
  auto r = GuardStepValues({{"IDX", "V0"}}, env);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Chain.size(), static_cast<size_t>(n + 2));
  EXPECT_EQ(r->Chain.back(), "V" + std::to_string(n));
}

// Bash runs a subscript only where a shell name is followed at once by "[": the text up to the
// matching "]" (brackets nested, quotes and backslashes hiding a "]"), or to the end, is
// expanded. Each value is checked against bash itself: evaluated as arithmetic, does it make the
// canary? The guard refuses exactly those, and a few that bash would refuse as malformed first.
TEST(StepValueGuard, SubscriptsAsBashReadsThem) {
  struct Case {
    std::string value;
    std::string subscript;  // what the guard names; empty: the value passes
    bool runs_in_bash;
  };
  const std::vector<Case> cases = {
      {"x[$(touch C)]", "x[$(touch C)]", true},
      {"x[ `touch C` ]", "x[ `touch C` ]", true},
      {"1+x[$(touch C)]", "x[$(touch C)]", true},
      {"a,x[$(touch C)]", "x[$(touch C)]", true},
      {"x[1] + y[$(touch C)]", "y[$(touch C)]", true},
      {"x[a[$(touch C)]]", "x[a[$(touch C)]]", true},
      {"x[\"]\"$(touch C)]", "x[\"]\"$(touch C)]", true},
      {"x[\\]$(touch C)]", "x[\\]$(touch C)]", true},
      {"x[']'$(touch C)]", "x[']'$(touch C)]", true},
      {"_v2[$(touch C)]", "_v2[$(touch C)]", true},
      // No name directly before the "[", or the expansion after the matching "]".
      {"x [$(touch C)]", "", false},
      {"[$(touch C)]", "", false},
      {"Fixes [#1] `touch C`", "", false},
      {"x[1]$(touch C)", "", false},
      {"9x[$(touch C)]", "", false},
      {"0x1f[$(touch C)]", "", false},
      {"Fixes [#123](https://example.com/123): handle `null` in `LoginActivity`", "", false},
      {"[JIRA-42] Fix `crash`", "", false},
      {"- [x] bump `versionCode`", "", false},
      {"[promo] price now $4.99", "", false},
      {"- [x] use `minSdk 24`", "", false},
      {"see items[0] and `docs`", "", false},
      {"use `arr[i]`, not $arr", "", false},
      // Refused though bash would stop at a malformed expression first: a name after a dot or a
      // base (a step splitting the value there would make it whole), a subscript never closed.
      {"ver1.x[$(touch C)]", "x[$(touch C)]", false},
      {"10#x[$(touch C)]", "x[$(touch C)]", false},
      {"Fix x[$(touch C)", "x[$(touch C)", false},
  };
  testsupport::TempDir dir("vantor-guard");
  for (const Case& c : cases) {
    auto r = GuardStepValues({{"V", c.value}}, {});
    EXPECT_EQ(r ? r->Subscript : "", c.subscript) << c.value;
    EXPECT_EQ(SubscriptWithExpansion(c.value), c.subscript) << c.value;
    // The same value in bash 5.2 arithmetic, with x an array.
    (void)::unlink(dir.Join("C").c_str());
    testsupport::ScopedEnv env;
    env.Set("V", c.value);
    (void)localexec::SystemRunner()->Run(
        ctx::Context(),
        {.Executable = "bash", .Args = {"-c", "x=(1 2); (( r = V )); echo $(( V ))"}, .Dir = dir.Path()});
    EXPECT_EQ(::access(dir.Join("C").c_str(), F_OK) == 0, c.runs_in_bash) << c.value;
  }
  // The value of a secret is never shown.
  auto secret = GuardStepValues({{"DEPLOY_TOKEN", "x[$(id)]"}}, {});
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->Message(),
            "value of DEPLOY_TOKEN holds a subscript with an expansion, which shell arithmetic would run; put a blank "
            "before its [ or take the $ and backquotes out of its brackets");
}

// The shell's own variables that change which command runs (its table of command locations, its
// aliases, $0, the directories cd and popd go to), what runs at some point or where a trace
// goes, refused like PATH wherever a value names them so that a script could set them: bash
// itself shows what a repository script handing its first argument to printf -v, declare or a
// nameref makes of them.
TEST(StepValueGuard, TheShellsOwnSteeringVariables) {
  for (const char* value :
       {"BASH_CMDS[date]", "BASH_ALIASES[ls]", "BASH_XTRACEFD", "BASH_ARGV0", "BASH_REMATCH[1]", "DIRSTACK[1]",
        "OLDPWD", "PWD", "GLOBSORT", "PS0", "FCEDIT", "BASH_COMPAT=51", "BASH_LOADABLES_PATH"}) {
    auto r = GuardStepValues({{"NAME", value}}, {});
    ASSERT_TRUE(r) << value;
    EXPECT_EQ(r->What, ValueRefusal::Kind::kSteering) << value;
  }
  EXPECT_EQ(refusal({{"NAME", "BASH_CMDS[date]"}}, {}),
            "value of NAME begins with the name of BASH_CMDS, a variable that steers the shell or the programs it "
            "starts, and a subscript follows it, so that the step could read or replace that variable through the "
            "value (by indirection, a reference, read, printf -v, declare or shell arithmetic); give NAME a value "
            "that does not begin with that name");

  testsupport::TempDir dir("vantor-guard");
  dir.Write("date", "#!/bin/sh\necho hijacked\n");
  ASSERT_EQ(::chmod(dir.Join("date").c_str(), 0755), 0);
  for (const char* set : {"printf -v \"$1\" %s \"$2\"", "declare -g \"$1=$2\"", "declare -n r=\"$1\"; r=$2"}) {
    auto out = std::make_shared<iox::StringWriter>();
    (void)localexec::SystemRunner()->Run(
        ctx::Context(), {.Executable = "bash",
                         .Args = {"-c", std::string("set_var() { ") + set + "; }; set_var \"$1\" \"$2\"; date +%Y", "_",
                                  "BASH_CMDS[date]", dir.Join("date")},
                         .Stdout = out});
    EXPECT_EQ(out->str(), "hijacked\n") << set;
  }
}

// Any name of a value, not only its first, that names a steering variable and has an
// assignment, "++" or "--" or a subscript beside it is refused: arithmetic reading the value
// sets that variable ("x,PATH=0" empties PATH). Comparisons and text beside such a name pass.
// Each IFS case is checked against bash: does arithmetic reading the value change IFS?
TEST(StepValueGuard, AnyNameThatTheValueSets) {
  struct Case {
    std::string value;
    bool refused;
    bool sets_in_bash;
  };
  const std::vector<Case> cases = {
      {"y,IFS+=1", true, true},
      {"x,IFS=0", true, true},
      {"1 + (IFS = 2)", true, true},
      {"x,IFS-=1", true, true},
      {"x,IFS*=2", true, true},
      {"x,IFS|=2", true, true},
      {"x,IFS^=2", true, true},
      {"x,IFS<<=1", true, true},
      {"x , IFS ++", true, true},
      {"y + ++IFS", true, true},
      {"y,-- IFS", true, true},
      // Refused though bash stops at a malformed expression first: a step splitting the value at
      // the blank or the dot would make the assignment whole.
      {"1 IFS=0", true, false},
      {"v1.IFS=0", true, false},
      {"build --IFS", true, false},
      // Comparisons, and text beside the name.
      {"x,IFS==0", false, false},
      {"x,IFS<=3", false, false},
      {"x,IFS>=3", false, false},
      {"x,IFS!=3", false, false},
      {"x,IFS<3", false, false},
      {"build -- IFS handling", false, false},
      {"Fix IFS handling", false, false},
  };
  for (const Case& c : cases) {
    auto r = GuardStepValues({{"IDX", c.value}}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(r.has_value(), c.refused) << c.value;
    if (r) {
      EXPECT_EQ(r->What, ValueRefusal::Kind::kSteering) << c.value;
      EXPECT_EQ(r->Chain.back(), "IFS") << c.value;
    }
    auto out = std::make_shared<iox::StringWriter>();
    (void)localexec::SystemRunner()->Run(ctx::Context(),
                                         {.Executable = "bash",
                                          .Args = {"-c",
                                                   "before=$IFS; x=1 y=1 build=1; (( r = IDX )) 2>/dev/null; "
                                                   "[[ $IFS == \"$before\" ]] && echo kept || echo set"},
                                          .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "IDX=" + c.value},
                                          .Stdout = out});
    EXPECT_EQ(out->str(), c.sets_in_bash ? "set\n" : "kept\n") << c.value;
  }
  EXPECT_EQ(refusal({{"IDX", "x,PATH=0"}}, {}),
            "value of IDX names PATH, a variable that steers the shell or the programs it starts, and an assignment "
            "follows it, so that shell arithmetic reading the value, or a part of it that the step splits off, would "
            "set or read that variable; give IDX a value in which that name has no assignment, ++, -- or subscript "
            "beside it");
  // Other steering names and spellings; ordinary text naming them.
  for (const char* value : {"x,PATH=0", "y,BASH_CMDS[date]", "a , b , LD_PRELOAD = x", "n, --HOME", "x,GIT_DIR+=1"}) {
    EXPECT_TRUE(GuardStepValues({{"IDX", value}}, {})) << value;
  }
  for (const char* value : {"PATH: handle spaces", "CC: release team", "a == b", "Set PATH, then HOME", "x,path=0",
                            "## 1.2.0\n- Fixed `HOME` button (#12)\n- PATH <= 3 entries\n", "?token=abc&path=/x"}) {
    EXPECT_FALSE(GuardStepValues({{"IDX", value}}, {})) << value;
  }
}

// A byte of 0x80 or above may be a letter to the runner's locale (ISO-8859-1 reads the two bytes
// of "õ" as two letters), and a "]" after one may belong to its character (GBK reads the last
// byte of "中" and the "]" after it as one): such a name before "[" starts a subscript, and such a
// "]" closes none. Where the system can make those locales, bash under each shows it.
TEST(StepValueGuard, BytesThatAnotherLocaleReadsAsLetters) {
  const std::string latin = "x\xC3\xB5[$(touch C)]";
  const std::string gbk = "a[\xE4\xB8\xAD]$(touch C)]";
  EXPECT_EQ(SubscriptWithExpansion(latin), latin);
  EXPECT_EQ(SubscriptWithExpansion("\xC3\xB5[`touch C`]"), "\xC3\xB5[`touch C`]");
  EXPECT_EQ(SubscriptWithExpansion(gbk), gbk);
  EXPECT_EQ(SubscriptWithExpansion("a[\xE4\xB8\xAD\\]$(touch C)]"), "a[\xE4\xB8\xAD\\]$(touch C)]");
  EXPECT_TRUE(GuardStepValues({{"V", "1+" + gbk}}, {}));
  for (const char* value : {"Übersetzungen für `de-DE` aktualisiert", "修复了崩溃 `LoginActivity`",
                            "\xE4\xB8\xAD [$(touch C)]", "a[\xE4\xB8\xAD] ok", "a[1]\xE4\xB8\xAD$(touch C)"}) {
    EXPECT_EQ(SubscriptWithExpansion(value), "") << value;
  }

  testsupport::TempDir dir("vantor-guard-locale");
  const std::string locales = dir.Join("locales");
  ASSERT_EQ(::mkdir(locales.c_str(), 0755), 0);
  struct Locale {
    const char* name;
    const char* source;
    const char* charmap;
    std::string value;
  };
  for (const Locale& l :
       {Locale{"de_DE.ISO-8859-1", "de_DE", "ISO-8859-1", latin}, Locale{"zh_CN.GBK", "zh_CN", "GBK", gbk}}) {
    const std::string made = locales + "/" + l.name;
    (void)localexec::SystemRunner()->Run(ctx::Context(),
                                         {.Executable = "localedef", .Args = {"-i", l.source, "-f", l.charmap, made}});
    if (::access((made + "/LC_CTYPE").c_str(), F_OK) != 0) {
      std::fprintf(stderr, "notice: localedef cannot make %s here; bash under it is not run\n", l.name);
      continue;
    }
    (void)::unlink(dir.Join("C").c_str());
    (void)localexec::SystemRunner()->Run(
        ctx::Context(), {.Executable = "bash",
                         .Args = {"-c", "echo $(( IDX + 1 ))"},
                         .Dir = dir.Path(),
                         .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "LOCPATH=" + locales,
                                                         std::string("LC_ALL=") + l.name, "IDX=" + l.value}});
    EXPECT_EQ(::access(dir.Join("C").c_str(), F_OK), 0) << "bash under " << l.name << " does not run " << l.value;
    EXPECT_TRUE(GuardStepValues({{"IDX", l.value}}, {})) << l.name;
  }
}

// A secret is reached through any name in a value that arithmetic reads (it evaluates the name
// as it reads it, and its error shows the value), and through the first name of a value spelled
// for indirection or a reference. A steering variable through the first name, whether the
// runner sets it or not. Each secret form is checked against bash.
TEST(StepValueGuard, SecretsAndSteeringVariablesInAnySpelling) {
  const std::vector<std::string> env = {"MY_API_TOKEN=ya29.SECRETVALUE", "HOP=MY_API_TOKEN", "TRACK=beta"};
  testsupport::ScopedEnv scoped;
  scoped.Set("MY_API_TOKEN", "ya29.SECRETVALUE");
  const std::string indirection = "printf '%s' \"${!1}\"";
  const std::string arithmetic = "echo $(( $1 + 0 ))";
  for (const char* value : {"MY_API_TOKEN[0]", "MY_API_TOKEN[@]", "MY_API_TOKEN[*]", "MY_API_TOKEN[ 0 ]",
                            "MY_API_TOKEN+0", "-MY_API_TOKEN", "Rotate MY_API_TOKEN now", "HOP"}) {
    auto r = GuardStepValues({{"REF", value}}, env);
    ASSERT_TRUE(r) << value;
    EXPECT_EQ(r->What, ValueRefusal::Kind::kSecret) << value;
    EXPECT_EQ(r->Chain.back(), "MY_API_TOKEN") << value;
    EXPECT_EQ(r->Message().find("SECRETVALUE"), std::string::npos);
    bool leaked = false;
    for (const std::string& script : {indirection, arithmetic}) {
      auto out = std::make_shared<iox::StringWriter>();
      (void)localexec::SystemRunner()->Run(ctx::Context(), {.Executable = "bash",
                                                            .Args = {"-c", "HOP=MY_API_TOKEN; " + script, "_", value},
                                                            .Stdout = out,
                                                            .Stderr = out});
      leaked = leaked || out->str().find("SECRETVALUE") != std::string::npos;
    }
    EXPECT_TRUE(leaked) << "bash does not reach the secret through " << value;
  }
  EXPECT_EQ(GuardStepValues({{"REF", "MY_API_TOKEN+0"}}, env)->Message(),
            "value of REF names MY_API_TOKEN, a variable of the step's environment that holds a secret, which "
            "indirection, a reference or shell arithmetic reading REF would read (an error of the arithmetic shows "
            "what it read); give REF a value that does not name it (write it in other letters), or leave "
            "MY_API_TOKEN out of the environment of the run");
  EXPECT_NE(GuardStepValues({{"REF", "HOP"}}, env)->Message().find("(REF -> HOP -> MY_API_TOKEN)"), std::string::npos);

  // Steering variables, set or not, and the first name however it is spelled.
  for (const char* value :
       {"GIT_SSH_COMMAND", "LD_PRELOAD", "NODE_OPTIONS", "PYTHONSTARTUP", "JAVA_TOOL_OPTIONS", "GRADLE_OPTS", "CC",
        "HTTPS_PROXY", "BASH_FUNC_x", "https_proxy", "PS4[0]", "VANTOR_OAUTH_CLIENT_SECRET[0]",
        "GIT_SSH_COMMAND=ssh -o x", "PATH+=:/tmp", " (PS4 = 1)", "--PATH", "IFS = 0", "LD_PRELOAD, x"}) {
    auto r = GuardStepValues({{"KEY", value}}, env);
    ASSERT_TRUE(r) << value;
    EXPECT_EQ(r->What, ValueRefusal::Kind::kSteering) << value;
  }
  EXPECT_EQ(GuardStepValues({{"PROP", "PS4[0]"}}, env)->Message(),
            "value of PROP begins with the name of PS4, a variable that steers the shell or the programs it starts, "
            "and a subscript follows it, so that the step could read or replace that variable through the value (by "
            "indirection, a reference, read, printf -v, declare or shell arithmetic); give PROP a value that does not "
            "begin with that name");
  // Ordinary text that names such a variable, unset secrets, names in other letters.
  for (const char* value : {"Fix PATH handling", "Update HOME screen", "PATH: handle spaces", "CC: release team",
                            "home", "Cc", "OTHER_TOKEN[0]", "beta", "TRACK", "1.2.3", "feature/login-fix",
                            "Fixes \"quotes\", `backquotes` and emoji \xF0\x9F\x9A\x80"}) {
    EXPECT_FALSE(GuardStepValues({{"KEY", value}}, env)) << value;
  }
}

}  // namespace
}  // namespace vantor::workflow
