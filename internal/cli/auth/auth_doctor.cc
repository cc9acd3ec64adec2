#include "internal/cli/auth/auth_doctor.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "internal/cli/auth/auth.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/usage.h"
#include "internal/config/config.h"
#include "internal/config/resolve.h"
#include "internal/errkind/errors.h"
#include "internal/errs/errors.h"
#include "internal/flag/flag.h"
#include "internal/pathx/path.h"
#include "internal/playclient/credentials.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::auth {

namespace {

// True unless stat says the path does not exist: any other failure counts as existing, so
// that no repair runs over something that is merely unreadable.
bool mayExist(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

errs::Error runAuthDoctor(const ctx::Context& c, const std::string& output, bool pretty, bool fix, bool confirm) {
  std::string format = textx::ToLower(textx::TrimSpace(output));
  if (format != "text" && format != "json") return errs::Errorf("unsupported format: %s", output);
  if (format == "text" && pretty) return errs::New("--pretty is only valid with JSON output");
  if (confirm && !fix) return errs::New("--confirm requires --fix");

  authReport report = buildAuthReport();
  bool apply = fix && confirm && !runctx::IsDryRun(c);

  if (format == "json") {
    if (!fix) return shared::PrintOutputContext(c, report, "json", pretty);
    std::vector<fixResult> fixes = attemptFixes(c, report, apply);
    jsonx::Value record = jsonx::Value::EmptyObject();
    record.AppendMember("report", ToJSON(report));
    record.AppendMember(
        "fixes", fixes.empty() ? jsonx::Value() : jsonx::ArrayOf(fixes, [](const fixResult& f) { return ToJSON(f); }));
    return shared::PrintOutputContext(c, record, "json", pretty);
  }

  const iox::WriterPtr stdout_writer = runctx::Stdout(c);
  iox::Writer& out = *stdout_writer;
  if (auto err = printAuthReport(out, report)) return err;
  if (fix) {
    if (auto err = printFixes(out, attemptFixes(c, report, apply))) return err;
  }
  if (report.Errors > 0)
    return errkind::NewReportedError(errs::Errorf("auth doctor: found %d error(s)", report.Errors));
  return {};
}

}  // namespace

jsonx::Value ToJSON(const authReport& r) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  o.AppendMember("errors", r.Errors);
  o.AppendMember("warnings", r.Warnings);
  o.AppendMember("checks", jsonx::ArrayOf(r.Checks));
  return o;
}

jsonx::Value ToJSON(const fixResult& f) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  o.AppendMember("name", f.Name);
  o.AppendMember("status", f.Status);
  o.AppendMember("message", f.Message);
  return o;
}

authReport buildAuthReport() {
  authReport report;
  auto cfg = config::Load();
  if (!cfg.ok() && !errs::Is(cfg.error(), config::ErrNotFound)) {
    report.Errors = 1;
    report.Checks.push_back(textx::Sprintf("failed to load config: %v", cfg.error().Message()));
    return report;
  }
  const config::Config* loaded = cfg.ok() ? &*cfg : nullptr;
  if (loaded && !loaded->Profiles.empty()) {
    report.Checks.push_back(textx::Sprintf("profiles configured: %d", loaded->Profiles.size()));
  } else {
    report.Checks.push_back("no profiles configured");
    report.Warnings++;
  }
  if (playclient::envAuthPresent()) report.Checks.push_back("environment credentials detected");
  if (loaded) {
    std::string name = config::ResolveProfileName(loaded);
    if (name.empty()) {
      report.Checks.push_back("no default profile selected");
      report.Warnings++;
    } else {
      report.Checks.push_back(textx::Sprintf("default profile: %s", name));
    }
  }
  return report;
}

errs::Error printAuthReport(iox::Writer& w, const authReport& report) {
  std::string out = "Auth Doctor\n";
  for (const auto& check : report.Checks) out += textx::Sprintf("  - %s\n", check);
  if (report.Warnings > 0 || report.Errors > 0) {
    out += textx::Sprintf("Found %d warning(s) and %d error(s).\n", report.Warnings, report.Errors);
  } else {
    out += "No issues found.\n";
  }
  return w.Write(out);
}

