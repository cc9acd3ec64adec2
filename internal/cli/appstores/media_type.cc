#include "internal/cli/appstores/media_type.h"

#include <fstream>
#include <map>
#include <sstream>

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

}  // namespace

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
