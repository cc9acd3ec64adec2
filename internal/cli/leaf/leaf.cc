#include "internal/cli/leaf/leaf.h"

#include <utility>

#include "internal/apijson/answer.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/usage.h"
#include "internal/config/resolve.h"
#include "internal/googleapi/actionable.h"
#include "internal/googleapi/print.h"
#include "internal/playclient/service.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::leaf {

NewLeafResult NewLeaf(LeafTexts def) {
  const size_t blank = def.Path.rfind(' ');
  auto cmd = shared::NewLeafCommand(blank == std::string::npos ? def.Path : def.Path.substr(blank + 1), def.Path,
                                    std::move(def.ShortUsage), std::move(def.ShortHelp), std::move(def.LongHelp));
  Leaf l;
  l.Flags = cmd->FlagSet.get();
  if (def.PackageFlag) l.Package = l.Flags->String("package", "", "Package name (applicationId)");
  l.Output = shared::BindOutputFlags(*l.Flags, "json", def.OutputUsage);
  return {cmd, l};
}

bool Leaf::Given(std::string_view name) const {
  bool given = false;
  Flags->Visit([&](const flag::Flag& f) { given = given || f.name == name; });
  return given;
}

command::CommandPtr Handle(command::CommandPtr cmd, const Leaf& l,
                           std::function<errs::Error(const ctx::Context&)> handler) {
  cmd->Exec = [out = l.Output, handler = std::move(handler)](const ctx::Context& c,
                                                             const std::vector<std::string>&) -> errs::Error {
    if (auto err = CheckOutput(out)) return err;
    return handler(c);
  };
  return cmd;
}

errs::Error CheckOutput(const shared::OutputFlags& out) {
  return shared::ValidateOutputFlags(out.Format(), out.IsPretty(), {});
}

Required Text(std::string_view name, const std::string* value) { return {name, textx::TrimSpace(*value).empty()}; }

Required Switch(std::string_view name, const bool* value) { return {name, !*value}; }

errs::Error CheckRequired(std::initializer_list<Required> flags) {
  for (const Required& f : flags) {
    if (f.Missing) return errs::Errorf("--%s is required", f.Name);
  }
  return {};
}

const googleapi::Client& Play::API() const { return Service->API; }

const config::Config* Play::Cfg() const { return Service->Cfg.get(); }

errs::Result<Play> OpenPlay(const ctx::Context& c, std::string_view package_flag) {
  auto play = OpenPlayService(c);
  if (!play.ok()) return play.error();
  auto package = shared::ResolvePackageName(package_flag, play->Cfg());
  if (!package.ok()) return package.error();
  play->Package = std::move(package).value();
  if (play->Package.empty()) return errs::New("--package is required");
  return play;
}

errs::Result<Play> OpenPlayService(const ctx::Context& c) {
  auto svc = playclient::NewService(c);
  if (!svc.ok()) return svc.error();
  return Play{*svc, ""};
}

errs::Error WithBound(const ctx::Context& c, const config::Config* cfg, Bound bound,
                      const std::function<errs::Error(const ctx::Context&)>& fn) {
  auto [bounded, release] =
      bound == Bound::kUpload ? config::ContextWithUploadTimeout(c, cfg) : config::ContextWithTimeout(c, cfg);
  errs::Error err = fn(bounded);
  release();
  return err;
}

errs::Result<jsonx::Value> Do(const ctx::Context& c, const Play& play, const googleapi::Call& call) {
  auto [bounded, release] = config::ContextWithTimeout(c, play.Cfg());
  auto answer = play.API().Do(bounded, call);
  release();
  return answer;
}

errs::Error PrintResource(const ctx::Context& c, const jsonx::Value& resource, const shared::OutputFlags& out) {
  return shared::PrintOutputContext(c, googleapi::NormalizeResource(resource), out.Format(), out.IsPretty());
}

errs::Error PrintResource(const ctx::Context& c, jsonx::Value&& resource, const shared::OutputFlags& out) {
  return shared::PrintOutputContext(c, googleapi::NormalizeResource(std::move(resource)), out.Format(), out.IsPretty());
}

errs::Error CallAndPrint(const ctx::Context& c, const Play& play, const shared::OutputFlags& out,
                         const googleapi::Call& call, const CallOptions& options) {
  return WithBound(c, play.Cfg(), options.Limit, [&](const ctx::Context& bc) -> errs::Error {
    auto answer = play.API().Do(bc, call);
    if (!answer.ok()) {
      if (options.WrapAs.empty()) return answer.error();
      return googleapi::WrapGoogleAPIError(options.WrapAs, answer.error());
    }
    // The answer's type tells its maps from its records.
    const googleapi::MethodDescriptor* m = call.method();
    jsonx::Value printed = apijson::NormalizeAnswer(std::move(*answer), m ? m->API : "", m ? m->ResponseType : "");
    if (auto err = shared::PrintOutputContext(bc, printed, out.Format(), out.IsPretty())) return err;
    if (options.AfterPrint) options.AfterPrint(bc);
    return {};
  });
}

googleapi::Call EditCall(std::string_view method_id, const Play& play, const std::string& edit_id) {
  return googleapi::Call(method_id).Path("packageName", play.Package).Path("editId", edit_id);
}

std::vector<std::string> VersionCodeTexts(const jsonx::Value& release) {
  std::vector<std::string> out;
  for (const jsonx::Value& code : release.Get("versionCodes").items()) {
    out.push_back(code.is_number() ? code.number_text() : code.string_value());
  }
  return out;
}

errs::Result<jsonx::Value> LoadAPIJSONArg(std::string_view value, const apijson::Type& type) {
  jsonx::Value v;
  if (auto err = shared::LoadJSONArg(value, type, &v)) return err;
  return v;
}

errs::Result<int64_t> UploadedVersionCode(const ctx::Context& c, const jsonx::Value& answer, std::string_view noun) {
  const std::optional<int64_t> code = answer.Get("versionCode").Int64();
  if (code && *code > 0) return *code;
  if (runctx::IsDryRun(c)) return int64_t{0};
  return errs::Errorf("%s upload answered without a version code", noun);
}

errs::Error UploadAndPrint(const ctx::Context& c, const Leaf& l, const std::string& path, std::string_view label,
                           const std::function<googleapi::Call(const Play&)>& call, std::string_view wrap_as,
                           std::string_view artifact_noun) {
  auto file = shared::OpenUploadFile(path, label);
  if (!file.ok()) return file.error();
  const std::shared_ptr<shared::UploadFile>& f = *file;
  errs::Error err = [&]() -> errs::Error {
    auto play = OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return WithBound(c, play->Cfg(), Bound::kUpload, [&](const ctx::Context& bc) -> errs::Error {
      auto answer = play->API().Upload(
          bc, call(*play),
          googleapi::Media{
              .Path = f->Path(), .Length = f->Size(), .ContentType = "application/octet-stream", .Fd = f->Fd(), .WholeFile = true});
      if (!answer.ok()) return googleapi::WrapGoogleAPIError(std::string(wrap_as), answer.error());
      if (!artifact_noun.empty()) {
        if (auto code = UploadedVersionCode(bc, *answer, artifact_noun); !code.ok()) return code.error();
      }
      return PrintResource(bc, *answer, l.Output);
    });
  }();
  (void)f->Close();  // a read-only file: nothing to lose
  return err;
}

}  // namespace vantor::cli::leaf
