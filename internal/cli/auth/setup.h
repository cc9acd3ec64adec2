// Guided setup (`vantor setup --auto`, also `vantor auth setup --auto`): from nothing to a
// working service-account profile in one run, by driving the gcloud command-line tool. Every
// outside program is reached through gcloudRunner, so a dry run only lists the commands.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/config/config.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::auth {

// Google's published addresses and names that the flow uses.
inline constexpr std::string_view kPublisherGettingStartedURL =
    "https://developers.google.com/android-publisher/getting_started";
inline constexpr std::string_view kGcloudInstallURL = "https://cloud.google.com/sdk/docs/install";
inline constexpr std::string_view kPlayConsoleHost = "https://play.google.com";
inline constexpr std::string_view kServiceAccountDomain = "iam.gserviceaccount.com";
inline constexpr std::string_view kAndroidPublisherService = "androidpublisher.googleapis.com";

// How the flow reaches outside programs.
class gcloudRunner {
 public:
  virtual ~gcloudRunner() = default;
  // Puts the text on the clipboard and waits.
  virtual errs::Error Copy(const ctx::Context& c, const std::string& text) = 0;
  // Installs the gcloud CLI.
  virtual errs::Error InstallGcloud(const ctx::Context& c) = 0;
  // The program's path on the executable search path.
  virtual errs::Result<std::string> LookPath(const std::string& program) = 0;
  // Hands the address to the browser without waiting for it.
  virtual errs::Error OpenBrowser(const ctx::Context& c, const std::string& address) = 0;
  // Runs the program (bound to the context) with the bytes as its standard input (none:
  // no input) and returns its standard output. A failure reads "<program> <args>: <process
  // failure>: <standard error trimmed>".
  virtual errs::Result<std::string> Run(const ctx::Context& c, const std::optional<std::string>& stdin_data,
                                        const std::string& program, const std::vector<std::string>& args) = 0;
  // Runs the program (bound to the context) with the context's output and error writers and
  // waits.
  virtual errs::Error RunInteractive(const ctx::Context& c, const std::string& program,
                                     const std::vector<std::string>& args) = 0;
};

// The production runner: programs started through the context's local program runner.
// The clipboard is the first of pbcopy, wl-copy, xclip and xsel on the search path (none:
// the copy is skipped with a failure the flow ignores); the browser is the system opener;
// gcloud is installed with Homebrew when brew is on the search path.
std::shared_ptr<gcloudRunner> newRealRunner();

// The input of RunSetup.
struct SetupOptions {
  bool Auto = false;
  std::string Project;  // empty: ask gcloud
  std::string SAName;   // empty: "vantorkit"
  std::string Profile;  // empty: "default"
  std::string KeyOut;   // empty: <home>/.vantor/<SAName>.json
  bool DryRun = false;
  bool SetDefault = false;
  bool NoBrowser = false;
  bool NoInstall = false;
  std::string Output;  // "json" (any case) for the JSON record, anything else for the text
  bool Pretty = false;
  std::shared_ptr<gcloudRunner> Runner;  // unset: the production runner
  // Stores the profile and returns the configuration file written; unset: nothing is stored.
  std::function<errs::Result<std::string>(const config::Profile&, bool set_default)> SaveProfile;
  // unset: the user's home directory ($HOME)
  std::function<errs::Result<std::string>()> HomeDir;
};

// The outcome of a run.
struct SetupResult {
  std::string Project;
  std::string ServiceAcct;
  std::string KeyPath;
  std::string ConfigPath;  // empty in a dry run or when nothing was stored
  std::string ProfileName;
  std::string PlayLinkURL;
  bool BrowserOpened = false;
  std::vector<std::string> StepsExecuted;
  bool DryRun = false;
};

// Keys project (when set), service_account_email, key_path, config_path (when set),
// profile, play_console_link_url, browser_opened (when true), steps_executed, dry_run (when
// true).
jsonx::Value ToJSON(const SetupResult& r);

// Runs the guided setup and prints its result to w (unset: the context's output writer).
errs::Error RunSetup(const ctx::Context& c, iox::WriterPtr w, SetupOptions opts);

// Whether the name can be a service-account id: 6 to 30 characters, a lower-case letter
// first, then lower-case letters, digits or hyphens, not ending in a hyphen.
bool validServiceAccountID(std::string_view name);

// The production SaveProfile: upserts the profile into the global config.json (seeded from
// the configuration in use when the global file does not exist yet) and returns its path.
errs::Result<std::string> saveProfileToConfig(const ctx::Context& c, const config::Profile& profile,
                                              bool set_default);

// Checks that the file is a JSON key of type "service_account" with a client_email.
errs::Error validateServiceAccountKey(const std::string& path);

}  // namespace vantor::cli::auth
