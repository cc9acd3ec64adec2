// The relay program names only commands it has: in its help texts, its capability table, the
// guides it lists and its hints, every "vantor <command>" resolves in its own command tree and
// answers --help with exit code 0.

#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/cli/command/command.h"
#include "internal/cli/registry/registry.h"
#include "internal/cli/runtime/runtime.h"
#include "internal/textx/format.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_backend.h"
#include "testsupport/scoped.h"

namespace vantor::cmd {
namespace {

using testsupport::FakeBackend;
using testsupport::RunResult;

const char* kLine = "1.0.2+corvane.1 (commit: 912dd29caeae, date: 2026-11-08T04:27:50Z)";

cli::command::CommandPtr treeOf(int mode) {
  testsupport::ScopedMode scoped(mode);
  auto root = std::make_shared<cli::command::Command>();
  root->Name = "vantor";
  root->Subcommands = cli::registry::NewCatalog(kLine, cli::runtime::NewDetached())->All();
  return root;
}

const cli::command::Command* subcommand(const cli::command::Command& c, const std::string& word) {
  for (const auto& s : c.Subcommands) {
    if (s && s->Name == word) return s.get();
  }
  return nullptr;
}

bool isWordByte(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-'; }

// The commands a text names: "vantor " and the words after it (single blanks between them)
// that the full program's tree (every command of every build) resolves, as far as it does.
// "vantor talks to..." in prose names nothing: "talks" is no command.
std::set<std::string> namedCommands(std::string_view text, const cli::command::Command& full) {
  std::set<std::string> out;
  constexpr std::string_view kProgram = "vantor ";
  for (size_t at = text.find(kProgram); at != std::string_view::npos; at = text.find(kProgram, at + 1)) {
    if (at > 0 && (isWordByte(text[at - 1]) || text[at - 1] == '.' || text[at - 1] == '_')) continue;
    const cli::command::Command* node = &full;
    std::string path = "vantor";
    size_t pos = at + kProgram.size();
    for (;;) {
      size_t end = pos;
      while (end < text.size() && isWordByte(text[end])) ++end;
      const cli::command::Command* next = subcommand(*node, std::string(text.substr(pos, end - pos)));
      if (next == nullptr) break;
      node = next;
      path += " " + next->Name;
      if (end >= text.size() || text[end] != ' ') break;
      pos = end + 1;
    }
    if (node != &full) out.insert(path);
  }
  return out;
}

bool resolves(const cli::command::Command& root, const std::string& path) {
  const cli::command::Command* node = &root;
  std::vector<std::string> words = textx::Fields(path);
  for (size_t i = 1; i < words.size() && node; ++i) node = subcommand(*node, words[i]);
  return node != nullptr;
}

// Every text of a command's help: usage, short and long help, flag usages; its subcommands' too.
void collectHelp(const cli::command::Command& c, const std::string& path, std::map<std::string, std::string>& texts) {
  std::string text = c.UsageText() + "\n" + c.ShortUsage + "\n" + c.ShortHelp + "\n" + c.LongHelp + "\n";
  if (c.FlagSet) c.FlagSet->VisitAll([&](const flag::Flag& f) { text += f.usage + "\n"; });
  texts["help of " + path] = text;
  for (const auto& s : c.Subcommands) {
    if (s) collectHelp(*s, path + " " + s->Name, texts);
  }
}

TEST(RelayProgram, NamesOnlyCommandsItHas) {
  const cli::command::CommandPtr full = treeOf(testsupport::kStandalone);
  const cli::command::CommandPtr relay_tree = treeOf(testsupport::kRelay);

  FakeBackend backend;
  backend.OnRelay([](const FakeBackend::Request& r) {
    if (r.google_path.find("/E401") != std::string::npos) {
      return FakeBackend::GoogleError(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED");
    }
    if (r.google_path.find("/R401") != std::string::npos) {
      return FakeBackend::Refusal(401, "relay_forbidden", "The Team token was not accepted.");
    }
    return FakeBackend::Answer{200, "{}"};
  });
  testsupport::TempDir dir;
  const std::string broken_config = dir.Write("config.json", "{\"package_name\": ");

  testsupport::CommandRunner runner;
  runner.mode = testsupport::kRelay;
  runner.version = kLine;
  runner.SetEnv("CORVANE_BACKEND_URL", backend.URL()).SetEnv("CORVANE_TEAM_TOKEN", "t");
  runner.SetEnv("VANTOR_CONFIG_PATH", dir.Join("none.json"));
  auto run = [&](const std::vector<std::string>& args) {
    RunResult r = runner.Run(args);
    return r.out + r.err;
  };

  // The scan: the words that resolve in the full tree, not prose; an absent command is caught.
  EXPECT_EQ(namedCommands("Run `vantor checks repo-scans list` or vantor talks to `vantor tracks`.", *full),
            (std::set<std::string>{"vantor checks repo-scans list", "vantor tracks"}));
  EXPECT_FALSE(resolves(*relay_tree, "vantor checks repo-scans list"));

  std::map<std::string, std::string> texts;
  texts["root help"] = run({"--help"});
  collectHelp(*relay_tree, "vantor", texts);
  texts["capabilities"] = run({"capabilities"});
  const std::string listed = run({"docs", "list"});
  texts["docs list"] = listed;
  std::istringstream lines(listed);
  int topics = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!textx::HasPrefix(line, "  ")) continue;
    const std::string slug = textx::Fields(line)[0];
    texts["docs show " + slug] = run({"docs", "show", slug});
    ++topics;
  }
  EXPECT_GT(topics, 0);
  texts["Google 401"] = run({"edits", "get", "--package", "com.example.app", "--edit", "E401"});
  texts["backend 401"] = run({"edits", "get", "--package", "com.example.app", "--edit", "R401"});
  for (const std::string& config : {broken_config, dir.Write("proj/.vantor/config.yaml", "package: x\n")}) {
    testsupport::CommandRunner broken = runner;
    broken.SetEnv("VANTOR_CONFIG_PATH", config);
    RunResult r = broken.Run({"edits", "get", "--package", "com.example.app", "--edit", "E1"});
    EXPECT_NE(r.err.find("failed to load config"), std::string::npos) << r.err;
    texts["config " + config] = r.out + r.err;
    r = broken.Run({"games", "achievements", "list", "--application-id", ""});
    EXPECT_NE(r.err.find("load config"), std::string::npos) << r.err;
    texts["games with config " + config] = r.out + r.err;
    // A client that reads the configuration for its time limit alone says the same.
    r = broken.Run({"verification", "status", "--package", "com.example.app", "--api-key", "k"});
    EXPECT_NE(r.err.find("load config"), std::string::npos) << r.err;
    texts["verification with config " + config] = r.out + r.err;
    if (textx::HasSuffix(config, ".yaml")) {
      EXPECT_NE(r.err.find(" is unsupported; create .vantor/config.json in " + dir.Join("proj") + " in its place"),
                std::string::npos)
          << r.err;
    }
  }

  std::map<std::string, std::string> named;  // command -> the first text naming it
  for (const auto& [source, text] : texts) {
    for (const auto& path : namedCommands(text, *full)) named.emplace(path, source);
  }
  // The scan finds what it must: commands of the relay program named in its texts.
  EXPECT_TRUE(named.count("vantor capabilities")) << "the scan found nothing";
  for (const auto& [path, source] : named) {
    EXPECT_TRUE(resolves(*relay_tree, path)) << source << " names " << path;
    if (!resolves(*relay_tree, path)) continue;
    std::vector<std::string> args = textx::Fields(path.substr(7));
    args.push_back("--help");
    EXPECT_EQ(runner.Run(args).code, 0) << path << " --help (named by " << source << ")";
  }
}

// An ignored legacy global configuration is reported in both programs; the way to create
// config.json (auth login) is named only by the program that has it.
TEST(RelayProgram, TheIgnoredLegacyConfigWarningNamesAuthLoginOnlyWhereItExists) {
  testsupport::TempDir dir;
  dir.Write("home/.vantor/config.yaml", "package: x\n");
  dir.Mkdir("work/.git");
  testsupport::ScopedCwd cwd(dir.Join("work"));
  testsupport::CommandRunner runner;
  runner.SetEnv("HOME", dir.Join("home")).UnsetEnv("VANTOR_CONFIG_PATH");
  const std::string warning = "Warning: " + dir.Join("home/.vantor/config.yaml") +
                              " is ignored. vantor reads config.json in the same directory.";
  RunResult standalone = runner.Run({"capabilities", "--status", "unsupported"});
  EXPECT_EQ(standalone.code, 0) << standalone.err;
  EXPECT_EQ(standalone.err, warning + " Run vantor auth login --service-account <path> to create it.\n");
  runner.mode = testsupport::kRelay;
  RunResult relay = runner.Run({"capabilities", "--status", "unsupported"});
  EXPECT_EQ(relay.code, 0) << relay.err;
  EXPECT_EQ(relay.err, warning + "\n");
}

}  // namespace
}  // namespace vantor::cmd
