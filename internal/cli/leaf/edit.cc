#include "internal/cli/leaf/edit.h"

#include "internal/cli/shared/progress.h"
#include "internal/config/resolve.h"
#include "internal/googleapi/actionable.h"
#include "internal/googleapi/error.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::leaf {

namespace {

// A progress line when the options ask for it.
void progress(const ctx::Context& c, bool on, const std::string& line) {
  if (on) shared::Progress(c, line);
}

// edits.delete under the clean-up bound, which the end of c does not end.
errs::Error deleteEdit(const ctx::Context& c, const Play& play, const std::string& edit_id) {
  auto [bounded, release] = config::ContextForCleanup(c, play.Cfg());
  auto answer = play.API().Do(bounded, EditCall("androidpublisher.edits.delete", play, edit_id));
  release();
  return answer.error();
}

}  // namespace

DryRunEditError::DryRunEditError(bool edit_flag)
    : errkind::CommandUsageError(
          std::string(kReason) +
          (edit_flag ? "; give --edit with the id of an edit from vantor edits create to preview with it" : "")) {}

errs::Error RefuseOwnEditInDryRun(const ctx::Context& c, bool edit_flag) {
  if (!runctx::IsDryRun(c)) return {};
  return errs::Make<DryRunEditError>(edit_flag);
}

errs::Result<std::string> InsertEdit(const ctx::Context& c, const Play& play) {
  auto edit = Do(c, play,
                 googleapi::Call("androidpublisher.edits.insert")
                     .Path("packageName", play.Package)
                     .Body(jsonx::Value::EmptyObject()));
  if (!edit.ok()) return edit.error();
  return NewEditID(c, *edit);
}

errs::Result<std::string> NewEditID(const ctx::Context& c, const jsonx::Value& answer) {
  const jsonx::Value& id = answer.Get("id");
  if (id.is_string() && !textx::TrimSpace(id.string_value()).empty()) return id.string_value();
  if (runctx::IsDryRun(c)) return std::string();
  return errs::New("edits.insert answered without an edit id");
}

errs::Result<std::string> RunOwnEdit(const ctx::Context& c, const Play& play, const EditWork& steps,
                                     const OwnEditOptions& options) {
  if (options.ReadsEdit) {
    if (auto err = RefuseOwnEditInDryRun(c, false)) return err;
  }
  progress(c, options.Progress, "Creating edit...\n");
  auto edit_id = InsertEdit(c, play);
  if (!edit_id.ok()) return errs::Errorf("failed to create edit: %w", edit_id.error());
  progress(c, options.Announce, "Edit created: " + *edit_id + "\n");

  if (auto err = steps(c, *edit_id)) return err;

  if (options.Validate) {
    progress(c, options.Progress, "Validating edit...\n");
    auto validated = Do(c, play, EditCall("androidpublisher.edits.validate", play, *edit_id));
    if (!validated.ok()) return errs::Errorf("validation failed: %w", validated.error());
    progress(c, options.Announce, "Edit validated\n");
  }

  progress(c, options.Progress, "Committing edit...\n");
  googleapi::Call commit = EditCall("androidpublisher.edits.commit", play, *edit_id);
  if (options.ChangesNotSentForReview) commit.Query("changesNotSentForReview", "true");
  auto committed = Do(c, play, commit);
  if (!committed.ok()) return errs::Errorf("%s: %w", options.CommitFailure, committed.error());
  progress(c, options.Announce, "Edit committed successfully\n");
  return edit_id;
}

std::string EditLeftError::Message() const {
  std::string why = errs::Is(DeleteErr, ctx::DeadlineExceeded()) ? "it did not finish in time"
                    : errs::Is(DeleteErr, ctx::Canceled())        ? "it was interrupted"
                                                                  : "it failed: " + DeleteErr.Message();
  return textx::Sprintf("%s; the temporary edit %s was not deleted (%s): delete it with vantor edits delete "
                        "--package %s --edit %s --confirm",
                        Err.Message(), EditID, why, Package, EditID);
}

