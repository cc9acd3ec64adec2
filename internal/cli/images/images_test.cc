// images list|upload|delete|delete-all against the stateful fake Play model.
#include "internal/cli/images/images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::images {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

class ImagesTest : public leaf::PlayCommandTest {
 protected:
  ImagesTest() {
    EXPECT_FALSE(play.Seed(
        R"({"edits":[{"id":"E1","package":"p","app":{"images":{"en-US":{"icon":[{"content":"a"},{"content":"b"}]}}}}]})"));
  }

  RunResult Images(const std::string& leaf, std::vector<std::string> args) {
    args.insert(args.begin(), {"images", leaf, "--package", "p", "--edit", "E1", "--locale", "en-US"});
    return Run(args);
  }

  // The ids of the edit's en-US images of a type.
  std::vector<std::string> Ids(const std::string& type) const {
    const jsonx::Value state = play.State();
    std::vector<std::string> out;
    for (const jsonx::Value& image : state.Get("edits")[0].Get("app").Get("images").Get("en-US").Get(type).items()) {
      out.push_back(image.Get("id").string_value());
    }
    return out;
  }

  testsupport::FakePlay play{fake};
};

TEST(ImagesMime, ByExtensionInAnyCase) {
  struct Case {
    std::string path, type;
  } cases[] = {
      {"shot.PNG", "image/png"},
      {"a.webp", "image/webp"},
      {"b.JPEG", "image/jpeg"},
      {"dir.v2/c.jpg", "image/jpeg"},
      {"d.gif", "image/gif"},
      {"shot.png.bak", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"dir.png/noext", "application/octet-stream"},
  };
  for (const Case& tc : cases) EXPECT_EQ(mimeTypeForImage(tc.path), tc.type) << tc.path;
}

// The content type is that of the bytes sent, whatever the file's name says.
TEST_F(ImagesTest, UploadSendsTheFileWithItsContentType) {
  env.WriteFile("shot.PNG", testsupport::PNGTagged("shot"));
  env.WriteFile("a.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
  env.WriteFile("shot.png.bak", testsupport::PNGTagged("bytes of shot.png.bak"));
  for (const char* name : {"shot.PNG", "a.webp", "shot.png.bak"}) {
    RunResult r = Images("upload", {"--type", "phoneScreenshots", "--file", env.Path(name)});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(textx::HasPrefix(r.out, R"({"image":{"id":"image-)")) << r.out;
  }
  auto uploads = fake.Uploads();
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[0].MediaType, "image/png");
  EXPECT_EQ(uploads[1].MediaType, "image/webp");
  EXPECT_EQ(uploads[2].MediaType, "image/png");
  EXPECT_EQ(uploads[2].Data, testsupport::PNGTagged("bytes of shot.png.bak"));
  EXPECT_EQ(uploads[0].Path, "/upload" + kApps + "p/edits/E1/listings/en-US/phoneScreenshots");
  EXPECT_EQ(Ids("phoneScreenshots").size(), 3u);
}

TEST_F(ImagesTest, UploadFailureIsWrappedWithItsHint) {
  env.WriteFile("icon.png", testsupport::PNGTagged("x"));
  fake.OnPrefix("POST", "/upload" + kApps).Reply(FakeGoogle::GoogleError(403, "denied", "forbidden"));
  RunResult r = Images("upload", {"--type", "icon", "--file", env.Path("icon.png")});
  EXPECT_EQ(r.code, 13);
  EXPECT_TRUE(textx::HasPrefix(r.err, "Error: failed to upload image: googleapi: Error 403: denied")) << r.err;
}

TEST_F(ImagesTest, RefusalsComeBeforeAnyRequest) {
  env.WriteFile("empty.png", "");
  env.WriteFile("page.png", "<!DOCTYPE html><html><body>Error 404</body></html>");
  env.WriteFile("jpeg-icon.png", "\xFF\xD8\xFF\xE0 a JPEG");
  struct Case {
    std::string leaf;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"upload",
       {"--type", "icon", "--file", env.Path("empty.png")},
       "Error: image file is empty: " + env.Path("empty.png") + "\n"},
      // The bytes are judged before any request: an error page is no image, and the icon
      // goes up as PNG only.
      {"upload",
       {"--type", "phoneScreenshots", "--file", env.Path("page.png")},
       "Error: " + env.Path("page.png") + " is not an image: its bytes carry no PNG, JPEG, WebP or GIF signature\n"},
      {"upload",
       {"--type", "icon", "--file", env.Path("jpeg-icon.png")},
       "Error: " + env.Path("jpeg-icon.png") + ": Google Play takes the icon as a PNG image only\n"},
      // The edit is checked before the file is opened.
      {"upload", {"--type", "icon", "--file", env.Path("missing.png"), "--edit", " "}, "Error: --edit is required\n"},
      {"upload", {"--type", " ", "--file", ""}, "Error: --type is required\n"},
      {"upload", {"--type", "icon"}, "Error: --file is required\n"},
      {"delete", {"--type", "icon", "--image", "x"}, "Error: --confirm is required\n"},
      {"delete", {"--type", "icon", "--confirm"}, "Error: --image is required\n"},
      {"delete-all", {"--type", "icon"}, "Error: --confirm is required\n"},
      {"list", {}, "Error: --type is required\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.leaf + " " + textx::Join(tc.args, " "));
    RunResult r = Images(tc.leaf, tc.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, tc.err);
  }
  RunResult r = Images("upload", {"--type", "icon", "--file", env.Path("missing.png")});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(textx::HasPrefix(r.err, "Error: failed to open image file")) << r.err;
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(ImagesTest, ListAndDeletes) {
  const std::vector<std::string> ids = Ids("icon");
  ASSERT_EQ(ids.size(), 2u);
  RunResult r = Images("list", {"--type", "icon"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(textx::HasPrefix(r.out, R"({"images":[{"id":")" + ids[0])) << r.out;

  r = Images("delete", {"--type", "icon", "--image", ids[0], "--confirm"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(Ids("icon"), std::vector<std::string>{ids[1]});

  r = Images("delete-all", {"--type", "icon", "--confirm"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(textx::HasPrefix(r.out, R"({"deleted":[{"id":")" + ids[1])) << r.out;
  EXPECT_TRUE(Ids("icon").empty());

  // The type goes to the API as given; its refusal is the answer.
  fake.ClearRequests();
  r = Images("list", {"--type", "banner"});
  EXPECT_NE(r.code, 0);
  ASSERT_EQ(APIRequests().size(), 1u);
  EXPECT_EQ(APIRequests()[0].Path, kApps + "p/edits/E1/listings/en-US/banner");
}

}  // namespace
}  // namespace vantor::cli::images
