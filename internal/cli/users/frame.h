// What the leaves of `vantor users` and `vantor grants` share: the leaf skeleton, the checks of
// required flags, the strict reading of --json, the long helps with their permission lists,
// and one call of the Play Developer API under the request time limit.
//
// Flag values are checked trimmed but travel in requests and echoes as the user typed them.
// Every failure of these two families is a plain error; the API's failures pass on unchanged,
// so the shared classification derives the hint and the exit code from the Google status.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/cli/command/command.h"
#include "internal/cli/shared/output.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/flag/flag.h"
#include "internal/googleapi/call.h"
#include "internal/jsonx/value.h"
#include "internal/playclient/service.h"

namespace vantor::cli::users {

// A leaf whose flag set is named path ("users list", "grants create"), with the shared usage
// function. The caller adds flags and the handler.
command::CommandPtr NewLeaf(const std::string& path, std::string short_usage, std::string short_help,
                            std::string long_help = "");

// --output (default "json", "Output format: json (default), table, markdown") and --pretty.
shared::OutputFlags BindOutput(flag::FlagSet& fs);
// "--<name> is required" when the value is blank after trimming.
errs::Error RequireFlag(std::string_view value, std::string_view name);

// The --json value (inline, or "@" and a file name) decoded strictly as the Play Developer API
// type and made into the body a generated client sends; any failure, an unreadable file and a
// key the type lacks included, is "invalid JSON: %w". A JSON null gives an empty object.
errs::Result<jsonx::Value> DecodeBody(std::string_view json_flag, std::string_view type_name);
// The decoded body as the generated client encodes it for sending.
jsonx::Value EncodeBody(const jsonx::Value& body, std::string_view type_name);

// Sends the call under the request time limit of the service's configuration and returns the
// answer (null for a method without a response body); a failure comes back unchanged.
errs::Result<jsonx::Value> Send(const ctx::Context& c, const playclient::Service& svc, const googleapi::Call& call);

// Adds updateMask, as typed, when its trimmed value is not empty.
void SetUpdateMask(googleapi::Call& call, const std::string& mask);

// Sends the call and prints the resource it answers with.
errs::Error SendAndPrint(const ctx::Context& c, const playclient::Service& svc, const googleapi::Call& call,
                         const shared::OutputFlags& out);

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
