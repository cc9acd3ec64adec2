// The media type of a review-media upload, chosen from the file's extension.
#pragma once

#include <string>
#include <string_view>

#include "internal/errs/errors.h"

namespace vantor::cli::appstores {

// The kind of review-media upload.
enum class uploadKind {
  kAPK = 0,
  kPolicyFile = 1,
  kImage = 2,
};

// The media type of path for the upload kind, by the extension of its last element in lower
// case. APKs take ".apk" only ("--file must have an .apk extension" otherwise); policy files
// take PNG, JPEG and PDF, images PNG and JPEG. Any other extension fails with
// "unsupported upload media type %q" when the system's table of media types knows it, or
// "unsupported file extension %q".
errs::Result<std::string> uploadMediaType(uploadKind kind, std::string_view path);

// The media type a policy file goes up with: that of its bytes, whatever its name says. PNG
// and JPEG bytes (sync::imageTypeOfFile) go as "image/png" and "image/jpeg", bytes with a PDF
// header ("%PDF-" within the first 1024 bytes, where readers look for it) as
// "application/pdf". Other images fail "%s holds %s bytes; a policy file goes up as PDF, PNG
// or JPEG only" (path, their type), anything else "%s is neither a PDF nor an image: its bytes
// carry no PDF, PNG or JPEG signature". fd is read without moving its offset.
errs::Result<std::string> policyFileType(int fd, std::string_view path);

// The media type the system's table gives for an extension (".pdf"): a small built-in list,
// then the mime.types files of the system, which win; text types carry "; charset=utf-8".
// Empty when unknown. The table is read once.
std::string typeByExtension(std::string_view ext);

}  // namespace vantor::cli::appstores
