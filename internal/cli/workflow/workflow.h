// The "workflow" command group: run one workflow of a file, validate a file, list the
// workflows of a directory. The commands print their own JSON.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/errs/errors.h"

namespace vantor::cli::workflow {

// The top-level command "workflow".
command::CommandPtr WorkflowCommand();

// The file an argument names: a path when it ends in ".json", holds "/" or begins with ".";
// otherwise .vantor/workflows/<argument>.json. Absolute, against the working directory.
errs::Result<std::string> resolveWorkflowPath(std::string_view arg);

// The workflow name an argument implies: the argument itself when it holds neither "/" nor
// ".", else the resolved file's base name without its extension.
std::string workflowImplicitName(std::string_view arg, const std::string& resolved);

// The --param values KEY=VALUE, in order; a later value for a key replaces an earlier one.
errs::Result<std::map<std::string, std::string>> parseParams(const std::vector<std::string>& values);

}  // namespace vantor::cli::workflow
