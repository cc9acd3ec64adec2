// Connection reuse of the standalone program, seen from vantor-fake-play, which keeps
// connections open as a real server does and names each request's connection in its log.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "internal/jsonx/value.h"
#include "testsupport/fake_play_program.h"
#include "testsupport/scoped.h"

namespace vantor::cmd {
namespace {

using testsupport::FakePlayProgram;
using testsupport::RunResult;
using testsupport::TempDir;

std::set<std::string> connectionsOf(const std::vector<jsonx::Value>& log) {
  std::set<std::string> out;
  for (const jsonx::Value& r : log) out.insert(r.Get("connection").string_value());
  return out;
}

TEST(ConnectionReuse, TenCallsToOneHostShareOneConnection) {
  TempDir dir("connections-e2e");
  std::string seed = R"({"apps":{},"reviews":{"p":[)";
  for (int i = 1; i <= 10; ++i) seed += std::string(i > 1 ? "," : "") + R"({"reviewId":"r)" + std::to_string(i) + "\"}";
  seed += "]}}";
  FakePlayProgram fake{VANTOR_FAKE_PLAY_BIN, dir, {"--seed", dir.Write("seed.json", seed)}};
  ASSERT_GT(fake.port(), 0);
  const std::vector<std::string> list = {"reviews", "list", "--package", "p", "--paginate", "--max-results", "1"};

  RunResult r = fake.RunStandalone(VANTOR_STANDALONE_BIN, list);
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<jsonx::Value> first = fake.TakeLog();
  ASSERT_GE(first.size(), 10u);
  std::set<std::string> opened = connectionsOf(first);
  ASSERT_EQ(opened.size(), 1u);

  // Another run is another connection: the log tells connections apart.
  r = fake.RunStandalone(VANTOR_STANDALONE_BIN, list);
  ASSERT_EQ(r.code, 0) << r.err;
  std::set<std::string> second = connectionsOf(fake.TakeLog());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(*second.begin(), *opened.begin());
}

}  // namespace
}  // namespace vantor::cmd
