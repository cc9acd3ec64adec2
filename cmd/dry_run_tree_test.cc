// A dry run changes no file: every command of the catalog, run with --dry-run and the flags
// its usage line shows (each filled with a value that points into a tree of the usual files:
// a metadata directory with images, an APK and an app bundle, JSON inputs, a workflow, a
// configuration, an earlier output), leaves that tree byte for byte as it was. The commands
// are read from the catalog, so a command added later is held too. Commands that fail against
// the fake are fine: only what they do to the files counts. The files a dry run still writes
// (plan files, APK and report downloads, app-signing plans) are allowed for their commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/cli/registry/registry.h"
#include "internal/cli/runtime/runtime.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "internal/timex/time.h"
#include "testsupport/fake_play.h"
#include "testsupport/scoped.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;

// What a tree holds: every entry by its path below the tree, with its type, mode and content
// (a directory's content is the list of its names, a link's its target).
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const std::string& root) {
  Snapshot out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    const std::string rel = fs::relative(p, root).string();
    const fs::file_status st = fs::symlink_status(p);
    std::ostringstream desc;
    desc << static_cast<int>(st.type()) << " " << std::oct << static_cast<unsigned>(st.permissions()) << " ";
    if (fs::is_symlink(st)) {
      desc << fs::read_symlink(p).string();
    } else if (fs::is_regular_file(st)) {
      std::ifstream in(p, std::ios::binary);
      desc << in.rdbuf();
    } else if (fs::is_directory(st)) {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(p)) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      desc << textx::Join(names, "/");
    }
    out[rel] = desc.str();
  }
  return out;
}

// The paths that differ between two snapshots: added, removed or changed.
std::vector<std::string> Changes(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> out;
  for (const auto& [path, desc] : before) {
    auto it = after.find(path);
    if (it == after.end()) {
      out.push_back("removed " + path);
    } else if (it->second != desc) {
      out.push_back("changed " + path);
    }
  }
  for (const auto& [path, desc] : after) {
    if (!before.count(path)) out.push_back("added " + path);
  }
  return out;
}

const std::string kPackage = "com.example.app";
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0');
const std::string kWorkflow = R"({"name":"ship","steps":[{"name":"hello","run":"echo hi > wrote.txt"}]})";

// The usual files of a project that manages its app from its repository.
void MakeTree(const testsupport::TempDir& t) {
  for (const char* locale : {"en-US", "de-DE"}) {
    const std::string base = std::string("meta/") + locale + "/";
    t.Write(base + "title.txt", "My App");
    t.Write(base + "short_description.txt", "Short text");
    t.Write(base + "full_description.txt", "The full description.");
    t.Write(base + "video.txt", "https://www.youtube.com/watch?v=abc");
    t.Write(base + "changelogs/7.txt", "Fixes.");
    t.Write(base + "images/icon.png", kPNG);
    t.Write(base + "images/featureGraphic.png", kPNG);
    t.Write(base + "images/phoneScreenshots/1.png", kPNG);
    t.Write(base + "images/featureGraphic_meta.json", R"({"sha256":"00"})");
  }
  t.Write("meta/listing.json", R"({"en-US":{"title":"My App"}})");
  t.Write("app.apk", "apk bytes");
  fs::copy_file(VANTOR_TESTDATA_DIR "/bundletool/watch-face-from-tool.aab", t.Join("app.aab"));
  t.Write("body.json", "{}");
  t.Write("plan.json", "{}");
  t.Write("receipt.json", "{}");
  t.Write("key.json", R"({"type":"service_account"})");
  t.Write("mapping.txt", "a -> b\n");
  t.Write("notes.txt", "Release notes.\n");
  t.Write("mine.md", "my own notes\n");
  t.Write("VANTOR.md", "my own reference\n");
  t.Write("wf.json", kWorkflow);
  t.Write(".vantor/workflows/ship.json", kWorkflow);
  t.Write("vantor.json", R"({"package":"com.example.app"})");
  t.Write(".gitignore", "build/\n");
}

