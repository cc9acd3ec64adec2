// The life of an edit that a command opens itself, written once:
//
//   RunOwnEdit          a publishing command's own edit: insert, the command's steps, validate,
//                       commit; on a failure the edit is left as it is, never rolled back.
//   WithTemporaryEdit   a read-only command's edit: insert, read, delete on every way out, the
//                       delete under a clean-up bound of its own so that it runs after an
//                       interrupt, and says which edit stays when it cannot.
//   WithEdit            the edit given by --edit (read first with edits.get), else a temporary
//                       one.
//   CheckEditAfter      a road that writes through a given or planned edit, after a 404: the
//                       edit asked for once; gone, it stops the road before anything more is
//                       sent (EditGoneError), and a failed ask stops it too (EditReadError).
//
// A dry run answers edits.insert locally, without an id, so there is no edit of the command's
// own to read through: a temporary edit, and an own edit whose steps read, are refused in a
// dry run before any request (DryRunEditError), rather than reading through an edit of no
// name. An edit given by --edit exists, so reading through it previews as any read does.
//
// Each API call runs under a request bound of its own (ContextWithTimeout, derived from the
// context given), taken just before the call and released right after it; the steps and
// readers take their own bounds for their calls (leaf::Do). Every edit id passed on is the
// one the API returned, or the one the user typed, unchanged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/cli/leaf/leaf.h"
#include "internal/errkind/errors.h"

namespace vantor::cli::leaf {

// What a command does inside an edit, given the edit id.
using EditWork = std::function<errs::Error(const ctx::Context&, const std::string& edit_id)>;

// edits.insert with an empty AppEdit under a request bound of its own: the new edit's id
// (NewEditID).
errs::Result<std::string> InsertEdit(const ctx::Context& c, const Play& play);

// The id of a new edit from the answer of edits.insert. An answer without one (absent, blank
// or not a text) fails with "edits.insert answered without an edit id", so that no request
// goes to an edit of no name; in a dry run, whose writes are answered with an empty object,
// the id is empty instead.
errs::Result<std::string> NewEditID(const ctx::Context& c, const jsonx::Value& answer);

// The refusal of a dry run to read through an edit of the command's own: a usage failure
// (exit code 2), "a dry run cannot read through an edit it does not open", followed, for a
// command that takes --edit, by how to preview with an edit that exists.
class DryRunEditError : public errkind::CommandUsageError {
 public:
  explicit DryRunEditError(bool edit_flag);
  // The refusal's words alone: "a dry run cannot read through an edit it does not open".
  static constexpr std::string_view kReason = "a dry run cannot read through an edit it does not open";
};

// A DryRunEditError in a dry run, else nothing. edit_flag: the command takes --edit.
errs::Error RefuseOwnEditInDryRun(const ctx::Context& c, bool edit_flag);

struct OwnEditOptions {
  // The steps read through the edit: in a dry run the command is refused before the insert
  // (RefuseOwnEditInDryRun), for the insert is answered without an edit to read from.
  bool ReadsEdit = false;
  // Sends changesNotSentForReview=true with the commit; without it the parameter is absent.
  bool ChangesNotSentForReview = false;
  // Validates before committing (a command that only commits turns it off).
  bool Validate = true;
  // "Creating edit...", "Validating edit..." and "Committing edit..." on the error stream,
  // each before its call.
  bool Progress = true;
  // "Edit created: <id>", "Edit validated" and "Edit committed successfully" after each call.
  bool Announce = false;
  // The text before ": <cause>" of a failed commit.
  std::string CommitFailure = "commit failed";
};

// Inserts an edit, runs steps in it, validates and commits it, and returns its id. With
// ReadsEdit, a dry run is refused first (RefuseOwnEditInDryRun). Failures:
// "failed to create edit: %w", the failure of steps as it is, "validation failed: %w" and
// "<CommitFailure>: %w"; after the insert the edit is then left on the server uncommitted.
errs::Result<std::string> RunOwnEdit(const ctx::Context& c, const Play& play, const EditWork& steps,
                                     const OwnEditOptions& options = {});

struct TemporaryEditOptions {
  // The command takes --edit: its dry-run refusal says to give one.
  bool EditFlag = false;
  // Leaves the edit in place when read fails, so it can be looked at.
  bool KeepOnFailure = false;
  // The text before ": <cause>" of a failed insert.
  std::string CreateFailure = "failed to create edit";
};

// Inserts an edit, runs read in it and deletes it after read succeeds or fails (unless
// KeepOnFailure); in a dry run nothing is read and nothing sent (RefuseOwnEditInDryRun).
// The delete runs under the clean-up bound (config::ContextForCleanup), so it is sent even
// when c has ended meanwhile. Its outcome is ignored while c goes on; once c has
// ended (an interrupt, a deadline) a failed delete ends the command with an EditLeftError.
// Returns read's failure as it is, or an EditCreateError when the insert fails (nothing to
// delete then).
errs::Error WithTemporaryEdit(const ctx::Context& c, const Play& play, const EditWork& read,
                              const TemporaryEditOptions& options = {});

// The failed insert of a temporary edit: "<CreateFailure>: <cause>". A caller that reports the
// insert in words of its own takes the cause.
class EditCreateError : public errs::ErrorNode {
 public:
  EditCreateError(std::string prefix, errs::Error err) : Prefix(std::move(prefix)), Err(std::move(err)) {}
  std::string Message() const override { return Prefix + ": " + Err.Message(); }
  errs::Error Unwrap() const override { return Err; }

