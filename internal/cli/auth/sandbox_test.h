// Test support for the standalone-mode local commands (auth, doctor): a scratch directory
// with a home and a working directory (a repository root, so the project-file walk stops
// there), the environment variables the commands read under control, and a run through the
// real runner in standalone mode with captured writers. Everything is restored afterwards.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/runtime/runtime.h"
#include "internal/iox/file.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/value.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::auth::authtest {

using testsupport::RunResult;

class Sandbox {
 public:
  Sandbox() {
    root = dir_.Path();
    home = dir_.Mkdir("home");
    work = dir_.Mkdir("work");
    dir_.Mkdir("work/.git");
    std::filesystem::current_path(work);
    Set("HOME", home);
    Set("PWD", work);
    for (const char* name :
         {"VANTOR_CONFIG_PATH", "VANTOR_PROFILE", "VANTOR_SERVICE_ACCOUNT_JSON", "VANTOR_SERVICE_ACCOUNT",
          "VANTOR_OAUTH_TOKEN_PATH", "VANTOR_DEFAULT_OUTPUT", "VANTOR_STRICT_AUTH", "GOOGLE_APPLICATION_CREDENTIALS",
          "VANTOR_PACKAGE", "VANTOR_PACKAGE_NAME", "VANTOR_AUDIT_LOG", "VANTOR_DEBUG", "VANTOR_NO_UPDATE",
          "VANTOR_TIMEOUT", "VANTOR_TIMEOUT_SECONDS"}) {
      Unset(name);
    }
  }

  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  void Set(const std::string& name, const std::string& value) { env_.Set(name, value); }
  void Unset(const std::string& name) { env_.Unset(name); }

  // vantor with these arguments, in standalone mode.
  RunResult Run(const std::vector<std::string>& args) const {
    testsupport::CommandRunner runner;
    runner.hook = hook;
    return runner.Run(args);
  }

  std::string GlobalConfig() const { return home + "/.vantor/config.json"; }
  std::string LocalConfig() const { return work + "/.vantor/config.json"; }

  static void WriteFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
  }
  // The content, or nullopt when the file cannot be read.
  static std::optional<std::string> ReadFile(const std::string& path) {
    auto data = iox::ReadFile(path);
    if (!data) return std::nullopt;
    return std::move(*data);
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  std::string root, home, work;
  // Runs on the runtime of every Run after the sandbox's own settings (service factories...).
  std::function<void(runtime::Runtime&)> hook;

 private:
  testsupport::TempDir dir_{"vantor-auth"};
  testsupport::ScopedEnv env_;
  testsupport::ScopedCwd cwd_;
};

// A service-account key file with a freshly made RSA key; returns the private key's PEM text
// so that a test can check it never shows up in any output.
inline std::string WriteServiceAccountKey(const std::string& path) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(key);
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("type", "service_account");
  v.AppendMember("project_id", "demo");
  v.AppendMember("private_key_id", "k1");
  v.AppendMember("private_key", pem);
  v.AppendMember("client_email", "publisher@demo.iam.gserviceaccount.com");
  v.AppendMember("token_uri", "https://oauth2.googleapis.com/token");
  Sandbox::WriteFile(path, jsonx::Marshal(v));
  return pem;
}

}  // namespace vantor::cli::auth::authtest
