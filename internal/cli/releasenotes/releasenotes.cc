#include "internal/cli/releasenotes/releasenotes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/jsonx/value.h"
#include "internal/releasenotes/releasenotes.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::releasenotes {

namespace notes = ::vantor::releasenotes;

namespace {

struct generateFlags {
  std::string* since_tag;
  std::string* since_ref;
  std::string* until_ref;
  int64_t* max_chars;
  std::string* output;
};

// A wrong pair of start flags: the line, then the usage (the help request), exit code 2.
errs::Error usageFailure(const ctx::Context& c, std::string_view line) {
  (void)runctx::Stderr(c)->Write("Error: " + std::string(line) + "\n");
  return flag::ErrHelp();
}

errs::Error runGenerate(const ctx::Context& c, const generateFlags& f) {
  const std::string tag = textx::TrimSpace(*f.since_tag);
  const std::string ref = textx::TrimSpace(*f.since_ref);
  if (!tag.empty() && !ref.empty()) return usageFailure(c, "--since-tag and --since-ref are mutually exclusive");
  if (tag.empty() && ref.empty()) return usageFailure(c, "one of --since-tag or --since-ref is required");
  auto commits = notes::GitLog(c, tag.empty() ? ref : tag, *f.until_ref);
  if (!commits.ok()) return errs::Errorf("generating release notes: %w", commits.error());
  notes::Notes text = notes::FormatNotes(*commits, *f.max_chars);
  jsonx::Value list;  // null without commits
  if (!commits->empty()) {
    list = jsonx::ArrayOf(*commits, [](const notes::GitCommit& commit) {
      return jsonx::Value::EmptyObject().Set("hash", commit.Hash).Set("subject", commit.Subject);
    });
  }
  jsonx::Value result = jsonx::Value::EmptyObject()
                            .Set("release_notes", std::move(text.Text))
                            .Set("commit_count", jsonx::Value::Int(static_cast<int64_t>(commits->size())))
                            .Set("truncated", jsonx::Value::Bool(text.Truncated))
                            .Set("commits", std::move(list));
  return shared::PrintOutputContext(c, result, *f.output, false);
}

}  // namespace

command::CommandPtr GenerateCommand() {
  auto cmd = shared::NewLeafCommand("generate", "release-notes generate",
                                    "vantor release-notes generate --since-tag <tag> [flags]",
                                    "Generate release notes from git commit history.");
  flag::FlagSet& fs = *cmd->FlagSet;
  generateFlags f{};
  f.since_tag = fs.String("since-tag", "", "Start from this git tag (exclusive)");
  f.since_ref = fs.String("since-ref", "", "Start from this git ref (exclusive, alternative to --since-tag)");
  f.until_ref = fs.String("until-ref", "HEAD", "End at this ref (inclusive, default: HEAD)");
  f.max_chars = fs.Int("max-chars", 500, "Maximum character count (Google Play limit: 500)");
  f.output = fs.String("output", "json", "Output format: json (default), table, markdown");
  cmd->Exec = [f](const ctx::Context& c, const std::vector<std::string>&) { return runGenerate(c, f); };
  return cmd;
}

command::CommandPtr ReleaseNotesCommand() {
  return shared::NewGroup({.Name = "release-notes",
                           .ShortUsage = "vantor release-notes <subcommand> [flags]",
                           .Subcommands = {GenerateCommand()}});
}

}  // namespace vantor::cli::releasenotes
