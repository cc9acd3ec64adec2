#include "testsupport/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "internal/rootfs/files.h"

namespace vantor::testsupport {

struct StallGate::State {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
};

SignalAtFirstPiece::SignalAtFirstPiece(int sig, int let_pass) {
  rootfs::SetPieceHookForTesting([sig, sent = sent_, left = std::make_shared<int>(let_pass)](const ctx::Context& c) {
    if (*sent || (*left)-- > 0) return;
    *sent = true;
    ::kill(::getpid(), sig);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!c.Done() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

SignalAtFirstPiece::~SignalAtFirstPiece() { rootfs::SetPieceHookForTesting(nullptr); }

StallGate::StallGate() : state_(std::make_shared<State>()) {}

std::function<FakeGoogle::Answer(const FakeGoogle::Request&)> StallGate::Hold(FakeGoogle::Answer answer) const {
  return [state = state_, answer = std::move(answer)](const FakeGoogle::Request&) {
    std::unique_lock<std::mutex> lock(state->mu);
    state->cv.wait_for(lock, std::chrono::seconds(30), [&] { return state->open; });
    return answer;
  };
}

void StallGate::Open() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->open = true;
  }
  state_->cv.notify_all();
}

std::thread InterruptWhen(std::function<bool()> seen, std::chrono::milliseconds pause) {
  return std::thread([seen = std::move(seen), pause] {
    for (int i = 0; i < 4000 && !seen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(pause);
    ::kill(::getpid(), SIGINT);
  });
}

}  // namespace vantor::testsupport
