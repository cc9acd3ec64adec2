#include "internal/cli/checks/checks.h"

#include "internal/checksclient/service.h"
#include "internal/cli/shared/group.h"

namespace vantor::cli::checks {

namespace {

std::string longHelp() {
  return "Analyze app privacy, compliance, and AI safety with the Google Checks API.\n"
         "\n"
         "Checks commands use the " +
         std::string(checksclient::kChecksScope) +
         " OAuth scope\n"
         "and the v1alpha surface of the Checks API (" +
         std::string(checksclient::kBaseURL) +
         "v1alpha).\n"
         "App bundle analysis uses the media upload endpoint\n"
         "/upload/v1alpha/{parent=accounts/*/apps/*}/reports:analyzeUpload.";
}

}  // namespace

command::CommandPtr ChecksCommand() {
  return shared::NewGroup(
      {.Name = "checks",
       .ShortUsage = "vantor checks <subcommand> [flags]",
       .LongHelp = longHelp(),
       .Subcommands = {AppsCommand(), ReportsCommand(), OperationsCommand(), UploadCommand("upload"),
                       UploadCommand("analyze"), ContentCommand(), ClassifyCommand("classify", {}), RepoScansCommand()},
       .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::checks
