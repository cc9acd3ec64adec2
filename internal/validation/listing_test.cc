#include "internal/validation/listing.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantor::validation {
namespace {

std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(ValidationLength, Table) {
  using Rule = std::function<std::optional<CheckResult>(std::string_view, std::string_view)>;
  const Rule title = ValidateTitle, short_desc = ValidateShortDescription, full_desc = ValidateFullDescription,
             notes = ValidateReleaseNotes;
  struct Case {
    const char* name;
    Rule rule;
    std::string text;
    const char* want_id;  // nullptr: passes
    const char* want_message;
  };
  const Case cases[] = {
      {"title at limit", title, repeat("a", 30), nullptr, nullptr},
      {"title over limit", title, repeat("a", 31), "title-too-long",
       "Title is 31 characters, exceeds 30 character limit"},
      {"blank title counts", title, "   ", nullptr, nullptr},
      {"accented at limit", title, repeat("\xC3\xA9", 30), nullptr, nullptr},
      {"cjk at limit", title, repeat("\xE6\xBC\xA2", 30), nullptr, nullptr},
      {"cjk over limit", title, repeat("\xE6\xBC\xA2", 31), "title-too-long",
       "Title is 31 characters, exceeds 30 character limit"},
      {"invalid bytes count one each", title, repeat("\xFF", 31), "title-too-long",
       "Title is 31 characters, exceeds 30 character limit"},
      {"empty title", title, "", "title-empty", "Title is empty"},
      {"short at limit", short_desc, repeat("b", 80), nullptr, nullptr},
      {"short over", short_desc, repeat("b", 81), "short-description-too-long",
       "Short description is 81 characters, exceeds 80 character limit"},
      {"short empty", short_desc, "", "short-description-empty", "Short description is empty"},
      {"full at limit", full_desc, repeat("c", 4000), nullptr, nullptr},
      {"full over", full_desc, repeat("c", 4001), "full-description-too-long",
       "Full description is 4001 characters, exceeds 4000 character limit"},
      {"full empty", full_desc, "", "full-description-empty", "Full description is empty"},
      {"notes at limit", notes, repeat("d", 500), nullptr, nullptr},
      {"notes over", notes, repeat("d", 501), "release-notes-too-long",
       "Release notes are 501 characters, exceeds 500 character limit"},
      {"notes empty", notes, "", "release-notes-empty", "Release notes are empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.rule("de-DE", c.text);
    if (!c.want_id) {
      EXPECT_FALSE(got.has_value()) << got->ID;
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->ID, c.want_id);
    EXPECT_EQ(got->Message, c.want_message);
    EXPECT_EQ(got->Locale, "de-DE");
  }
}

TEST(ValidationLength, FullRecords) {
  EXPECT_EQ(ValidateTitle("en-US", repeat("x", 31)), (CheckResult{"title-too-long", "error", "en-US", "title",
                                                                  "Title is 31 characters, exceeds 30 character limit",
                                                                  "Shorten the title to 30 characters or fewer"}));
  EXPECT_EQ(ValidateShortDescription("en-US", ""),
            (CheckResult{"short-description-empty", "error", "en-US", "short_description", "Short description is empty",
                         "Provide a short description (max 80 characters)"}));
  EXPECT_EQ(ValidateFullDescription("fr", repeat("x", 4001))->Remediation,
            "Shorten the full description to 4000 characters or fewer");
  // Empty release notes are only a warning; overlong ones are an error.
  EXPECT_EQ(ValidateReleaseNotes("", ""),
            (CheckResult{"release-notes-empty", "warning", "", "release_notes", "Release notes are empty",
                         "Provide release notes for this release (max 500 characters)"}));
  auto long_notes = ValidateReleaseNotes("ja", repeat("x", 501));
  EXPECT_EQ(long_notes->Severity, "error");
  EXPECT_EQ(long_notes->Field, "release_notes");
  EXPECT_EQ(long_notes->Remediation, "Shorten the release notes to 500 characters or fewer");
}

TEST(ValidationRequiredFields, MissingAndBlankInOrder) {
  auto got = ValidateRequiredListingFields(
      "en-US", {{"full_description", " \t\n"}, {"title", "\xE2\x80\x83"}, {"video", ""}});  // U+2003 is blank
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0],
            (CheckResult{"required-title", "error", "en-US", "title", "Required field \"title\" is missing or empty",
                         "Provide a non-empty value for title"}));
  EXPECT_EQ(got[1].ID, "required-short_description");
  EXPECT_EQ(got[1].Message, "Required field \"short_description\" is missing or empty");
  EXPECT_EQ(got[2].ID, "required-full_description");
  EXPECT_EQ(got[2].Remediation, "Provide a non-empty value for full_description");

