#include "internal/cli/search/search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmd/run.h"
#include "internal/cli/completion/tree_test.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::search {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testsupport::RunResult;
using testtree::Node;
using testtree::NodeWithFlags;

TEST(Tokens, LettersAndDigitsOfAnyScript) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"install-skills", {"install", "skills"}},
      {"vantor tracks list --package <name>", {"vantor", "tracks", "list", "package", "name"}},
      {"snake_case.dotted/slash:colon", {"snake", "case", "dotted", "slash", "colon"}},
      {"Größe ÜBER 42px", {"größe", "über", "42px"}},
      // Decimal digits of other scripts count, and duplicates stay.
      {"v١٢ v١٢", {"v١٢", "v١٢"}},
      // An invalid byte separates like punctuation.
      {"ab\xff"
       "cd",
       {"ab", "cd"}},
      {"... ---", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.want) << c.text;
}

TEST(Examples, TrimmedLinesThatBeginWithTheProgramName) {
  EXPECT_THAT(examples("Does things.\n\nExamples:\n  vantor a b --x 1\n\tvantor c  \nvantorx\nvantor\n# vantor d"),
              ElementsAre("vantor a b --x 1", "vantor c"));
  EXPECT_THAT(examples(""), IsEmpty());
}

// A tree with the shapes the scorer must tell apart.
std::vector<command::CommandPtr> sampleTree() {
  command::CommandPtr list = Node("list", "List tracks in an edit.");
  list->ShortUsage = "vantor tracks list --package <name> --edit <id>";
  list->LongHelp = "List the tracks of an edit.\n\nExamples:\n  vantor tracks list --package com.example --edit 1\n";
  command::CommandPtr tracks =
      Node("tracks", "Manage release tracks in an edit.",
           {list, Node("releases", "List published releases.", {Node("list", "List non-obsolete releases.")})});
  tracks->LongHelp = "Every track holds releases.";
  command::CommandPtr update = NodeWithFlags("update", "Update rollout percentage.");
  update->FlagSet->Float64("rollout", 0, "New rollout fraction (required)");
  return {
      tracks,
      Node("rollout", "Manage staged rollouts.", {update}),
      Node("bootstrap", "Plan policy-safe initial app setup.",
           {Node("plan", "Build an offline manual-handoff plan for initial app setup.")}),
      Node("checks", "Analyze app privacy and compliance.", {Node("repo-scans", "Generate and inspect scans.")}),
      Node("legacy", "DEPRECATED: use tracks.", {Node("shelves", "Old shelves.")}),
      Node("hidden-sub", "Visible group.", {Node("shelves", "DEPRECATED: gone.")}),
      nullptr,
  };
}

std::vector<std::string> commandsOf(const Response& r) {
  std::vector<std::string> out;
  for (const auto& x : r.Results) out.push_back(x.Command);
  return out;
}

TEST(Commands, ScoresAndLabels) {
  const auto tree = sampleTree();
  struct Case {
    std::string query;
    std::string command;
    int64_t score;
    std::vector<std::string> matched;
  };
  const std::vector<Case> cases = {
      // The prefix value of the path (60) beats the exact value of the help (30).
      {"track", "vantor tracks", 60, {"command-prefix"}},
      {"rol", "vantor rollout", 60, {"command-prefix"}},
      // Merged from the capability whose intent is "Create the initial app record": three
      // capability words and the intent bonus.
      {"initial app record", "vantor bootstrap plan", 550, {"canonical-intent", "capability"}},
      {"repository scans", "vantor checks repo-scans", 470, {"canonical-intent", "capability", "command"}},
      // A repeated word scores twice, its label once.
      {"bootstrap bootstrap", "vantor bootstrap plan", 240, {"command"}},
      {"fraction", "vantor rollout update", 50, {"flag"}},
      {"percentage", "vantor rollout update", 70, {"summary"}},
      {"holds", "vantor tracks", 30, {"help/example"}},
      {"obsol", "vantor tracks releases list", 35, {"summary-prefix"}},
  };
  for (const auto& c : cases) {
    Response r = Commands(tree, c.query, 10);
    auto it = std::find_if(r.Results.begin(), r.Results.end(), [&](const Result& x) { return x.Command == c.command; });
    ASSERT_NE(it, r.Results.end()) << c.query;
    EXPECT_EQ(it->Score, c.score) << c.query;
    EXPECT_EQ(it->Matched, c.matched) << c.query;
  }
}

TEST(Commands, DropsWhatDoesNotMatchEveryWord) {
  const auto tree = sampleTree();
  // One- and two-letter words match only exactly.
  EXPECT_THAT(commandsOf(Commands(tree, "ro", 10)), IsEmpty());
  // A word that matches nothing removes the command, whatever the others give.
  EXPECT_THAT(commandsOf(Commands(tree, "tracks zzz", 10)), IsEmpty());
  // Deprecated commands and their subcommands never appear.
  EXPECT_THAT(commandsOf(Commands(tree, "shelves", 10)), IsEmpty());
  EXPECT_THAT(commandsOf(Commands(tree, "legacy", 10)), IsEmpty());
  Response dot = Commands(tree, ".", 10);
  EXPECT_EQ(dot.Query, ".");
  EXPECT_EQ(jsonx::Marshal(ToJSON(dot)), R"({"query":".","count":0,"results":[]})");
}

