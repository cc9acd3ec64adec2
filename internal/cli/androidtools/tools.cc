#include "internal/cli/androidtools/tools.h"

#include <string>

#include "internal/hashx/sha256.h"
#include "internal/localexec/localexec.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"

namespace vantor::cli::androidtools {

namespace {

constexpr size_t kDiagnosticLimit = 8192;
constexpr size_t kHashChunk = 64 * 1024;

}  // namespace

jsonx::Value ToJSON(const localArtifact& a) {
  return jsonx::Value::EmptyObject()
      .AppendMember("path", a.Path)
      .AppendMember("sha256", a.SHA256)
      .AppendMember("sizeBytes", a.SizeBytes);
}

errs::Result<std::string> resolvedExecutable(const std::string& name) {
  auto found = localexec::LookPath(name);
  if (!found.ok()) return errs::Errorf("%s is required: %w", name, found.error());
  auto abs = pathx::Abs(*found);
  if (!abs.ok()) return errs::Errorf("resolve %s: %w", name, abs.error());
  return std::move(abs).value();
}

errs::Result<localArtifact> inspectLocalArtifact(std::string_view path) {
  auto abs = pathx::Abs(path);
  if (!abs.ok()) return abs.error();
  // The file's own metadata, through a root confined to its directory: a final link is
  // reported as a link, never followed.
  auto root = rootfs::Open(pathx::Dir(*abs));
  if (!root.ok()) return root.error();
  const std::string base = pathx::Base(*abs);
  auto info = root->Lstat(base);
  if (!info.ok()) return info.error();
  if (!info->IsRegular()) return errs::Errorf("artifact must be a regular, non-symlink file: %s", *abs);

  auto file = root->OpenRead(base);
  if (!file.ok()) return file.error();
  hashx::SHA256 digest;
  std::string buf(kHashChunk, '\0');
  for (;;) {
    auto n = file->Read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    digest.Update(buf.data(), *n);
  }
  if (auto err = file->Close()) return err;
  if (auto err = root->Close()) return err;
  return localArtifact{*abs, digest.HexSum(), info->size};
}

std::string diagnostic(std::string_view output) {
  std::string text = textx::TrimSpace(output);
  if (text.size() <= kDiagnosticLimit) return text;
  text.resize(kDiagnosticLimit);
  return text + "... (truncated)";
}

std::string lowerExt(std::string_view path) { return textx::ToLower(pathx::Ext(path)); }

}  // namespace vantor::cli::androidtools
