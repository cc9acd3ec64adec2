// The download leaf shared by generated-apks and system-apks: the APK answered by a media
// download streamed into a file of an output directory, and a record of where it went.
#pragma once

#include <cstdint>
#include <string>

#include "internal/cli/command/command.h"
#include "internal/cli/leaf/leaf.h"

namespace vantor::cli::generatedapks {

// A download leaf's flags: --package, --version-code, --output (the directory), --format and
// --pretty. The output pair is not the leaf kit's: --output names a directory here.
struct DownloadLeaf {
  command::CommandPtr Command;
  std::string* Package = nullptr;
  int64_t* VersionCode = nullptr;
  std::string* Dir = nullptr;
  shared::OutputFlags Output;  // Output points at --format
};
DownloadLeaf NewDownloadLeaf(const std::string& path, std::string short_usage, std::string short_help);

// The --format and --pretty check of a download leaf.
errs::Error CheckDownloadOutput(const DownloadLeaf& d);

// Sends call as a media download under the upload bound; a status other than 200 fails with
// "download failed with status: %s". The body is streamed into file_name below the --output
// directory (made with 0755 when missing), written atomically with the mode 0644; a failure
// there is "failed to write file: %w" and leaves no partial file. Then prints
// {"downloaded":true,"path":...,"size":...}.
errs::Error DownloadAndPrint(const ctx::Context& c, const DownloadLeaf& d, const leaf::Play& play,
                             const googleapi::Call& call, const std::string& file_name);

}  // namespace vantor::cli::generatedapks
