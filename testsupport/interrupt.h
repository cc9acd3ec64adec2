// Interrupts and stalls for the tests of what a run does when the user presses Ctrl-C while a
// server does not answer.
//
//   testsupport::StallGate gate;  // opened when it goes, so the fake can stop
//   fake.On("POST", path + ":commit").Handle(gate.Hold(FakeGoogle::JSON("{}")));
//   std::thread interrupter = testsupport::InterruptWhen([&] { return !fake.RequestsTo("POST", path).empty(); });
//   RunResult r = Run({...});
//   interrupter.join();
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "testsupport/fake_google.h"

namespace vantor::testsupport {

// Holds the answers of the routes it handles until it is opened (at the latest when it is
// destroyed, or after 30 s): a server that stalls.
class StallGate {
 public:
  StallGate();
  ~StallGate() { Open(); }
  StallGate(const StallGate&) = delete;
  StallGate& operator=(const StallGate&) = delete;

  // A route handler that answers with answer once the gate is open.
  std::function<FakeGoogle::Answer(const FakeGoogle::Request&)> Hold(FakeGoogle::Answer answer) const;
  void Open();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Sends sig to this process when a long local loop (a copy, a hash: anything reading through a
// rootfs::ContextReader) is about to take its first piece, and lets the loop go on only once
// the loop's context has ended (at most 20 s): the signal arrives mid-work, deterministically.
// Once per guard; the loop runs undisturbed after the guard is gone. With let_pass, that many
// pieces go by first, so the signal arrives further into the work.
class SignalAtFirstPiece {
 public:
  explicit SignalAtFirstPiece(int sig, int let_pass = 0);
  ~SignalAtFirstPiece();
  SignalAtFirstPiece(const SignalAtFirstPiece&) = delete;
  SignalAtFirstPiece& operator=(const SignalAtFirstPiece&) = delete;
  // Whether the signal was sent.
  bool Sent() const { return *sent_; }

 private:
  std::shared_ptr<bool> sent_ = std::make_shared<bool>(false);
};

// A thread that sends SIGINT to this process once seen() holds (asked every 5 ms, for at most
// 20 s), after the pause.
std::thread InterruptWhen(std::function<bool()> seen, std::chrono::milliseconds pause = std::chrono::milliseconds(0));

}  // namespace vantor::testsupport
