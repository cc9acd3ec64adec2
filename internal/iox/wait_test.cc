#include "internal/iox/wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "internal/iox/file.h"

namespace vantor::iox {
namespace {

using namespace std::chrono_literals;

// A write into a pipe nobody reads waits only until its context ends; what the pipe takes at
// once is written even after that.
TEST(StoppableFdWriter, AWriteIntoAFullPipeEndsWithItsContext) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd reader(fds[0]), writer_end(fds[1]);

  auto [c, cancel] = ctx::WithCancel(ctx::Context::Background());
  StoppableFdWriter w(writer_end.get(), c);
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const errs::Error err = w.Write(std::string(size_t{4} << 20, 'x'));
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_TRUE(err);
  EXPECT_TRUE(errs::Is(err, ctx::Canceled()));
  EXPECT_EQ(err.Message(), "write fd: context canceled");

  // Once the pipe has room again, a write goes through although the context has ended.
  std::string drained(size_t{1} << 20, '\0');
  ASSERT_GT(::read(reader.get(), drained.data(), drained.size()), 0);
  EXPECT_FALSE(w.Write("report\n"));
}

// The process's standard output, as the runner hands it its interrupt, gives up a write into
// a pipe nobody reads once the interrupt arrives; after the hand-back it is a plain writer.
TEST(StoppableFdWriter, TheFixedWritersStopWithTheContextTheyAreGiven) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd reader(fds[0]), writer_end(fds[1]);
  UniqueFd saved(::dup(STDOUT_FILENO));
  ASSERT_GE(saved.get(), 0);
  ASSERT_EQ(::dup2(writer_end.get(), STDOUT_FILENO), STDOUT_FILENO);

  auto [c, cancel] = ctx::WithCancel(ctx::Context::Background());
  std::function<void()> hand_back = StopFixedWritersWith(c);
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  const errs::Error err = Stdout()->Write(std::string(size_t{4} << 20, 'x'));
  canceller.join();
  hand_back();
  ::dup2(saved.get(), STDOUT_FILENO);
  ASSERT_TRUE(err);
  EXPECT_TRUE(errs::Is(err, ctx::Canceled()));
  EXPECT_EQ(err.Message(), "write /dev/stdout: context canceled");
  EXPECT_EQ(Stdout()->Fd(), STDOUT_FILENO);
}

}  // namespace
}  // namespace vantor::iox
