#include "internal/cli/workflow/credentials.h"

#include <cstdlib>
#include <string_view>

#include "internal/config/config.h"
#include "internal/config/resolve.h"
#include "internal/corvane/config.h"
#include "internal/corvane/mode.h"
#include "internal/jsonx/decode.h"
#include "internal/playclient/credentials.h"
#include "internal/playclient/token.h"
#include "internal/redact/redact.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"

namespace vantor::cli::workflow {

namespace {

// Key and token files are a few KB.
constexpr int64_t kMaxCredentialFileBytes = int64_t{1} << 20;

std::string envTrimmed(const char* name) {
  const char* v = std::getenv(name);
  return v ? textx::TrimSpace(v) : std::string();
}

class collector {
 public:
  void Add(std::string_view value) {
    std::string v = textx::TrimSpace(value);
    // Masking a value this short would hide ordinary text; no credential is this short.
    if (v.size() >= redact::kMinNotedCredential) values_.push_back(std::move(v));
  }

  // A key or token setting holds a path; one that holds the content itself (which the chain
  // refuses) is masked as content all the same.
  std::string Content(const std::string& path_or_content) {
    if (path_or_content.empty()) return "";
    if (textx::HasPrefix(path_or_content, "{")) return path_or_content;
    auto data = rootfs::ReadFileFollowingLinks(path_or_content, kMaxCredentialFileBytes);
    return data.ok() ? std::move(data).value() : std::string();
  }

  // The secrets of a service-account key file: its key id and every line of its private key
  // but the armour lines.
  void ServiceAccountKey(const std::string& path_or_content) {
    const std::string data = Content(path_or_content);
    if (data.empty()) return;
    std::string private_key, key_id;
    errs::Error err = jsonx::UnmarshalRecord(
        data, jsonx::DecodePolicy::kLenient, "workflow.serviceAccountKey",
        [&](jsonx::ObjectReader& r) { r.Read("private_key", &private_key).Read("private_key_id", &key_id); });
    if (err) return;
    Add(key_id);
    std::string_view rest = private_key;
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!textx::HasPrefix(textx::TrimSpace(line), "-----")) Add(line);
    }
  }

  // The access and refresh tokens of a stored OAuth token file.
  void StoredToken(const std::string& path_or_content) {
    const std::string data = Content(path_or_content);
    if (data.empty()) return;
    auto token = playclient::DecodeStoredToken(data);
    if (!token.ok()) return;
    Add(token->AccessToken);
    Add(token->RefreshToken);
  }

  std::vector<std::string> Take() { return std::move(values_); }

 private:
  std::vector<std::string> values_;
};

}  // namespace

std::vector<std::string> ToolCredentialValues() {
  collector found;
  const corvane::Config relay = corvane::ConfigFromEnv();
  found.Add(relay.Token);
  if (!relay.TokenFile.empty()) {
    std::string from_file;
    if (relay.tokenFileProblem(&from_file).empty()) found.Add(from_file);
  }
  if (corvane::Enabled()) return found.Take();

  // The credential chain of standalone mode: the environment's settings, then the selected
  // profile's.
  found.ServiceAccountKey(envTrimmed("VANTOR_SERVICE_ACCOUNT_JSON"));
  found.ServiceAccountKey(envTrimmed("VANTOR_SERVICE_ACCOUNT"));
  found.StoredToken(envTrimmed("VANTOR_OAUTH_TOKEN_PATH"));
  found.Add(envTrimmed("VANTOR_OAUTH_CLIENT_SECRET"));
  found.Add(envTrimmed("VANTOR_ANDROID_DEVELOPER_ID_API_KEY"));
  if (auto cfg = config::Load(); cfg.ok()) {
    if (const config::Profile* profile = playclient::findProfile(*cfg, config::ResolveProfileName(&*cfg))) {
      found.ServiceAccountKey(textx::TrimSpace(profile->KeyPath));
      found.StoredToken(textx::TrimSpace(profile->TokenPath));
      found.Add(profile->ClientSecret);
    }
  }
  return found.Take();
}

}  // namespace vantor::cli::workflow
