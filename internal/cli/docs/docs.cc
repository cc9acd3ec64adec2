#include "internal/cli/docs/docs.h"

#include <algorithm>

#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/flag/flag.h"
#include "internal/output/output.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/textx/tabwriter.h"

namespace vantor::cli::docs {

// The guides directory that topics.S places in the program: { name, begin, end } per file,
// ended by an entry of nulls.
struct embeddedTopic {
  const char* name;
  const char* begin;
  const char* end;
};
extern "C" const embeddedTopic vantor_docs_topics[];

namespace {

std::vector<topicFile> embeddedFiles() {
  std::vector<topicFile> files;
  for (const embeddedTopic* t = vantor_docs_topics; t->name; ++t)
    files.push_back({t->name, std::string(t->begin, static_cast<size_t>(t->end - t->begin)), false});
  return files;
}

std::string joinPath(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + " " + name;
}

void printTOC(std::string& out, const command::Command& c, const std::string& parent) {
  for (const auto& sub : c.Subcommands) {
    if (!sub) continue;
    const std::string path = joinPath(parent, sub->Name);
    std::string anchor = path;
    std::replace(anchor.begin(), anchor.end(), ' ', '-');
    out += "- [" + path + "](#" + anchor + ")\n";
    printTOC(out, *sub, path);
  }
}

void printSection(std::string& out, const command::Command& c, const std::string& path) {
  out += "## " + path + "\n\n";
  if (!c.ShortHelp.empty()) out += c.ShortHelp + "\n\n";
  if (!c.ShortUsage.empty()) out += "```\n" + c.ShortUsage + "\n```\n\n";
  if (c.FlagSet && c.FlagSet->HasFlags()) {
    out += "| Flag | Description | Default |\n";
    out += "|------|-------------|---------|\n";
    c.FlagSet->VisitAll([&](const flag::Flag& f) {
      out += "| `--" + output::EscapeMarkdownCell(f.name) + "` | " + output::EscapeMarkdownCell(f.usage) + " | `" +
             output::EscapeMarkdownCell(f.def_value) + "` |\n";
    });
    out += "\n";
  }
  out += "---\n\n";
}

void printSections(std::string& out, const command::Command& c, const std::string& parent) {
  for (const auto& sub : c.Subcommands) {
    if (!sub) continue;
    const std::string path = joinPath(parent, sub->Name);
    printSection(out, *sub, path);
    printSections(out, *sub, path);
  }
}

// The guides of this program: those of the registry that name no command it lacks.
std::vector<const topicEntry*> offeredTopics(const NamesAbsentFunc& names_absent) {
  std::vector<const topicEntry*> out;
  for (const auto& t : topicRegistry()) {
    if (!names_absent || !names_absent(t.Content)) out.push_back(&t);
  }
  return out;
}

std::vector<std::string> slugsOf(const std::vector<const topicEntry*>& topics) {
  std::vector<std::string> out;
  for (const topicEntry* t : topics) out.push_back(t->Slug);
  return out;
}

bool offered(const std::vector<const topicEntry*>& topics, std::string_view slug) {
  return std::any_of(topics.begin(), topics.end(), [&](const topicEntry* t) { return t->Slug == slug; });
}

// The examples of "docs show": three guides when the program has them, else the guides it has.
std::string showExamples(const std::vector<const topicEntry*>& topics) {
  std::vector<std::string> slugs;
  for (std::string_view slug : {"auth-setup", "release-workflow", "troubleshooting"}) {
    if (offered(topics, slug)) slugs.emplace_back(slug);
  }
  if (slugs.empty()) slugs = slugsOf(topics);
  std::string out;
  for (const auto& slug : slugs) out += "\n  vantor docs show " + slug;
  return out;
}

}  // namespace

std::vector<topicEntry> buildRegistry(std::vector<topicFile> files) {
  std::sort(files.begin(), files.end(), [](const topicFile& a, const topicFile& b) { return a.Name < b.Name; });
  std::vector<topicEntry> out;
  for (auto& f : files) {
    if (f.IsDir || f.Name.size() <= 2 || !textx::HasSuffix(f.Name, ".md")) continue;
    std::string description = extractDescription(f.Content);
    out.push_back({f.Name.substr(0, f.Name.size() - 3), std::move(description), std::move(f.Content)});
  }
  return out;
}

const std::vector<topicEntry>& topicRegistry() {
  static const std::vector<topicEntry> registry = buildRegistry(embeddedFiles());
  return registry;
}

std::string extractDescription(std::string_view content) {
  size_t start = 0;
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string line = textx::TrimSpace(content.substr(start, end - start));
    if (textx::HasPrefix(line, "# ")) return line.substr(2);
    start = end + 1;
  }
  return "";
}

