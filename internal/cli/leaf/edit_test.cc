#include "internal/cli/leaf/edit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/httpx/curl_transport.h"
#include "internal/iox/writer.h"
#include "internal/playclient/client_fixtures_test.h"
#include "internal/playclient/service.h"
#include "internal/runctx/context.h"
#include "testsupport/error_matchers.h"
#include "testsupport/fake_google.h"

namespace vantor::cli::leaf {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testsupport::FakeGoogle;
using testsupport::HasMessage;

const std::string kApps = "/androidpublisher/v3/applications/";

// The edit calls of one package on a fake server: insert gives E9, every other edit call
// succeeds unless a test scripts otherwise.
class EditLifecycleTest : public ::testing::Test {
 protected:
  EditLifecycleTest() {
    auto svc = std::make_shared<playclient::Service>();
    svc->API = googleapi::Client(httpx::Client(std::make_shared<httpx::CurlTransport>()), fake.BaseURL());
    play = Play{svc, "p"};
    c = runctx::ContextWithIO(ctx::Context(), nullptr, err);
    fake.OnPrefix("", kApps + "p/edits").Reply(FakeGoogle::JSON(R"({"id":"E9"})"));
    fake.On("DELETE", kApps + "p/edits/E9").Reply(FakeGoogle::Empty(204));
  }

  // "METHOD path[?changesNotSentForReview=...]" of every request, in order.
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    for (const auto& r : fake.Requests()) {
      std::string line = r.Method + " " + r.Path.substr(kApps.size());
      if (r.Query.Has("changesNotSentForReview")) line += "?" + r.Query.Get("changesNotSentForReview");
      out.push_back(line);
    }
    return out;
  }

  // A step that reads the edit's tracks.
  EditWork readTracks() {
    return [this](const ctx::Context& cx, const std::string& id) {
      seen.push_back(id);
      auto answer = Do(cx, play, EditCall("androidpublisher.edits.tracks.list", play, id));
      return answer.ok() ? errs::Error() : answer.error();
    };
  }

  playclient::clienttest::ClientEnv env;  // no time limits, no configuration
  FakeGoogle fake;
  Play play;
  std::shared_ptr<iox::StringWriter> err = std::make_shared<iox::StringWriter>();
  ctx::Context c;
  std::vector<std::string> seen;
};

TEST_F(EditLifecycleTest, OwnEditRunsItsStepsThenValidatesAndCommits) {
  auto id = RunOwnEdit(c, play, readTracks());
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(*id, "E9");
  EXPECT_THAT(seen, ElementsAre("E9"));
  EXPECT_THAT(log(), ElementsAre("POST p/edits", "GET p/edits/E9/tracks", "POST p/edits/E9:validate",
                                 "POST p/edits/E9:commit"));
  EXPECT_EQ(err->str(), "Creating edit...\nValidating edit...\nCommitting edit...\n");
  EXPECT_EQ(fake.Requests()[0].Body, "{}\n");
}

TEST_F(EditLifecycleTest, OwnEditOptions) {
  ASSERT_TRUE(RunOwnEdit(c, play, readTracks(), {.ChangesNotSentForReview = true, .Announce = true}).ok());
  EXPECT_EQ(log().back(), "POST p/edits/E9:commit?true");
  EXPECT_EQ(err->str(),
            "Creating edit...\nEdit created: E9\nValidating edit...\nEdit validated\nCommitting edit...\n"
            "Edit committed successfully\n");

  fake.ClearRequests();
  err->clear();
  ASSERT_TRUE(RunOwnEdit(c, play, readTracks(), {.Validate = false, .Progress = false}).ok());
  EXPECT_THAT(log(), ElementsAre("POST p/edits", "GET p/edits/E9/tracks", "POST p/edits/E9:commit"));
  EXPECT_EQ(err->str(), "");
}

