// The guarded upload of `checks repo-scans generate`: the redacted upload manifest that a dry
// run prints and a confirming run must repeat by its hash, and the checks of the request that
// run before anything is sent (snippet text and sizes, credential-shaped data, the repository
// address).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"
#include "internal/runctx/context.h"

namespace vantor::cli::checks {

// A snippet's largest size, and the largest sum of all snippets and excerpts of a request.
inline constexpr int64_t kRepoSnippetLimit = int64_t{1} << 20;
inline constexpr int64_t kRepoPayloadLimit = int64_t{10} << 20;

// A manifest file is private to its owner, as is a directory made for it.
inline constexpr mode_t kRepoManifestFileMode = 0600;
inline constexpr mode_t kRepoManifestDirMode = 0700;

// What is about to be uploaded, without any source text: counts, paths, the repository host
// and hashes. Members are written in this order, none left out.
struct repoUploadManifest {
  int64_t Version = 1;
  std::string Provider = "official-checks-api";
  std::string Account;
  std::string Repository;
  std::string CLIVersion;
  std::string LocalScanPath;
  std::vector<std::string> SourceCodePaths;
  int64_t SourceCodeCount = 0;
  int64_t SourceCodeBytes = 0;
  int64_t CodeExcerptCount = 0;
  int64_t CodeExcerptBytes = 0;
  int64_t DetectedSources = 0;
  std::string RemoteHost;
  std::string Branch;
  std::string RevisionID;
  std::string RequestSHA256;
  std::vector<std::string> CredentialMatches;
  std::string ManifestHash;
};

// The manifest as JSON, keys in lower camel case in field order.
jsonx::Value ToJSON(const repoUploadManifest& m);

// The request body exactly as it is hashed and sent: the GenerateScanRequest re-encoded in
// one fixed form (the schema's spelling, members by name, empty members left out).
jsonx::Value encodeRepoScanRequest(const jsonx::Value& request);

// The manifest of a decoded GenerateScanRequest, or the first reason to refuse it:
// "repository scan request is incomplete" (no cliAnalysis or scmMetadata); credential-shaped
// data anywhere in the request ("repository scan payload contains credential-shaped data
// (<ids>); remove and rotate it before upload"); the address (safeRemoteHost); a code scan
// without sourceCode ("every cliAnalysis.codeScans entry must include sourceCode"); a snippet
// refused by validateRepoSourceText; more than kRepoPayloadLimit bytes of code and excerpts
// ("repository scan payload contains %d source bytes, above the %d-byte safety limit").
errs::Result<repoUploadManifest> buildRepoUploadManifest(std::string_view account, std::string_view repository,
                                                         const jsonx::Value& request);

// A snippet's path must not be blank ("repository source entry is missing its path"), its
// text at most kRepoSnippetLimit bytes ("repository source %q exceeds the %d-byte per-snippet
// limit") and valid UTF-8 without a zero byte ("repository source %q appears binary and will
// not be uploaded").
errs::Error validateRepoSourceText(std::string_view path, std::string_view text);

// The host of a repository address without port: of a URL with a host, which must carry no
// user information; otherwise of the scp-like form user@host:path, which must have no ":"
// before its last "@". Fails with "scmMetadata.remoteUri is required", "scmMetadata.remoteUri
// must not contain credentials" or "scmMetadata.remoteUri must be an HTTPS/SSH repository URI
// without credentials".
errs::Result<std::string> safeRemoteHost(std::string_view address);

// The SHA-256 of the manifest's compact JSON with ManifestHash empty, in lower-case hex.
std::string repoManifestHash(repoUploadManifest m);

// The manifest indented by two spaces, without a final line break, written atomically with
// kRepoManifestFileMode (parent directories made with kRepoManifestDirMode); a failure is
// "write repository upload manifest: %w".
errs::Error writeRepoUploadManifest(runctx::Filesystem& fs, const std::string& path, const repoUploadManifest& m);

}  // namespace vantor::cli::checks
