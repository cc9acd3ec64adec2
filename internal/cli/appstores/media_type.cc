#include "internal/cli/appstores/media_type.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>

#include "internal/cli/sync/layout.h"
#include "internal/pathx/path.h"
#include "internal/textx/format.h"

namespace vantor::cli::appstores {

namespace {

// The types every system knows, before the system's own files are read.
const std::map<std::string, std::string, std::less<>>& builtinTypes() {
  static const std::map<std::string, std::string, std::less<>> types = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  return types;
}

// Reads one mime.types file ("type ext ext ..." per line, "#" comments) into table; a
// missing file adds nothing.
void loadMimeFile(const char* path, std::map<std::string, std::string, std::less<>>& table) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string type;
    if (!(fields >> type) || type[0] == '#') continue;
    std::string media = textx::ToLower(type);
    if (media.starts_with("text/") && media.find("charset=") == std::string::npos) media += "; charset=utf-8";
    for (std::string ext; fields >> ext;) {
      if (ext[0] == '#') break;
      table["." + textx::ToLower(ext)] = media;
    }
  }
}

const std::map<std::string, std::string, std::less<>>& systemTypes() {
  static const auto table = [] {
    std::map<std::string, std::string, std::less<>> t(builtinTypes());
    for (const char* path :
         {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types", "/etc/httpd/conf/mime.types"}) {
      loadMimeFile(path, t);
    }
    return t;
  }();
  return table;
}

// Whether the file's first bytes hold a PDF header.
bool hasPDFHeader(int fd) {
  constexpr size_t kPDFHeaderWindow = 1024;
  std::string head(kPDFHeaderWindow, '\0');
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  return head.find("%PDF-") != std::string::npos;
}

}  // namespace

errs::Result<std::string> policyFileType(int fd, std::string_view path) {
  const std::string image = sync::imageTypeOfFile(fd);
  if (image == "image/png" || image == "image/jpeg") return image;
  if (!image.empty()) return errs::Errorf("%s holds %s bytes; a policy file goes up as PDF, PNG or JPEG only", path, image);
  if (hasPDFHeader(fd)) return std::string("application/pdf");
  return errs::Errorf("%s is neither a PDF nor an image: its bytes carry no PDF, PNG or JPEG signature", path);
}

std::string typeByExtension(std::string_view ext) {
  const auto& table = systemTypes();
  auto it = table.find(textx::ToLower(ext));
  return it == table.end() ? std::string() : it->second;
}

errs::Result<std::string> uploadMediaType(uploadKind kind, std::string_view path) {
  const std::string ext = textx::ToLower(pathx::Ext(path));
  if (kind == uploadKind::kAPK) {
    if (ext == ".apk") return std::string("application/vnd.android.package-archive");
    return errs::New("--file must have an .apk extension");
  }
  if (ext == ".png") return std::string("image/png");
  if (ext == ".jpg" || ext == ".jpeg") return std::string("image/jpeg");
  if (kind == uploadKind::kPolicyFile && ext == ".pdf") return std::string("application/pdf");
  if (std::string known = typeByExtension(ext); !known.empty()) {
    return errs::Errorf("unsupported upload media type %q", known);
  }
  return errs::Errorf("unsupported file extension %q", ext);
}

}  // namespace vantor::cli::appstores