// The value a flag of a usage line gets: a name that points into the tree where the flag
// takes a path, else a plausible value of its kind.
std::string ValueFor(const std::string& flag, const std::string& placeholder) {
  const std::string& f = flag;
  const std::string& p = placeholder;
  auto has = [](const std::string& s, const char* part) { return s.find(part) != std::string::npos; };
  if (f == "package" || f == "app-store-package" || f == "application-id" || f == "confirm-application-id")
    return kPackage;
  if (f == "edit") return "E1";
  if (f == "apk" || f == "binary") return "app.apk";
  if (f == "bundle" || f == "aab" || f == "base" || f == "candidate" || has(p, "aab")) return "app.aab";
  if (f == "plan-file") return "plan.json";
  if (f == "receipt-file") return "receipt.json";
  if (f == "token-file" || f == "service-account" || f == "keystore") return "key.json";
  if (f == "output-file") return "mine.md";
  if (f == "workflow") return "ship";
  if (f == "download-id") return "d1";
  if (f == "mapping") return "mapping.txt";
  if (has(f, "dir") || f == "dest" || f == "source" || p == "dir" || f == "project") return "meta";
  if (has(p, "json") || f == "json" || f == "data" || f == "releases") return has(p, ".json") ? "body.json" : "{}";
  if (f == "file" || p == "path" || has(p, "path")) return "body.json";
  if (f == "release-notes") return "@notes.txt";
  if (has(f, "locale") || f == "default-language") return "en-US";
  if (f == "track" || f == "to" || f == "from") {
    if (p == "date" || p == "YYYY-MM-DD" || p == "Monday") return "2026-01-05";
    if (p == "YYYY-MM") return "2026-01";
    return "beta";
  }
  if (f == "rollout") return "0.5";
  if (f == "type") return "phoneScreenshots";
  if (p == "code" || has(f, "version")) return "7";
  if (p == "ms" || p == "n") return "1";
  if (p == "date" || p == "YYYY-MM-DD" || p == "Monday" || f == "week" || f == "date") return "2026-01-05";
  if (has(f, "email")) return "a@example.com";
  if (has(f, "url") || has(f, "website")) return "https://example.com/x";
  if (p == "sha256" || has(f, "fingerprint")) return std::string(64, 'a');
  return "x1";
}

// ValueFor, with a number for a flag whose default is one.
std::string FlagValue(const flag::FlagSet* flags, const std::string& name, const std::string& placeholder) {
  std::string v = ValueFor(name, placeholder);
  const flag::Flag* f = flags ? flags->Lookup(name) : nullptr;
  if (v == "x1" && f && !f->def_value.empty() && f->def_value.find_first_not_of("0123456789.") == std::string::npos)
    return "1";
  return v;
}

// Whether a flag, by its name, takes a path.
bool PathFlag(const std::string& name) {
  for (const char* part : {"dir", "file", "dest", "apk", "bundle", "aab", "path", "source", "mapping", "keystore"}) {
    if (name.find(part) != std::string::npos) return true;
  }
  return false;
}

// The words of a usage line after the command's path, with brackets, parentheses and
// alternatives as tokens of their own ("<a|b>" stays one word).
std::vector<std::string> Tokens(const std::string& usage) {
  std::vector<std::string> out;
  std::string cur;
  int angle = 0;
  auto flush = [&] {
    if (!cur.empty()) out.push_back(cur);
    cur.clear();
  };
  for (char ch : usage) {
    if (ch == '<') ++angle;
    if (ch == '>') --angle;
    if (angle == 0 && (ch == '(' || ch == ')' || ch == '[' || ch == ']' || ch == '|')) {
      flush();
      out.push_back(std::string(1, ch));
    } else if (ch == ' ') {
      if (angle == 0) flush();
    } else {
      cur += ch;
    }
  }
  flush();
  return out;
}

