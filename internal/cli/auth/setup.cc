#include "internal/cli/auth/setup.h"

#include <utility>

#include "internal/cli/auth/auth.h"
#include "internal/cli/auth/config_edit.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/usage.h"
#include "internal/cli/web/web.h"
#include "internal/flag/flag.h"
#include "internal/jsonx/decode.h"
#include "internal/localexec/localexec.h"
#include "internal/output/output.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::auth {

namespace {

constexpr const char* kDefaultSAName = "vantorkit";
constexpr const char* kDefaultProfile = "default";
constexpr const char* kServiceAccountDisplayName = "Vantorkit";
constexpr const char* kGcloud = "gcloud";
// A service-account key file holds a few KB.
constexpr int64_t kMaxKeyFileBytes = int64_t{64} << 10;

constexpr const char* kSetupLongHelp =
    "One-command setup for Google Play authentication.\n"
    "\n"
    "With --auto, vantor drives the whole flow via gcloud:\n"
    "  1. Install the gcloud CLI with Homebrew if it is missing\n"
    "  2. Log you into Google Cloud (gcloud auth login) if needed\n"
    "  3. Enable the androidpublisher API\n"
    "  4. Create a service account (--sa-name) and download a JSON key\n"
    "  5. Store the profile in ~/.vantor/config.json\n"
    "  6. Open Play Console for the one manual step: granting the account access\n"
    "\n"
    "Example:\n"
    "  vantor setup --auto                              # full automated setup\n"
    "  vantor setup --auto --project my-gcp-project\n"
    "  vantor setup --auto --dry-run                    # preview commands\n"
    "  vantor setup --auto --no-browser                 # CI/agent friendly (no browser)\n"
    "  vantor setup                                     # print manual instructions";

// ---- the production runner ----

// A clipboard program and the arguments that make it read the clipboard's new content from
// standard input.
struct clipboardProgram {
  const char* name;
  std::vector<std::string> args;
};

class realRunner : public gcloudRunner {
 public:
  errs::Error Copy(const ctx::Context& c, const std::string& text) override {
    static const clipboardProgram kPrograms[] = {
        {"pbcopy", {}},
        {"wl-copy", {}},
        {"xclip", {"-selection", "clipboard"}},
        {"xsel", {"--clipboard", "--input"}},
    };
    for (const auto& p : kPrograms) {
      if (!localexec::LookPath(p.name).ok()) continue;
      // No output writers: a clipboard program that leaves a helper behind to serve the
      // selection must not keep the wait open through an inherited pipe.
      localexec::Request req{.Executable = p.name, .Args = p.args, .Stdin = text};
      return localexec::RunnerFrom(c)->Run(c, req);
    }
    return errs::New("no clipboard program found");
  }

  errs::Error InstallGcloud(const ctx::Context& c) override {
    if (!localexec::LookPath("brew").ok()) {
      return errs::New("installing the gcloud CLI automatically needs Homebrew, and brew is not on PATH");
    }
    return runInherit(c, "brew", {"install", "--cask", "google-cloud-sdk"});
  }

  errs::Result<std::string> LookPath(const std::string& program) override { return localexec::LookPath(program); }

  errs::Error OpenBrowser(const ctx::Context& c, const std::string& address) override {
    return web::openBrowser(c, address);
  }

  errs::Result<std::string> Run(const ctx::Context& c, const std::optional<std::string>& stdin_data,
                                const std::string& program, const std::vector<std::string>& args) override {
    // The answer is read whole: output past the capture limit stops the program.
    auto out = std::make_shared<localexec::CaptureWriter>(localexec::kMaxCapturedOutput,
                                                          localexec::CaptureWriter::Overflow::Stop);
    auto err = std::make_shared<localexec::CaptureWriter>();
    localexec::Request req{.Executable = program, .Args = args, .Stdin = stdin_data, .Stdout = out, .Stderr = err};
    if (auto run_err = localexec::RunnerFrom(c)->Run(c, req)) {
      return errs::Errorf("%s %s: %w: %s", program, textx::Join(args, " "), run_err, textx::TrimSpace(err->str()));
    }
    return out->str();
  }

  // The child reads this process's own standard input: gcloud's login may ask for a code.
  errs::Error RunInteractive(const ctx::Context& c, const std::string& program,
                             const std::vector<std::string>& args) override {
    return runInherit(c, program, args, /*inherit_stdin=*/true);
  }

