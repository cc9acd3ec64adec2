// Test support for the Play command families (include from *_test.cc only): commands run
// in-process through the real start-up sequence in standalone mode, against a FakeGoogle on
// 127.0.0.1 that the Play client reaches through VANTOR_API_BASE_URL, with the stored OAuth
// token "fake-token" as the credential. No configuration file exists, HOME is a temporary
// directory and the repository prompt is off unless a test turns it on.
//
//   class TracksTest : public leaf::PlayCommandTest {};
//   TEST_F(TracksTest, X) {
//     fake.On("GET", kApps + "p/edits/E1/tracks").Reply(FakeGoogle::JSON(R"({"tracks":[]})"));
//     RunResult r = Run({"tracks", "list", "--package", "p", "--edit", "E1"});
//     EXPECT_EQ(APIRequests().size(), 1u);
//   }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/cli/runtime/runtime.h"
#include "internal/httpx/curl_transport.h"
#include "internal/playclient/client_fixtures_test.h"
#include "internal/playclient/service.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_google.h"
#include "testsupport/scoped.h"

namespace vantor::cli::leaf {

// The path prefix of an app's resources on the fake.
inline const std::string kApps = "/androidpublisher/v3/applications/";

class PlayCommandTest : public ::testing::Test {
 protected:
  PlayCommandTest() {
    env.WriteFile("token.json", R"({"access_token":"fake-token"})");
    env.env.Set("HOME", home.Path());
    env.env.Set("VANTOR_OAUTH_TOKEN_PATH", env.Path("token.json"));
    env.env.Set("VANTOR_OAUTH_CLIENT_ID", "x");
    env.env.Set("VANTOR_OAUTH_CLIENT_SECRET", "y");
    env.env.Set("VANTOR_API_BASE_URL", fake.BaseURL());
    env.env.Set("VANTOR_NO_STAR_PROMPT", "1");
    for (const char* name : {"VANTOR_PACKAGE", "VANTOR_PACKAGE_NAME", "VANTOR_DEFAULT_OUTPUT"}) env.env.Unset(name);
  }

  testsupport::RunResult Run(const std::vector<std::string>& args) const { return runner.Run(args); }

  // The commands run from here on send their uploads in chunks of `size` bytes.
  void UploadInChunksOf(int64_t size) {
    auto svc = std::make_shared<playclient::Service>();
    svc->API = googleapi::Client(httpx::Client(std::make_shared<httpx::CurlTransport>()), fake.BaseURL());
    svc->API.ChunkSize = size;
    runner.hook = [svc](runtime::Runtime& rt) {
      rt.serviceFactories.Set<playclient::Service>(
          [svc](const ctx::Context&) -> errs::Result<std::shared_ptr<playclient::Service>> { return svc; });
    };
  }

  // The requests the fake received, token grants left out.
  std::vector<testsupport::FakeGoogle::Request> APIRequests() const {
    std::vector<testsupport::FakeGoogle::Request> out;
    for (auto& r : fake.Requests()) {
      if (r.Path != "/token") out.push_back(std::move(r));
    }
    return out;
  }

  testsupport::FakeGoogle fake;
  playclient::clienttest::ClientEnv env;
  testsupport::TempDir home{"vantor-home"};
  testsupport::CommandRunner runner;
};

}  // namespace vantor::cli::leaf