// The arguments of a usage line: every flag and operand it shows (the optional ones only when
// asked), the first of each set of alternatives.
std::vector<std::string> UsageArgs(const std::string& usage, size_t path_words, const flag::FlagSet* flags,
                                   bool optional) {
  std::vector<std::string> toks = Tokens(usage);
  std::vector<std::string> out;
  std::vector<bool> skipping;  // per open group: an alternative after the first is being skipped
  for (size_t i = 1 + path_words; i < toks.size(); ++i) {
    const std::string& t = toks[i];
    if (t == "(" || t == "[") {
      skipping.push_back(t == "[" && !optional);
      continue;
    }
    if (t == ")" || t == "]") {
      if (!skipping.empty()) skipping.pop_back();
      continue;
    }
    if (t == "|") {
      if (!skipping.empty()) skipping.back() = true;
      continue;
    }
    if (std::find(skipping.begin(), skipping.end(), true) != skipping.end()) continue;
    if (t == "flags" || t == "..." || t.find('=') != std::string::npos) continue;
    if (t.rfind("--", 0) == 0) {
      const std::string name = t.substr(2);
      out.push_back(t);
      if (i + 1 < toks.size() && toks[i + 1].front() == '<') {
        const std::string ph = toks[i + 1].substr(1, toks[i + 1].size() - 2);
        out.push_back(FlagValue(flags, name, ph));
        ++i;
      } else if (const flag::Flag* f = flags ? flags->Lookup(name) : nullptr;
                 f && !(f->value && f->value->IsBoolFlag())) {
        out.push_back(FlagValue(flags, name, ""));
      }
      continue;
    }
    if (t.front() == '<') {
      const std::string ph = t.substr(1, t.size() - 2);
      if (ph == "name-or-file")
        out.push_back("wf.json");
      else if (ph == "shell")
        out.push_back("bash");
      else
        out.push_back("x1");
    }
  }
  return out;
}

struct Leaf {
  std::vector<std::string> path;
  const cli::command::Command* cmd;
};

void CollectLeaves(const cli::command::CommandPtr& c, std::vector<std::string> path, std::vector<Leaf>& out) {
  path.push_back(c->Name);
  if (c->Subcommands.empty()) {
    out.push_back({path, c.get()});
    return;
  }
  for (const auto& sub : c->Subcommands) CollectLeaves(sub, path, out);
}

// The files a dry run still writes, by command: a plan that only describes changes (sync
// plan, and the transaction of sync run and experiments apply-winner under its state
// directory), an app-signing plan, the APKs and reports asked to be downloaded.
bool AllowedWrite(const std::string& command, const std::string& path) {
  static const std::map<std::string, std::string> kKept = {
      {"sync plan", "^plan\\.json$"},
      {"sync run", "(^|/)plans/[0-9a-f]{64}\\.json$"},
      {"experiments apply-winner", "(^|/)plans/[0-9a-f]{64}\\.json$"},
      {"app-signing plan-enroll", "^plan\\.json$"},
      {"app-signing plan-rotation", "^plan\\.json$"},
      {"generated-apks download", "\\.apk$"},
      {"system-apks download", "\\.apk$"},
      {"reports download", "."},
  };
  auto it = kKept.find(command);
  return it != kKept.end() && std::regex_search(path, std::regex(it->second));
}

class DryRunTreeTest : public cli::leaf::PlayCommandTest {
 protected:
  DryRunTreeTest() {
    EXPECT_FALSE(play.Seed(R"({"apps":{"com.example.app":{
        "tracks":[{"track":"beta","releases":[{"status":"completed","versionCodes":["7"]}]}],
        "listings":[{"language":"en-US","title":"Store title","shortDescription":"Store short",
                     "fullDescription":"Store full","video":"https://example.com/v"},
                    {"language":"fr-FR","title":"Titre"}],
        "images":{"en-US":{"featureGraphic":[{"content":"store graphic"}],"phoneScreenshots":[{"content":"s1"}]}},
        "details":{"defaultLanguage":"en-US","contactEmail":"a@example.com"},
        "generatedApks":{"7":[{"certificateSha256Hash":"aa","generatedSplitApks":[],
                               "generatedUniversalApk":{"downloadId":"d1"}}]},
        "downloads":{"d1":"apk"}}},
      "edits":[{"id":"E1","package":"com.example.app"}]})"));
    runner.clock = std::make_shared<timex::FixedClock>(timex::Time::FromUnix(1767225600, 0));
    runner.SetEnv("VANTOR_NO_UPDATE", "1");
    runner.SetEnv("PATH", tools.Path());
    // Hosts other than the fake are unreachable at once.
    runner.SetEnv("https_proxy", "http://127.0.0.1:9");
    runner.SetEnv("HTTPS_PROXY", "http://127.0.0.1:9");
    runner.SetEnv("no_proxy", "127.0.0.1");
    runner.SetEnv("VANTOR_MAX_RETRIES", "0");
    // The Android tools a command needs are found; they are never run in a dry run.
    tools.Write("adb", "#!/bin/sh\nexit 1\n", 0755);
    runner.hook = [](cli::runtime::Runtime& rt) { rt.stdin_reader = std::make_shared<rootfs::StringReader>(""); };
  }

  testsupport::FakePlay play{fake};
  testsupport::TempDir tools{"vantor-dry-run-path"};
};

