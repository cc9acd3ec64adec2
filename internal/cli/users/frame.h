// What the leaves of `vantor users` and `vantor grants` share beyond the leaf kit: the long
// helps with their permission lists, the update mask as typed and the record a delete prints.
//
// Flag values are checked trimmed but travel in requests and echoes as the user typed them.
// Every failure of these two families is a plain error; the API's failures pass on unchanged,
// so the shared classification derives the hint and the exit code from the Google status.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "internal/googleapi/call.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::users {

// Adds updateMask, as typed, when its trimmed value is not empty.
void SetUpdateMask(googleapi::Call& call, const std::string& mask);

// The record a delete prints: {"deleted": true, "email": <email as typed>}; grants add their
// package after it.
jsonx::Value DeletedRecord(const std::string& email);

// One permission of a long help.
struct Permission {
  std::string_view Name;
  std::string_view Description;
};

// The long help of a create or update leaf: the opening sentence, "JSON format:" with the
// example body indented by two blanks a level, the permissions under their heading, the note
// on deprecated permissions and, for an update, the note on --update-mask.
std::string BodyLongHelp(std::string_view opening, const jsonx::Value& example, std::string_view heading,
                         std::span<const Permission> permissions, bool update);

// {"<key>": ["<first>", "<second>", ...]}: the permission list of an example body.
jsonx::Value PermissionExample(std::string key, std::initializer_list<std::string_view> names);

}  // namespace vantor::cli::users
