#include "testsupport/error_matchers.h"

#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantor::testsupport {
namespace {

using ::testing::Not;

// The explanation a matcher gives for a value.
template <class M, class V>
std::string explain(const M& matcher, const V& value) {
  ::testing::StringMatchResultListener listener;
  ::testing::ExplainMatchResult(matcher, value, &listener);
  return listener.str();
}

TEST(ErrorMatchers, SuccessAndFailureOfErrorsAndResults) {
  const errs::Error boom = errs::New("boom");
  EXPECT_THAT(errs::Error(), IsSuccess());
  EXPECT_THAT(boom, Not(IsSuccess()));
  EXPECT_THAT(boom, IsFailure());
  EXPECT_THAT(errs::Error(), Not(IsFailure()));
  EXPECT_THAT(errs::Result<int>(3), IsSuccess());
  EXPECT_THAT(errs::Result<int>(boom), IsFailure());
  EXPECT_EQ(explain(IsSuccess(), boom), "which failed: \"boom\"");
  EXPECT_EQ(explain(IsFailure(), errs::Result<int>(3)), "which is a success");
}

TEST(ErrorMatchers, MessageOfAFailureOnly) {
  const errs::Error boom = errs::Errorf("load: %w", errs::New("boom"));
  EXPECT_THAT(boom, HasMessage("load: boom"));
  EXPECT_THAT(boom, HasMessage(::testing::HasSubstr("boom")));
  EXPECT_THAT(boom, Not(HasMessage("boom")));
  EXPECT_THAT(errs::Error(), Not(HasMessage("")));  // a success has no message to match
  EXPECT_THAT(errs::Result<std::string>(boom), HasMessage("load: boom"));
}

TEST(ErrorMatchers, KindsAndWrappedTargetsAnywhereInTheChain) {
  const errs::Error path = errs::NewPathError("open", "k.json", ENOENT);
  const errs::Error wrapped = errs::Errorf("read key: %w", path);
  EXPECT_THAT(wrapped, WrapsKind<errs::PathError>());
  EXPECT_THAT(wrapped, WrapsKind<errs::PathError>(::testing::Property(&errs::PathError::path, "k.json")));
  EXPECT_THAT(wrapped, Not(WrapsKind<errs::PathError>(::testing::Property(&errs::PathError::path, "other"))));
  EXPECT_THAT(errs::New("x"), Not(WrapsKind<errs::PathError>()));
  EXPECT_THAT(errs::Error(), Not(WrapsKind<errs::PathError>()));
  EXPECT_EQ(explain(WrapsKind<errs::LinkError>(), wrapped),
            "which failed: \"read key: open k.json: no such file or directory\", with no vantor::errs::LinkError "
            "among its causes");

  EXPECT_THAT(wrapped, Wraps(errs::ErrNotExist));
  EXPECT_THAT(wrapped, Wraps(path));
  EXPECT_THAT(wrapped, Not(Wraps(errs::ErrPermission)));
  EXPECT_THAT(errs::Error(), Not(Wraps(errs::ErrNotExist)));
}

}  // namespace
}  // namespace vantor::testsupport