errs::Error EndedFailure(const ctx::Context& c, const errs::Error& err) {
  if (errs::As<EditLeftError>(err)) return err;
  return c.Err();
}

errs::Error WithTemporaryEdit(const ctx::Context& c, const Play& play, const EditWork& read,
                              const TemporaryEditOptions& options) {
  if (auto err = RefuseOwnEditInDryRun(c, options.EditFlag)) return err;
  auto edit_id = InsertEdit(c, play);
  if (!edit_id.ok()) return errs::Make<EditCreateError>(options.CreateFailure, edit_id.error());
  errs::Error err = read(c, *edit_id);
  if (err && options.KeepOnFailure) return err;
  errs::Error deleted = deleteEdit(c, play, *edit_id);
  // While the command goes on, a delete that failed costs nothing it needs. After its context
  // ended it is the run's last word, so the user learns which edit stays.
  if (deleted && c.Done()) {
    return errs::Make<EditLeftError>(err ? err : c.Err(), play.Package, *edit_id, deleted);
  }
  return err;
}

EditGoneError::EditGoneError(const std::string& edit_id)
    : errkind::NotFoundError(textx::Sprintf("edit %s no longer exists on Google Play (committed, deleted or expired); "
                                            "make a new plan",
                                            edit_id),
                             {}, "") {}

bool IsAPINotFound(const errs::Error& err) {
  const googleapi::Error* api_err = googleapi::AsError(err);
  return api_err != nullptr && api_err->Code == 404;
}

namespace {

errs::Error editAnswerFailure(const std::string& edit_id, const errs::Result<jsonx::Value>& answer) {
  if (EditGoneAnswer(edit_id, answer)) return errs::Make<EditGoneError>(edit_id);
  if (!answer.ok()) return errs::Make<EditReadError>(googleapi::WrapGoogleAPIError("read edit", answer.error()));
  return {};
}

}  // namespace

bool EditGoneAnswer(const std::string& edit_id, const errs::Result<jsonx::Value>& answer) {
  if (!answer.ok()) return IsAPINotFound(answer.error());
  // An answer without an id names no other edit.
  const jsonx::Value& id = answer->Get("id");
  return id.is_string() && !id.string_value().empty() && id.string_value() != edit_id;
}

errs::Error CheckEditAfter(const ctx::Context& c, const googleapi::Client& api, const std::string& package_name,
                           const std::string& edit_id, const errs::Error& err) {
  if (!IsAPINotFound(err)) return {};
  auto answer =
      api.Do(c, googleapi::Call("androidpublisher.edits.get").Path("packageName", package_name).Path("editId", edit_id));
  return editAnswerFailure(edit_id, answer);
}

errs::Error CheckEditAfter(const ctx::Context& c, const Play& play, const std::string& edit_id,
                           const errs::Error& err) {
  if (!IsAPINotFound(err)) return {};
  return editAnswerFailure(edit_id, Do(c, play, EditCall("androidpublisher.edits.get", play, edit_id)));
}

bool StopsEditRoad(const errs::Error& err) {
  return errs::As<EditGoneError>(err) != nullptr || errs::As<EditReadError>(err) != nullptr;
}

errs::Error WithEdit(const ctx::Context& c, const Play& play, const std::string& given_edit, const EditWork& read,
                     const EditOptions& options) {
  if (textx::TrimSpace(given_edit).empty()) {
    TemporaryEditOptions temporary = options.Temporary;
    temporary.EditFlag = true;
    return WithTemporaryEdit(c, play, read, temporary);
  }
  auto edit = Do(c, play, EditCall("androidpublisher.edits.get", play, given_edit));
  if (!edit.ok()) return errs::Errorf("%s: %w", options.GetFailure, edit.error());
  return read(c, given_edit);
}

}  // namespace vantor::cli::leaf
