// Workflow files: the records a file holds, their strict decoding in the two document forms
// (the envelope {"workflows": {...}} and a single legacy workflow), the choice of the one
// workflow to run, and the bounded durations of retry delays and step time limits.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"
#include "internal/timex/time.h"

namespace vantor::workflow {

// The bounds of RetryPolicy::MaxAttempts.
inline constexpr int64_t kMinRetryAttempts = 2;
inline constexpr int64_t kMaxRetryAttempts = 100;

struct RetryPolicy {
  // Attempts in all, the first included; kMinRetryAttempts to kMaxRetryAttempts.
  int64_t MaxAttempts = 0;
  // Wait before each further attempt, as a duration text.
  std::string Delay;
};

// The values of a step's "value_checks".
inline constexpr std::string_view kValueChecksFull = "full";
inline constexpr std::string_view kValueChecksGuard = "guard";

struct Step {
  std::string Name;
  std::string Run;
  std::string Command;
  std::string Workflow;
  std::string ContinueOn;
  std::string If;
  std::string Condition;
  std::map<std::string, std::string> With;
  std::map<std::string, std::string> Outputs;
  std::optional<RetryPolicy> Retry;
  // Absent: no time limit. Present, even empty, it must be a valid duration.
  std::optional<std::string> Timeout;
  // Who checks the values the step's text uses: empty or kValueChecksFull, the tool reads the
  // text and refuses what it cannot tell safe; kValueChecksGuard, the step handles its values
  // itself, and what the text reader would refuse becomes a note of its record; the value
  // guard, which reads no text, refuses as ever.
  std::string ValueChecks;

  // Run when it is not blank, else Command.
  std::string Action() const;
  // "value_checks" is "guard".
  bool HandlesValues() const;
  // If when it is not blank, else Condition.
  std::string Predicate() const;
};

struct Param {
  std::string Name;
  bool Required = false;
  // An empty default counts as none.
  std::string Default;
};

struct Workflow {
  std::string Name;
  std::string Description;
  bool Private = false;
  std::vector<Param> Params;
  std::map<std::string, std::string> Env;
  std::vector<Step> BeforeAll;
  // Absent (or null) steps and an empty list encode differently: null and [].
  std::optional<std::vector<Step>> Steps;
  std::vector<Step> AfterAll;
  std::vector<Step> OnError;

  // The main steps (none when absent).
  const std::vector<Step>& MainSteps() const;

  // A list of steps with the hook that holds it ("" for the main steps).
  struct StepList {
    const char* Hook;
    const std::vector<Step>* Steps;
  };
  // The main steps, then the before_all, after_all and on_error hooks.
  std::array<StepList, 4> StepLists() const {
    return {{{"", &MainSteps()}, {"before_all", &BeforeAll}, {"after_all", &AfterAll}, {"on_error", &OnError}}};
  }
};

// The workflows of a file under their keys as written; the key is the name for every lookup.
struct Definition {
  std::map<std::string, Workflow> Workflows;
};

// Decodes one element of a step list: a string is the shorthand of a run step; an object
// is decoded strictly, null "retry" and "timeout" refused, then "command" and "condition"
// fill a blank "run" and "if".
errs::Result<Step> UnmarshalStep(const jsonx::Value& raw);

// Reads the file through the context's filesystem and decodes it strictly (exactly one JSON
// value, "trailing data" after it failing; keys matched without regard to case, undeclared
// keys refused): the envelope first, then the legacy single workflow (named after its "name",
// else after the file).
errs::Result<Definition> LoadDefinition(const ctx::Context& c, const std::string& path);
// The same from bytes already read; path names the file for the legacy name.
errs::Result<Definition> ParseDefinition(std::string_view data, const std::string& path);

struct Selected {
  std::string Name;
  Workflow Flow;
};

// The workflow to run: the requested name exactly, else the implied name when it is a key,
// else the only workflow; its Name is set to the key found.
errs::Result<Selected> SelectWorkflow(const Definition& def, std::string_view implied, std::string_view requested);

// A retry delay or time limit: a duration above zero and at most 24 hours, else
// "must be a positive duration no greater than 24h0m0s".
errs::Result<timex::Duration> parsePolicyDuration(std::string_view text);

// The definition as the fingerprint encodes it: {"workflows": {...}} with the keys sorted,
// record fields in declared order and empty optional fields left out.
jsonx::Value EncodeDefinition(const Definition& def);

}  // namespace vantor::workflow
