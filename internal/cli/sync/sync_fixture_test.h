// Test support for the sync commands (include from *_test.cc only): the commands run
// in-process against the stateful fake Play server, in a temporary working directory that
// holds the metadata tree below.
//
//   metadata/en-US/title.txt                          "My App\n"
//   metadata/en-US/short_description.txt              empty
//   metadata/en-US/images/phoneScreenshots/01.png     png("png-1")
//   metadata/en-US/images/phoneScreenshots/02.png     png("png-2")
//   metadata/de-DE/images/icon.png                    png("icon")
//
// Seed() gives the fake the edit E1 of com.example.app, expiring at 2030-01-01T00:00:00Z,
// whose en-US listing is titled "Old" unless the test seeds another app. Planning that tree
// then gives four effects: the en-US listing, the de-DE icon, then 01.png and 02.png.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "testsupport/fake_play.h"
#include "testsupport/scoped.h"

namespace vantor::cli::sync::synctest {

inline const std::string kEdit = leaf::kApps + "com.example.app/edits/E1";
inline const std::vector<std::string> kPlan = {"sync", "plan",  "--package", "com.example.app", "--edit",
                                               "E1",   "--dir", "metadata",  "--plan-file",     "out/plan.json"};

// The state JSON of the fake: edit E1 with the given working copy of the app.
inline std::string seed(const std::string& app) {
  return R"({"edits":[{"id":"E1","package":"com.example.app","expiryTimeSeconds":"1893456000","app":)" + app + "}]}";
}

// Bytes the image checks take as PNG, one set for every tag.
inline std::string png(std::string_view tag) { return testsupport::PNGTagged(tag); }

inline mode_t permOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class SyncCommandTest : public leaf::PlayCommandTest {
 protected:
  SyncCommandTest() {
    work.Write("metadata/en-US/title.txt", "My App\n");
    work.Write("metadata/en-US/short_description.txt", "");
    work.Write("metadata/en-US/images/phoneScreenshots/01.png", png("png-1"));
    work.Write("metadata/en-US/images/phoneScreenshots/02.png", png("png-2"));
    work.Write("metadata/de-DE/images/icon.png", png("icon"));
  }

  void Seed(const std::string& app = R"({"listings":[{"language":"en-US","title":"Old"}]})") {
    ASSERT_FALSE(play.Seed(seed(app))) << app;
  }

  // Sends the commands through the relay, with the Team token and no Google credential; the
  // fake serves the relay path.
  void UseRelay() {
    play.ServeRelay("team-token");
    env.env.Unset("VANTOR_API_BASE_URL");
    env.env.Set("CORVANE_BACKEND_URL", fake.BaseURL());
    env.env.Set("CORVANE_TEAM_TOKEN", "team-token");
    runner.mode = testsupport::kRelay;
  }

  // The method and path of every request, token grants left out.
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const auto& r : APIRequests()) out.push_back(r.Method + " " + r.Path);
    return out;
  }

  testsupport::FakePlay play{fake};
  testsupport::TempDir work{"sync"};
  testsupport::ScopedCwd cwd{work.Path()};
};

}  // namespace vantor::cli::sync::synctest
