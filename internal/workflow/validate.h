// Validation of a loaded definition: every finding at once, each with a stable code, the
// workflow and step it concerns and a message. Nothing is changed and nothing runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/jsonx/value.h"
#include "internal/workflow/definition.h"

namespace vantor::workflow {

struct ValidationError {
  std::string Code;
  // The workflow's key as written; empty for findings about the whole file.
  std::string Workflow;
  // Position in its list from 1; 0 for findings that concern no step.
  int64_t Step = 0;
  std::string Message;
};

jsonx::Value EncodeValidationError(const ValidationError& e);

// The findings in a fixed order: workflows by key; in each the name finding, the step
// findings, the parameter findings, the hook findings, then what a run would refuse before a
// step starts with the values the file gives ("step_value_refused", for steps that no other
// finding concerns); the cycle finding last.
std::vector<ValidationError> Validate(const Definition& def);

// Steps that share a step path with an earlier step of the same workflow (the same name, two
// unnamed calls of one workflow, ...), as "shared_step_path": a resume tells such steps apart
// only by the order in which they run. They do not make a definition invalid.
std::vector<ValidationError> ValidationWarnings(const Definition& def);

// "cyclic workflow reference: a -> b -> a": the stack from the first occurrence of ref to its
// top, then ref again.
std::string cyclicReferenceMessage(const std::vector<std::string>& stack, const std::string& ref);

// The first cycle of sub-workflow references through main steps, as "cyclic_reference".
std::optional<ValidationError> detectCycles(const Definition& def);

}  // namespace vantor::workflow
