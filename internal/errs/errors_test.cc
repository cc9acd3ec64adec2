#include "internal/errs/errors.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace vantor::errs {
namespace {

TEST(ErrorfTest, WrappedCausesStayReachable) {
  const Error sentinel = New("boom");
  Error err = Errorf("load %s: %w", "config.json", sentinel);
  EXPECT_EQ(err.Message(), "load config.json: boom");
  EXPECT_TRUE(Is(err, sentinel));
  EXPECT_EQ(err.Unwrap(), sentinel);

  // Through several layers, and down to an OS failure's kind.
  Error path = NewPathError("open", "k.json", ENOENT);
  Error outer = Errorf("read key: %w", Errorf("stage %d: %w", 2, path));
  EXPECT_EQ(outer.Message(), "read key: stage 2: open k.json: no such file or directory");
  EXPECT_TRUE(Is(outer, ErrNotExist));
  auto* pe = As<PathError>(outer);
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->path(), "k.json");
  EXPECT_EQ(FindAs<PathError>(outer), path);

  // %v and %s print the message and keep no cause.
  for (const char* f : {"x: %v", "x: %s"}) {
    Error flat = Errorf(f, sentinel);
    EXPECT_EQ(flat.Message(), "x: boom");
    EXPECT_FALSE(Is(flat, sentinel)) << f;
  }
  EXPECT_EQ(Errorf("x: %q", sentinel).Message(), "x: \"boom\"");

  // An empty error prints as <nil>, and under %w as %!w(<nil>).
  Error none = Errorf("x: %w|%v", Error(), Error());
  EXPECT_EQ(none.Message(), "x: %!w(<nil>)|<nil>");
  EXPECT_FALSE(none.Unwrap());
}

TEST(ErrorfTest, SeveralWrappedCauses) {
  const Error run_err = New("step \"build\" failed with exit code 2");
  Error save_err = NewPathError("open", "state.json", EACCES);
  Error err = Errorf("%w; persist workflow state: %w", run_err, save_err);
  EXPECT_EQ(err.Message(),
            "step \"build\" failed with exit code 2; persist workflow state: open state.json: permission denied");
  EXPECT_TRUE(Is(err, run_err));
  EXPECT_TRUE(Is(err, ErrPermission));
  EXPECT_NE(As<PathError>(err), nullptr);
  // Wrapped again, both stay reachable.
  Error outer = Errorf("run: %w", err);
  EXPECT_TRUE(Is(outer, run_err));
  EXPECT_TRUE(Is(outer, ErrPermission));
  EXPECT_FALSE(Is(outer, ErrNotExist));
}

TEST(ErrorfTest, JoinKeepsEachFailureOnItsOwnLine) {
  const Error first = New("call failed");
  Error second = NewPathError("open", "r.json", EACCES);
  Error joined = Join({first, Error(), second});
  EXPECT_EQ(joined.Message(), "call failed\nopen r.json: permission denied");
  EXPECT_TRUE(Is(joined, first));
  EXPECT_TRUE(Is(joined, ErrPermission));
  EXPECT_EQ(As<PathError>(Errorf("x: %w", joined))->path(), "r.json");
  EXPECT_FALSE(joined.Unwrap());
  EXPECT_EQ(Join({first}).Message(), "call failed");
  EXPECT_FALSE(Join({Error(), Error()}));
  EXPECT_FALSE(Join({}));
}

TEST(Errors, WrapAndTheOperatingSystemKinds) {
  const Error cause = New("boom");
  EXPECT_FALSE(Wrap(Error(), "op"));
  EXPECT_FALSE(WrapWithMessage(Error(), "m"));
  EXPECT_EQ(Wrap(cause, "op").Message(), "op: boom");
  EXPECT_EQ(Wrap(cause, "op").Unwrap(), cause);
  EXPECT_EQ(WrapWithMessage(cause, "other text").Message(), "other text");
  EXPECT_TRUE(Is(WrapWithMessage(cause, "x"), cause));
  EXPECT_TRUE(Is(Error(), Error()));
  EXPECT_FALSE(Is(cause, Error()));

  // IsNotExist looks through a path, link or system-call failure, but no deeper.
  EXPECT_TRUE(IsNotExist(NewPathError("open", "k.json", ENOENT)));
  EXPECT_TRUE(IsNotExist(Errno(ENOENT)));
  EXPECT_TRUE(IsNotExist(ErrNotExist));
  EXPECT_TRUE(IsNotExist(NewSyscallError("stat", ENOENT)));
  EXPECT_FALSE(IsNotExist(Errorf("load: %w", NewPathError("open", "k.json", ENOENT))));
  EXPECT_FALSE(IsNotExist(NewPathError("open", "k.json", EACCES)));
  EXPECT_FALSE(IsNotExist(Error()));
  // Is searches the whole chain, and the sentinels group related numbers.
  EXPECT_TRUE(Is(Errorf("load: %w", NewPathError("open", "k.json", ENOENT)), ErrNotExist));
  EXPECT_TRUE(Is(NewPathError("remove", "d", ENOTEMPTY), ErrExist));
  EXPECT_TRUE(Is(NewSyscallError("kill", EPERM), ErrPermission));
  EXPECT_EQ(NewSyscallError("fsync", EIO).Message(), "fsync: input/output error");
}

}  // namespace
}  // namespace vantor::errs