 private:
  // Runs the program with the context's output and error writers and waits. Only an
  // interactive program gets this process's standard input; any other gets none.
  static errs::Error runInherit(const ctx::Context& c, const std::string& program, const std::vector<std::string>& args,
                                bool inherit_stdin = false) {
    localexec::Request req{.Executable = program,
                           .Args = args,
                           .InheritStdin = inherit_stdin,
                           .Stdout = runctx::Stdout(c),
                           .Stderr = runctx::Stderr(c)};
    return localexec::RunnerFrom(c)->Run(c, req);
  }
};

// ---- the flow ----

struct gcloudCommand {
  std::string program;
  std::vector<std::string> args;
};

// The step text of a command: the program and its arguments joined by single blanks.
std::string cmdString(const gcloudCommand& cmd) {
  std::string s = cmd.program;
  for (const auto& a : cmd.args) {
    s += ' ';
    s += a;
  }
  return s;
}

errs::Error maybeRun(const ctx::Context& c, const gcloudCommand& cmd, SetupResult& result, const SetupOptions& opts) {
  const std::string text = cmdString(cmd);
  if (opts.DryRun) {
    result.StepsExecuted.push_back(text);
    return {};
  }
  auto out = opts.Runner->Run(c, std::nullopt, cmd.program, cmd.args);
  if (!out.ok()) return errs::Errorf("step failed: %s: %w", text, out.error());
  result.StepsExecuted.push_back(text);
  return {};
}

errs::Error ensureGcloud(const ctx::Context& c, std::vector<std::string>& steps, const SetupOptions& opts) {
  if (opts.Runner->LookPath(kGcloud).ok()) return {};
  if (opts.DryRun) {
    steps.push_back("install gcloud CLI (skipped: dry-run)");
    return {};
  }
  if (opts.NoInstall) {
    return errs::Errorf("gcloud CLI not found; install it from %s or omit --no-install to auto-install",
                        kGcloudInstallURL);
  }
  if (auto err = opts.Runner->InstallGcloud(c)) {
    return errs::Errorf("install gcloud: %w; install manually from %s", err, kGcloudInstallURL);
  }
  if (!opts.Runner->LookPath(kGcloud).ok()) {
    return errs::New(
        "gcloud was installed but is not on PATH yet; restart your shell and re-run `vantor setup --auto`");
  }
  steps.push_back("installed gcloud CLI");
  return {};
}

// The active gcloud account, or empty when there is none or gcloud cannot tell.
std::string activeGcloudAccount(const ctx::Context& c, const SetupOptions& opts) {
  auto out =
      opts.Runner->Run(c, std::nullopt, kGcloud, {"auth", "list", "--filter=status:ACTIVE", "--format=value(account)"});
  if (!out.ok()) return "";
  return textx::TrimSpace(*out);
}

errs::Error ensureGcloudAuth(const ctx::Context& c, std::vector<std::string>& steps, const SetupOptions& opts) {
  if (opts.DryRun) {
    steps.push_back("gcloud auth login (if not already authenticated)");
    return {};
  }
  if (std::string account = activeGcloudAccount(c, opts); !account.empty()) {
    steps.push_back("gcloud account: " + account);
    return {};
  }
  if (opts.NoBrowser) {
    return errs::New("not logged into gcloud; run `gcloud auth login` first (or omit --no-browser to launch it)");
  }
  if (auto err = opts.Runner->RunInteractive(c, kGcloud, {"auth", "login"})) {
    return errs::Errorf("gcloud auth login: %w", err);
  }
  std::string account = activeGcloudAccount(c, opts);
  if (account.empty()) return errs::New("gcloud login did not complete; re-run `vantor setup --auto`");
  steps.push_back("logged into gcloud: " + account);
  return {};
}

// The project becomes an argument of gcloud, after --project: a value beginning with "-" would
// be read as one of gcloud's own flags (--flags-file=..., --impersonate-service-account=...).
// No project id begins with "-".
bool optionLike(std::string_view value) { return textx::HasPrefix(value, "-"); }

errs::Result<std::string> resolveProject(const ctx::Context& c, const SetupOptions& opts) {
  if (!opts.Project.empty()) return opts.Project;
  auto out = opts.Runner->Run(c, std::nullopt, kGcloud, {"config", "get-value", "project", "--quiet"});
  if (!out.ok()) return errs::Errorf("resolve project: %w", out.error());
  std::string project = textx::TrimSpace(*out);
  if (project.empty() || project == "(unset)") {
    return errs::New("no GCP project set; pass --project or run `gcloud config set project <id>`");
  }
  if (optionLike(project)) {
    return errs::Errorf("invalid gcloud default project %q: a project id never begins with \"-\"", project);
  }
  return project;
}

// The key path, always absolute: the profile then works from any directory, and gcloud
// can never read the path as one of its options.
errs::Result<std::string> resolveKeyPath(const SetupOptions& opts) {
  std::string path = opts.KeyOut;
  if (path.empty()) {
    auto home = opts.HomeDir();
    if (!home.ok()) return home.error();
    path = pathx::Join({*home, config::kConfigDirName, opts.SAName + ".json"});
  }
  return pathx::Abs(path);
}

errs::Error prepareKeyDir(const std::string& key_path) {
  auto dir = rootfs::OpenOrCreate(pathx::Dir(key_path), 0700);
  if (!dir.ok()) return errs::Errorf("prepare key output dir: %w", dir.error());
  if (auto err = dir->Close()) return errs::Errorf("close key output dir: %w", err);
  return {};
}

// The key is a secret whatever mode gcloud created it with. The mode is set through the file
// itself, never through a link at its place: a link's target outside the chosen path must not
// change.
errs::Error protectKey(const std::string& path) {
  auto dir = rootfs::Open(pathx::Dir(path));
  if (!dir.ok()) return errs::Errorf("restrict key file permissions: %w", dir.error());
  if (auto err = dir->Chmod(pathx::Base(path), 0600)) return errs::Errorf("restrict key file permissions: %w", err);
  return {};
}

errs::Error printSetupText(iox::Writer& w, const SetupResult& r) {
  const std::string title = "vantor setup";
  std::string out = title + "\n" + std::string(title.size(), '=') + "\n";
  out += textx::Sprintf("  Project:          %s\n", r.Project);
  out += textx::Sprintf("  Service account:  %s\n", r.ServiceAcct);
  out += textx::Sprintf("  Key path:         %s\n", r.KeyPath);
  out += textx::Sprintf("  Profile:          %s\n", r.ProfileName);
  if (!r.ConfigPath.empty()) out += textx::Sprintf("  Config:           %s\n", r.ConfigPath);
  out += "\nSteps:\n";
  for (const auto& step : r.StepsExecuted) out += textx::Sprintf("  - %s\n", step);
  out += "\nLast step \u2014 grant access in Play Console:\n";
  if (r.BrowserOpened) {
    out += "  Opened Play Console in your browser (service account email copied to clipboard).\n";
  }
  out += textx::Sprintf("  %s\n", r.PlayLinkURL);
  out += textx::Sprintf("  Grant %s access, then verify with `vantor auth doctor`.\n", r.ServiceAcct);
  return w.Write(out);
}

bool isLower(char ch) { return ch >= 'a' && ch <= 'z'; }
bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

std::shared_ptr<gcloudRunner> newRealRunner() { return std::make_shared<realRunner>(); }

jsonx::Value ToJSON(const SetupResult& r) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  if (!r.Project.empty()) o.AppendMember("project", r.Project);
  o.AppendMember("service_account_email", r.ServiceAcct);
  o.AppendMember("key_path", r.KeyPath);
  if (!r.ConfigPath.empty()) o.AppendMember("config_path", r.ConfigPath);
  o.AppendMember("profile", r.ProfileName);
  o.AppendMember("play_console_link_url", r.PlayLinkURL);
  if (r.BrowserOpened) o.AppendMember("browser_opened", true);
  o.AppendMember("steps_executed", jsonx::ArrayOf(r.StepsExecuted));
  if (r.DryRun) o.AppendMember("dry_run", true);
  return o;
}

