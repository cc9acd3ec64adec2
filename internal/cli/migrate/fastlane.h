// "migrate fastlane": copies the listing texts, changelogs and images of a fastlane
// metadata/android/ tree into the tool's metadata directory, file by file, streamed. A copy
// that fails is a warning of the summary; the command fails after printing it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::migrate {

// What was found in one locale, whether or not its copy succeeded; a link leading out of the
// source is refused, never copied, and so not among them.
struct LocaleSummary {
  std::string Locale{};
  std::vector<std::string> TextFiles{};   // in reading order
  std::vector<std::string> Changelogs{};  // file names, sorted
  std::vector<std::string> Images{};      // "images/<type>/<name>" and "images/<name>", sorted
};

struct FastlaneSummary {
  std::string Source{};
  std::string OutputDir{};  // empty in a dry run, and then left out
  bool DryRun = false;
  std::vector<LocaleSummary> Locales{};
  int TotalFiles = 0;   // text files and changelogs
  int TotalImages = 0;  // images
  std::vector<std::string> Warnings{};
  // The copies that failed (each also a warning); not part of the printed summary.
  int FailedCopies = 0;
  // One line for every entry of the source that is not copied (a link to a locale, a file or
  // folder the layout does not know, an odd changelog name, a link that leads nowhere, two
  // files for one single image), in the order met; printed as warnings on the error stream,
  // not part of the printed summary.
  std::vector<std::string> Skipped{};
};
jsonx::Value ToJSON(const FastlaneSummary& s);

// Migrates the locale directories of source (those named in filter when there is one) into
// output_dir, or in a dry run only lists what would be copied. Links inside the source are
// followed only when they lead to a place inside it; one leading out is a warning (and,
// outside a dry run, a failed copy). A listing text that is not UTF-8 is copied as it is,
// with the warning "[<locale>] <file> is <why>". The feature graphic, the promo graphic
// and the TV banner are taken as .png, .jpg or .jpeg (any letter case), the icon as icon.png.
// Fails only when the source cannot be used: "cannot access source directory: %w", "source
// is not a directory: %s", "cannot read source directory: %w". Once c ends the migration
// stops, within a file too, with c's failure, and nothing of it is put in place.
errs::Result<FastlaneSummary> runFastlaneMigration(const ctx::Context& c, const std::string& source,
                                                   const std::string& output_dir, bool dry_run,
                                                   const std::optional<std::vector<std::string>>& filter);

// The "migrate fastlane" command.
command::CommandPtr FastlaneCommand();

}  // namespace vantor::cli::migrate
