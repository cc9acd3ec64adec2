// Downloading, verifying and installing a release file.

#include <chrono>

#include "internal/hashx/random.h"
#include "internal/hashx/sha256.h"
#include "internal/iox/scope.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "internal/update/client.h"
#include "internal/update/update.h"

namespace vantor::update {
namespace {

constexpr size_t kMaxChecksumBytes = 1 << 20;
constexpr auto kDownloadTimeout = std::chrono::minutes(5);

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// The digest of the named file in a checksum list: lines of exactly two fields, a digest and
// a name (one leading "*", the binary-mode mark, removed).
errs::Result<std::string> parseChecksums(std::string_view text, std::string_view asset) {
  std::string found;
  for (std::string_view line : splitLines(text)) {
    std::vector<std::string> fields = textx::Fields(line);
    if (fields.size() != 2) continue;
    std::string_view name = fields[1];
    if (!name.empty() && name[0] == '*') name.remove_prefix(1);
    if (name != asset) continue;
    if (!found.empty()) return errs::Errorf("duplicate checksum for %s", asset);
    const std::string& digest = fields[0];
    bool valid = digest.size() == 2 * hashx::SHA256::kSize;
    for (char c : digest) valid = valid && isHex(c);
    if (!valid) return errs::Errorf("invalid SHA-256 checksum for %s", asset);
    found = textx::ToLower(digest);
  }
  if (found.empty()) return errs::Errorf("checksum missing for %s", asset);
  return found;
}

// Streams a response body while hashing it. At the end of the body it compares the digest
// with the expected one and, when they differ, fails instead of reporting the end, so the
// file being written is discarded before it ever gets its name.
class verifyingReader : public rootfs::Reader {
 public:
  verifyingReader(httpx::Body& body, std::string expected) : body_(body), expected_(std::move(expected)) {}

  errs::Result<size_t> Read(char* buf, size_t n) override {
    auto got = body_.Read(buf, n);
    if (!got.ok()) return got.error();
    if (*got > 0) {
      hash_.Update(buf, *got);
      return *got;
    }
    if (hash_.HexSum() != expected_) {
      mismatch = true;
      return errs::New("SHA-256 checksum mismatch");
    }
    return size_t{0};
  }

  bool mismatch = false;

