// The five direct copies between an edit's store listings and the local metadata tree:
// export-listings, import-listings, export-images, import-images and diff-listings. They keep
// no receipt and have no output-format flags; progress goes to the error stream.
#pragma once

#include <string>
#include <string_view>

#include "internal/cli/command/command.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/rootfs/files.h"

namespace vantor::cli::sync {

command::CommandPtr ExportListingsCommand();
command::CommandPtr ImportListingsCommand();
command::CommandPtr ExportImagesCommand();
command::CommandPtr ImportImagesCommand();
command::CommandPtr DiffListingsCommand();

// Uploads the image file at relative_path below the root (links followed only inside it) to
// the edit's images of the locale and type, with the content type of its extension. The file
// must be a regular file and not empty; display_path names it in failures ("failed to open
// image file", "image file is empty: %s"). A failed call is wrapped as "failed to upload
// image". The caller's context bounds the call.
errs::Error uploadImage(const ctx::Context& c, const leaf::Play& play, const std::string& edit_id,
                        const std::string& locale, std::string_view image_type, const rootfs::Root& root,
                        const std::string& relative_path, const std::string& display_path);

}  // namespace vantor::cli::sync