bool validServiceAccountID(std::string_view name) {
  if (name.size() < 6 || name.size() > 30) return false;
  if (!isLower(name.front()) || name.back() == '-') return false;
  for (char ch : name) {
    if (!isLower(ch) && !isDigit(ch) && ch != '-') return false;
  }
  return true;
}

errs::Error RunSetup(const ctx::Context& c, iox::WriterPtr w, SetupOptions opts) {
  if (opts.SAName.empty()) opts.SAName = kDefaultSAName;
  if (opts.Profile.empty()) opts.Profile = kDefaultProfile;
  if (!opts.Runner) opts.Runner = newRealRunner();
  if (!opts.HomeDir) opts.HomeDir = pathx::ExistingUserHomeDir;
  if (!w) w = runctx::Stdout(c);

  if (!opts.Auto) {
    return errs::Errorf("manual setup: see %s \u2014 or re-run with --auto to automate via gcloud",
                        kPublisherGettingStartedURL);
  }
  // The name becomes an argument of gcloud: only a real account id may get there.
  if (!validServiceAccountID(opts.SAName)) {
    return errs::Errorf(
        "invalid --sa-name %q: a service account name has 6-30 characters, starts with a lower-case letter and "
        "holds only lower-case letters, digits and hyphens, not ending in a hyphen",
        opts.SAName);
  }

  if (optionLike(opts.Project)) {
    return errs::Errorf("invalid --project %q: a project id never begins with \"-\"", opts.Project);
  }

  // gcloud keeps its state under the home (~/.config/gcloud) and makes the directories it
  // lacks, the home itself included: under a home that does not exist nothing is started.
  if (auto err = config::RequireExistingHome()) return err;

  std::vector<std::string> steps;
  if (auto err = ensureGcloud(c, steps, opts)) return err;
  if (auto err = ensureGcloudAuth(c, steps, opts)) return err;

  auto project = resolveProject(c, opts);
  if (!project.ok()) return project.error();

  const std::string email = opts.SAName + "@" + *project + "." + std::string(kServiceAccountDomain);
  auto key_path = resolveKeyPath(opts);
  if (!key_path.ok()) return key_path.error();

  SetupResult result;
  result.Project = *project;
  result.ServiceAcct = email;
  result.KeyPath = *key_path;
  result.ProfileName = opts.Profile;
  result.PlayLinkURL =
      std::string(kPlayConsoleHost) + "/console/u/0/developers/_/users-and-permissions?invite=" + email;
  result.DryRun = opts.DryRun;
  result.StepsExecuted = std::move(steps);

  const gcloudCommand enable{
      kGcloud, {"services", "enable", std::string(kAndroidPublisherService), "--project", *project, "--quiet"}};
  const gcloudCommand describe{kGcloud,
                               {"iam", "service-accounts", "describe", email, "--project", *project, "--quiet"}};
  const gcloudCommand create{kGcloud,
                             {"iam", "service-accounts", "create", opts.SAName, "--display-name",
                              kServiceAccountDisplayName, "--project", *project, "--quiet"}};
  const gcloudCommand key{kGcloud,
                          {"iam", "service-accounts", "keys", "create", *key_path, "--iam-account", email, "--project",
                           *project, "--quiet"}};

  if (!opts.DryRun) {
    if (auto err = prepareKeyDir(*key_path)) return err;
  }
  if (auto err = maybeRun(c, enable, result, opts)) return err;
  if (opts.DryRun) {
    result.StepsExecuted.push_back(cmdString(describe));
    result.StepsExecuted.push_back(cmdString(create));
  } else if (opts.Runner->Run(c, std::nullopt, describe.program, describe.args).ok()) {
    result.StepsExecuted.push_back("service account already exists: " + email);
  } else if (auto err = maybeRun(c, create, result, opts)) {
    return err;
  }
  if (auto err = maybeRun(c, key, result, opts)) return err;

  if (!opts.DryRun) {
    if (auto err = statPath(*key_path)) return errs::Errorf("expected key at %s: %w", *key_path, err);
    if (auto err = protectKey(*key_path)) return err;
    if (auto err = validateServiceAccountKey(*key_path)) return err;
    if (opts.SaveProfile) {
      config::Profile profile;
      profile.Name = opts.Profile;
      profile.Type = "service_account";
      profile.KeyPath = *key_path;
      auto saved = opts.SaveProfile(profile, opts.SetDefault);
      if (!saved.ok()) return saved.error();
      result.ConfigPath = *saved;
    }
    if (!opts.NoBrowser) {
      (void)opts.Runner->Copy(c, email);
      result.BrowserOpened = !opts.Runner->OpenBrowser(c, result.PlayLinkURL);
    }
  }

  if (textx::ToLower(opts.Output) == "json") {
    jsonx::Value record = ToJSON(result);
    return opts.Pretty ? output::PrintPrettyJSONTo(*w, record) : output::PrintJSONTo(*w, record);
  }
  return printSetupText(*w, result);
}

