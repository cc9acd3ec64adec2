#include "cmd/run.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "cmd/exit_code.h"
#include "cmd/root_usage.h"
#include "cmd/run_record.h"
#include "internal/buildinfo/buildinfo.h"
#include "internal/cli/registry/registry.h"
#include "internal/cli/shared/errfmt/errfmt.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/usage.h"
#include "internal/config/config.h"
#include "internal/corvane/mode.h"
#include "internal/corvane/relay_error.h"
#include "internal/ctx/signal.h"
#include "internal/errkind/errors.h"
#include "internal/iox/scope.h"
#include "internal/iox/wait.h"
#include "internal/iox/writer.h"
#include "internal/redact/redact.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/update/update.h"

namespace vantor::cmd {
namespace {

struct TestCommand {
  std::string name;
  std::function<cli::command::CommandPtr()> ctor;
  uint64_t id;
};

std::mutex g_test_mu;
std::vector<TestCommand> g_test_commands;
uint64_t g_test_next = 1;

std::vector<TestCommand> testCommands() {
  std::lock_guard<std::mutex> lock(g_test_mu);
  return g_test_commands;
}

// Writes one of the runner's own messages to the error writer, without any credential the
// run has sent (a server's message may quote it). Each either comes with an exit code that is
// already decided (a failure) or is a warning the run goes past, so a failed write could
// change neither and is dropped.
void tell(iox::Writer& w, const std::string& text) { (void)w.Write(redact::RedactSentCredentials(text)); }

// Prints a failure that ends the run on the error writer (nothing for one the command has
// reported itself, the relay's own text for a relay failure, otherwise the classified and
// redacted text) and gives the run's exit code for it.
int reportFailure(const ctx::Context& c, const errs::Error& err) {
  if (errkind::IsReportedError(err)) {
    // The command has printed its own report.
  } else if (auto* relay = corvane::AsRelayError(err)) {
    tell(*runctx::Stderr(c), corvane::FormatError(relay) + "\n");
  } else {
    // RedactErrorText removes the sent credentials itself: the text is written as tell does.
    (void)runctx::Stderr(c)->Write(redact::RedactErrorText(cli::shared::errfmt::FormatStderr(err)) + "\n");
  }
  return ExitCodeFromError(err);
}

// The version line is the whole result of a run that asks for it: failing to write it fails
// the run, reported as any command's output write failure is.
int printVersion(const ctx::Context& c, const std::string& version_line) {
  if (auto err = runctx::Stdout(c)->Write(version_line + "\n")) return reportFailure(c, err);
  return errkind::kExitOK;
}

// The run's standard output, closed by the run's interrupt: once a signal of it has arrived,
// nothing more is written, so a result a command computes or finishes printing after the
// signal never reaches the reader, whatever the command looks at. The write fails as the run
// does ("context canceled"), so a command that returns it reports what the signal did, at
// whichever moment the signal arrived.
class interruptedOutput : public iox::Writer {
 public:
  interruptedOutput(iox::WriterPtr inner, ctx::Context run) : inner_(std::move(inner)), run_(std::move(run)) {}
  errs::Error Write(std::string_view data) override {
    if (ctx::InterruptArrived(run_)) return ctx::Canceled();
    return inner_->Write(data);
  }
  int Fd() const override { return inner_->Fd(); }

 private:
  iox::WriterPtr inner_;
  ctx::Context run_;
};

// c with its output writer closed by the interrupt of run; its error writer unchanged.
ctx::Context closeOutputOnInterrupt(const ctx::Context& c, const ctx::Context& run) {
  return runctx::ContextWithIO(c, std::make_shared<interruptedOutput>(runctx::Stdout(c), run), runctx::Stderr(c));
}

// The words of the value-taking global flags that command selection skips.
bool isValueFlag(const std::string& name) { return name == "profile" || name == "report" || name == "report-file"; }

}  // namespace

std::string versionInfo() {
  return textx::Sprintf("%s (commit: %s, date: %s)", buildinfo::kVersion, buildinfo::kCommit, buildinfo::kDate);
}

std::function<void()> RegisterTestCommand(const std::string& name, std::function<cli::command::CommandPtr()> ctor) {
  std::lock_guard<std::mutex> lock(g_test_mu);
  uint64_t id = g_test_next++;
  g_test_commands.push_back({name, std::move(ctor), id});
  return [id] {
    std::lock_guard<std::mutex> l(g_test_mu);
    for (auto it = g_test_commands.begin(); it != g_test_commands.end(); ++it) {
      if (it->id == id) {
        g_test_commands.erase(it);
        return;
      }
    }
  };
}

std::string selectedRootCommand(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return i + 1 < args.size() ? textx::TrimSpace(args[i + 1]) : std::string();
    if (a.empty() || a[0] != '-' || a == "-") return textx::TrimSpace(a);
    // Dashes alone ("---") are a flag with no name: the parser refuses it, nothing is skipped.
    size_t name_at = a.find_first_not_of('-');
    std::string rest = name_at == std::string::npos ? std::string() : a.substr(name_at);
    if (rest.find('=') == std::string::npos && isValueFlag(rest)) ++i;
  }
  return "";
}