TEST_F(DryRunTreeTest, NoCommandOfTheCatalogChangesTheTreeItRunsIn) {
  std::vector<Leaf> leaves;
  auto catalog = cli::registry::NewCatalog("vantor test", cli::runtime::NewDetached());
  const std::vector<cli::command::CommandPtr> all = catalog->All();
  for (const auto& c : all) CollectLeaves(c, {}, leaves);
  ASSERT_GT(leaves.size(), 100u);

  std::unique_ptr<testsupport::TempDir> work = std::make_unique<testsupport::TempDir>("vantor-dry-run-tree");
  MakeTree(*work);
  const Snapshot before = Take(work->Path());
  int runs = 0;
  for (const Leaf& leaf : leaves) {
    const std::string name = textx::Join(leaf.path, " ");
    std::vector<std::vector<std::string>> lines;
    const std::string usage = leaf.cmd->ShortUsage;
    if (usage.rfind("vantor ", 0) == 0) {
      lines.push_back(UsageArgs(usage, leaf.path.size(), leaf.cmd->FlagSet.get(), false));
      std::vector<std::string> full = UsageArgs(usage, leaf.path.size(), leaf.cmd->FlagSet.get(), true);
      if (full != lines.front()) lines.push_back(full);
    }
    // Every path a flag of the command takes points into the tree as well.
    std::vector<std::string> with_paths = lines.empty() ? std::vector<std::string>{} : lines.back();
    if (leaf.cmd->FlagSet) {
      leaf.cmd->FlagSet->VisitAll([&](const flag::Flag& f) {
        if (f.value && f.value->IsBoolFlag()) return;
        if (!PathFlag(f.name)) return;
        if (std::find(with_paths.begin(), with_paths.end(), "--" + f.name) != with_paths.end()) return;
        with_paths.push_back("--" + f.name);
        with_paths.push_back(FlagValue(leaf.cmd->FlagSet.get(), f.name, "path"));
      });
    }
    if (lines.empty() || with_paths != lines.back()) lines.push_back(with_paths);

    for (const std::vector<std::string>& line : lines) {
      std::vector<std::string> args = {"--dry-run"};
      args.insert(args.end(), leaf.path.begin(), leaf.path.end());
      args.insert(args.end(), line.begin(), line.end());
      const std::string shown = textx::Join(args, " ");
      SCOPED_TRACE(shown);
      testsupport::ScopedCwd cwd(work->Path());
      const auto start = std::chrono::steady_clock::now();
      RunResult r = Run(args);
      ++runs;
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_LT(took, std::chrono::seconds(5)) << shown;
      const Snapshot after = Take(work->Path());
      std::vector<std::string> changes = Changes(before, after);
      // A file a dry run keeps, with the directories it needed.
      std::vector<std::string> kept;
      for (const auto& [path, desc] : after) {
        if (AllowedWrite(name, path) && (!before.count(path) || before.at(path) != desc)) kept.push_back(path);
      }
      changes.erase(std::remove_if(changes.begin(), changes.end(),
                                   [&](const std::string& ch) {
                                     const std::string path = ch.substr(ch.find(' ') + 1);
                                     if (ch.rfind("removed ", 0) == 0) return false;
                                     for (const std::string& k : kept) {
                                       if (k == path || k.rfind(path + "/", 0) == 0) return true;
                                     }
                                     return false;
                                   }),
                    changes.end());
      EXPECT_THAT(changes, ::testing::IsEmpty()) << shown << "\nexit " << r.code << "\n" << r.err;
      if (after != before) {
        work = std::make_unique<testsupport::TempDir>("vantor-dry-run-tree");
        MakeTree(*work);
      }
    }
  }
  EXPECT_GT(runs, 300);
}

