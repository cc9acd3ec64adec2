// Failure values. An Error is a cheap, copyable handle to an immutable node (its message, an
// optional wrapped cause and a dynamic kind); an empty Error means success. Kinds are node
// types deriving from ErrorNode; As<T> and Is walk the chain of wrapped causes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/textx/format.h"

namespace vantor::errs {

class Error;

class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  // The failure's full text.
  virtual std::string Message() const = 0;
  // The wrapped cause, held by the node (As points into it), never made anew; empty if none.
  virtual Error Unwrap() const;
  // Every wrapped cause, searched in order by Is and As. By default the one of Unwrap; a node
  // wrapping several causes (Errorf with more than one %w) lists them all.
  virtual std::vector<Error> UnwrapAll() const;
  // Lets a node claim to match a target beyond identity.
  virtual bool Is(const Error& target) const;
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // True when this is a failure.
  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }
  std::string Message() const { return node_ ? node_->Message() : std::string(); }
  Error Unwrap() const;
  const ErrorNode* node() const { return node_.get(); }
  // Identity: two handles to the same node.
  bool operator==(const Error& other) const { return node_ == other.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// Builds an Error holding a new node of type T.
template <class T, class... A>
Error Make(A&&... args) {
  return Error(std::make_shared<const T>(std::forward<A>(args)...));
}

// A plain failure with a fixed text.
Error New(std::string message);

// Whether the error or any wrapped cause is the target (identity or a node's Is).
bool Is(const Error& err, const Error& target);

namespace detail {
// The first node of the tree of causes (depth first, in order) that matches.
Error FindFirst(const Error& err, bool (*match)(const ErrorNode*));
}  // namespace detail

// Like As, but returns the handle of the matching node.
template <class T>
Error FindAs(const Error& err) {
  return detail::FindFirst(err, [](const ErrorNode* n) { return dynamic_cast<const T*>(n) != nullptr; });
}

// The first node of type T among the error and its causes, or nullptr. The
// pointer stays valid as long as a handle to the error is alive.
template <class T>
const T* As(const Error& err) {
  return dynamic_cast<const T*>(FindAs<T>(err).node());
}

// A failure with a message and causes (what Errorf with several %w builds). It
// has no single cause: Unwrap gives nothing, Is and As search every cause.
class WrapErrors : public ErrorNode {
 public:
  WrapErrors(std::string message, std::vector<Error> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}
  std::string Message() const override { return message_; }
  std::vector<Error> UnwrapAll() const override { return causes_; }

 private:
  std::string message_;
  std::vector<Error> causes_;
};

// A failure with a message and an optional cause (what Errorf with %w builds).
class WrapError : public ErrorNode {
 public:
  WrapError(std::string message, Error cause) : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string Message() const override { return message_; }
  Error Unwrap() const override { return cause_; }

 private:
  std::string message_;
  Error cause_;
};

// Joins the failures that are not empty, their messages one per line; Is and As
// search each of them in order. Empty when every one is empty.
Error Join(const std::vector<Error>& errors);

// Wraps err with a message; the text is the message alone (the caller includes the cause's
// text as it wants). Returns an empty Error when err is empty.
Error WrapWithMessage(const Error& err, std::string message);
// "op: cause" keeping the cause reachable. Empty for an empty err.
Error Wrap(const Error& err, std::string_view op);

namespace detail {
// An empty Error prints as the empty error does: "<nil>" under %v, "%!w(<nil>)" under %w.
inline textx::Arg ToArg(const Error& e) { return e ? textx::Arg(e.Message()) : textx::Arg(); }
template <class T>
textx::Arg ToArg(const T& v) {
  return textx::Arg(v);
}
inline Error Wrapped(const Error& e) { return e; }
template <class T>
Error Wrapped(const T&) {
  return Error();
}
Error ErrorfImpl(std::string_view format, const std::vector<textx::Arg>& args, const std::vector<Error>& errors);
}  // namespace detail

// Formats with the format verbs of textx::Format; the Error argument under %w stays reachable
// through Unwrap (several %w: through Is and As). Error arguments under %v and %s print their
// message.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return detail::ErrorfImpl(format, std::vector<textx::Arg>{detail::ToArg(args)...},
                            std::vector<Error>{detail::Wrapped(args)...});
}

// ---- Operating-system failures and their texts ----

// A system error number; its text is the short lower-case one ("no such file or directory").
class ErrnoError : public ErrorNode {
 public:
  explicit ErrnoError(int code) : code_(code) {}
  std::string Message() const override;
  bool Is(const Error& target) const override;
  int code() const { return code_; }

 private:
  int code_;
};

// A failed operation on a path: "open k.json: no such file or directory".
class PathError : public ErrorNode {
 public:
  PathError(std::string op, std::string path, Error err)
      : op_(std::move(op)), path_(std::move(path)), err_(std::move(err)) {}
  std::string Message() const override { return op_ + " " + path_ + ": " + err_.Message(); }
  Error Unwrap() const override { return err_; }
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }

 private:
  std::string op_, path_;
  Error err_;
};

// A failed operation on two paths: "rename a b: file exists".
class LinkError : public ErrorNode {
 public:
  LinkError(std::string op, std::string from, std::string to, Error err)
      : op_(std::move(op)), from_(std::move(from)), to_(std::move(to)), err_(std::move(err)) {}
  std::string Message() const override { return op_ + " " + from_ + " " + to_ + ": " + err_.Message(); }
  Error Unwrap() const override { return err_; }

 private:
  std::string op_, from_, to_;
  Error err_;
};

// A failed system call: "fsync: input/output error".
class SyscallError : public ErrorNode {
 public:
  SyscallError(std::string syscall, Error err) : syscall_(std::move(syscall)), err_(std::move(err)) {}
  std::string Message() const override { return syscall_ + ": " + err_.Message(); }
  Error Unwrap() const override { return err_; }

 private:
  std::string syscall_;
  Error err_;
};

Error Errno(int code);
Error NewPathError(std::string op, std::string path, int code);
Error NewSyscallError(std::string syscall, int code);

// The short lower-case text of a system error number.
std::string ErrnoText(int code);

// Sentinels matched by Is: any ErrnoError with the matching code in the chain.
extern const Error ErrNotExist;    // ENOENT
extern const Error ErrExist;       // EEXIST
extern const Error ErrPermission;  // EACCES, EPERM

// Whether the failure itself, or a path, link or system-call failure directly
// carrying it, is "no such file or directory". Deeper causes are not searched.
bool IsNotExist(const Error& err);

// ---- Result ----

// A value or a failure.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : err_(std::move(err)) {}    // NOLINT(google-explicit-constructor)

  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace vantor::errs