TEST(Commands, RanksByScoreThenDepthThenPath) {
  Response r = Commands(sampleTree(), "tracks", 10);
  EXPECT_THAT(commandsOf(r), ElementsAre("vantor tracks releases list", "vantor tracks list", "vantor tracks releases",
                                         "vantor tracks"));
  EXPECT_EQ(r.Count, 4);
  Response one = Commands(sampleTree(), "tracks", 1);
  EXPECT_THAT(commandsOf(one), ElementsAre("vantor tracks releases list"));
  EXPECT_EQ(one.Count, 1);
  // A limit below 1 counts as 10.
  EXPECT_EQ(Commands(sampleTree(), "tracks", 0).Count, 4);
}

TEST(Commands, ResultRecord) {
  Response r = Commands(sampleTree(), "  Tracks \t EDIT ", 1);
  EXPECT_EQ(r.Query, "tracks edit");
  EXPECT_EQ(jsonx::Marshal(ToJSON(r)),
            R"({"query":"tracks edit","count":1,"results":[{"command":"vantor tracks list",)"
            R"("summary":"List tracks in an edit.","usage":"vantor tracks list --package \u003cname\u003e --edit )"
            R"(\u003cid\u003e","score":190,"matched":["command","summary"],"examples":["vantor tracks list --package )"
            R"(com.example --edit 1"]}]})");
  // Without a short usage the command path stands in.
  Response group = Commands(sampleTree(), "percentage", 1);
  EXPECT_EQ(group.Results.at(0).Usage, "vantor rollout update");
}

class SearchCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.Unset("VANTOR_DEFAULT_OUTPUT"); }

  RunResult Run(std::vector<std::string> args, int mode = testsupport::kStandalone) {
    args.insert(args.begin(), "search");
    runner_.mode = mode;
    return runner_.Run(args);
  }

  static std::vector<std::string> commands(const RunResult& r) {
    auto v = jsonx::Parse(r.out);
    EXPECT_TRUE(v.ok()) << r.out << r.err;
    std::vector<std::string> out;
    if (v.ok())
      for (const auto& x : v->Get("results").items()) out.push_back(x.Get("command").string_value());
    return out;
  }

  testsupport::ScopedEnv env_;
  testsupport::CommandRunner runner_;
};

TEST_F(SearchCommandTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "search query is required"},
      {{"  ", "\t"}, "search query is required"},
      {{"--limit", "0", "x"}, "--limit must be greater than 0"},
      {{"--limit", "-3", "x"}, "--limit must be greater than 0"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_THAT(r.err, StartsWith("USAGE\n  vantor search [flags] <query>\n"));
    EXPECT_THAT(r.err, EndsWith("\nError: " + c.message + "\n"));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Run({"--limit", "many", "x"}).code, 2);
}

TEST_F(SearchCommandTest, PrintsTheResponse) {
  RunResult dot = Run({"."});
  ASSERT_EQ(dot.code, 0) << dot.err;
  EXPECT_EQ(dot.out, "{\"query\":\".\",\"count\":0,\"results\":[]}\n");

  RunResult spaced = Run({"  Reply   TO reviews "});
  ASSERT_EQ(spaced.code, 0) << spaced.err;
  EXPECT_THAT(spaced.out, StartsWith(R"({"query":"reply to reviews",)"));

  RunResult table = Run({"--output", "table", "--limit", "2", "search"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("│ SCORE │ COMMAND"));
  EXPECT_THAT(table.out, HasSubstr("│ SUMMARY"));
  EXPECT_THAT(table.out, HasSubstr("│ MATCHED"));
  EXPECT_THAT(table.out, HasSubstr("vantor search"));

  RunResult pretty = Run({"--pretty", "--output", "table", "x"});
  EXPECT_EQ(pretty.code, 1);
  EXPECT_EQ(pretty.err, "Error: --pretty is only valid with JSON output\n");
}

TEST_F(SearchCommandTest, CoversTheCatalogOfTheMode) {
  // The relay catalog leaves checks out and adds accounts; the standalone one the reverse.
  EXPECT_THAT(commands(Run({"--limit", "50", "checks"}, testsupport::kRelay)),
              ::testing::Not(::testing::Contains(StartsWith("vantor checks"))));
  EXPECT_THAT(commands(Run({"--limit", "50", "checks"})), ::testing::Contains("vantor checks"));
  EXPECT_THAT(commands(Run({"accounts"}, testsupport::kRelay)), ::testing::Contains("vantor accounts"));
  EXPECT_THAT(commands(Run({"accounts"})), ::testing::Not(::testing::Contains("vantor accounts")));
}

TEST_F(SearchCommandTest, WithoutTheCatalog) {
  auto undo = cmd::RegisterTestCommand("search-unwired", [] {
    command::CommandPtr c = SearchCommand(nullptr);
    c->Name = "search-unwired";
    return c;
  });
  RunResult r = runner_.Run({"search-unwired", "tracks"});
  undo();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: search command catalog is unavailable\n");
}

}  // namespace
}  // namespace vantor::cli::search
