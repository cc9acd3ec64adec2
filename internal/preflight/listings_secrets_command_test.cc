// The metadata and secrets scanners end to end: `vantor preflight` through the real runner on
// an archive and a listings directory written by the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/jsonx/parse.h"
#include "internal/preflight/listing_fixtures_test.h"
#include "internal/preflight/preflight_run_test.h"
#include "internal/zipx/ziptest.h"
#include "testsupport/scoped.h"

namespace vantor::preflight {
namespace {

namespace fx = fixtures;

TEST(ListingsAndSecretsCommandTest, JSONReportNamesPatternsNeverValues) {
  const std::string key = fx::AWSKey();
  zipx::ziptest::TempFile archive(zipx::ziptest::Build({
      {.name = "assets/settings.json", .data = "{\"aws\": \"" + key + "\"}\n"},
      {.name = "assets/tokens.txt", .data = std::string(3000, '.') + key + "\n" + key},
  }));
  testsupport::TempDir listings("vantor-listings");
  listings.Write("en-US/title.txt", fx::Repeat("Title", 31));
  listings.Write("en-US/short_description.txt", "Short.");
  listings.Write("en-US/full_description.txt", "Full.");
  listings.Write("en-US/images/phoneScreenshots/1.png", fx::PNG(1080, 1920));
  listings.Write("en-US/images/phoneScreenshots/2.png", fx::PNG(320, 700));
  listings.Write("en-US/images/phoneScreenshots/shot.png", "screenshot to come\n");

  const testsupport::RunResult r =
      runtest::RunPreflight({"--file", archive.path(), "--listings-dir", listings.Path(), "--output", "json"});

  EXPECT_EQ(r.code, 1) << "errors are at the default --fail-on threshold";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find(key), std::string::npos) << "the key is never printed";
  EXPECT_EQ(r.err.find(key), std::string::npos);

  auto report = jsonx::Parse(r.out);
  ASSERT_TRUE(report.ok()) << r.out;
  std::vector<std::string> got;
  for (const jsonx::Value& f : report->Get("findings").items()) {
    const std::string scanner = f.Get("scanner").string_value();
    if (scanner != "metadata" && scanner != "secrets") continue;
    got.push_back(scanner + " " + f.Get("check").string_value() + " " + f.Get("message").string_value() + " @" +
                  f.Get("entry").string_value());
  }
  const std::string shots = listings.Path() + "/en-US/images/phoneScreenshots/";
  EXPECT_EQ(got, (std::vector<std::string>{
                     "metadata listing_text_length [en-US] title is 31 characters, over the 30 limit @" +
                         listings.Path() + "/en-US/title.txt",
                     "metadata image_ratio [en-US] 2.png has a 2.19:1 aspect ratio; Play allows at most 2:1 @" + shots +
                         "2.png",
                     "metadata image_unreadable [en-US] shot.png could not be decoded: image: unknown format @" +
                         shots + "shot.png",
                     "secrets secrets aws_access_key pattern matched @assets/settings.json",
                     "secrets secrets aws_access_key pattern matched @assets/tokens.txt",
                 }));
}

}  // namespace
}  // namespace vantor::preflight