std::vector<fixResult> attemptFixes(const ctx::Context& c, const authReport& /*report*/, bool apply) {
  std::vector<fixResult> fixes;
  // The empty configuration is written only while there is still none: a file that another
  // run wrote meanwhile is what the repair was after, and is kept.
  bool written = false;
  auto keepExisting = [&written](config::Edit& e) {
    e.write = written = !e.exists;
    return errs::Error();
  };
  // The directory is made below the home, never the home itself: a home that does not exist
  // fails the repairs as having none would.
  auto openOrCreate = [](const std::string& dir) -> errs::Result<rootfs::Root> {
    if (auto home = pathx::ExistingUserHomeDir(); !home.ok()) {
      return errs::Errorf("failed to get home directory: %w", home.error());
    }
    return rootfs::OpenOrCreate(dir, 0700);
  };
  if (auto global = config::GlobalPath(); global.ok()) {
    const std::string dir = pathx::Dir(*global);
    if (!mayExist(dir)) {
      if (!apply) {
        fixes.push_back({"config_directory", "dry_run", textx::Sprintf("Would create %s", dir)});
      } else if (auto root = openOrCreate(dir); !root.ok()) {
        fixes.push_back(
            {"config_directory", "failed", textx::Sprintf("Failed to create %s: %v", dir, root.error().Message())});
      } else {
        fixes.push_back({"config_directory", "fixed", textx::Sprintf("Created %s", dir)});
      }
    }
    if (!mayExist(*global)) {
      if (!apply) {
        fixes.push_back({"config_file", "dry_run", textx::Sprintf("Would create default config at %s", *global)});
      } else if (auto root = openOrCreate(dir); !root.ok()) {
        fixes.push_back({"config_file", "failed",
                         textx::Sprintf("Failed to create directory %s: %v", dir, root.error().Message())});
      } else if (auto err = root->Close()) {
        fixes.push_back(
            {"config_file", "failed", textx::Sprintf("Failed to close directory %s: %v", dir, err.Message())});
      } else if (auto err = config::Update(c, *global, keepExisting, {.read = false})) {
        fixes.push_back(
            {"config_file", "failed", textx::Sprintf("Failed to create config at %s: %v", *global, err.Message())});
      } else if (!written) {
        fixes.push_back({"config_file", "fixed", textx::Sprintf("Another run created %s meanwhile", *global)});
      } else {
        fixes.push_back({"config_file", "fixed", textx::Sprintf("Created default config at %s", *global)});
      }
    }
  }
  if (const char* sa = std::getenv("VANTOR_SERVICE_ACCOUNT"); sa && *sa) {
    struct stat st {};
    if (::stat(sa, &st) == 0) {
      fixes.push_back({"service_account", "manual_action_required",
                       textx::Sprintf("Run: vantor auth login --service-account %s", sa)});
    }
  }
  return fixes;
}

errs::Error printFixes(iox::Writer& w, const std::vector<fixResult>& fixes) {
  if (fixes.empty()) return w.Write("No fixes available.\n");
  std::string out = "\nFix Results:\n";
  for (const auto& f : fixes) out += textx::Sprintf("  [%s] %s: %s\n", f.Status, f.Name, f.Message);
  return w.Write(out);
}

command::CommandPtr AuthDoctorCommand() {
  auto c = std::make_shared<command::Command>();
  c->Name = "doctor";
  c->ShortUsage = "vantor auth doctor [flags]";
  c->ShortHelp = "Diagnose authentication configuration issues.";
  c->Usage = shared::DefaultUsageFunc;
  c->FlagSet = std::make_shared<flag::FlagSet>("auth doctor");
  shared::OutputFlags out = shared::BindOutputFlags(*c->FlagSet, "text", "Output format: text (default), json");
  bool* fix = c->FlagSet->Bool("fix", false, "Attempt to auto-fix detected issues");
  bool* confirm =
      c->FlagSet->Bool("confirm", false, "Required with --fix to apply changes (without it, --fix does a dry run)");
  c->Exec = [out, fix, confirm](const ctx::Context& cx, const std::vector<std::string>&) {
    return runAuthDoctor(cx, *out.Output, *out.Pretty, *fix, *confirm);
  };
  return c;
}

}  // namespace vantor::cli::auth
