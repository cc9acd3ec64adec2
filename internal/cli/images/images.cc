#include "internal/cli/images/images.h"

#include <string>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/googleapi/actionable.h"

namespace vantor::cli::images {

namespace {

constexpr const char* kImagesLongHelp =
    "Manage listing images and Play media sync.\n"
    "\n"
    "Image types:\n"
    "  phoneScreenshots       Phone screenshots (min 2, max 8)\n"
    "  sevenInchScreenshots   7-inch tablet screenshots\n"
    "  tenInchScreenshots     10-inch tablet screenshots\n"
    "  tvScreenshots          Android TV screenshots\n"
    "  wearScreenshots        Wear OS screenshots\n"
    "  icon                   App icon (512x512 PNG)\n"
    "  featureGraphic         Feature graphic (1024x500)\n"
    "  tvBanner               TV banner (1280x720)\n"
    "  promoGraphic           Promotional graphic\n"
    "\n"
    "Images must be PNG or JPEG. Max file size: 15MB.";

constexpr const char* kUploadLongHelp =
    "Upload an image to a listing.\n"
    "\n"
    "Supported formats: PNG, JPEG, WebP, GIF. Max file size: 15MB.";

constexpr const char* kTypeUsage = "Image type (phoneScreenshots, featureGraphic, etc)";

// A new leaf of the group: --edit, --locale and --type.
struct imageLeaf {
  command::CommandPtr cmd;
  leaf::Leaf l;
  std::string* edit;
  std::string* locale;
  std::string* type;
};

imageLeaf newImageLeaf(leaf::LeafTexts def, const char* type_usage) {
  auto [cmd, l] = leaf::NewLeaf(std::move(def));
  std::string* edit = l.Flags->String("edit", "", "Edit ID");
  std::string* locale = l.Flags->String("locale", "", "Locale (e.g. en-US)");
  return {cmd, l, edit, locale, l.Flags->String("type", "", type_usage)};
}

// A call of an images method on (package, edit, language, image type).
googleapi::Call imagesCall(std::string_view method, const leaf::Play& play, const imageLeaf& f) {
  return leaf::EditCall(method, play, *f.edit).Path("language", *f.locale).Path("imageType", *f.type);
}

}  // namespace

command::CommandPtr ListCommand() {
  imageLeaf f =
      newImageLeaf({.Path = "images list",
                    .ShortUsage = "vantor images list --package <name> --edit <id> --locale <lang> --type <type>",
                    .ShortHelp = "List images for a listing."},
                   kTypeUsage);
  return leaf::Handle(f.cmd, f.l, [f](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("locale", f.locale), leaf::Text("type", f.type)})) return err;
    auto play = leaf::OpenPlay(c, *f.l.Package);
    if (!play.ok()) return play.error();
    if (auto err = leaf::CheckRequired({leaf::Text("edit", f.edit)})) return err;
    return leaf::CallAndPrint(c, *play, f.l.Output, imagesCall("androidpublisher.edits.images.list", *play, f));
  });
}

command::CommandPtr UploadCommand() {
  imageLeaf f = newImageLeaf(
      {.Path = "images upload",
       .ShortUsage = "vantor images upload --package <name> --edit <id> --locale <lang> --type <type> --file <path>",
       .ShortHelp = "Upload an image to a listing.",
       .LongHelp = kUploadLongHelp},
      kTypeUsage);
  std::string* file = f.l.Flags->String("file", "", "Path to image file");
  return leaf::Handle(f.cmd, f.l, [f, file](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("locale", f.locale), leaf::Text("type", f.type),
                                        leaf::Text("file", file), leaf::Text("edit", f.edit)})) {
      return err;
    }
    // Opened before any configuration is read; what is sent is this open file.
    auto opened = shared::OpenUploadFile(*file, "image file");
    if (!opened.ok()) return opened.error();
    const shared::UploadFile& image = **opened;
    // Judged by its bytes before any request: what goes up is an image, an icon a PNG.
    auto content_type = sync::checkImageFile(image.Fd(), *f.type, *file);
    if (!content_type.ok()) return content_type.error();
    auto play = leaf::OpenPlay(c, *f.l.Package);
    if (!play.ok()) return play.error();
    return leaf::WithBound(c, play->Cfg(), leaf::Bound::kUpload, [&](const ctx::Context& bc) -> errs::Error {
      auto answer = play->API().Upload(
          bc, imagesCall("androidpublisher.edits.images.upload", *play, f),
          googleapi::Media{.Path = image.Path(),
                           .Length = image.Size(),
                           .ContentType = *content_type,
                           .Fd = image.Fd(),
                           .WholeFile = true});
      if (!answer.ok()) return googleapi::WrapGoogleAPIError("failed to upload image", answer.error());
      return leaf::PrintResource(bc, *answer, f.l.Output);
    });
  });
}

command::CommandPtr DeleteCommand() {
  imageLeaf f = newImageLeaf(
      {.Path = "images delete",
       .ShortUsage =
           "vantor images delete --package <name> --edit <id> --locale <lang> --type <type> --image <id> --confirm",
       .ShortHelp = "Delete an image from a listing."},
      "Image type");
  std::string* image = f.l.Flags->String("image", "", "Image ID");
  bool* confirm = f.l.Flags->Bool("confirm", false, "Confirm delete");
  return leaf::Handle(f.cmd, f.l, [f, image, confirm](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("locale", f.locale), leaf::Text("type", f.type),
                                        leaf::Text("image", image), leaf::Switch("confirm", confirm)})) {
      return err;
    }
    auto play = leaf::OpenPlay(c, *f.l.Package);
    if (!play.ok()) return play.error();
    if (auto err = leaf::CheckRequired({leaf::Text("edit", f.edit)})) return err;
    return leaf::CallAndPrint(c, *play, f.l.Output,
                              imagesCall("androidpublisher.edits.images.delete", *play, f).Path("imageId", *image));
  });
}

command::CommandPtr DeleteAllCommand() {
  imageLeaf f = newImageLeaf(
      {.Path = "images delete-all",
       .ShortUsage = "vantor images delete-all --package <name> --edit <id> --locale <lang> --type <type> --confirm",
       .ShortHelp = "Delete all images for a listing."},
      "Image type");
  bool* confirm = f.l.Flags->Bool("confirm", false, "Confirm delete");
  return leaf::Handle(f.cmd, f.l, [f, confirm](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired(
            {leaf::Text("locale", f.locale), leaf::Text("type", f.type), leaf::Switch("confirm", confirm)})) {
      return err;
    }
    auto play = leaf::OpenPlay(c, *f.l.Package);
    if (!play.ok()) return play.error();
    if (auto err = leaf::CheckRequired({leaf::Text("edit", f.edit)})) return err;
    return leaf::CallAndPrint(c, *play, f.l.Output, imagesCall("androidpublisher.edits.images.deleteall", *play, f));
  });
}

command::CommandPtr ImagesCommand() {
  return shared::NewGroup({.Name = "images",
                           .ShortUsage = "vantor images <subcommand> [flags]",
                           .LongHelp = kImagesLongHelp,
                           .Subcommands = {ListCommand(), UploadCommand(), DeleteCommand(), DeleteAllCommand(),
                                           PlanCommand(), PullCommand(), SyncCommand()}});
}

}  // namespace vantor::cli::images
