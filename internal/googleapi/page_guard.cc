#include "internal/googleapi/page_guard.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/googleapi/print.h"
#include "internal/httpx/body.h"
#include "internal/iox/processors.h"
#include "internal/textx/format.h"

namespace vantor::googleapi {

std::string WalkBudgetError::Message() const {
  return textx::Sprintf("list answer exceeds %d MiB over %d pages; narrow the query", Budget >> 20, Pages);
}

namespace {

// The walk's budget of decoded answer bytes, in all.
int64_t walkBudget(const Client& api) { return std::max<int64_t>(api.WalkAnswerBudget, 0); }

// Spins until ready() holds or the time is up; whether it holds. For waits that are
// usually shorter than putting a thread to sleep and waking it again costs.
template <class F>
bool spinFor(std::chrono::microseconds limit, F&& ready) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (int i = 1;; ++i) {
    if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return ready();
  }
}

// How long either side of the runner spins before it sleeps: about as long as a page takes.
// Nothing where the process has one processor: the spin would only hold up the other side.
std::chrono::microseconds spinLimit() {
  static const std::chrono::microseconds limit{iox::UsableProcessors() > 1 ? 2000 : 0};
  return limit;
}

}  // namespace

// A thread of the guard's that runs one job at a time, while the walk's own thread fetches.
// Between jobs each side spins a little before it sleeps, so that a job handed over, or one
// done, is seen without a wake-up.
class PaginationGuard::Runner {
 public:
  Runner() : thread_([this] { loop(); }) {}
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  ~Runner() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
      posted_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    thread_.join();
  }

  // Hands the job to the thread; the previous one must have been waited for.
  void Start(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      job_ = std::move(job);
      running_.store(true, std::memory_order_relaxed);
      posted_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
  }

  // Waits until the job started last has run; what it threw is thrown here.
  void Wait() {
    spinFor(spinLimit(), [this] { return !running_.load(std::memory_order_acquire); });
    std::unique_lock lock(mu_);
    done_.wait(lock, [this] { return !running_.load(std::memory_order_relaxed); });
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }

 private:
  void loop() {
    for (;;) {
      spinFor(spinLimit(), [this] { return posted_.load(std::memory_order_acquire); });
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return quit_ || job_; });
      if (quit_) return;
      posted_.store(false, std::memory_order_relaxed);
      std::function<void()> job = std::exchange(job_, nullptr);
      lock.unlock();
      std::exception_ptr thrown;
      try {
        job();
      } catch (...) {
        thrown = std::current_exception();
      }
      job = nullptr;
      lock.lock();
      thrown_ = thrown;
      running_.store(false, std::memory_order_release);
      lock.unlock();
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::function<void()> job_;
  bool quit_ = false;
  std::exception_ptr thrown_;
  std::atomic<bool> posted_{false};  // a job (or the end) waits for the thread
  // The job started last has not run yet; changed under mu_, read without it by the spin.
  std::atomic<bool> running_{false};
  std::thread thread_;  // last: it starts once the rest is set up
};

PaginationGuard::PaginationGuard() = default;
PaginationGuard::PaginationGuard(PaginationGuard&&) noexcept = default;
PaginationGuard& PaginationGuard::operator=(PaginationGuard&&) noexcept = default;
PaginationGuard::~PaginationGuard() = default;

int64_t PaginationGuard::left(const Client& api) const {
  return std::max<int64_t>(walkBudget(api) - answer_bytes_, 0);
}

bool PaginationGuard::budgetBound(const Client& api) const {
  // Below the one-answer cap, hitting the limit means the walk's budget is spent.
  return static_cast<uint64_t>(left(api)) < kMaxAnswerBytes;
}

bool PaginationGuard::mayFetchAhead(const Client& api, size_t page_bytes) const {
  // A page fetched ahead is held beside the page in use. Not for a page that could take the
  // walk past its budget (the walk may fail on it), nor after a large page (two large pages
  // would be held at once).
  return !budgetBound(api) && page_bytes < kFetchAheadAfterBytes;
}

PaginationGuard::Read PaginationGuard::read(const ctx::Context& c, const Client& api, const Call& call) const {
  const bool budget_bound = budgetBound(api);
  const size_t limit = budget_bound ? static_cast<size_t>(left(api)) : kMaxAnswerBytes;
  return Read{api.FetchText(c, call, limit), walkBudget(api), budget_bound};
}

