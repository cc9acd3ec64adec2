// The capability table: a fixed, offline inventory of the Google Play workflows a user or an
// agent may ask for, whether the tool performs each through a documented API ("official"),
// needs a manual hand-off to the Play Console ("manual") or leaves it out ("unsupported"),
// and which command serves it. The ids double as the canonical intent names of the catalog.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::capability {

// The status of a row: one of the three texts below.
using Status = std::string;
inline constexpr std::string_view kStatusOfficial = "official";
inline constexpr std::string_view kStatusManual = "manual";
inline constexpr std::string_view kStatusUnsupported = "unsupported";

struct Capability {
  std::string ID;
  std::string Intent;
  std::string Command;  // omitted when empty
  capability::Status Status;
  std::string Provider;
  std::string APIResource;  // omitted when empty
  std::string Stability;
  std::string Notes;       // omitted when empty
  std::string NextAction;  // omitted when empty
};

// The row with the keys "id", "intent", "command", "status", "provider", "api_resource",
// "stability", "notes", "next_action" in that order, the optional ones left out when empty.
jsonx::Value ToJSON(const Capability& c);

// True for "official", "manual" and "unsupported" exactly.
bool validStatus(std::string_view status);

// Copies of the rows that pass every filter, sorted by id; an empty list, never null, when
// none does. status (as typed) must be empty or a valid status, else
// "invalid status %q: expected official, manual, or unsupported". provider (trimmed, lower-
// cased) must equal the row's provider; query (trimmed, lower-cased) must occur in the row's
// id, intent, command, provider, API resource and notes joined by blanks, lower-cased.
// has_command, when given, says whether the program has a command; a row whose command it
// lacks is returned, and searched, without its command.
errs::Result<std::vector<Capability>> List(std::string_view status, std::string_view provider, std::string_view query,
                                           const std::function<bool(std::string_view command)>& has_command = {});

}  // namespace vantor::capability