errs::Result<std::string> saveProfileToConfig(const ctx::Context& c, const config::Profile& profile, bool set_default) {
  auto target = config::GlobalPath();
  if (!target.ok()) return target.error();
  auto add = [&](config::Edit& e) -> errs::Error {
    if (auto err = seedNewTarget(e)) return err;
    upsertProfile(e.cfg, profile);
    if (set_default) e.cfg.DefaultProfile = profile.Name;
    return {};
  };
  if (auto err = config::Update(c, *target, add)) return err;
  return *target;
}

errs::Error validateServiceAccountKey(const std::string& path) {
  auto data = rootfs::ReadRegularFile(path, kMaxKeyFileBytes);
  if (!data.ok()) return errs::Errorf("read key: %w", data.error());
  std::string type, client_email;
  errs::Error err = jsonx::UnmarshalRecord(
      *data, jsonx::DecodePolicy::kLenient, "auth.serviceAccountKey",
      [&](jsonx::ObjectReader& r) { r.Read("type", &type).Read("client_email", &client_email); });
  if (err) return errs::Errorf("invalid JSON key at %s: %w", path, err);
  if (type != "service_account") return errs::Errorf("unexpected key type %q at %s", type, path);
  if (client_email.empty()) return errs::Errorf("missing client_email in key at %s", path);
  return {};
}