void setCommandOutput(const cli::command::CommandPtr& c, const iox::WriterPtr& w) {
  if (!c) return;
  if (!c->FlagSet) c->FlagSet = std::make_shared<flag::FlagSet>(c->Name);
  c->FlagSet->SetErrorHandling(flag::ErrorHandling::kContinueOnError);
  c->FlagSet->SetOutput(w);
  for (auto& sub : c->Subcommands) setCommandOutput(sub, w);
}

std::string getCommandName(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const auto& a : args) {
    if (!a.empty() && a[0] == '-') break;
    words.push_back(a);
  }
  if (words.empty()) return "vantor";
  return "vantor " + textx::Join(words, " ");
}

bool isVersionOnlyInvocation(const std::vector<std::string>& args) {
  return args.size() == 1 && (args[0] == "--version" || args[0] == "-version");
}

std::pair<cli::command::CommandPtr, cli::runtime::RuntimePtr> newRootCommand(
    std::shared_ptr<flag::FlagSet> fs, cli::runtime::RuntimePtr rt, std::vector<cli::command::CommandPtr> subcommands) {
  fs->Bool("version", false, "Print version information and exit (or use vantor version)");
  auto root = std::make_shared<cli::command::Command>();
  root->Name = "vantor";
  root->ShortUsage = "vantor <command> [flags]";
  root->ShortHelp = "A CLI for Google Play Console.";
  root->FlagSet = fs;
  root->Usage = RootUsageFunc;
  root->Subcommands = std::move(subcommands);
  std::weak_ptr<cli::command::Command> weak = root;
  root->Exec = [weak](const ctx::Context& c, const std::vector<std::string>& args) -> errs::Error {
    if (!args.empty()) {
      auto self = weak.lock();
      std::vector<std::string> names;
      if (self)
        for (const auto& s : self->Subcommands) names.push_back(s->Name);
      if (auto err = runctx::Stderr(c)->Write(cli::shared::FormatUnknownCommand(args[0], names) + "\n")) return err;
    }
    return flag::ErrHelp();
  };
  cli::shared::WrapCommandOutputValidation(root);
  return {root, rt};
}

std::pair<cli::command::CommandPtr, cli::runtime::RuntimePtr> constructRootCommandForArgs(
    const std::string& version_line, const std::vector<std::string>& args) {
  auto fs = std::make_shared<flag::FlagSet>("vantor");
  auto rt = cli::runtime::NewRoot(fs.get());
  auto catalog = cli::registry::NewCatalog(version_line, rt);
  // Test commands join the catalog after its entries, so the commands that ask the catalog
  // for the whole tree (search, completion, docs) see them too.
  for (const auto& tc : testCommands())
    catalog->entries.push_back(cli::registry::CommandDef{"vantor " + tc.name, "", {}, "stable", "mixed", tc.ctor});
  std::string word = selectedRootCommand(args);
  std::vector<cli::command::CommandPtr> list = word.empty() ? catalog->MetadataCommands() : catalog->CommandsFor(word);
  auto [root, runtime] = newRootCommand(fs, rt, std::move(list));
  // The root keeps the catalog alive for the commands that ask it for the whole tree.
  auto exec = root->Exec;
  root->Exec = [exec, catalog](const ctx::Context& c, const std::vector<std::string>& a) { return exec(c, a); };
  return {root, runtime};
}

void maybeSuggestUpdate(const ctx::Context& c, const std::vector<std::string>& args, const std::string& version_line) {
  if (runctx::IsDryRun(c) || update::Disabled()) return;
  const char* ci = std::getenv("CI");
  if (ci && *ci) return;
  auto err_writer = runctx::Stderr(c);
  if (!err_writer || !iox::IsTerminal(*err_writer)) return;
  std::string word = selectedRootCommand(args);
  if (word.empty() || word == "update" || word == "version" || word == "completion") return;
  auto fields = textx::Fields(version_line);
  if (fields.empty()) return;
  auto [tc, cancel] = ctx::WithTimeout(c, std::chrono::seconds(2));
  auto res = update::CheckForUpdate(tc, fields[0], false, false);
  cancel();
  // The hint is a courtesy after a run that succeeded; failing to show it changes nothing.
  if (res.ok()) (void)update::PrintUpdateMessageTo(*err_writer, res.value());
}

