// Test support for self-update: a fake release feed on 127.0.0.1 that serves the latest
// release, the platform file and its checksum list and counts every request, the update
// settings pointed at it, a temporary HOME and a temporary "current executable".
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/hashx/sha256.h"
#include "internal/update/update.h"
#include "testsupport/scoped.h"
#include "testsupport/test_server.h"

namespace vantor::update::updatetest {

inline constexpr const char* kAsset = "vantor-linux-test";

class FakeRelease {
 public:
  FakeRelease() {
    server_.server.Get(R"(/repos/o/r/releases/latest)", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      ++hits_["feed"];
      res.status = feed_status;
      res.set_content(feed_body.empty() ? releaseJSON() : feed_body, "application/json");
    });
    server_.server.Get(R"(/dl/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      const std::string name = req.matches[1];
      ++hits_[name];
      if (name == "checksums.txt") {
        res.set_content(checksums.empty() ? hashx::Sum256Hex(binary) + "  " + kAsset + "\n" : checksums, "text/plain");
      } else if (name == kAsset) {
        if (!binary_encoding.empty()) res.set_header("Content-Encoding", binary_encoding);
        res.set_content(binary, "application/octet-stream");
      } else {
        res.status = 404;
      }
    });
  }

  std::string URL(const std::string& path = "") const { return server_.URL(path); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  // The release the feed returns: tag, and assets named here pointing at the server unless
  // asset_url / checksum_url replace them.
  std::string releaseJSON() const {
    std::string a = asset_url.empty() ? URL("/dl/") + kAsset : asset_url;
    std::string c = checksum_url.empty() ? URL("/dl/checksums.txt") : checksum_url;
    return R"({"tag_name":")" + tag + R"(","name":"Release","draft":)" + (draft ? "true" : "false") +
           R"(,"prerelease":false,"published_at":"2026-01-02T03:04:05Z","html_url":"https://example.test/releases/)" +
           tag + R"(","assets":[{"name":")" + kAsset + R"(","browser_download_url":")" + a +
           R"(","size":10},{"name":"checksums.txt","browser_download_url":")" + c + R"(","size":1}],"extra":1})";
  }

  int Hits(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    return hits_[what];
  }
  int TotalHits() {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& [k, v] : hits_) n += v;
    return n;
  }

  // Configuration (set before the request is made).
  std::string tag = "v1.0.3";
  bool draft = false;
  int feed_status = 200;
  std::string feed_body;
  std::string asset_url, checksum_url;
  std::string binary = "new-binary-content";
  std::string binary_encoding;  // a Content-Encoding the asset is sent with, as is
  std::string checksums;

 private:
  testsupport::TestServer server_;
  std::mutex mu_;
  std::map<std::string, int> hits_;
};

// A temporary HOME and bin directory with an "executable", the settings aimed at the fake,
// and VANTOR_NO_UPDATE cleared; everything restored afterwards.
class Sandbox {
 public:
  explicit Sandbox(FakeRelease& fake) {
    root = dir_.Path();
    home = dir_.Mkdir("home");
    bin = dir_.Mkdir("bin");
    exe = bin + "/vantor";
    WriteExecutable(exe, "old-binary");
    env_.Set("HOME", home);
    env_.Unset("VANTOR_NO_UPDATE");
    env_.Unset("CI");
    settings.Version = "1.0.2+corvane.1";
    settings.APIURL = fake.URL();
    settings.Repository = "o/r";
    settings.ReleaseHost = fake.Host();
    settings.AssetName = kAsset;
    settings.Tap = "corvane/tap";
    settings.Formula = "vantor";
    settings.SourceDir = "/src/vantor";
    settings.BuildDir = "/src/vantor/build";
    settings.AllowLoopbackHTTP = true;
    Apply();
    SetExecutableOverrideForTest(exe);
  }
  ~Sandbox() {
    SetSettingsOverrideForTest(std::nullopt);
    SetExecutableOverrideForTest(std::nullopt);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  void Apply() { SetSettingsOverrideForTest(settings); }

  static void WriteExecutable(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), 0755);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The names in a directory, hidden ones included.
  static std::vector<std::string> List(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string CacheFile() const { return home + "/.cache/vantor/update-release.json"; }

  Settings settings;
  std::string root, home, bin, exe;

 private:
  testsupport::TempDir dir_{"vantor-update"};
  testsupport::ScopedEnv env_;
};

}  // namespace vantor::update::updatetest