const topicEntry* findTopic(std::string_view name) {
  const std::string want = textx::LowerForASCIIMatch(textx::TrimSpace(name));
  for (const auto& t : topicRegistry()) {
    if (t.Slug == want) return &t;
  }
  return nullptr;
}

std::vector<std::string> topicSlugs() {
  std::vector<std::string> out;
  for (const auto& t : topicRegistry()) out.push_back(t.Slug);
  return out;
}

std::string generateMarkdown(const command::Command& root) {
  std::string out = "# " + root.Name + " CLI Reference\n\n";
  out += "> Auto-generated by `vantor docs generate`. Do not edit manually.\n\n";
  out += "## Table of Contents\n\n";
  printTOC(out, root, root.Name);
  out += "\n---\n\n";
  printSections(out, root, root.Name);
  return out;
}

command::CommandPtr ListCommand(NamesAbsentFunc names_absent) {
  auto c = shared::NewLeafCommand("list", "docs list", "vantor docs list", "List available documentation topics.");
  c->Exec = [names_absent](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    textx::TabWriter tw(2, 4, 2, ' ');
    for (const topicEntry* t : offeredTopics(names_absent)) tw.Write("  " + t->Slug + "\t" + t->Description + "\n");
    return runctx::Stdout(cx)->Write("Available documentation topics:\n\n" + tw.Flush() +
                                     "\nUse 'vantor docs show <topic>' to view a topic.\n");
  };
  return c;
}

command::CommandPtr ShowCommand(NamesAbsentFunc names_absent) {
  auto c =
      shared::NewLeafCommand("show", "docs show", "vantor docs show <topic>", "Print an embedded documentation guide.",
                             "Print an embedded documentation guide.\n"
                             "\n"
                             "Use 'vantor docs list' to see available topics.\n"
                             "\n"
                             "Examples:" +
                                 showExamples(offeredTopics(names_absent)));
  c->Exec = [names_absent](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
    if (args.empty()) return flag::ErrHelp();
    if (args.size() > 1) {
      if (auto err = runctx::Stderr(cx)->Write("Error: docs show accepts exactly one topic name\n")) return err;
      return flag::ErrHelp();
    }
    const std::string name = textx::TrimSpace(args[0]);
    const std::vector<const topicEntry*> topics = offeredTopics(names_absent);
    const topicEntry* t = findTopic(name);
    if (t != nullptr && offered(topics, t->Slug)) {
      std::string text = t->Content;
      if (!textx::HasSuffix(text, "\n")) text += "\n";
      return runctx::Stdout(cx)->Write(text);
    }
    // A guide about commands this program lacks is not shown: it would teach what fails here.
    const std::string message =
        textx::Sprintf(t != nullptr ? "Error: topic %q is not part of this program\nAvailable topics: %s\n"
                                    : "Error: unknown topic %q\nAvailable topics: %s\n",
                       name, textx::Join(slugsOf(topics), ", "));
    if (auto err = runctx::Stderr(cx)->Write(message)) return err;
    return flag::ErrHelp();
  };
  return c;
}

command::CommandPtr GenerateCommandWithRoot(RootFunc root) {
  auto c = shared::NewLeafCommand("generate", "docs generate", "vantor docs generate [--output-file <path>]",
                                  "Generate a markdown command reference from the CLI tree.");
  std::string* output_file = c->FlagSet->String("output-file", "VANTOR.md", "Output file path (use - for stdout)");
  c->Exec = [root, output_file](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    command::CommandPtr tree = root ? root() : nullptr;
    if (!tree) return errs::New("docs generate: root command not set");
    const std::string reference = generateMarkdown(*tree);
    if (*output_file == "-") {
      if (auto err = runctx::Stdout(cx)->Write(reference))
        return errs::Errorf("write generated documentation: %w", err);
      return errs::Error();
    }
    if (auto err = runctx::FilesystemFrom(cx)->AtomicWriteFile(*output_file, reference, 0644, 0755))
      return errs::Errorf("write generated documentation: %w", err);
    // The reference is written; a note about it that cannot be shown changes nothing. A dry
    // run has said what it would write instead.
    if (!runctx::IsDryRun(cx)) (void)runctx::Stderr(cx)->Write("Generated " + *output_file + "\n");
    return errs::Error();
  };
  return c;
}

command::CommandPtr DocsCommandWithRoot(RootFunc root, NamesAbsentFunc names_absent) {
  return shared::NewGroup(
      {.Name = "docs",
       .ShortUsage = "vantor docs <subcommand> [flags]",
       .Subcommands = {GenerateCommandWithRoot(std::move(root)), ListCommand(names_absent), ShowCommand(names_absent)},
       .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::docs