// Whatever fails, the edit stays on the server as it is: never deleted, never committed after
// the failure.
TEST_F(EditLifecycleTest, OwnEditFailuresLeaveTheEdit) {
  auto failed_step = RunOwnEdit(
      c, play, [](const ctx::Context&, const std::string&) { return errs::New("failed to upload bundle: boom"); });
  EXPECT_THAT(failed_step, HasMessage("failed to upload bundle: boom"));
  EXPECT_THAT(log(), ElementsAre("POST p/edits"));

  fake.ClearRequests();
  fake.On("POST", kApps + "p/edits/E9:validate")
      .Reply(FakeGoogle::GoogleError(400, "Release is invalid", "badRequest"));
  EXPECT_THAT(RunOwnEdit(c, play, readTracks()),
              HasMessage(StartsWith("validation failed: googleapi: Error 400: Release is invalid")));
  EXPECT_THAT(log(), ElementsAre("POST p/edits", "GET p/edits/E9/tracks", "POST p/edits/E9:validate"));

  fake.ClearRequests();
  fake.On("POST", kApps + "p/edits/E9:commit").Reply(FakeGoogle::GoogleError(409, "Edit conflict"));
  EXPECT_THAT(RunOwnEdit(c, play, readTracks(), {.Validate = false, .CommitFailure = "failed to commit edit"}),
              HasMessage(StartsWith("failed to commit edit: googleapi: Error 409: Edit conflict")));
  EXPECT_THAT(log(), ElementsAre("POST p/edits", "GET p/edits/E9/tracks", "POST p/edits/E9:commit"));

  fake.ClearRequests();
  seen.clear();
  fake.On("POST", kApps + "p/edits").Reply(FakeGoogle::GoogleError(403, "No access"));
  EXPECT_THAT(RunOwnEdit(c, play, readTracks()), HasMessage(StartsWith("failed to create edit: googleapi: Error 403")));
  EXPECT_THAT(seen, IsEmpty());
  EXPECT_THAT(log(), ElementsAre("POST p/edits"));
}

TEST_F(EditLifecycleTest, AnInsertAnsweredWithoutAnIdOpensNoEdit) {
  // Nothing goes to an edit of no name, neither steps nor a commit nor a delete.
  for (const char* answer : {"{}", R"({"id":""})", R"({"id":"  "})", R"({"id":7})", R"({"id":null})"}) {
    SCOPED_TRACE(answer);
    fake.On("POST", kApps + "p/edits").Reply(FakeGoogle::JSON(answer));
    fake.ClearRequests();
    seen.clear();
    EXPECT_THAT(RunOwnEdit(c, play, readTracks()),
                HasMessage("failed to create edit: edits.insert answered without an edit id"));
    EXPECT_THAT(WithTemporaryEdit(c, play, readTracks()),
                HasMessage("failed to create edit: edits.insert answered without an edit id"));
    EXPECT_THAT(seen, IsEmpty());
    EXPECT_THAT(log(), ElementsAre("POST p/edits", "POST p/edits"));
  }
}

TEST_F(EditLifecycleTest, TemporaryEditIsDeletedOnEveryWayOut) {
  EXPECT_THAT(WithTemporaryEdit(c, play, readTracks()), testsupport::IsSuccess());
  EXPECT_THAT(log(), ElementsAre("POST p/edits", "GET p/edits/E9/tracks", "DELETE p/edits/E9"));

  fake.ClearRequests();
  auto failing = [](const ctx::Context&, const std::string&) { return errs::New("tracks: list: boom"); };
  EXPECT_THAT(WithTemporaryEdit(c, play, failing), HasMessage("tracks: list: boom"));
  EXPECT_THAT(log(), ElementsAre("POST p/edits", "DELETE p/edits/E9"));

  // Interrupted while reading: the delete still goes out, under a bound of its own.
  fake.ClearRequests();
  auto [cancellable, cancel] = ctx::WithCancel(c);
  auto interrupted = [&cancel = cancel](const ctx::Context& cx, const std::string&) {
    cancel();
    return cx.Err();
  };
  EXPECT_THAT(WithTemporaryEdit(cancellable, play, interrupted), HasMessage("context canceled"));
  EXPECT_THAT(log(), ElementsAre("POST p/edits", "DELETE p/edits/E9"));

  // A failed delete changes nothing.
  fake.ClearRequests();
  fake.On("DELETE", kApps + "p/edits/E9").Reply(FakeGoogle::GoogleError(500, "Backend error"));
  EXPECT_THAT(WithTemporaryEdit(c, play, readTracks()), testsupport::IsSuccess());
}

