#include "internal/errs/errors.h"

#include <cerrno>
#include <cstring>

namespace vantor::errs {

Error ErrorNode::Unwrap() const { return Error(); }
std::vector<Error> ErrorNode::UnwrapAll() const {
  Error cause = Unwrap();
  if (!cause) return {};
  return {cause};
}
bool ErrorNode::Is(const Error&) const { return false; }

Error Error::Unwrap() const { return node_ ? node_->Unwrap() : Error(); }

namespace {
class TextError : public ErrorNode {
 public:
  explicit TextError(std::string m) : m_(std::move(m)) {}
  std::string Message() const override { return m_; }

 private:
  std::string m_;
};
}  // namespace

Error New(std::string message) { return Make<TextError>(std::move(message)); }

namespace {
// The first of the error and its causes, depth first and in order (the order Is and As
// search), for which match is true.
template <class F>
Error walkCauses(const Error& err, const F& match) {
  std::vector<Error> stack;
  if (err) stack.push_back(err);
  while (!stack.empty()) {
    Error e = std::move(stack.back());
    stack.pop_back();
    if (match(e)) return e;
    auto causes = e.node()->UnwrapAll();
    for (auto it = causes.rbegin(); it != causes.rend(); ++it)
      if (*it) stack.push_back(std::move(*it));
  }
  return Error();
}
}  // namespace

bool Is(const Error& err, const Error& target) {
  if (!target) return !err;
  return bool(walkCauses(err, [&](const Error& e) { return e == target || e.node()->Is(target); }));
}

Error Join(const std::vector<Error>& errors) {
  std::vector<Error> causes;
  std::string msg;
  for (const Error& e : errors) {
    if (!e) continue;
    if (!causes.empty()) msg += '\n';
    msg += e.Message();
    causes.push_back(e);
  }
  if (causes.empty()) return Error();
  return Make<WrapErrors>(std::move(msg), std::move(causes));
}

Error WrapWithMessage(const Error& err, std::string message) {
  if (!err) return Error();
  return Make<WrapError>(std::move(message), err);
}

Error Wrap(const Error& err, std::string_view op) {
  if (!err) return Error();
  return Make<WrapError>(std::string(op) + ": " + err.Message(), err);
}

namespace detail {

Error FindFirst(const Error& err, bool (*match)(const ErrorNode*)) {
  return walkCauses(err, [&](const Error& e) { return match(e.node()); });
}

Error ErrorfImpl(std::string_view format, const std::vector<textx::Arg>& args, const std::vector<Error>& errors) {
  std::vector<int> wrapped;
  std::string msg = textx::SprintfArgs(format, args, &wrapped);
  std::vector<Error> causes;
  for (int i : wrapped)
    if (static_cast<size_t>(i) < errors.size() && errors[i]) causes.push_back(errors[i]);
  if (causes.size() > 1) return Make<WrapErrors>(std::move(msg), std::move(causes));
  return Make<WrapError>(std::move(msg), causes.empty() ? Error() : causes[0]);
}

}  // namespace detail

// ---- system errors ----

std::string ErrnoText(int code) {
  // Fixed texts for the common numbers; others follow the C library's text with a
  // lower-case first letter.
  switch (code) {
    case 0: return "errno 0";
    case ENOENT: return "no such file or directory";
    case EACCES: return "permission denied";
    case EPERM: return "operation not permitted";
    case EEXIST: return "file exists";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ENOTEMPTY: return "directory not empty";
    case ELOOP: return "too many levels of symbolic links";
    case EXDEV: return "invalid cross-device link";
    case ENOSPC: return "no space left on device";
    case EROFS: return "read-only file system";
    case EINVAL: return "invalid argument";
    case EBADF: return "bad file descriptor";
    case EIO: return "input/output error";
    case ENAMETOOLONG: return "file name too long";
    case ETIMEDOUT: return "connection timed out";
    case ECONNREFUSED: return "connection refused";
    case EPIPE: return "broken pipe";
    case ENOEXEC: return "exec format error";
    case ETXTBSY: return "text file busy";
    case EAGAIN: return "resource temporarily unavailable";
    case EINTR: return "interrupted system call";
    case ECHILD: return "no child processes";
    case ESRCH: return "no such process";
    default: break;
  }
  std::string s = strerror(code);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string ErrnoError::Message() const { return ErrnoText(code_); }

bool ErrnoError::Is(const Error& target) const {
  if (target == ErrNotExist) return code_ == ENOENT;
  if (target == ErrExist) return code_ == EEXIST || code_ == ENOTEMPTY;
  if (target == ErrPermission) return code_ == EACCES || code_ == EPERM;
  return false;
}

Error Errno(int code) { return Make<ErrnoError>(code); }
Error NewPathError(std::string op, std::string path, int code) {
  return Make<PathError>(std::move(op), std::move(path), Errno(code));
}
Error NewSyscallError(std::string syscall, int code) { return Make<SyscallError>(std::move(syscall), Errno(code)); }

const Error ErrNotExist = New("file does not exist");
const Error ErrExist = New("file already exists");
const Error ErrPermission = New("permission denied");

bool IsNotExist(const Error& err) {
  if (!err) return false;
  Error e = err;
  if (dynamic_cast<const PathError*>(e.node()) || dynamic_cast<const LinkError*>(e.node()) ||
      dynamic_cast<const SyscallError*>(e.node()))
    e = e.Unwrap();
  if (e == ErrNotExist) return true;
  auto* en = dynamic_cast<const ErrnoError*>(e.node());
  return en && en->code() == ENOENT;
}

}  // namespace vantor::errs
