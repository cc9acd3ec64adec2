#include "internal/cli/leaf/leaf.h"

#include <gtest/gtest.h>

#include "testsupport/error_matchers.h"
#include "testsupport/scoped.h"

namespace vantor::cli::leaf {
namespace {

using testsupport::HasMessage;

TEST(Leaf, FlagsGivenAndRequired) {
  auto [cmd, l] = NewLeaf({.Path = "things get", .ShortUsage = "vantor things get"});
  std::string* edit = l.Flags->String("edit", "", "Edit ID");
  bool* confirm = l.Flags->Bool("confirm", false, "Confirm");
  EXPECT_EQ(cmd->Name, "get");
  EXPECT_EQ(l.Flags, cmd->FlagSet.get());
  EXPECT_EQ(l.Flags->Name(), "things get");
  ASSERT_FALSE(l.Flags->Parse({"--package", "", "--edit", " \t"}));

  // Given even when empty; a flag left alone was not given.
  EXPECT_TRUE(l.Given("package"));
  EXPECT_FALSE(l.Given("output"));
  EXPECT_FALSE(l.Given("confirm"));

  // The first missing flag in the order given.
  EXPECT_THAT(CheckRequired({Text("edit", edit), Switch("confirm", confirm)}), HasMessage("--edit is required"));
  EXPECT_THAT(CheckRequired({Switch("confirm", confirm), Text("edit", edit)}), HasMessage("--confirm is required"));
  *edit = "E1";
  *confirm = true;
  EXPECT_THAT(CheckRequired({Text("edit", edit), Switch("confirm", confirm)}), testsupport::IsSuccess());
}

// The bound ends when the work returns, failed or not; without a limit the context is the
// caller's own.
TEST(Leaf, BoundIsReleasedOnEveryPath) {
  testsupport::ScopedEnv env;
  env.Set("VANTOR_TIMEOUT", "1h");
  env.Set("VANTOR_UPLOAD_TIMEOUT", "1h");
  for (Bound bound : {Bound::kRequest, Bound::kUpload}) {
    for (bool fail : {false, true}) {
      ctx::Context inside;
      errs::Error err = WithBound(ctx::Context(), nullptr, bound, [&](const ctx::Context& bc) {
        inside = bc;
        EXPECT_FALSE(bc.Done());
        return fail ? errs::New("boom") : errs::Error();
      });
      EXPECT_EQ(static_cast<bool>(err), fail);
      EXPECT_TRUE(inside.Done());
    }
  }
  env.Set("VANTOR_TIMEOUT", "0s");
  auto [outer, cancel] = ctx::WithCancel(ctx::Context());
  EXPECT_THAT(WithBound(outer, nullptr, Bound::kRequest, [](const ctx::Context&) { return errs::Error(); }),
              testsupport::IsSuccess());
  EXPECT_FALSE(outer.Done());
  cancel();
}

}  // namespace
}  // namespace vantor::cli::leaf