int RunWithRuntime(const std::vector<std::string>& in_args, const std::string& version_line, const Hook& hook) {
  std::vector<std::string> args = in_args;
  // 1. Relay flag lifting.
  if (corvane::Enabled()) {
    auto lifted = corvane::LiftGlobalFlags(args);
    if (!lifted.ok()) {
      tell(*iox::Stderr(), "Error: " + lifted.error().Message() + "\n");
      return errkind::kExitUsage;
    }
    args = std::move(lifted.value());
  }
  // 2-3. The tree and the runtime.
  auto [root, rt] = constructRootCommandForArgs(version_line, args);
  if (hook) hook(*rt);
  // 4. A context that an interrupt, a termination or a hang-up cancels; released on every
  // return path.
  auto [base, release] = ctx::NotifyInterrupt(ctx::Context::Background());
  iox::ScopeExit releaser(release);
  // The process's fixed writers give up a blocked write once the run is interrupted, too.
  iox::ScopeExit unstop(iox::StopFixedWritersWith(base));
  // 5. The runtime's values with the default root flags.
  auto first = rt->ApplyRootContext(base);
  if (!first.ok()) {
    tell(*runctx::Stderr(base), first.error().Message() + "\n");
    return errkind::kExitUsage;
  }
  ctx::Context c = first.value();
  // 6.
  setCommandOutput(root, runctx::Stderr(c));
  // 7.
  if (isVersionOnlyInvocation(args)) {
    return printVersion(closeOutputOnInterrupt(c, base), version_line);
  }
  // 8. Parse.
  if (auto err = root->Parse(args)) {
    return errs::Is(err, flag::ErrHelp()) ? errkind::kExitOK : errkind::kExitUsage;
  }
  // 9. The root context again, now with the parsed flags.
  auto second = rt->ApplyRootContext(c);
  if (!second.ok()) {
    tell(*runctx::Stderr(c), second.error().Message() + "\n");
    return errkind::kExitUsage;
  }
  // Every road to standard output goes through the writer of the context: closed here, the
  // interrupt holds for every command.
  c = closeOutputOnInterrupt(second.value(), base);
  // 10.
  if (const flag::Flag* v = root->FlagSet->Lookup("version"); v && v->value->String() == "true") {
    return printVersion(c, version_line);
  }
  // 11.
  if (std::string legacy = config::IgnoredLegacyGlobalPath(); !legacy.empty()) {
    // The way to create the file is named only where the program has it.
    const bool has_auth = std::any_of(root->Subcommands.begin(), root->Subcommands.end(),
                                      [](const cli::command::CommandPtr& s) { return s && s->Name == "auth"; });
    tell(*runctx::Stderr(c),
         textx::Sprintf(has_auth ? "Warning: %s is ignored. vantor reads config.json in the same directory. Run vantor "
                                   "auth login --service-account <path> to create it.\n"
                                 : "Warning: %s is ignored. vantor reads config.json in the same directory.\n",
                        legacy));
  }
  // 12. Run.
  timex::Time start = runctx::Now(c);
  std::string name = getCommandName(args);
  errs::Error run_err = root->Run(c);
  // A run that an interrupt, a termination or a hang-up reached before its command returned
  // never ends as a success, even when the command did not look: its work may be cut short.
  if (!run_err && ctx::InterruptArrived(c)) run_err = ctx::Canceled();
  std::chrono::nanoseconds duration = runctx::Now(c).Sub(start);
  // 13-14. The run record.
  logAudit(c, rt, name, args, run_err, duration);
  const auto& rf = rt->RootFlags;
  if (rf && textx::ToLower(textx::TrimSpace(*rf->Report)) == "junit" && !textx::TrimSpace(*rf->ReportFile).empty()) {
    // The report is the run's own record, asked for by name: a dry run writes it too.
    if (auto jerr = writeJUnitReport(*runctx::WritingFilesystemFrom(c), *rf->ReportFile, name, run_err, duration)) {
      tell(*runctx::Stderr(c), textx::Sprintf("Error: failed to write JUnit report: %v\n", jerr.Message()));
      if (!run_err) return errkind::kExitFailure;
    }
  }
  // 15. A failure.
  if (run_err) {
    if (errs::Is(run_err, flag::ErrHelp())) {
      if (auto* usage = errs::As<errkind::CommandUsageError>(run_err))
        tell(*runctx::Stderr(c), "Error: " + usage->UsageMessage() + "\n");
      return errkind::kExitUsage;
    }
    return reportFailure(c, run_err);
  }
  // 16.
  maybeSuggestUpdate(c, args, version_line);
  return errkind::kExitOK;
}

int Run(const std::vector<std::string>& args, const std::string& version_line) {
  return RunWithRuntime(args, version_line, nullptr);
}

}  // namespace vantor::cmd
