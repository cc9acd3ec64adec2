#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::reviews {

// One page of reviews, or with --paginate every page from the start index on, walked by
// start index.
command::CommandPtr ListCommand();
command::CommandPtr GetCommand();
command::CommandPtr ReplyCommand();

// The top-level command "reviews".
command::CommandPtr ReviewsCommand();

}  // namespace vantor::cli::reviews