// Once the command's context has ended, a delete that fails is the command's last word: it
// says which edit stays and how to delete it, after the command's own failure.
TEST_F(EditLifecycleTest, TemporaryEditLeftAfterAnInterruptIsNamed) {
  fake.On("DELETE", kApps + "p/edits/E9").Reply(FakeGoogle::GoogleError(500, "Backend error"));
  auto [cancellable, cancel] = ctx::WithCancel(c);
  auto interrupted = [&cancel = cancel](const ctx::Context& cx, const std::string&) {
    cancel();
    return errs::Errorf("tracks: list: %w", cx.Err());
  };
  errs::Error err = WithTemporaryEdit(cancellable, play, interrupted);
  EXPECT_TRUE(errs::Is(err, ctx::Canceled()));
  EXPECT_THAT(err, HasMessage(StartsWith("tracks: list: context canceled; the temporary edit E9 was not deleted (it "
                                         "failed: googleapi: Error 500: Backend error")));
  EXPECT_THAT(err, HasMessage(EndsWith("): delete it with vantor edits delete --package p --edit E9 --confirm")));
  EXPECT_THAT(log(), ElementsAre("POST p/edits", "DELETE p/edits/E9"));
}

TEST_F(EditLifecycleTest, TemporaryEditKeptWhenReadingFailsIfAsked) {
  const TemporaryEditOptions keep{.KeepOnFailure = true, .CreateFailure = "creating temporary edit"};
  auto failing = [](const ctx::Context&, const std::string&) { return errs::New("boom"); };
  EXPECT_THAT(WithTemporaryEdit(c, play, failing, keep), HasMessage("boom"));
  EXPECT_THAT(log(), ElementsAre("POST p/edits"));

  fake.ClearRequests();
  EXPECT_THAT(WithTemporaryEdit(c, play, readTracks(), keep), testsupport::IsSuccess());
  EXPECT_THAT(log(), ElementsAre("POST p/edits", "GET p/edits/E9/tracks", "DELETE p/edits/E9"));

  // No edit, nothing to read or delete.
  fake.ClearRequests();
  seen.clear();
  fake.On("POST", kApps + "p/edits").Reply(FakeGoogle::GoogleError(403, "No access"));
  EXPECT_THAT(WithTemporaryEdit(c, play, readTracks(), keep),
              HasMessage(StartsWith("creating temporary edit: googleapi: Error 403")));
  EXPECT_THAT(seen, IsEmpty());
  EXPECT_THAT(log(), ElementsAre("POST p/edits"));
}

TEST_F(EditLifecycleTest, GivenEditIsReadFirstAndKept) {
  fake.On("GET", kApps + "p/edits/E5%20").Reply(FakeGoogle::JSON(R"({"id":"E5"})"));
  EXPECT_THAT(WithEdit(c, play, "E5 ", readTracks()), testsupport::IsSuccess());
  EXPECT_THAT(seen, ElementsAre("E5 "));
  EXPECT_THAT(log(), ElementsAre("GET p/edits/E5%20", "GET p/edits/E5%20/tracks"));

  // None given: a temporary one.
  fake.ClearRequests();
  EXPECT_THAT(WithEdit(c, play, "  ", readTracks()), testsupport::IsSuccess());
  EXPECT_THAT(log(), ElementsAre("POST p/edits", "GET p/edits/E9/tracks", "DELETE p/edits/E9"));

  fake.ClearRequests();
  seen.clear();
  fake.On("GET", kApps + "p/edits/old").Reply(FakeGoogle::GoogleError(404, "Edit expired"));
  EXPECT_THAT(WithEdit(c, play, "old", readTracks()),
              HasMessage(StartsWith("failed to get edit: googleapi: Error 404: Edit expired")));
  EXPECT_THAT(seen, IsEmpty());
}

}  // namespace
}  // namespace vantor::cli::leaf