errs::Result<AnswerText> PaginationGuard::count(Read r) {
  ++fetched_;
  if (!r.answer) {
    if (r.budget_bound && errs::As<httpx::BodyTooLargeError>(r.answer.error())) {
      return errs::Make<WalkBudgetError>(r.budget, fetched_);
    }
    return r.answer.error();
  }
  answer_bytes_ += static_cast<int64_t>(r.answer->Text.size());
  return std::move(r.answer);
}

errs::Result<jsonx::Value> PaginationGuard::Fetch(const ctx::Context& c, const Client& api, const Call& call) {
  auto answer = count(read(c, api, call));
  if (!answer) return answer.error();
  return api.DecodeText(call, *answer);
}

namespace {

// Whether two calls make the same request.
bool sameRequest(const Call& a, const Call& b) {
  return a.method() == b.method() && a.method_id() == b.method_id() && a.path_params() == b.path_params() &&
         a.escaped_path_params() == b.escaped_path_params() && a.query() == b.query() && a.header() == b.header() &&
         !a.body() && !b.body();
}

}  // namespace

errs::Error PaginationGuard::RunWalk(const ctx::Context& c, const Client& api, const Walk& walk) {
  Call call = walk.First;
  auto text = count(read(c, api, call));
  for (;;) {
    if (!text) return text.error();
    std::optional<Call> guess =
        walk.Guess && mayFetchAhead(api, text->Text.size()) ? walk.Guess(text->Text) : std::nullopt;
    std::optional<errs::Result<std::optional<Call>>> used;
    auto use = [&] {
      auto page = api.DecodeText(call, *text);
      // The text is not needed once decoded: its room goes before the page is used.
      text->Text = std::string();
      if (!page) {
        used.emplace(page.error());
        return;
      }
      used.emplace(walk.Use(*page));
    };
    std::optional<Read> ahead;
    if (guess && !runner_) {
      try {
        runner_ = std::make_unique<Runner>();
      } catch (const std::system_error&) {
        guess.reset();  // no thread to be had: the page is used first, then the next fetched
      }
    }
    if (guess) {
      runner_->Start(use);
      try {
        ahead.emplace(read(c, api, *guess));
      } catch (...) {
        // use refers to this frame: it must have run before the frame goes.
        try {
          runner_->Wait();
        } catch (...) {
          // The failure that ends the walk is the one thrown here.
        }
        throw;
      }
      runner_->Wait();
    } else {
      use();
    }
    if (!*used) return used->error();
    std::optional<Call>& next = **used;
    if (!next) return {};
    call = std::move(*next);
    text = ahead && sameRequest(call, *guess) ? count(std::move(*ahead)) : count(read(c, api, call));
  }
}

errs::Result<bool> PaginationGuard::Advance(std::string_view next_token) {
  ++calls_;
  std::string token = textx::TrimSpace(next_token);
  if (token.empty()) return true;
  if (seen_.count(token)) return errs::Errorf("pagination stopped: repeated page token after %d pages", calls_);
  if (calls_ >= limit_) return errs::Errorf("pagination stopped after reaching the %d-page limit", limit_);
  seen_.insert(std::move(token));
  return false;
}

bool PaginationGuard::WouldGoOn(std::string_view next_token) const {
  std::string token = textx::TrimSpace(next_token);
  return !token.empty() && !seen_.count(token) && calls_ + 1 < limit_;
}

PaginationGuard NewPaginationGuard() { return PaginationGuard(); }

errs::Result<jsonx::Value> AllPageItems(const ctx::Context& c, const Client& api, Call call,
                                        std::string_view items_key) {
  PaginationGuard guard = NewPaginationGuard();
  jsonx::Value all;
  PageOptions options;
  options.Guard = &guard;
  errs::Error err = api.Pages(
      c, std::move(call),
      [&all, items_key](jsonx::Value& page) {
        if (jsonx::Value* items = page.Find(items_key); items && items->is_array()) {
          for (jsonx::Value& item : items->items()) all.Append(NormalizeResource(std::move(item)));
        }
        return errs::Error();
      },
      options);
  if (err) return err;
  return all;
}

}  // namespace vantor::googleapi
