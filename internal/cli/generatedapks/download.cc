#include "internal/cli/generatedapks/download.h"

#include <utility>

#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/saved_download.h"
#include "internal/httpx/body_reader.h"
#include "internal/jsonx/value.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"

namespace vantor::cli::generatedapks {

DownloadLeaf NewDownloadLeaf(const std::string& path, std::string short_usage, std::string short_help) {
  const size_t blank = path.rfind(' ');
  DownloadLeaf d;
  d.Command = shared::NewLeafCommand(path.substr(blank + 1), path, std::move(short_usage), std::move(short_help));
  flag::FlagSet& fs = *d.Command->FlagSet;
  d.Package = fs.String("package", "", "Package name (applicationId)");
  d.VersionCode = fs.Int64("version-code", 0, "Version code of the app bundle");
  d.Dir = fs.String("output", ".", "Output directory for downloaded APK");
  // The environment's default output format does not apply to a download's --format.
  d.Output.Output = fs.String("format", "json", "Output format: json (default), table, markdown");
  d.Output.Pretty = fs.Bool("pretty", false, "Pretty-print JSON output");
  return d;
}

errs::Error CheckDownloadOutput(const DownloadLeaf& d) {
  return shared::ValidateOutputFlags(d.Output.Format(), d.Output.IsPretty(), {});
}

errs::Error DownloadAndPrint(const ctx::Context& c, const DownloadLeaf& d, const leaf::Play& play,
                             const googleapi::Call& call, const std::string& file_name) {
  return leaf::WithBound(c, play.Cfg(), leaf::Bound::kUpload, [&](const ctx::Context& bc) -> errs::Error {
    auto resp = play.API().Send(bc, call, "media");
    if (!resp.ok()) return resp.error();
    const httpx::BodyPtr body = resp->Body;
    const std::string path = pathx::Join({*d.Dir, file_name});
    auto written = [&]() -> errs::Result<int64_t> {
      if (resp->StatusCode != 200) return errs::Errorf("download failed with status: %s", resp->Status);
      if (!body) return errs::Errorf("failed to write file: %s", "no response body");
      // The directory and the temporary file come with the first bytes that are an APK's:
      // an answer that is none (a sign-in page) leaves the directory as it was.
      rootfs::Root root;
      shared::SavedDownload file(shared::SavedKind::kZip, "an APK", [&]() -> errs::Result<rootfs::AtomicFile> {
        auto opened = rootfs::OpenOrCreate(d.Dir->empty() ? "." : *d.Dir, 0755);
        if (!opened.ok()) return opened.error();
        root = std::move(*opened);
        // The name is one path element below the directory; the root keeps it there.
        return root.CreateAtomic(file_name, 0644);
      });
      // A refusal or a failure of the file is the file's to tell, below.
      if (auto copied = httpx::CopyBody(bc, *body, file); !copied.ok() && !file.Refused() && !file.Failed()) {
        return copied.error();
      }
      (void)file.Commit();
      if (file.Refused()) return errs::Errorf("refusing to save %s: %w", path, file.Refused());
      if (file.Failed()) return errs::Errorf("failed to write file: %w", file.Failed());
      return file.Written();
    }();
    if (body) (void)body->Close();  // the answer is read or abandoned: nothing to lose
    if (!written.ok()) return written.error();
    jsonx::Value result = jsonx::Value::EmptyObject();
    result.Set("downloaded", jsonx::Value::Bool(true));
    result.Set("path", path);
    result.Set("size", jsonx::Value::Int(*written));
    return shared::PrintOutputContext(bc, result, d.Output.Format(), d.Output.IsPretty());
  });
}

}  // namespace vantor::cli::generatedapks
