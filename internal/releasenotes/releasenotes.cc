#include "internal/releasenotes/releasenotes.h"

#include <memory>
#include <utility>

#include "internal/localexec/localexec.h"
#include "internal/textx/format.h"

namespace vantor::releasenotes {

errs::Result<std::vector<GitCommit>> GitLog(const ctx::Context& c, std::string_view since, std::string_view until) {
  const std::string range = since.empty() ? std::string(until) : std::string(since) + ".." + std::string(until);
  if (!range.empty() && range.front() == '-') return errs::Errorf("invalid revision range %q", range);
  // A log past the capture limit fails rather than giving notes cut short.
  auto out = std::make_shared<localexec::CaptureWriter>(localexec::kMaxCapturedOutput,
                                                        localexec::CaptureWriter::Overflow::Stop);
  auto err_out = std::make_shared<localexec::CaptureWriter>();
  errs::Error err = localexec::RunnerFrom(c)->Run(c, {.Executable = "git",
                                                      .Args = {"log", "--no-merges", "--format=%h%x00%s", range},
                                                      .Stdout = out,
                                                      .Stderr = err_out});
  if (err) {
    if (errs::As<localexec::ExitError>(err)) {
      return errs::Errorf("git log failed: %s", textx::TrimSpace(err_out->str()));
    }
    return errs::Errorf("git log failed: %w", err);
  }
  std::vector<GitCommit> commits;
  const std::string text = textx::TrimSpace(out->str());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (size_t nul = line.find('\0'); nul != std::string_view::npos) {
      commits.push_back({std::string(line.substr(0, nul)), std::string(line.substr(nul + 1))});
    }
    start = end + 1;
  }
  return commits;
}

std::string Format(const std::vector<GitCommit>& commits, int64_t max_chars) {
  return FormatNotes(commits, max_chars).Text;
}

namespace {

// The lines joined by line feeds and cut to max_chars bytes (above 0 and below the size of
// the joined text).
std::string cut(const std::vector<std::string>& lines, int64_t max_chars) {
  const int64_t budget = max_chars - 4;
  if (budget <= 0) return "...";
  std::string kept;
  for (const std::string& line : lines) {
    const int64_t grown = static_cast<int64_t>(kept.size() + line.size()) + (kept.empty() ? 0 : 1);
    if (grown > budget) break;
    if (!kept.empty()) kept += '\n';
    kept += line;
  }
  if (!kept.empty()) return kept + "\n...";
  // Not even the first line fits: cut it, never inside a character (continuation bytes are
  // 10xxxxxx).
  size_t at = static_cast<size_t>(budget);
  while (at > 0 && (static_cast<unsigned char>(lines.front()[at]) & 0xC0) == 0x80) --at;
  return lines.front().substr(0, at) + "\n...";
}

}  // namespace

Notes FormatNotes(const std::vector<GitCommit>& commits, int64_t max_chars) {
  if (commits.empty()) return {};
  std::vector<std::string> lines;
  lines.reserve(commits.size());
  std::string text;
  for (const GitCommit& commit : commits) {
    lines.push_back("- " + commit.Subject);
    if (!text.empty()) text += '\n';
    text += lines.back();
  }
  if (max_chars <= 0 || static_cast<int64_t>(text.size()) <= max_chars) return {std::move(text), false};
  std::string notes = cut(lines, max_chars);
  const bool shorter = notes.size() < text.size();
  return {std::move(notes), shorter};
}

}  // namespace vantor::releasenotes
