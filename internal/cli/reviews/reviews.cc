#include "internal/cli/reviews/reviews.h"

#include <cstdint>
#include <optional>
#include <string>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/output.h"
#include "internal/googleapi/page_guard.h"
#include "internal/jsonx/skim.h"
#include "internal/textx/format.h"

namespace vantor::cli::reviews {

namespace {

constexpr const char* kListLongHelp =
    "List the reviews of an app, newest first.\n"
    "\n"
    "--start-index pages through them; --paginate fetches every page from the start index\n"
    "on. --translation-language asks for the review texts machine-translated into that\n"
    "language.";

struct listFlags {
  int64_t* start_index;
  int64_t* max_results;
  std::string* translation_language;
  bool* paginate;
};

googleapi::Call listCall(const leaf::Play& play, const listFlags& f) {
  googleapi::Call call("androidpublisher.reviews.list");
  call.Path("packageName", play.Package).Query("maxResults", std::to_string(*f.max_results));
  if (!textx::TrimSpace(*f.translation_language).empty()) call.Query("translationLanguage", *f.translation_language);
  return call;
}

// Adds every review from the start index on to all: a page is asked for at the index reached
// so far, until a page holds no review or fewer than --max-results. There is no page limit:
// the index only moves forward, so no page is asked for twice, and the guard's budget of
// answer bytes still ends a walk that never runs out of reviews.
errs::Error allReviews(const ctx::Context& c, const leaf::Play& play, const listFlags& f, shared::ListPrinter& all) {
  googleapi::PaginationGuard guard = googleapi::NewPaginationGuard();
  int64_t index = *f.start_index;
  auto pageAt = [&](int64_t at) { return listCall(play, f).Query("startIndex", std::to_string(at)); };
  googleapi::PaginationGuard::Walk walk{
      .First = pageAt(index),
      .Use = [&](jsonx::Value& page) -> errs::Result<std::optional<googleapi::Call>> {
        jsonx::Value* reviews = page.Find("reviews");
        const int64_t received = static_cast<int64_t>(reviews && reviews->is_array() ? reviews->size() : 0);
        if (received == 0) return std::optional<googleapi::Call>();
        for (jsonx::Value& review : reviews->items()) all.Add(std::move(review));
        index += received;
        if (received < *f.max_results) return std::optional<googleapi::Call>();
        return std::optional<googleapi::Call>(pageAt(index));
      },
      // A full page's text shows the index of the next one: its reviews, counted.
      .Guess = [&](std::string_view answer) -> std::optional<googleapi::Call> {
        std::string_view reviews;
        if (!jsonx::SkimLastMember(answer, "reviews", &reviews)) return std::nullopt;
        int64_t received = 0;
        if (!jsonx::SkimElements(reviews, [&](std::string_view) { return ++received, true; })) return std::nullopt;
        if (received == 0 || received < *f.max_results) return std::nullopt;
        return pageAt(index + received);
      },
  };
  return guard.RunWalk(c, play.API(), walk);
}

}  // namespace

command::CommandPtr ListCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "reviews list",
                                 .ShortUsage = "vantor reviews list --package <name> [flags]",
                                 .ShortHelp = "List reviews.",
                                 .LongHelp = kListLongHelp});
  listFlags f{l.Flags->Int64("start-index", 0, "Start index"),
              l.Flags->Int64("max-results", 50, "Max results per page"),
              l.Flags->String("translation-language", "", "Translation language (e.g. en-US)"),
              l.Flags->Bool("paginate", false, "Fetch all pages")};
  return leaf::Handle(cmd, l, [l = l, f](const ctx::Context& c) -> errs::Error {
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    if (!*f.paginate) {
      googleapi::Call call = listCall(*play, f);
      if (*f.start_index > 0) call.Query("startIndex", std::to_string(*f.start_index));
      return leaf::CallAndPrint(c, *play, l.Output, call);
    }
    // One bound covers every page; nothing is printed unless every page arrived.
    return leaf::WithBound(c, play->Cfg(), leaf::Bound::kRequest, [&](const ctx::Context& bc) -> errs::Error {
      shared::ListPrinter all(l.Output.Format(), l.Output.IsPretty());
      if (auto err = allReviews(bc, *play, f, all)) return err;
      return all.Print(bc);
    });
  });
}

command::CommandPtr GetCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "reviews get",
                                 .ShortUsage = "vantor reviews get --package <name> --review <id>",
                                 .ShortHelp = "Get a review."});
  std::string* review = l.Flags->String("review", "", "Review ID");
  return leaf::Handle(cmd, l, [l = l, review](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("review", review)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(
        c, *play, l.Output,
        googleapi::Call("androidpublisher.reviews.get").Path("packageName", play->Package).Path("reviewId", *review));
  });
}

command::CommandPtr ReplyCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "reviews reply",
                                 .ShortUsage = "vantor reviews reply --package <name> --review <id> --text <reply>",
                                 .ShortHelp = "Reply to a review."});
  std::string* review = l.Flags->String("review", "", "Review ID");
  std::string* text = shared::UserTextFlag(*l.Flags, "text", "", "Reply text");
  return leaf::Handle(cmd, l, [l = l, review, text](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("review", review), leaf::Text("text", text)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    jsonx::Value body = jsonx::Value::EmptyObject().AppendMember("replyText", *text);
    return leaf::CallAndPrint(c, *play, l.Output,
                              googleapi::Call("androidpublisher.reviews.reply")
                                  .Path("packageName", play->Package)
                                  .Path("reviewId", *review)
                                  .Body(apijson::Encode(body, {.Name = "ReviewsReplyRequest"})));
  });
}

command::CommandPtr ReviewsCommand() {
  return shared::NewGroup({.Name = "reviews",
                           .ShortUsage = "vantor reviews <subcommand> [flags]",
                           .Subcommands = {ListCommand(), GetCommand(), ReplyCommand()}});
}

}  // namespace vantor::cli::reviews