command::CommandPtr newSetupCommand(const std::string& flag_set_name, const std::string& usage) {
  auto c = std::make_shared<command::Command>();
  c->Name = "setup";
  c->ShortUsage = usage;
  c->ShortHelp = "Set up Google Play authentication end-to-end.";
  c->LongHelp = kSetupLongHelp;
  c->Usage = shared::DefaultUsageFunc;
  c->FlagSet = std::make_shared<flag::FlagSet>(flag_set_name);
  flag::FlagSet& fs = *c->FlagSet;

  struct setupFlags {
    bool* auto_run;
    std::string* project;
    std::string* sa_name;
    std::string* profile;
    std::string* key_out;
    bool* dry_run;
    bool* set_default;
    bool* no_browser;
    bool* no_install;
    shared::OutputFlags out;
  };
  setupFlags f{
      fs.Bool("auto", false, "Automate GCP service-account creation using gcloud"),
      fs.String("project", "", "GCP project ID (defaults to gcloud default)"),
      fs.String("sa-name", kDefaultSAName, "Service account name"),
      fs.String("profile", kDefaultProfile, "vantor auth profile to create"),
      fs.String("key-out", "", "Path to write the service-account JSON (defaults to ~/.vantor/<sa>.json)"),
      fs.Bool("dry-run", false, "Print the gcloud commands without executing them"),
      fs.Bool("set-default", true, "Set as default profile in config"),
      fs.Bool("no-browser", false, "Do not open a browser (for login or the Play Console grant step)"),
      fs.Bool("no-install", false, "Do not auto-install gcloud when it is missing"),
      shared::BindOutputFlags(fs, "text", "Output format: text (default), json"),
  };
  c->Exec = [f](const ctx::Context& cx, const std::vector<std::string>&) {
    SetupOptions opts;
    opts.Auto = *f.auto_run;
    opts.Project = textx::TrimSpace(*f.project);
    opts.SAName = textx::TrimSpace(*f.sa_name);
    opts.Profile = textx::TrimSpace(*f.profile);
    opts.KeyOut = textx::TrimSpace(*f.key_out);
    opts.DryRun = *f.dry_run || runctx::IsDryRun(cx);
    opts.SetDefault = *f.set_default;
    opts.NoBrowser = *f.no_browser;
    opts.NoInstall = *f.no_install;
    opts.Output = *f.out.Output;
    opts.Pretty = *f.out.Pretty;
    opts.Runner = newRealRunner();
    opts.SaveProfile = [cx](const config::Profile& profile, bool set_default) {
      return saveProfileToConfig(cx, profile, set_default);
    };
    opts.HomeDir = pathx::ExistingUserHomeDir;
    return RunSetup(cx, runctx::Stdout(cx), std::move(opts));
  };
  return c;
}

command::CommandPtr SetupCommand() { return newSetupCommand("setup", "vantor setup --auto [flags]"); }

}  // namespace vantor::cli::auth