  EXPECT_TRUE(
      ValidateRequiredListingFields("en-US", {{"title", "x"}, {"short_description", "y"}, {"full_description", "z"}})
          .empty());
}

std::vector<std::string> ids(const std::vector<CheckResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.ID + "/" + r.Field);
  return out;
}

TEST(ValidationQuality, Placeholders) {
  struct Case {
    std::string title;
    bool hit;
  };
  const Case cases[] = {
      {"TODO list app", true},      {"Lorem Ipsum Reader", true},
      {"My Mastodon Client", true},  // a longer word containing "todo" hits too
      {"LOREM \xC4\xB0PSUM", true},  // U+0130 lowers to "i"
      {"Photo Studio", false},      {"to do list", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto got = ValidateListingQuality("en-US", {{"title", c.title}});
    bool hit = !got.empty() && got[0].ID == "metadata-placeholder";
    EXPECT_EQ(hit, c.hit);
  }

  // "TODO list app": one placeholder result for the title, no length result.
  auto got = ValidateListingQuality("en-US", {{"title", "TODO list app"},
                                              {"short_description", "Test app, your app, lorem ipsum"},
                                              {"full_description", repeat("A real description. ", 5)}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (CheckResult{"metadata-placeholder", "warning", "en-US", "title",
                                 "title appears to contain placeholder copy.",
                                 "Replace placeholder copy with final store-facing text."}));
  EXPECT_EQ(got[1].Field, "short_description");
  EXPECT_EQ(got[1].Message, "short_description appears to contain placeholder copy.");
}

TEST(ValidationQuality, ShortCopyAndOrder) {
  auto got =
      ValidateListingQuality("it", {{"title", " A "}, {"short_description", "123456789"}, {"full_description", "tbd"}});
  EXPECT_EQ(ids(got), (std::vector<std::string>{"metadata-placeholder/full_description", "title-too-short/title",
                                                "short-description-too-short/short_description",
                                                "full-description-too-short/full_description"}));
  EXPECT_EQ(got[1], (CheckResult{"title-too-short", "warning", "it", "title", "title is unusually short.",
                                 "Use at least 2 meaningful characters unless the short copy is intentional."}));
  EXPECT_EQ(got[2].Remediation, "Use at least 10 meaningful characters unless the short copy is intentional.");
  EXPECT_EQ(got[3].Message, "full_description is unusually short.");
  EXPECT_EQ(got[3].Remediation, "Use at least 80 meaningful characters unless the short copy is intentional.");

  // At the minimum (counted in code points, after trimming) and empty values give nothing.
  EXPECT_TRUE(
      ValidateListingQuality("it", {{"title", "\xC3\xA9\xC3\xA9"}, {"short_description", " 1234567890 "}}).empty());
  EXPECT_TRUE(ValidateListingQuality("it", {}).empty());
}

TEST(ValidationQuality, VideoURL) {
  struct Case {
    const char* video;
    bool invalid;
  };
  const Case cases[] = {
      {"", false},
      {"   ", false},
      {"https://www.youtube.com/watch?v=abc", false},
      {"  HTTP://example.com/v  ", false},
      {"www.youtube.com/watch?v=abc", true},
      {"ftp://example.com/v", true},
      {"https://", true},
      {"http:///path", true},
      {"/just/a/path", true},
      {"https://exa mple.com/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video);
    auto got = ValidateListingQuality("en-US", {{"video", c.video}});
    if (!c.invalid) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0],
              (CheckResult{"video-url-invalid", "warning", "en-US", "video", "Video URL is not a valid HTTP(S) URL.",
                           "Provide a public Play-supported video URL or remove it."}));
  }
}

}  // namespace
}  // namespace vantor::validation
