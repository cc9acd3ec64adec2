#include "internal/cli/registry/registry.h"

#include <gtest/gtest.h>

#include "testsupport/scoped.h"

namespace vantor::cli::registry {
namespace {

const char kLine[] = "1.0.0 (commit: abc, date: now)";

std::vector<std::string> words(const std::vector<CommandDef>& entries, bool standalone_only) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (e.standaloneOnly == standalone_only) out.push_back(e.Path.substr(7));
  return out;
}

TEST(Catalog, RelayModeLeavesOutTheStandaloneOnlyEntries) {
  std::vector<CommandDef> standalone;
  {
    testsupport::ScopedMode mode(2);
    standalone = NewCatalog(kLine, runtime::NewDetached())->Entries();
  }
  ASSERT_EQ(standalone.size(), 75u);
  EXPECT_EQ(words(standalone, true),
            (std::vector<std::string>{"auth", "setup", "android", "install-skills", "doctor", "rtdn", "checks", "init",
                                      "snitch", "reports", "update"}));

  testsupport::ScopedMode mode(1);
  auto relay = NewCatalog(kLine, runtime::NewDetached())->Entries();
  ASSERT_EQ(relay.size(), 66u);
  std::vector<std::string> want = {"accounts", "app"};
  for (const auto& w : words(standalone, false)) want.push_back(w);
  std::vector<std::string> got;
  for (const auto& e : relay) got.push_back(e.Path.substr(7));
  EXPECT_EQ(got, want);
}

TEST(Catalog, ConstructedCommandsTakeTheEntrySummary) {
  // A constructor that leaves the short help empty gets the summary; one that sets its own
  // keeps it.
  auto bare = [] {
    auto c = std::make_shared<command::Command>();
    c->Name = "foo";
    return c;
  };
  auto own = [] {
    auto c = std::make_shared<command::Command>();
    c->Name = "foo";
    c->ShortHelp = "Own help.";
    return c;
  };
  EXPECT_EQ(materialize({"vantor foo", "Manage foos.", {}, "stable", "mixed", bare})->ShortHelp, "Manage foos.");
  EXPECT_EQ(materialize({"vantor foo", "Manage foos.", {}, "stable", "mixed", own})->ShortHelp, "Own help.");

  // Across the whole tree, in both modes: every constructed command is named after its
  // entry's word and carries a short help; the groups that leave it to the catalog show the
  // entry's summary, as their stubs do.
  for (int m : {1, 2}) {
    testsupport::ScopedMode mode(m);
    auto catalog = NewCatalog(kLine, runtime::NewDetached());
    auto all = catalog->All();
    auto stubs = catalog->MetadataCommands();
    const auto& entries = catalog->Entries();
    ASSERT_EQ(all.size(), entries.size());
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ("vantor " + all[i]->Name, entries[i].Path);
      EXPECT_FALSE(all[i]->ShortHelp.empty()) << entries[i].Path;
      EXPECT_EQ(stubs[i]->ShortHelp, entries[i].Summary);
    }
  }
  testsupport::ScopedMode mode(2);
  auto quota = NewCatalog(kLine, runtime::NewDetached())->CommandsFor("quota");
  EXPECT_EQ(quota[12]->ShortHelp, "Inspect local API quota usage derived from the audit log.");
}

TEST(Catalog, CommandsForMatchesTrimmedWordsWithoutRegardToCase) {
  testsupport::ScopedMode mode(2);
  auto catalog = NewCatalog(kLine, runtime::NewDetached());
  struct Case {
    std::string name;
    int want;  // index of the constructed entry, -1 for none
  } cases[] = {
      {"app-signing", 4},  {"APP-Signing", 4}, {" \tversion\n", 74}, {"auth", 0}, {"app", -1},
      {"vantor auth", -1}, {"", -1},           {"   ", -1},
  };
  for (const auto& tc : cases) {
    auto list = catalog->CommandsFor(tc.name);
    ASSERT_EQ(list.size(), 75u);
    for (size_t i = 0; i < list.size(); ++i) {
      bool constructed = list[i]->Exec != nullptr;
      EXPECT_EQ(constructed, static_cast<int>(i) == tc.want) << '"' << tc.name << "\" at " << i;
    }
  }
}

}  // namespace
}  // namespace vantor::cli::registry