  std::string Prefix;
  errs::Error Err;
};

// The failure of a command whose temporary edit could not be deleted after its context
// ended: the command's own failure (unwrapped to), then which edit stays on the server and
// how to delete it.
class EditLeftError : public errs::ErrorNode {
 public:
  EditLeftError(errs::Error err, std::string package, std::string edit_id, errs::Error delete_err)
      : Err(std::move(err)), Package(std::move(package)), EditID(std::move(edit_id)), DeleteErr(std::move(delete_err)) {}
  std::string Message() const override;
  errs::Error Unwrap() const override { return Err; }

  errs::Error Err;
  std::string Package;
  std::string EditID;
  errs::Error DeleteErr;
};

// The failure a command ends with when its context ended midway: err when it says that an
// edit was left on the server, else the context's own failure.
errs::Error EndedFailure(const ctx::Context& c, const errs::Error& err);

// The given or planned edit no longer exists on Google Play: committed, deleted or expired.
// Nothing can be written through it any more; a missing resource (exit code 4).
class EditGoneError : public errkind::NotFoundError {
 public:
  explicit EditGoneError(const std::string& edit_id);
};

// The edit could not be asked for after a call through it answered 404: "read edit: <cause>",
// the cause wrapped by WrapGoogleAPIError. It says nothing about the changes themselves (no
// change met a conflict), only that whether the edit is there is not known.
class EditReadError : public errs::ErrorNode {
 public:
  explicit EditReadError(errs::Error err) : Err(std::move(err)) {}
  std::string Message() const override { return Err.Message(); }
  errs::Error Unwrap() const override { return Err; }

  errs::Error Err;
};

// Whether err is the API's 404: what a call named, or the edit it went through, is missing.
bool IsAPINotFound(const errs::Error& err);

// Whether the answer of edits.get of edit_id says that the edit is gone: a 404, or an answer
// that names another edit.
bool EditGoneAnswer(const std::string& edit_id, const errs::Result<jsonx::Value>& answer);

// After a call through the edit edit_id failed with err: when err is the API's 404, the edit is
// asked for once (edits.get under c), since the 404 may mean that the edit itself is gone
// rather than what the call named. Gives EditGoneError when it is gone (EditGoneAnswer),
// EditReadError when the ask fails, and none when the edit is there (the 404 keeps its meaning)
// or err is no 404. Every road that writes through a given or planned edit stops on what this
// gives, before it sends anything more.
errs::Error CheckEditAfter(const ctx::Context& c, const googleapi::Client& api, const std::string& package_name,
                           const std::string& edit_id, const errs::Error& err);
// The same through the Play service, the ask under a request bound of its own.
errs::Error CheckEditAfter(const ctx::Context& c, const Play& play, const std::string& edit_id,
                           const errs::Error& err);
// Whether err is what CheckEditAfter gives: the edit gone or not known to be there.
bool StopsEditRoad(const errs::Error& err);

struct EditOptions {
  // The text before ": <cause>" of a failed edits.get of the given edit.
  std::string GetFailure = "failed to get edit";
  TemporaryEditOptions Temporary{};
};

// With a given edit id (not blank after trimming): edits.get of it, as typed, then read in it;
// the edit stays. Otherwise WithTemporaryEdit, whose dry-run refusal names --edit.
errs::Error WithEdit(const ctx::Context& c, const Play& play, const std::string& given_edit, const EditWork& read,
                     const EditOptions& options = {});

}  // namespace vantor::cli::leaf
