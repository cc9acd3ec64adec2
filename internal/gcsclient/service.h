// The Cloud Storage client of the report exports: the Play Console writes financial and
// statistics reports as files into a bucket of the developer account; this client lists them
// by prefix and downloads one. It works in standalone mode only, with its own credential
// chain and the read-only Cloud Storage scope; relay mode does not carry Cloud Storage, so the
// service refuses to start there. It only reads, so it has no dry-run layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/googleapi/call.h"
#include "internal/httpx/http.h"
#include "internal/jsonx/value.h"
#include "internal/playclient/client.h"
#include "internal/runctx/service_factory.h"

namespace vantor::iox {
class Writer;
}

namespace vantor::gcsclient {

// The label of the relay refusal: "Cloud Storage (report exports) is not reachable through
// Corvane."
inline constexpr std::string_view kRelayLabel = "Cloud Storage (report exports)";

// Test executables only: a loopback base URL that replaces the Cloud Storage API's own, so
// that the standalone test executable can be pointed at a fake server from outside. The
// shipped program never reads it.
inline constexpr const char* kTestBaseURLEnv = "VANTOR_TEST_GCS_BASE_URL";

// One stored object. JSON keys: name, size, updated.
struct ObjectInfo {
  std::string Name;
  uint64_t Size = 0;
  std::string Updated;  // RFC 3339, exactly as the API wrote it
};

jsonx::Value ToJSON(const ObjectInfo& o);

class Service {
 public:
  // The Cloud Storage v1 API client over the authenticated HTTP client.
  googleapi::Client API;
  // The loaded configuration; null when there is no configuration file.
  playclient::ConfigPtr Cfg;

  // Every object of the bucket whose name begins with prefix ("" lists the whole bucket), in
  // the order of the answers, walking the pages under a 1000-page guard. Failures, the
  // guard's included, are wrapped as Google API failures of "list reports".
  errs::Result<std::vector<ObjectInfo>> ListObjects(const ctx::Context& c, const std::string& bucket,
                                                    const std::string& prefix) const;

  // Streams the object's content (not its metadata) to sink as it arrives and returns the
  // number of bytes written. Failures, a non-2xx answer included, are wrapped as Google API
  // failures of "download report". A download cut off while streaming is not repeated.
  errs::Result<int64_t> DownloadObject(const ctx::Context& c, const std::string& bucket, const std::string& object,
                                       iox::Writer& sink) const;
};

// The service: the context's factory when one is set; otherwise the configuration (a missing
// file is no failure), the HTTP client of newHTTPClient and the API client over it.
errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c);

// The innermost client of the current mode with the retry layer over it. Relay mode: the
// local relay refusal (before any request). Standalone mode: bearer tokens from the
// credential chain; a retry settings failure reads "apply HTTP retry policy: %w".
errs::Result<httpx::Client> newHTTPClient(const ctx::Context& c, const config::Config* cfg);

}  // namespace vantor::gcsclient
