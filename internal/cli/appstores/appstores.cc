#include "internal/cli/appstores/appstores.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "internal/cli/appstores/media_type.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/sync/layout.h"
#include "internal/config/resolve.h"
#include "internal/googleapi/actionable.h"
#include "internal/googleapi/page_guard.h"
#include "internal/jsonx/decode.h"
#include "internal/playclient/service.h"
#include "internal/textx/format.h"

namespace vantor::cli::appstores {

namespace {

// The flags every leaf shares, in the order they are defined.
struct commonFlags {
  std::string* storePackage = nullptr;
  bool* registered = nullptr;
  shared::OutputFlags output;

  // The first step of every handler.
  errs::Error validate() const {
    if (auto err = shared::ValidateOutputFlags(*output.Output, *output.Pretty, {})) return err;
    if (textx::TrimSpace(*storePackage).empty()) return errs::New("--app-store-package is required");
    if (!*registered) {
      return errs::New("--registered-third-party-store is required; these APIs are not for ordinary Google Play apps");
    }
    return {};
  }
};

commonFlags addCommonFlags(flag::FlagSet& fs) {
  commonFlags f;
  f.storePackage = fs.String("app-store-package", "", "Package name of the registered third-party app store");
  f.registered = fs.Bool("registered-third-party-store", false,
                         "Acknowledge that this account is enrolled in Google's third-party app-store program");
  f.output = shared::BindOutputFlags(fs, "json", "Output format: json (default), table, markdown");
  return f;
}

// A leaf of the group with its common flags; the caller adds its own flags and the handler.
std::pair<command::CommandPtr, commonFlags> newLeaf(const std::string& name, const std::string& short_usage,
                                                    const std::string& short_help, const std::string& long_help = "") {
  auto cmd = shared::NewLeafCommand(name, "app-stores " + name, short_usage, short_help, long_help);
  commonFlags f = addCommonFlags(*cmd->FlagSet);
  return {cmd, f};
}

// Sets the handler; words left after the flags are ignored.
command::CommandPtr handle(command::CommandPtr cmd, std::function<errs::Error(const ctx::Context&)> fn) {
  cmd->Exec = [fn = std::move(fn)](const ctx::Context& c, const std::vector<std::string>&) { return fn(c); };
  return cmd;
}

using serviceFunc = std::function<errs::Error(const ctx::Context&, const playclient::Service&)>;

// Obtains the Play service, then runs fn under the request or the upload time limit.
errs::Error withService(const ctx::Context& c, leaf::Bound bound, const serviceFunc& fn) {
  auto svc = playclient::NewService(c);
  if (!svc.ok()) return errs::Errorf("create Google Play service: %w", svc.error());
  const playclient::Service& service = **svc;
  return leaf::WithBound(c, service.Cfg.get(), bound,
                         [&](const ctx::Context& bounded) { return fn(bounded, service); });
}

// A result the command builds itself: keys in name order.
errs::Error printBuilt(const ctx::Context& c, const std::map<std::string, jsonx::Value>& members,
                       const shared::OutputFlags& out) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  for (const auto& [key, value] : members) v.AppendMember(key, value);
  return shared::PrintOutputContext(c, v, out.Format(), out.IsPretty());
}

// One call; a failure goes through WrapGoogleAPIError with the operation text.
errs::Result<jsonx::Value> doCall(const ctx::Context& c, const playclient::Service& svc, const googleapi::Call& call,
                                  const std::string& op) {
  auto answer = svc.API.Do(c, call);
  if (!answer.ok()) return googleapi::WrapGoogleAPIError(op, answer.error());
  return answer;
}

constexpr const char* kPackageUsage = "Package name of the hosted app";

command::CommandPtr createAppCommand() {
  auto [cmd, f] =
      newLeaf("create-app",
              "vantor app-stores create-app --app-store-package <pkg> --package <pkg> --registered-third-party-store "
              "--confirm",
              "Create a third-party-app-store hosted app record.");
  std::string* package = cmd->FlagSet->String("package", "", kPackageUsage);
  bool* confirm = cmd->FlagSet->Bool("confirm", false, "Confirm creation of the hosted app record");
  return handle(cmd, [f = f, package, confirm](const ctx::Context& c) -> errs::Error {
    if (auto err = f.validate()) return err;
    if (auto err = leaf::CheckRequired({leaf::Text("package", package), leaf::Switch("confirm", confirm)})) return err;
    return withService(c, leaf::Bound::kRequest, [&](const ctx::Context& cc, const playclient::Service& svc) {
      auto call = googleapi::Call("androidpublisher.appstoreappsreview.createappstorehostedapp")
                      .Path("appStorePackageName", *f.storePackage)
                      .Body(jsonx::Value::EmptyObject().AppendMember("packageName", *package));
      if (auto answer = doCall(cc, svc, call, "create third-party app-store hosted app"); !answer.ok()) {
        return answer.error();
      }
      return printBuilt(cc, {{"created", true}, {"appStorePackageName", *f.storePackage}, {"packageName", *package}},
                        f.output);
    });
  });
}

// The package name of an update request, read leniently as the API reads it.
errs::Result<std::string> packageNameOf(std::string_view data) {
  auto parsed = jsonx::Parse(data);
  if (!parsed.ok()) return parsed.error();
  jsonx::ObjectReader r(*parsed, jsonx::DecodePolicy::kLenient, "appstores.hostedAppPackage");
  std::string package_name;
  r.Read("packageName", &package_name);
  if (auto err = r.Finish()) return err;
  return package_name;
}

command::CommandPtr updateAppCommand() {
  auto [cmd, f] = newLeaf(
      "update-app",
      "vantor app-stores update-app --app-store-package <pkg> --json @app.json --registered-third-party-store "
      "--confirm",
      "Update and submit a hosted app for review.",
      "Update a registered third-party-store hosted app and submit it for review.\n\nJSON example: "
      "{\"packageName\":\"app.example\",\"activeApks\":{},\"activeLocalizedStoreListings\":[],\"appDetails\":{},"
      "\"policyDeclarations\":[]}");
  std::string* json = cmd->FlagSet->String("json", "", "UpdateAppStoreHostedAppRequest JSON (or @file)");
  bool* confirm = cmd->FlagSet->Bool("confirm", false, "Confirm submission for immediate review");
  return handle(cmd, [f = f, json, confirm](const ctx::Context& c) -> errs::Error {
    if (auto err = f.validate()) return err;
    if (auto err = leaf::CheckRequired({leaf::Text("json", json), leaf::Switch("confirm", confirm)})) return err;
    auto data = shared::LoadJSONArgRaw(*json);
    if (!data.ok()) return errs::Errorf("invalid --json: %w", data.error());
    auto package_name = packageNameOf(*data);
    if (!package_name.ok()) return errs::Errorf("invalid --json: %w", package_name.error());
    if (textx::TrimSpace(*package_name).empty()) return errs::New("packageName is required in --json");
    return withService(c, leaf::Bound::kRequest, [&](const ctx::Context& cc, const playclient::Service& svc) {
      // The loaded bytes go out unchanged, so every member of the user's JSON reaches the API.
      auto answer = svc.UpdateAppStoreHostedApp(cc, *f.storePackage, *data);
      if (!answer.ok()) return googleapi::WrapGoogleAPIError("update third-party app-store hosted app", answer.error());
      std::map<std::string, jsonx::Value> result = {
          {"updated", true}, {"appStorePackageName", *f.storePackage}, {"packageName", *package_name}};
      for (const auto& [key, value] : *answer) result[key] = value;
      return printBuilt(cc, result, f.output);
    });
  });
}

command::CommandPtr publishStatusCommand() {
  auto [cmd, f] = newLeaf("publish-status",
                          "vantor app-stores publish-status --app-store-package <pkg> --package <pkg> --state <state> "
                          "--registered-third-party-store --confirm",
                          "Update a hosted app's publish status.");
  std::string* package = cmd->FlagSet->String("package", "", kPackageUsage);
  std::string* state = cmd->FlagSet->String("state", "", "Publish state: PUBLISHED or UNPUBLISHED");
  bool* confirm = cmd->FlagSet->Bool("confirm", false, "Confirm the publish-state change");
  return handle(cmd, [f = f, package, state, confirm](const ctx::Context& c) -> errs::Error {
    if (auto err = f.validate()) return err;
    if (auto err = leaf::CheckRequired({leaf::Text("package", package)})) return err;
    const std::string normalized = textx::ToUpper(textx::TrimSpace(*state));
    if (normalized != "PUBLISHED" && normalized != "UNPUBLISHED") {
      return errs::New("--state must be PUBLISHED or UNPUBLISHED");
    }
    if (auto err = leaf::CheckRequired({leaf::Switch("confirm", confirm)})) return err;
    return withService(c, leaf::Bound::kRequest, [&](const ctx::Context& cc, const playclient::Service& svc) {
      auto call = googleapi::Call("androidpublisher.appstoreappsreview.updateappstorehostedapppublishstatus")
                      .Path("appStorePackageName", *f.storePackage)
                      .Path("packageName", *package)
                      .Body(jsonx::Value::EmptyObject().AppendMember("publishState",
                                                                     "APP_STORE_APP_PUBLISH_STATE_" + normalized));
      if (auto answer = doCall(cc, svc, call, "update third-party app-store publish status"); !answer.ok()) {
        return answer.error();
      }
      return printBuilt(cc, {{"updated", true}, {"packageName", *package}, {"publishState", normalized}}, f.output);
    });
  });
}

struct uploadDef {
  const char* name;
  const char* method;
  const char* op;
};

uploadDef defOf(uploadKind kind) {
  switch (kind) {
    case uploadKind::kAPK:
      return {"upload-apk", "androidpublisher.appstoreappsreview.uploadapk", "upload third-party app-store APK"};
    case uploadKind::kPolicyFile:
      return {"upload-policy-file", "androidpublisher.appstoreappsreview.uploadappstoreapppolicydeclarationfile",
              "upload third-party app-store policy file"};
    case uploadKind::kImage: break;
  }
  return {"upload-image", "androidpublisher.appstoreappsreview.uploadimage", "upload third-party app-store image"};
}

command::CommandPtr uploadCommand(uploadKind kind) {
  const uploadDef def = defOf(kind);
  auto [cmd, f] = newLeaf(def.name,
                          "vantor app-stores " + std::string(def.name) +
                              " --app-store-package <pkg> --package <pkg> --file <path> --registered-third-party-store "
                              "--confirm",
                          "Upload review media for a hosted app.");
  std::string* package = cmd->FlagSet->String("package", "", kPackageUsage);
  std::string* file = cmd->FlagSet->String("file", "", "File to upload");
  bool* confirm = cmd->FlagSet->Bool("confirm", false, "Confirm upload to the third-party app-store review service");
  return handle(cmd, [f = f, package, file, confirm, kind, def](const ctx::Context& c) -> errs::Error {
    if (auto err = f.validate()) return err;
    if (auto err = leaf::CheckRequired(
            {leaf::Text("package", package), leaf::Text("file", file), leaf::Switch("confirm", confirm)})) {
      return err;
    }
    auto media_type = uploadMediaType(kind, *file);
    // An image is taken by its bytes, whatever its name says: PNG bytes named .webp go up as
    // the PNG they are. A name no image would carry keeps its refusal when the bytes are no
    // image either.
    if (!media_type.ok() && kind != uploadKind::kImage) return media_type.error();
    // The file stays open for the upload, which sends exactly the bytes of this open file.
    auto opened = shared::OpenUploadFile(*file, "upload file");
    if (!opened.ok()) return media_type.ok() ? opened.error() : media_type.error();
    const std::shared_ptr<shared::UploadFile> upload = *opened;
    if (!media_type.ok()) {
      const std::string bytes = sync::imageTypeOfFile(upload->Fd());
      if (bytes.empty()) return media_type.error();
      media_type = bytes;
    } else if (kind == uploadKind::kPolicyFile) {
      // A policy file goes as the PDF, PNG or JPEG its bytes are: GIF bytes named .png, or an
      // error page saved as .pdf, are refused before any request.
      media_type = policyFileType(upload->Fd(), *file);
      if (!media_type.ok()) return media_type.error();
    } else if (textx::HasPrefix(*media_type, "image/")) {
      // What goes up as an image is one, of the type its bytes carry: an error page saved as
      // x.png is refused before any request.
      media_type = sync::checkImageFile(upload->Fd(), "", *file);
      if (!media_type.ok()) return media_type.error();
    }
    return withService(c, leaf::Bound::kUpload, [&](const ctx::Context& cc, const playclient::Service& svc) {
      jsonx::Value body = jsonx::Value::EmptyObject();
      if (kind == uploadKind::kPolicyFile) body.AppendMember("fileType", "DECLARATION_FILE_TYPE_DOCUMENT");
      auto call = googleapi::Call(def.method)
                      .Path("appStorePackageName", *f.storePackage)
                      .Path("packageName", *package)
                      .Body(std::move(body));
      auto answer = svc.API.Upload(cc, call,
                                   googleapi::Media{.Path = upload->Path(),
                                                    .Length = upload->Size(),
                                                    .ContentType = *media_type,
                                                    .Fd = upload->Fd(),
                                                    .WholeFile = true});
      if (!answer.ok()) return googleapi::WrapGoogleAPIError(def.op, answer.error());
      return leaf::PrintResource(cc, *answer, f.output);
    });
  });
}

command::CommandPtr recentAppViewCommand() {
  auto [cmd, f] = newLeaf(
      "recent-app-view",
      "vantor app-stores recent-app-view --app-store-package <pkg> --package <pkg> --registered-third-party-store",
      "Get a recent Play Catalog app view.");
  std::string* package = cmd->FlagSet->String("package", "", "Google Play app package name");
  return handle(cmd, [f = f, package](const ctx::Context& c) -> errs::Error {
    if (auto err = f.validate()) return err;
    if (auto err = leaf::CheckRequired({leaf::Text("package", package)})) return err;
    return withService(c, leaf::Bound::kRequest, [&](const ctx::Context& cc, const playclient::Service& svc) {
      auto call = googleapi::Call("androidpublisher.appstorecatalog.recentappviews.get")
                      .Path("appStorePackageName", *f.storePackage)
                      .Path("playAppPackageName", *package);
      auto answer = doCall(cc, svc, call, "get recent Play Catalog app view");
      if (!answer.ok()) return answer.error();
      return leaf::PrintResource(cc, *answer, f.output);
    });
  });
}

command::CommandPtr recentUpdateEventsCommand() {
  auto [cmd, f] =
      newLeaf("recent-update-events",
              "vantor app-stores recent-update-events --app-store-package <pkg> --registered-third-party-store [flags]",
              "List recent Play Catalog update events.");
  std::string* start = cmd->FlagSet->String("start-time", "", "Inclusive RFC3339 start time");
  std::string* end = cmd->FlagSet->String("end-time", "", "Exclusive RFC3339 end time");
  int64_t* page_size = cmd->FlagSet->Int64("page-size", 0, "Maximum events per page");
  std::string* page_token = cmd->FlagSet->String("page-token", "", "Continuation token");
  bool* paginate = cmd->FlagSet->Bool("paginate", false, "Fetch every page");
  return handle(cmd, [f = f, start, end, page_size, page_token, paginate](const ctx::Context& c) -> errs::Error {
    if (auto err = f.validate()) return err;
    return withService(c, leaf::Bound::kRequest, [&](const ctx::Context& cc, const playclient::Service& svc) {
      auto call = googleapi::Call("androidpublisher.appstorecatalog.recentupdateevents.list")
                      .Path("appStorePackageName", *f.storePackage);
      if (!start->empty()) call.Query("startTime", *start);
      if (!end->empty()) call.Query("endTime", *end);
      if (*page_size > 0) call.Query("pageSize", std::to_string(*page_size));
      if (!page_token->empty()) call.Query("pageToken", *page_token);
      if (!*paginate) {
        auto answer = doCall(cc, svc, call, "list recent Play Catalog update events");
        if (!answer.ok()) return answer.error();
        return leaf::PrintResource(cc, *answer, f.output);
      }
      auto events = googleapi::AllPageItems(cc, svc.API, std::move(call), "recentUpdateEvents");
      if (!events.ok())
        return googleapi::WrapGoogleAPIError("list all recent Play Catalog update events", events.error());
      return shared::PrintOutputContext(cc, *events, f.output.Format(), f.output.IsPretty());
    });
  });
}

}  // namespace

command::CommandPtr AppStoresCommand() {
  return shared::NewGroup(
      {.Name = "app-stores",
       .ShortUsage = "vantor app-stores <subcommand> [flags]",
       .LongHelp =
           "Operate the Android Publisher App Store Review and Play Catalog APIs.\n\nThis namespace is only for "
           "organizations registered in Google's third-party\napp-store program. It does not create or manage "
           "a normal Google Play listing.\nEvery command requires --registered-third-party-store to prevent "
           "accidental use.",
       .Subcommands = {createAppCommand(), updateAppCommand(), publishStatusCommand(), uploadCommand(uploadKind::kAPK),
                       uploadCommand(uploadKind::kPolicyFile), uploadCommand(uploadKind::kImage),
                       recentAppViewCommand(), recentUpdateEventsCommand()}});
}

}  // namespace vantor::cli::appstores
