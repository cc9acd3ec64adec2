#include "internal/ctx/context.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/ctx/signal.h"

namespace vantor::ctx {
namespace {

using namespace std::chrono_literals;

struct NameKey {
  using type = std::string;
};
struct OtherNameKey {
  using type = std::string;
};
struct CountKey {
  using type = int;
};

// Waits up to two seconds for the context to end.
bool endsSoon(const Context& c) {
  for (int i = 0; i < 200 && !c.Done(); ++i) std::this_thread::sleep_for(10ms);
  return c.Done();
}

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_TRUE(bg.Sleep(1ms).ok());
  int calls = 0;
  auto reg = bg.OnDone([&] { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(ContextTest, CancellationReachesDescendantsOnly) {
  auto [parent, cancel_parent] = WithCancel(Context());
  auto [child, cancel_child] = WithCancel(WithValue<NameKey>(parent, "v"));
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  auto [sibling, cancel_sibling] = WithCancel(parent);

  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_EQ(grandchild.Err().Message(), "context canceled");
  EXPECT_TRUE(errs::Is(grandchild.Err(), Canceled()));
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());

  cancel_parent();
  cancel_parent();  // a second call changes nothing
  EXPECT_TRUE(sibling.Done());
  EXPECT_EQ(parent.Err(), Canceled());

  // A context derived from an ended one has ended too.
  auto [late, cancel_late] = WithCancel(parent);
  EXPECT_TRUE(late.Done());
  EXPECT_EQ(late.Err(), Canceled());
  cancel_grandchild();
  cancel_sibling();
  cancel_late();
}

TEST(ContextTest, Values) {
  Context c = WithValue<NameKey>(Context(), "outer");
  c = WithValue<CountKey>(c, 7);
  auto [cancellable, cancel] = WithCancel(c);
  Context inner = WithValue<NameKey>(cancellable, "inner");

  ASSERT_NE(inner.Value<NameKey>(), nullptr);
  EXPECT_EQ(*inner.Value<NameKey>(), "inner");  // the nearest value wins
  EXPECT_EQ(*c.Value<NameKey>(), "outer");      // and the parent keeps its own
  ASSERT_NE(inner.Value<CountKey>(), nullptr);
  EXPECT_EQ(*inner.Value<CountKey>(), 7);
  // Keys are types: another key with the same value type does not see the value.
  EXPECT_EQ(inner.Value<OtherNameKey>(), nullptr);
  EXPECT_EQ(Context().Value<NameKey>(), nullptr);

  // A value layer shares the cancellation of its parent.
  cancel();
  EXPECT_TRUE(inner.Done());
}

TEST(ContextTest, Deadlines) {
  auto [c, cancel] = WithTimeout(Context(), 50ms);
  ASSERT_TRUE(c.Deadline().has_value());
  EXPECT_FALSE(c.Done());
  c.WaitDone();
  EXPECT_EQ(c.Err().Message(), "context deadline exceeded");
  EXPECT_TRUE(errs::Is(c.Err(), DeadlineExceeded()));
  auto* timeout = errs::As<TimeoutReporter>(c.Err());
  ASSERT_NE(timeout, nullptr);
  EXPECT_TRUE(timeout->Timeout());
  EXPECT_EQ(errs::As<TimeoutReporter>(Canceled()), nullptr);
  // Cancelling afterwards keeps the first reason.
  cancel();
  EXPECT_EQ(c.Err(), DeadlineExceeded());

  // A later deadline of a child does not extend its parent's; an earlier one applies.
  auto [parent, cancel_parent] = WithTimeout(Context(), 1h);
  auto [later, cancel_later] = WithTimeout(parent, 2h);
  EXPECT_EQ(later.Deadline(), parent.Deadline());
  auto [sooner, cancel_sooner] = WithTimeout(parent, 10ms);
  EXPECT_LT(*sooner.Deadline(), *parent.Deadline());
  sooner.WaitDone();
  EXPECT_EQ(sooner.Err(), DeadlineExceeded());
  EXPECT_FALSE(parent.Done());

  // A deadline in the past has passed at once; the children of a timed-out context report
  // the deadline too.
  auto [past, cancel_past] = WithDeadline(Context(), SteadyClock::now() - 1s);
  EXPECT_EQ(past.Err(), DeadlineExceeded());
  auto [derived, cancel_derived] = WithCancel(past);
  EXPECT_EQ(derived.Err(), DeadlineExceeded());
  for (auto* f : {&cancel_parent, &cancel_later, &cancel_sooner, &cancel_past, &cancel_derived}) (*f)();
}

TEST(ContextTest, SleepEndsEarlyOnCancel) {
  auto [c, cancel] = WithCancel(Context());
  auto start = SteadyClock::now();
  EXPECT_TRUE(c.Sleep(20ms).ok());
  EXPECT_GE(SteadyClock::now() - start, 20ms);

  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  start = SteadyClock::now();
  auto err = c.Sleep(30s);
  EXPECT_LT(SteadyClock::now() - start, 5s);
  EXPECT_EQ(err.Message(), "context canceled");
  t.join();
  // An ended context does not sleep at all.
  start = SteadyClock::now();
  EXPECT_EQ(c.Sleep(30s), Canceled());
  EXPECT_LT(SteadyClock::now() - start, 1s);
}

TEST(ContextTest, OnDoneCallbacks) {
  auto [c, cancel] = WithCancel(Context());
  int runs = 0, dropped_runs = 0;
  auto reg = c.OnDone([&] { ++runs; });
  {
    auto dropped = c.OnDone([&] { ++dropped_runs; });
  }
  Registration moved_to;
  {
    auto moved_from = c.OnDone([&] { ++runs; });
    moved_to = std::move(moved_from);  // the moved-from handle releases nothing
  }
  EXPECT_EQ(runs, 0);
  cancel();
  cancel();
  EXPECT_EQ(runs, 2);  // each callback once
  EXPECT_EQ(dropped_runs, 0);

  // Registered on an ended context: runs at once, on this thread.
  int late = 0;
  auto reg_late = c.OnDone([&] { ++late; });
  EXPECT_EQ(late, 1);

  // A deadline runs the callbacks of descendants as well.
  auto [timed, cancel_timed] = WithTimeout(Context(), 20ms);
  auto [child, cancel_child] = WithCancel(timed);
  std::atomic<int> child_runs{0};
  auto reg_child = child.OnDone([&] { ++child_runs; });
  child.WaitDone();
  // The timer's thread wakes waiters before it runs the callbacks: give it a moment.
  for (int i = 0; i < 2000 && child_runs.load() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(child_runs.load(), 1);
  cancel_timed();
  cancel_child();
}

std::atomic<int> g_custom_interrupts{0};
extern "C" void countInterrupt(int) { ++g_custom_interrupts; }

TEST(ContextTest, NotifyInterruptCancelsAndRestoresTheHandler) {
  struct sigaction custom {
  }, saved{};
  custom.sa_handler = countInterrupt;
  sigemptyset(&custom.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &custom, &saved), 0);
  g_custom_interrupts = 0;

  auto [c, release] = NotifyInterrupt(Context());
  EXPECT_FALSE(c.Done());
  ::kill(::getpid(), SIGINT);
  EXPECT_TRUE(endsSoon(c));
  EXPECT_EQ(c.Err().Message(), "context canceled");
  EXPECT_EQ(g_custom_interrupts.load(), 0);

  release();
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &countInterrupt);
  ::kill(::getpid(), SIGINT);
  for (int i = 0; i < 200 && g_custom_interrupts.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(g_custom_interrupts.load(), 1);

  // Releasing without an interrupt cancels the context.
  auto [quiet, release_quiet] = NotifyInterrupt(Context());
  EXPECT_FALSE(quiet.Done());
  release_quiet();
  EXPECT_EQ(quiet.Err(), Canceled());
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &countInterrupt);

  ::sigaction(SIGINT, &saved, nullptr);
}

size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The thread count once it has reached `want`, or after two seconds: a thread that has ended
// may still be listed for a moment, more so on a loaded machine.
size_t threadCountSettling(size_t want) {
  size_t n = threadCount();
  for (int i = 0; i < 200 && n != want; ++i) {
    std::this_thread::sleep_for(10ms);
    n = threadCount();
  }
  return n;
}

// The run-wide interrupt starts its watcher thread only when the context is first looked at
// or derived from; an interrupt that came before is seen by that first look.
TEST(ContextTest, NotifyInterruptWatchesOnlyOnceLookedAt) {
  struct sigaction saved {};
  ::sigaction(SIGINT, nullptr, &saved);
  const size_t threads = threadCount();

  auto [c, release] = NotifyInterrupt(Context());
  EXPECT_FALSE(c.Deadline().has_value());
  EXPECT_EQ(threadCount(), threads);
  ASSERT_EQ(::raise(SIGINT), 0);  // handled on this thread before raise returns
  EXPECT_EQ(threadCount(), threads);
  EXPECT_TRUE(c.Done());
  EXPECT_EQ(c.Err(), Canceled());
  release();

  auto [watched, release_watched] = NotifyInterrupt(Context());
  auto [child, cancel_child] = WithCancel(watched);
  EXPECT_EQ(threadCountSettling(threads + 1), threads + 1);
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(endsSoon(child));
  cancel_child();
  release_watched();
  EXPECT_EQ(threadCountSettling(threads), threads);

  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, saved.sa_handler);
}

// Whether the run-wide interrupt arrived is known without starting its watcher, on the context
// and on the contexts that add values to it.
TEST(ContextTest, InterruptArrivedStartsNoWatcher) {
  const size_t threads = threadCount();
  auto [c, release] = NotifyInterrupt(Context());
  struct key {
    using type = int;
  };
  const Context with_value = WithValue<key>(c, 1);
  EXPECT_FALSE(InterruptArrived(with_value));
  ASSERT_EQ(::raise(SIGTERM), 0);  // handled on this thread before raise returns
  EXPECT_TRUE(InterruptArrived(with_value));
  EXPECT_EQ(threadCount(), threads);
  EXPECT_TRUE(c.Done());
  EXPECT_TRUE(InterruptArrived(c));
  release();
  EXPECT_FALSE(InterruptArrived(Context()));
}

TEST(ContextTest, NotifySignalsTellsWhichArrivedAndNests) {
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  Notification outer = NotifySignals(Context(), {SIGTERM});
  Notification inner = NotifySignals(Context(), {SIGTERM, SIGHUP});
  ::kill(::getpid(), SIGHUP);
  EXPECT_TRUE(endsSoon(inner.ctx));
  ::kill(::getpid(), SIGTERM);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(inner.received->load(), SIGHUP);  // the first one counts
  EXPECT_FALSE(outer.ctx.Done());

  // Released, the inner one gives the signal back to the outer one.
  inner.release();
  ::kill(::getpid(), SIGTERM);
  EXPECT_TRUE(endsSoon(outer.ctx));
  EXPECT_EQ(outer.received->load(), SIGTERM);
  outer.release();
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A span too long for the clock means no end in practice: the deadline and the wait saturate
// instead of landing in the past.
TEST(ContextTest, SpansTooLongForTheClockSaturate) {
  auto [c, cancel] = WithTimeout(Context(), Duration::max());
  EXPECT_FALSE(c.Done());
  EXPECT_EQ(c.Deadline(), TimePoint::max());
  cancel();

  auto [waiting, end] = WithCancel(Context());
  std::thread ender([&end = end] {
    std::this_thread::sleep_for(50ms);
    end();
  });
  EXPECT_EQ(waiting.Sleep(Duration::max()), Canceled());
  ender.join();
}

// Clean-up keeps the command's values but none of its end; the scope ends it.
TEST(ContextTest, CleanupOutlivesTheCommandButNotItsScope) {
  auto [scope, end_scope] = WithCancel(Context());
  auto [command, cancel_command] = WithTimeout(WithValue<NameKey>(WithCleanupScope(Context(), scope), "run"), 1h);
  cancel_command();
  Context cleanup = CleanupContext(command);
  EXPECT_FALSE(cleanup.Done());
  EXPECT_FALSE(cleanup.Deadline().has_value());
  ASSERT_NE(cleanup.Value<NameKey>(), nullptr);
  EXPECT_EQ(*cleanup.Value<NameKey>(), "run");
  auto [bounded, release] = WithTimeout(cleanup, 1h);
  end_scope();
  EXPECT_TRUE(bounded.Done());
  EXPECT_EQ(cleanup.Err(), Canceled());
  release();

  // Without a scope nothing ends it.
  auto [plain, cancel_plain] = WithCancel(Context());
  cancel_plain();
  EXPECT_FALSE(CleanupContext(plain).Done());
}

// The run's interrupt: the first one cancels the run, the second its clean-up; the release
// ends both.
TEST(ContextTest, ASecondInterruptEndsTheCleanUp) {
  struct sigaction saved {};
  ::sigaction(SIGINT, nullptr, &saved);
  auto [c, release] = NotifyInterrupt(Context());
  Context cleanup = CleanupContext(c);
  ::kill(::getpid(), SIGINT);
  EXPECT_TRUE(endsSoon(c));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(cleanup.Done());
  ::kill(::getpid(), SIGINT);
  EXPECT_TRUE(endsSoon(cleanup));
  release();

  auto [quiet, release_quiet] = NotifyInterrupt(Context());
  Context quiet_cleanup = CleanupContext(quiet);
  release_quiet();
  EXPECT_TRUE(quiet_cleanup.Done());
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, saved.sa_handler);
}

// A termination and a hang-up are the run's interrupt too: either one cancels the run, the
// next one its clean-up, whichever of the three signals it is.
TEST(ContextTest, TerminationAndHangUpInterruptTheRun) {
  struct sigaction saved[3] = {};
  const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 3; ++i) ::sigaction(signals[i], nullptr, &saved[i]);
  for (const auto& [first, second] : {std::pair{SIGTERM, SIGHUP}, std::pair{SIGHUP, SIGINT}}) {
    auto [c, release] = NotifyInterrupt(Context());
    Context cleanup = CleanupContext(c);
    (void)c.Done();
    ::kill(::getpid(), first);
    EXPECT_TRUE(endsSoon(c)) << first;
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(cleanup.Done()) << first;
    ::kill(::getpid(), second);
    EXPECT_TRUE(endsSoon(cleanup)) << second;
    release();
  }
  for (int i = 0; i < 3; ++i) {
    struct sigaction now {};
    ::sigaction(signals[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, saved[i].sa_handler) << signals[i];
  }
}

// A signal that is ignored when a notification starts stays ignored while it is in force and
// after; the others reach it as ever.
TEST(ContextTest, IgnoredSignalsStayIgnored) {
  struct sigaction ignore {
  }, saved_int{}, saved_hup{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &saved_int), 0);
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &saved_hup), 0);
  auto ignored = [](int sig) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    return now.sa_handler == SIG_IGN;
  };

  auto [c, release] = NotifyInterrupt(Context());
  Notification inner = NotifySignals(c, {SIGINT, SIGHUP, SIGTERM});
  EXPECT_TRUE(ignored(SIGINT));
  EXPECT_TRUE(ignored(SIGHUP));
  EXPECT_FALSE(ignored(SIGTERM));
  ::kill(::getpid(), SIGINT);
  ::kill(::getpid(), SIGHUP);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(inner.ctx.Done());
  EXPECT_FALSE(c.Done());
  ::kill(::getpid(), SIGTERM);
  EXPECT_TRUE(endsSoon(inner.ctx));
  EXPECT_EQ(inner.received->load(), SIGTERM);
  inner.release();
  release();
  EXPECT_TRUE(ignored(SIGINT));
  EXPECT_TRUE(ignored(SIGHUP));

  ::sigaction(SIGINT, &saved_int, nullptr);
  ::sigaction(SIGHUP, &saved_hup, nullptr);
}

// A run that a second interrupt does not end within a few seconds, or a third interrupt, ends
// the process with exit code 1.
TEST(ContextDeathTest, RepeatedInterruptsEndTheProcess) {
  auto stuck = [](int interrupts) {
    auto [c, release] = NotifyInterrupt(Context());
    (void)c.Done();
    for (int i = 0; i < interrupts; ++i) {
      ::kill(::getpid(), SIGINT);
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(10s);
    release();
  };
  EXPECT_EXIT(stuck(2), ::testing::ExitedWithCode(1), "interrupted again; stopping at once");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(stuck(3), ::testing::ExitedWithCode(1), "interrupted again; stopping at once");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A run that never looks at its context (blocked where no wait watches it) is ended at once
// by a second signal, which nobody would otherwise read.
TEST(ContextDeathTest, ARepeatedSignalNobodyWatchesEndsTheProcess) {
  auto unwatched = [] {
    auto [c, release] = NotifyInterrupt(Context());
    ::kill(::getpid(), SIGTERM);
    ::kill(::getpid(), SIGHUP);
    std::this_thread::sleep_for(10s);
    release();
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(unwatched(), ::testing::ExitedWithCode(1), "interrupted again; stopping at once");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace vantor::ctx