TEST_F(DryRunTreeTest, AnExportOrGeneratedFileIsNamedWithWhatWouldHappenToIt) {
  testsupport::TempDir work("vantor-dry-run-notes");
  MakeTree(work);
  testsupport::ScopedCwd cwd(work.Path());
  const Snapshot before = Take(work.Path());

  RunResult r = Run({"--dry-run", "sync", "export-listings", "--package", kPackage, "--edit", "E1", "--dir", "meta"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::HasSubstr("[DRY RUN] Would replace meta/en-US/title.txt\n"
                                          "[DRY RUN] Would replace meta/en-US/short_description.txt\n"));
  EXPECT_THAT(r.err, ::testing::HasSubstr("[DRY RUN] Would create meta/fr-FR/title.txt\n"));
  EXPECT_THAT(r.err, ::testing::HasSubstr("[DRY RUN] Would export 2 listings to meta. No changes were made.\n"));
  EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("Exported")));

  // fr-FR has no video on the store: its video.txt is missing here too, so nothing would go.
  r = Run({"--dry-run", "sync", "export-listings", "--package", kPackage, "--edit", "E1", "--dir", "new", "--format",
           "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::HasSubstr("[DRY RUN] Would create new/en-US/listing.json\n"
                                          "[DRY RUN] Would create new/fr-FR/listing.json\n"));

  r = Run({"--dry-run", "sync", "export-images", "--package", kPackage, "--edit", "E1", "--dir", "meta"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::HasSubstr("[DRY RUN] Would replace meta/en-US/images/featureGraphic_meta.json\n"));
  EXPECT_THAT(r.err, ::testing::HasSubstr(
                         "[DRY RUN] Would create meta/en-US/images/phoneScreenshots/phoneScreenshots_meta.json\n"));

  for (const char* file : {"mine.md", "fresh.md"}) {
    r = Run({"--dry-run", "docs", "generate", "--output-file", file});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, std::string("[DRY RUN] Would ") + (file == std::string("mine.md") ? "replace " : "create ") +
                         file + "\n");
  }
  EXPECT_THAT(Changes(before, Take(work.Path())), ::testing::IsEmpty());
}

// A dry run fails where the write it stands for would: a directory where a file goes, a file
// where a directory goes. It fails with the write's own words and exit code, and changes
// nothing, as the real run does not either.
TEST_F(DryRunTreeTest, ADryRunRefusesWhatTheWriteWouldRefuse) {
  testsupport::TempDir work("vantor-dry-run-refusals");
  MakeTree(work);
  work.Write("afile", "x");
  ASSERT_TRUE(std::filesystem::create_directory(work.Join("adir")));
  testsupport::ScopedCwd cwd(work.Path());
  const std::vector<std::vector<std::string>> cases = {
      {"docs", "generate", "--output-file", "adir"},
      {"docs", "generate", "--output-file", "afile/VANTOR.md"},
      {"docs", "generate", "--output-file", "afile/deeper/VANTOR.md"},
      {"sync", "export-listings", "--package", kPackage, "--edit", "E1", "--dir", "afile"},
      {"sync", "export-listings", "--package", kPackage, "--edit", "E1", "--dir", "afile/meta"},
      {"sync", "export-images", "--package", kPackage, "--edit", "E1", "--dir", "afile"},
  };
  const Snapshot before = Take(work.Path());
  for (const auto& args : cases) {
    SCOPED_TRACE(textx::Join(args, " "));
    std::vector<std::string> dry = {"--dry-run"};
    dry.insert(dry.end(), args.begin(), args.end());
    RunResult d = Run(dry);
    RunResult real = Run(args);
    EXPECT_NE(real.code, 0);
    EXPECT_EQ(d.code, real.code);
    const std::string last = real.err.substr(real.err.rfind("Error: "));
    EXPECT_TRUE(textx::HasSuffix(d.err, last)) << d.err << "\nreal: " << real.err;
    EXPECT_THAT(d.err, ::testing::Not(::testing::HasSubstr("Would "))) << d.err;
  }
  EXPECT_THAT(Changes(before, Take(work.Path())), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vantor
