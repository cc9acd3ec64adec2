#include "internal/cli/web/web.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "internal/cli/shared/group.h"
#include "internal/cli/shared/usage.h"
#include "internal/flag/flag.h"
#include "internal/localexec/localexec.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::web {

namespace {

struct section {
  std::string_view name;
  std::string_view path;
  std::string_view description;
};

// In the order the long help lists them.
constexpr section kSections[] = {
    {"dashboard", "app-dashboard", "App dashboard (default)"},
    {"store-listing", "store-listing", "Store listing editor"},
    {"releases", "tracks", "Release tracks overview"},
    {"pricing", "pricing", "Pricing and distribution"},
    {"testers", "closed-testing", "Closed testing management"},
    {"reviews", "user-feedback/reviews", "User reviews and feedback"},
    {"vitals", "vitals/overview", "Android vitals overview"},
    {"statistics", "statistics", "Statistics and metrics"},
};

const section* findSection(std::string_view name) {
  for (const section& s : kSections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// How long openBrowser waits for the opener before leaving it to run on: long enough for a
// failure to start to come back, short enough not to be noticed.
constexpr std::chrono::milliseconds kStartWait{200};

bool isStartFailure(const errs::Error& err) {
  return errs::As<localexec::ExecError>(err) != nullptr || errs::As<errs::PathError>(err) != nullptr;
}

std::string openLongHelp() {
  std::string help = "Open a Google Play Console page in the default browser.\n\nSections:\n";
  for (const section& s : kSections) {
    help += textx::Sprintf("  %-15s%s\n", s.name, s.description);
  }
  help +=
      "\nExamples:\n"
      "  vantor web open --package com.example.app\n"
      "  vantor web open --package com.example.app --section vitals\n"
      "  vantor web open --package com.example.app --section reviews";
  return help;
}

errs::Error runOpen(const ctx::Context& c, const std::string& package_flag, const std::string& section_flag) {
  const std::string package_name = textx::TrimSpace(package_flag);
  if (package_name.empty()) return errs::New("--package is required");
  const std::string section_name = textx::TrimSpace(section_flag);
  if (!section_name.empty() && findSection(section_name) == nullptr) {
    return errs::Errorf("invalid section %q; valid sections: %s", section_name, textx::Join(validSections(), ", "));
  }
  const std::string address = buildPlayConsoleURL(package_name, section_name);
  if (auto err = runctx::Stderr(c)->Write(textx::Sprintf("Opening %s\n", address))) return err;
  return openBrowser(c, address);
}

}  // namespace

std::vector<std::string> validSections() {
  std::vector<std::string> names;
  for (const section& s : kSections) names.emplace_back(s.name);
  std::sort(names.begin(), names.end());
  return names;
}

std::string buildPlayConsoleURL(const std::string& package_name, const std::string& section_name) {
  const section* s = findSection(textx::TrimSpace(section_name));
  if (s == nullptr) s = &kSections[0];
  return std::string(kConsoleAppURL) + "/" + package_name + "/" + std::string(s->path);
}

errs::Error openBrowser(const ctx::Context& c, const std::string& address) {
  struct launch {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    errs::Error err;
  };
  auto state = std::make_shared<launch>();
  std::shared_ptr<localexec::Runner> runner = localexec::RunnerFrom(c);
  localexec::Request req{.Executable = kOpener, .Args = {address}};
  // The opener may keep running (some hand the address to a browser they then wait for): it
  // runs on its own thread, detached from the command's cancellation, and is not waited for.
  std::thread([state, runner, req = std::move(req)] {
    errs::Error err = runner->Run(ctx::Context::Background(), req);
    std::lock_guard<std::mutex> lock(state->mu);
    state->done = true;
    state->err = std::move(err);
    state->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(state->mu);
  state->cv.wait_for(lock, kStartWait, [&] { return state->done; });
  if (state->done && isStartFailure(state->err)) return state->err;
  return {};
}

command::CommandPtr OpenCommand() {
  auto c = std::make_shared<command::Command>();
  c->Name = "open";
  c->ShortUsage = "vantor web open [--package <name>] [--section <section>]";
  c->ShortHelp = "Open a Google Play Console page in the browser.";
  c->LongHelp = openLongHelp();
  c->FlagSet = std::make_shared<flag::FlagSet>("web open");
  const std::string* package_flag = c->FlagSet->String("package", "", "Package name (applicationId)");
  const std::string* section_flag =
      c->FlagSet->String("section", "", "Console section: " + textx::Join(validSections(), ", "));
  c->Usage = shared::DefaultUsageFunc;
  c->Exec = [package_flag, section_flag](const ctx::Context& cx, const std::vector<std::string>&) {
    return runOpen(cx, *package_flag, *section_flag);
  };
  return c;
}

command::CommandPtr WebCommand() {
  return shared::NewGroup({.Name = "web",
                           .ShortUsage = "vantor web <subcommand> [flags]",
                           .Subcommands = {OpenCommand()},
                           .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::web
