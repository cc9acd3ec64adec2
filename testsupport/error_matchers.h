// GoogleMock matchers for failure values: each takes an errs::Error or any errs::Result<T>.
//
//   EXPECT_THAT(config::Save(path, cfg), testsupport::IsSuccess());
//   EXPECT_THAT(Load(path), testsupport::HasMessage(HasSubstr("no such file")));
//   EXPECT_THAT(err, testsupport::WrapsKind<errs::PathError>());
//   EXPECT_THAT(err, testsupport::WrapsKind<NotFoundError>(Property(&NotFoundError::Hint, "x")));
//   EXPECT_THAT(err, testsupport::Wraps(errs::ErrNotExist));
//
// A mismatch names the failure's message, so the test output says what went wrong.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <typeinfo>

#include "internal/errs/errors.h"

namespace vantor::testsupport {
namespace detail {

inline const errs::Error& errorOf(const errs::Error& e) { return e; }
template <class T>
const errs::Error& errorOf(const errs::Result<T>& r) {
  return r.error();
}

// "which is a success" or "which failed: <message quoted>".
void explainError(const errs::Error& e, ::testing::MatchResultListener* listener);
// The type's name as written in the source ("vantor::errs::PathError").
std::string kindName(const std::type_info& type);

class successMatcher {
 public:
  explicit successMatcher(bool want_success) : want_success_(want_success) {}
  template <class E>
  bool MatchAndExplain(const E& value, ::testing::MatchResultListener* listener) const {
    const errs::Error& e = errorOf(value);
    explainError(e, listener);
    return !e == want_success_;
  }
  void DescribeTo(std::ostream* os) const { *os << (want_success_ ? "is a success" : "is a failure"); }
  void DescribeNegationTo(std::ostream* os) const { *os << (want_success_ ? "is a failure" : "is a success"); }

 private:
  bool want_success_;
};

class messageMatcher {
 public:
  explicit messageMatcher(::testing::Matcher<const std::string&> m) : m_(std::move(m)) {}
  template <class E>
  bool MatchAndExplain(const E& value, ::testing::MatchResultListener* listener) const {
    const errs::Error& e = errorOf(value);
    explainError(e, listener);
    return e && m_.Matches(e.Message());
  }
  void DescribeTo(std::ostream* os) const {
    *os << "is a failure whose message ";
    m_.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "is a success or a failure whose message ";
    m_.DescribeNegationTo(os);
  }

 private:
  ::testing::Matcher<const std::string&> m_;
};

template <class K>
class kindMatcher {
 public:
  explicit kindMatcher(::testing::Matcher<const K&> m) : m_(std::move(m)) {}
  template <class E>
  bool MatchAndExplain(const E& value, ::testing::MatchResultListener* listener) const {
    const errs::Error& e = errorOf(value);
    explainError(e, listener);
    const K* node = errs::As<K>(e);
    if (!node) {
      if (e) *listener << ", with no " << kindName(typeid(K)) << " among its causes";
      return false;
    }
    ::testing::StringMatchResultListener inner;
    const bool ok = m_.MatchAndExplain(*node, &inner);
    if (!inner.str().empty()) *listener << ", whose " << kindName(typeid(K)) << " " << inner.str();
    return ok;
  }
  void DescribeTo(std::ostream* os) const {
    *os << "is a failure carrying a " << kindName(typeid(K)) << " that ";
    m_.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "is not a failure carrying a " << kindName(typeid(K)) << " that ";
    m_.DescribeTo(os);
  }

 private:
  ::testing::Matcher<const K&> m_;
};

class wrapsMatcher {
 public:
  explicit wrapsMatcher(errs::Error target) : target_(std::move(target)) {}
  template <class E>
  bool MatchAndExplain(const E& value, ::testing::MatchResultListener* listener) const {
    const errs::Error& e = errorOf(value);
    explainError(e, listener);
    return e && errs::Is(e, target_);
  }
  void DescribeTo(std::ostream* os) const { *os << "is a failure that is or wraps \"" << target_.Message() << "\""; }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "is not a failure that is or wraps \"" << target_.Message() << "\"";
  }

 private:
  errs::Error target_;
};

}  // namespace detail

// A success: an empty Error, or a Result holding a value.
inline auto IsSuccess() { return ::testing::MakePolymorphicMatcher(detail::successMatcher(true)); }
// Any failure.
inline auto IsFailure() { return ::testing::MakePolymorphicMatcher(detail::successMatcher(false)); }

// A failure whose whole message is m (a string, or a string matcher such as HasSubstr).
inline auto HasMessage(::testing::Matcher<const std::string&> m) {
  return ::testing::MakePolymorphicMatcher(detail::messageMatcher(std::move(m)));
}

// A failure that has a node of kind K in its chain of causes (errs::As), optionally one that
// matches m.
template <class K>
auto WrapsKind(::testing::Matcher<const K&> m = ::testing::A<const K&>()) {
  return ::testing::MakePolymorphicMatcher(detail::kindMatcher<K>(std::move(m)));
}

// A failure that is target or wraps it (errs::Is).
inline auto Wraps(errs::Error target) {
  return ::testing::MakePolymorphicMatcher(detail::wrapsMatcher(std::move(target)));
}

}  // namespace vantor::testsupport
