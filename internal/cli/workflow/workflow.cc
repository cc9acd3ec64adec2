#include "internal/cli/workflow/workflow.h"

#include <signal.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/workflow/credentials.h"
#include "internal/ctx/signal.h"
#include "internal/errkind/errors.h"
#include "internal/errkind/signal_error.h"
#include "internal/flag/flag.h"
#include "internal/iox/scope.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/value.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/workflow/definition.h"
#include "internal/workflow/executor.h"
#include "internal/workflow/secrets.h"
#include "internal/workflow/shellwords.h"
#include "internal/workflow/state.h"
#include "internal/workflow/steering.h"
#include "internal/workflow/validate.h"

namespace vantor::cli::workflow {

namespace engine = vantor::workflow;

namespace {

constexpr const char* kGroupLongHelp = R"(Run multi-step automation workflows defined in JSON files.

Workflows live in .vantor/workflows/*.json. A file holds one workflow (the legacy form,
its steps at the top level) or several named workflows under "workflows".

Example .vantor/workflows/release.json:

  {
    "workflows": {
      "preflight": {
        "steps": [
          {
            "name": "readiness",
            "run": "vantor validate --package {{ .PACKAGE }} --track {{ .TRACK }} --bundle {{ .BUNDLE }}",
            "outputs": {"ready": "$.summary.ready"}
          }
        ]
      },
      "publish": {
        "params": [
          {"name": "PACKAGE", "required": true},
          {"name": "TRACK", "required": true},
          {"name": "BUNDLE", "required": true}
        ],
        "steps": [
          {
            "name": "preflight",
            "workflow": "preflight",
            "with": {"PACKAGE": "{{ .PACKAGE }}", "TRACK": "{{ .TRACK }}", "BUNDLE": "{{ .BUNDLE }}"}
          },
          {
            "name": "release",
            "run": "vantor publish track --package {{ .PACKAGE }} --track {{ .TRACK }} --bundle {{ .BUNDLE }}",
            "retry": {"max_attempts": 3, "delay": "10s"},
            "timeout": "2m"
          }
        ]
      }
    }
  }

The step "readiness" fails when vantor validate finds blocking issues (it exits with 1), so
"release" runs only after a report without them; its output readiness.ready holds the report's
summary.ready.

Security:
  Workflows execute arbitrary shell commands.
  Only run workflow files you trust.
  Shell steps receive vantor's credentials from the environment (CORVANE_TEAM_TOKEN and the
  other credential variables), because their commands call vantor.

Tips:
  Validate a new file before running it: vantor workflow validate release
  Preview the steps without running them: add --dry-run, as the last example does; a step
  that reads an earlier step's output (readiness.ready) is shown with 0 in its place.
  Configure retry only when a command is explicitly safe to repeat.
  max_attempts includes the initial execution; timeout applies per attempt.
  A timeout without retry is treated as ambiguous and cannot be resumed.
  Inside text that is parsed again (eval, sh -c, trap, awk, sed, perl -e, python3 -c, $'...'),
  read a value from the environment ("$TRACK"), not through a placeholder: validate reports it.

Examples:
  vantor workflow list
  vantor workflow validate release
  vantor workflow run release --workflow publish --param PACKAGE=com.acme.notes --param TRACK=internal --param BUNDLE=app.aab
  vantor workflow run release --workflow publish --param PACKAGE=com.acme.notes --param TRACK=internal --param BUNDLE=app.aab --dry-run)";

constexpr const char* kRunLongHelp = R"(Run a named workflow from .vantor/workflows/ or from a direct file path.

A bare <name> is looked up as .vantor/workflows/<name>.json; an argument ending in .json,
holding "/" or beginning with "." is a path. Legacy single-workflow files still work. When a
file holds several workflows, --workflow chooses one; without it, the workflow named like
the file runs.

What vantor guarantees for the values it hands to steps (parameters, defaults, "env" entries,
"with" values, outputs, placeholders):
- A value never becomes text of the step's script. A placeholder such as {{ .TRACK }} stands for
  a reference to an environment variable holding the value: one argument, never further words,
  commands or assignments. Every parameter is in each step's environment under its own name, so
  its name (and a "with" key) must be a shell name.
- A value that by itself would run where bash arithmetic reads it (a shell name followed at once
  by a "[" whose subscript holds a $ or a backquote, as in x[$(cmd)], directly or through the
  variables it names), or that names a variable holding a secret or steering the shell or its
  programs (PATH, IFS, BASH_ENV, PS4, LD_*, GIT_SSH_COMMAND, ...), stops the step before it
  starts, naming the variables of the chain. Other text, Markdown release notes included, runs.
- Where the step's text shows a value reaching arithmetic or a variable's name, the value must
  fit there, or the step does not run and the refusal says what to write instead: a whole number
  inside arithmetic ($(( )), (( )), let, declare -i, [[ X -eq Y ]], ${s:OFFSET}, the subscript
  of an indexed array), digits after a base prefix (10#$BUILD takes 0041), no letter, _, [, ], $
  or backquote where a value is split on its way there (read, for, arrays, set --, getopts:
  1.2.3 read into three numbers works), no value as a variable's name (read NAME, printf -v NAME,
  declare/export/unset NAME, [ -v NAME ], ${!NAME}, a nameref target), no placeholder after a $,
  in a quoted here-document (<<'EOF') or in a $'...' string that holds an escape. The key of an
  array the step declares with declare -A is no arithmetic where it is read once (a[$k]=v,
  ([$k]=v), ${a[$k]}, ${!a[@]}, ${a[$k]:-0}), a function's argument used so (f() { a[$1]=v; })
  too; inside arithmetic (((a[$k]++)), $(( a[$k] )), ${s:a[$k]}) and in NAME[...] that printf's
  %d may evaluate, bash up to 5.1 (or with BASH_COMPAT at 51 or below), zsh and mksh expand it
  again, so it takes only letters, digits and _ . : / @ % + , - (en-US, pt_BR); count with
  a[$k]=$(( ${a[$k]:-0} + 1 )). BASH_REMATCH[N] of a group that matches only digits is a number,
  in a pattern written after =~ or held in a variable the step assigns it
  (re='^v([0-9]+)'; [[ $TAG =~ $re ]]); let and declare -i read a value after 10# as digits too;
  what echo and printf print, and what cat writes from a quoted here-document to a file the step
  does not name again, is text.
- A step that checks its values itself may say so with "value_checks": "guard" (the default,
  "full", is the check above). For that step what only the reading of its text would refuse
  becomes a note in its record ("notes"), a progress line and a warning of workflow validate,
  and the step runs; the value guard of the second point, which reads no text, still stops it,
  as does a placeholder no reference can hold (after a $, in a quoted here-document or a $'...'
  string with escapes). Any other value of "value_checks" is an error of workflow validate.

What stays the step's own responsibility is code the step runs with a value: eval "$V",
sh -c "echo $V", ssh host "$V", a script or program it calls with the value, a subscript its text
(or a script it runs) builds around a value (u+="[$v]"; x=u; ((x)), let "seen[$loc]+=1" in a
script), two values joined into one text. vantor does not follow a value there. Keep values
data: hand them to a child as arguments or through its environment
(sh -c 'deploy "$1"' _ "$TRACK"), keep keys in an array declared -A and count with the
arithmetic outside the subscript, seen[$loc]=$(( ${seen[$loc]:-0} + 1 )), which runs no value
in any shell, take a number out before arithmetic
([[ $TAG =~ ^v([0-9]+) ]] && n=$((10#${BASH_REMATCH[1]}))), and never build code from a value.

A parameter that the workflow does not declare may not set what vantor reads (VANTOR_*,
CORVANE_*), what steers the shell, a runtime or a build tool (PATH, LD_*, *_OPTS, CLASSPATH,
CC, ...), where tools find their settings, credentials and
servers (HOME, DOCKER_*, CLOUDSDK_*, TMPDIR, ...), which certificates they trust (*_CA_BUNDLE,
SSLKEYLOGFILE, ...), their ssh and gpg agents (SSH_*, GPG_*, GNUPGHOME), or the resolver
(LOCALDOMAIN, RES_OPTIONS, RESOLV_*). Nor may an "env" entry or a "with" key set what changes
how bash reads a step's text (BASH_COMPAT, BASHOPTS, SHELLOPTS, POSIXLY_CORRECT).
vantor's own credentials, and the value of every variable of a step's environment named as a
secret (holding TOKEN, SECRET, PASSWORD, PASSWD, PASSPHRASE, CREDENTIAL, PRIVATE_KEY, ACCESS_KEY,
API_KEY, SERVICE_ACCOUNT, WEBHOOK or KEYSTORE (not a *_PATH or *_DIR), or ending in _KEY, _PAT
or _PASS: inherited, a parameter, an "env" entry, a "with" value or an output), read through a
placeholder or by its name ("$GITHUB_TOKEN"), are shown as *** in the recorded command, output
and outputs of the steps, the progress lines, the state and the run's error, each line of a value of several lines too; steps receive them unchanged. A value under 4
bytes, or true, false, null or none, is not masked: it hides nothing. Other values (CI, a
branch, a build number) are recorded as they are. A variable too big for an
environment entry reaches only the steps whose text names it; the others run without it.
Text that is parsed again (eval, sh -c, su -c, ssh, watch, trap, awk, sed, perl -e,
python3 -c, php -r, pwsh -Command, $'...', a shell or interpreter fed by a pipe, a
here-document, a here-string or a process substitution, make variables, alias bodies, PS1-PS4
and ${x@P}, xargs -I commands, jq and yq filters, GIT_SSH_COMMAND, git -c core.sshCommand,
ssh -o ProxyCommand) would run a placeholder's value as code, as would a child shell (bash -c)
that uses it in arithmetic or as a name: validate and --dry-run report a placeholder there; read
the value from the environment instead (sh -c 'deploy "$TRACK"').

The printed record of a failed run holds "success": false and "error", why it failed; a failure
that no step's record shows (a required parameter missing, the state not saved) is also written
to the error stream. --dry-run prints each run step with its values in place; an output that an
earlier step would produce is shown as 0.

Every run saves its record in .vantor/workflow-state.json. --resume continues a failed run of
the same unchanged file: completed steps are skipped, whatever their conditions say now, and a
step that failed under a retry policy runs again. A resume that fails before its first step (a
required parameter missing) leaves the state as it was. An output that held a secret is saved
masked: a resume is refused where a remaining step would read it or receive it in its
environment (every step receives the outputs made before it), so start a new run then. One
run at a time holds the state. Steps inherit no open file but standard input, output and
error, so a server or daemon a step leaves running (adb start-server) holds back no later run. When vantor itself was killed during a step, that step
may still be running: a new run or --resume is refused while a process of the step's own process
group lives (the message names the group); a process that left the group (setsid) does not
count.

Examples (with the file that vantor workflow --help shows):
  vantor workflow run release --workflow publish --param PACKAGE=com.acme.notes --param TRACK=internal --param BUNDLE=app.aab
  vantor workflow run ./ci/release.json --workflow publish --param PACKAGE=com.acme.notes --param TRACK=internal --param BUNDLE=app.aab
  vantor workflow run release --workflow publish --param PACKAGE=com.acme.notes --param TRACK=internal --param BUNDLE=app.aab --dry-run
  vantor workflow run release --workflow publish --param PACKAGE=com.acme.notes --param TRACK=internal --param BUNDLE=app.aab --resume)";

constexpr const char* kValidateLongHelp =
    R"(Validate a workflow file for structure, references, output declarations, and cycles.

Each step is also checked as a run checks it before it starts, with the values the file gives
("env" entries, parameter defaults); a step's output stands in as 0, as in --dry-run, and so
does a parameter without a default, which a run is given. A workflow that a step calls is
checked with the values that step passes through "with".

Examples:
  vantor workflow validate release
  vantor workflow validate ./ci/release.json --pretty)";

constexpr const char* kListLongHelp = R"(List workflows found in .vantor/workflows/ (or a custom directory).

Examples:
  vantor workflow list
  vantor workflow list --dir ./ci/workflows --pretty)";

bool* bindPretty(flag::FlagSet& fs) { return fs.Bool("pretty", false, "Pretty-print JSON output"); }

// Flags may also follow the name or file ("run release --dry-run"); the parser stops at the
// first word that is no flag, so the words after the name are parsed here, with the same
// flag set. A failure there is a usage error; later words that are no flags are ignored.
errs::Error parseTrailingFlags(flag::FlagSet& fs, const std::vector<std::string>& args) {
  if (args.size() < 2) return {};
  iox::WriterPtr saved = fs.Output();
  fs.SetOutput(iox::Discard());
  errs::Error err = fs.Parse(std::vector<std::string>(args.begin() + 1, args.end()));
  fs.SetOutput(saved);
  if (!err || errs::Is(err, flag::ErrHelp())) return err;
  return errkind::UsageError(err.Message());
}

errs::Error checkUndeclared(const std::vector<std::string>& values, const engine::Workflow& wf) {
  for (const std::string& value : values) {
    const std::string key = textx::TrimSpace(std::string_view(value).substr(0, value.find('=')));
    const char* guarded = engine::SteeredBy(key);
    if (guarded == nullptr) continue;
    const bool declared = std::any_of(wf.Params.begin(), wf.Params.end(),
                                      [&](const engine::Param& p) { return textx::TrimSpace(p.Name) == key; });
    if (!declared) {
      return errkind::UsageErrorf(
          "invalid parameter: undeclared parameter %q may not set %s; declaring it under \"params\" lets it through",
          key, guarded);
    }
  }
  return {};
}

constexpr const char* kShellNameRule = "a letter or _, then letters, digits and _";

// Every parameter, and every "with" value of a sub-workflow step, is a variable of the steps'
// environment: its name is a shell name, or the run does not start.
errs::Error checkParameterNames(const std::map<std::string, std::string>& values, const engine::Definition& def) {
  for (const auto& [key, value] : values) {
    if (!engine::isShellName(key)) {
      return errkind::UsageErrorf("invalid parameter: parameter key %q is not a shell name (%s)", key, kShellNameRule);
    }
  }
  for (const auto& [name, wf] : def.Workflows) {
    for (const engine::Param& p : wf.Params) {
      if (!engine::isShellName(p.Name)) {
        return errkind::UsageErrorf(
            "invalid parameter: workflow %q declares parameter %q, which is not a shell name (%s)", name, p.Name,
            kShellNameRule);
      }
    }
    for (const auto& [hook, steps] : wf.StepLists()) {
      const std::string where = *hook == '\0' ? std::string() : std::string(hook) + " ";
      for (size_t i = 0; i < steps->size(); ++i) {
        for (const auto& [key, text] : (*steps)[i].With) {
          if (engine::isShellName(key)) continue;
          return errkind::UsageErrorf(
              "invalid parameter: workflow %q %sstep %d passes \"with\" key %q, which is not a shell name (%s)", name,
              where, i + 1, key, kShellNameRule);
        }
      }
    }
  }
  return {};
}

command::CommandPtr runCommand() {
  auto c = shared::NewLeafCommand("run", "workflow run",
                                  "vantor workflow run <name-or-file> [--workflow <name>] [--param KEY=VALUE ...] "
                                  "[--dry-run] [--resume]",
                                  "Run a named workflow.", kRunLongHelp);
  flag::FlagSet& fs = *c->FlagSet;
  flag::FlagSet* flags = c->FlagSet.get();
  bool* dry_run = fs.Bool("dry-run", false, "Preview steps without executing");
  bool* resume = fs.Bool("resume", false, "Resume from last saved state");
  bool* pretty = bindPretty(fs);
  std::string* workflow_name = fs.String("workflow", "", "Workflow name when the file contains multiple workflows");
  auto params = std::make_shared<std::vector<std::string>>();
  fs.Func("param", "Workflow parameter in KEY=VALUE format (repeatable)", [params](std::string_view v) {
    params->emplace_back(v);
    return errs::Error();
  });
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
    if (args.empty()) return errkind::UsageError("workflow name or file path is required");
    if (auto err = parseTrailingFlags(*flags, args)) return err;
    if (*dry_run && *resume) return errkind::UsageError("--resume cannot be used with --dry-run");
    auto path = resolveWorkflowPath(args[0]);
    if (!path.ok()) return errs::Errorf("workflow run: %w", path.error());
    auto def = engine::LoadDefinition(cx, *path);
    if (!def.ok()) return errs::Errorf("workflow run: %w", def.error());
    auto selected = engine::SelectWorkflow(*def, workflowImplicitName(args[0], *path), *workflow_name);
    if (!selected.ok()) return errs::Errorf("workflow run: %w", selected.error());
    auto values = parseParams(*params);
    if (!values.ok()) return errkind::UsageErrorf("invalid parameter: %v", values.error());
    if (auto err = checkUndeclared(*params, selected->Flow)) return err;
    if (auto err = checkParameterNames(*values, *def)) return err;

    const bool dry = *dry_run || runctx::IsDryRun(cx);
    // An interrupt, a termination or a hang-up ends the step under way (its whole process
    // group) and the run, whose state is then saved. A termination or a hang-up ends it with
    // 128 plus the signal; an interrupt with 1, as it ends every other command.
    ctx::Notification signals = ctx::NotifySignals(cx, {SIGINT, SIGTERM, SIGHUP});
    iox::ScopeExit release(signals.release);
    // Steps receive the tool's environment, its own credentials included; no record shows them.
    // They are read again after each step, so that a token file rewritten during the run
    // (a rotated Team token) is masked too.
    const ctx::Context run_ctx = engine::WithRunSecretSource(signals.ctx, ToolCredentialValues);
    engine::Execution run =
        engine::ExecuteDefinition(run_ctx, *def, selected->Name, *values, dry, *resume, runctx::Stderr(cx), "");
    const int sig = signals.received->load();
    auto bySignal = [sig](errs::Error err) {
      return sig != 0 && sig != SIGINT ? errkind::NewSignalError(sig, std::move(err)) : err;
    };
    if (!run.Result) return bySignal(errs::Errorf("workflow run: %w", run.Err));
    errs::Error print_err = shared::PrintOutputContext(cx, engine::EncodeResult(*run.Result), "json", *pretty);
    if (!run.Err) return print_err;
    // A failure that no step's record shows (a required parameter missing, the state not
    // saved) is told on the error stream too; otherwise the printed record, with "success"
    // false and the run's "error", is the report.
    if (run.OutsideSteps) return bySignal(errs::Errorf("workflow run: %w", run.Err));
    return bySignal(errkind::NewReportedError(run.Err));
  };
  return c;
}

command::CommandPtr validateCommand() {
  auto c = shared::NewLeafCommand("validate", "workflow validate", "vantor workflow validate <name-or-file>",
                                  "Validate a workflow definition for errors.", kValidateLongHelp);
  bool* pretty = bindPretty(*c->FlagSet);
  flag::FlagSet* fs = c->FlagSet.get();
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
    if (args.empty()) return errkind::UsageError("workflow name or file path is required");
    if (auto err = parseTrailingFlags(*fs, args)) return err;
    auto path = resolveWorkflowPath(args[0]);
    if (!path.ok()) return errs::Errorf("workflow validate: %w", path.error());
    auto def = engine::LoadDefinition(cx, *path);
    if (!def.ok()) return errs::Errorf("workflow validate: %w", def.error());
    // A signal ends the examination of a long file where it is, with no report after it.
    if (auto err = rootfs::CheckPiece(cx)) return err;
    auto checked = engine::Validate(cx, *def);
    if (!checked.ok()) return checked.error();
    const std::vector<engine::ValidationError>& findings = *checked;
    auto warnings = engine::ValidationWarnings(cx, *def);
    if (!warnings.ok()) return warnings.error();
    jsonx::Value report = jsonx::Value::EmptyObject();
    report.AppendMember("valid", findings.empty());
    report.SetOmitEmpty("errors", jsonx::ArrayOf(findings, engine::EncodeValidationError));
    report.SetOmitEmpty("warnings", jsonx::ArrayOf(*warnings, engine::EncodeValidationError));
    if (auto err = rootfs::CheckPiece(cx)) return err;
    if (auto err = shared::PrintOutputContext(cx, report, "json", *pretty)) return err;
    if (findings.empty()) return {};
    return errkind::NewReportedError(errs::Errorf("workflow validate: found %d error(s)", findings.size()));
  };
  return c;
}

struct workflowInfo {
  std::string Name;
  std::string Description;
  std::string File;
  bool Private = false;
  size_t StepCount = 0;
};

jsonx::Value encodeInfo(const workflowInfo& w) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("name", w.Name);
  v.SetOmitEmpty("description", w.Description);
  v.AppendMember("file", w.File);
  v.SetOmitEmpty("private", w.Private);
  v.AppendMember("step_count", jsonx::Value::Uint(w.StepCount));
  return v;
}

command::CommandPtr listCommand() {
  auto c = shared::NewLeafCommand("list", "workflow list", "vantor workflow list [--dir <path>]",
                                  "List available workflows.", kListLongHelp);
  std::string* dir = c->FlagSet->String("dir", ".vantor/workflows", "Directory containing workflow files");
  bool* pretty = bindPretty(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
    if (!args.empty()) return errkind::UsageErrorf("unexpected argument(s): %s", textx::Join(args, " "));
    auto root = rootfs::Open(*dir);
    if (!root.ok()) {
      if (errs::Is(root.error(), errs::ErrNotExist))
        return shared::PrintOutputContext(cx, jsonx::Value::EmptyArray(), "json", *pretty);
      return errs::Errorf("workflow list: %w", root.error());
    }
    auto entries = root->ReadDir(".");
    (void)root->Close();
    if (!entries.ok()) return errs::Errorf("workflow list: %w", entries.error());
    std::vector<workflowInfo> rows;
    for (const rootfs::DirEntry& e : *entries) {
      if (e.IsDir() || !textx::HasSuffix(e.name, ".json")) continue;
      auto def = engine::LoadDefinition(cx, pathx::Join(*dir, e.name));
      if (!def.ok()) {
        if (auto err = runctx::Stderr(cx)->Write(
                textx::Sprintf("warning: skipping %s: %v\n", e.name, def.error().Message()))) {
          return err;
        }
        continue;
      }
      for (const auto& [name, wf] : def->Workflows) {
        rows.push_back({name, wf.Description, e.name, wf.Private, wf.MainSteps().size()});
      }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const workflowInfo& a, const workflowInfo& b) {
      return a.Name != b.Name ? a.Name < b.Name : a.File < b.File;
    });
    // No row prints null, not an empty list.
    return shared::PrintOutputContext(cx, rows.empty() ? jsonx::Value() : jsonx::ArrayOf(rows, encodeInfo), "json",
                                      *pretty);
  };
  return c;
}

}  // namespace

errs::Result<std::string> resolveWorkflowPath(std::string_view arg) {
  std::string path(arg);
  const bool is_path =
      textx::HasSuffix(arg, ".json") || arg.find('/') != std::string_view::npos || textx::HasPrefix(arg, ".");
  if (!is_path) path = pathx::Join(".vantor/workflows", path + ".json");
  auto abs = pathx::Abs(path);
  if (!abs.ok()) return errs::Errorf("resolve path: %w", abs.error());
  return std::move(abs).value();
}

std::string workflowImplicitName(std::string_view arg, const std::string& resolved) {
  if (arg.find('/') == std::string_view::npos && arg.find('.') == std::string_view::npos) return std::string(arg);
  std::string base = pathx::Base(resolved);
  return base.substr(0, base.size() - pathx::Ext(base).size());
}

errs::Result<std::map<std::string, std::string>> parseParams(const std::vector<std::string>& values) {
  std::map<std::string, std::string> params;
  for (const std::string& value : values) {
    const size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0) return errs::Errorf("expected KEY=VALUE format, got %q", value);
    std::string key = textx::TrimSpace(std::string_view(value).substr(0, eq));
    if (key.empty()) return errs::Errorf("parameter key must not be empty in %q", value);
    params[std::move(key)] = value.substr(eq + 1);
  }
  return params;
}

command::CommandPtr WorkflowCommand() {
  return shared::NewGroup({.Name = "workflow",
                           .ShortUsage = "vantor workflow <subcommand> [flags]",
                           .LongHelp = kGroupLongHelp,
                           .Subcommands = {runCommand(), validateCommand(), listCommand()}});
}

}  // namespace vantor::cli::workflow