 private:
  httpx::Body& body_;
  std::string expected_;
  hashx::SHA256 hash_;
};

// Closes a response body once it is no longer read. Whatever was needed of it has been read,
// so a failure to close it can lose nothing.
void closeBody(const httpx::BodyPtr& body) {
  if (body) (void)body->Close();
}

errs::Result<std::string> checksumFrom(const ctx::Context& c, const httpx::Client& client, std::string_view address,
                                       std::string_view asset) {
  auto resp = client.Get(c, address);
  if (!resp.ok()) return errs::Errorf("download checksums: %w", resp.error());
  iox::ScopeExit close_body([body = resp->Body] { closeBody(body); });
  if (resp->StatusCode != 200) return errs::Errorf("download checksums: HTTP %d", resp->StatusCode);
  auto text = httpx::ReadAtMost(*resp->Body, kMaxChecksumBytes + 1);
  if (!text.ok()) return text.error();
  if (text->size() > kMaxChecksumBytes) return errs::New("checksums.txt exceeds size limit");
  return parseChecksums(*text, asset);
}

errs::Error replaceExecutable(const rootfs::Root& dir, const std::string& name, rootfs::Reader* content) {
  return dir.AtomicWriteFrom(name, content, 0755).err;
}

}  // namespace

errs::Error checkReleaseAddress(std::string_view address) {
  auto u = urlx::Parse(address);
  if (!u.ok()) return errs::Errorf("invalid release address: %w", u.error());
  if (!schemeAllowed(*u))
    return errs::Errorf("refusing to download %s: release files must be fetched over https", address);
  std::string want = textx::ToLower(CurrentSettings().ReleaseHost);
  const bool want_has_port = want.find(':') != std::string::npos && want.back() != ']';
  if (!want_has_port && want.size() > 2 && want.front() == '[') want = want.substr(1, want.size() - 2);
  bool same_host;
  if (want_has_port) {
    same_host = textx::ToLower(u->Host) == want;
  } else {
    const std::string port = u->Port();
    same_host = textx::ToLower(u->Hostname()) == want && (port.empty() || (u->Scheme == "https" && port == "443"));
  }
  if (!same_host) {
    return errs::Errorf("refusing to download %s: %s is not the release host %s", address, u->Host,
                        CurrentSettings().ReleaseHost);
  }
  return {};
}

errs::Result<std::string> releaseChecksum(const ctx::Context& c, std::string_view address, std::string_view asset) {
  return checksumFrom(c, newUpdateClient(kDownloadTimeout), address, asset);
}

errs::Result<std::string> DownloadUpdate(const ctx::Context& c, const std::optional<UpdateInfo>& info,
                                         const std::string& dir) {
  if (!info || info->DownloadURL.empty()) return errs::New("no download URL available for this platform");
  if (info->ChecksumURL.empty() || info->AssetName != getBinaryName()) {
    return errs::New("release is missing checksum metadata for this platform");
  }
  // Both addresses are checked before anything is fetched: the list vouches for the file
  // only when both come from the release host over https.
  if (auto err = checkReleaseAddress(info->ChecksumURL)) return err;
  if (auto err = checkReleaseAddress(info->DownloadURL)) return err;

  const httpx::Client client = newUpdateClient(kDownloadTimeout);
  auto expected = checksumFrom(c, client, info->ChecksumURL, info->AssetName);
  if (!expected.ok()) return expected.error();

  auto req = httpx::NewRequest("GET", info->DownloadURL);
  if (!req.ok()) return req.error();
  // The file is stored as sent: a compressed answer is never expanded on its way to the disk.
  req->Header.Set("Accept-Encoding", "identity");
  auto resp = client.Do(c, std::move(*req));
  if (!resp.ok()) return resp.error();
  iox::ScopeExit close_body([body = resp->Body] { closeBody(body); });
  if (resp->StatusCode != 200) return errs::Errorf("download failed with status %d", resp->StatusCode);

  auto root = rootfs::Open(dir);
  if (!root.ok()) return root.error();
  auto suffix = hashx::RandomHex(16);
  if (!suffix.ok()) return suffix.error();
  const std::string name = ".vantor-update-" + *suffix;
  verifyingReader reader(*resp->Body, *expected);
  // Streamed into a temporary sibling that is renamed to `name` only once the whole body
  // has arrived and matched; every failure removes the temporary file.
  rootfs::WriteCount wrote = root->AtomicWriteFrom(name, &reader, 0755);
  if (reader.mismatch) return errs::Errorf("SHA-256 checksum mismatch for %s", info->AssetName);
  if (wrote.err) return wrote.err;
  return pathx::Join(root->Path(), name);
}

errs::Error ApplyUpdate(const std::string& downloaded, const std::string& executable) {
  const std::string from_dir = pathx::Dir(downloaded), to_dir = pathx::Dir(executable);
  auto target = rootfs::Open(to_dir);
  if (!target.ok()) return target.error();
  if (from_dir == to_dir) {
    // Beside the executable already: one atomic rename puts it in place.
    return target->Rename(pathx::Base(downloaded), pathx::Base(executable));
  }
  auto source_dir = rootfs::Open(from_dir);
  if (!source_dir.ok()) return source_dir.error();
  auto file = source_dir->OpenRead(pathx::Base(downloaded));
  if (!file.ok()) return file.error();
  if (auto err = replaceExecutable(*target, pathx::Base(executable), &*file)) return err;
  (void)file->Close();  // only read, and read whole: a failed close loses nothing
  (void)source_dir->Remove(pathx::Base(downloaded));
  return {};
}

}  // namespace vantor::update
