// vantor-fake-play: the stateful fake Play Developer API (testsupport::FakePlay) as a program,
// so that checks of the command families also run from a shell. Built with the tests, never
// installed.
//
//   vantor-fake-play --port-file F [--seed state.json] [--team-token T] [--discard-uploads]
//
// Serves on 127.0.0.1 at an ephemeral port: the model below /androidpublisher/v3/ and the
// vitals metric sets, their queries, the anomalies, the error searches and the release
// filters below /v1beta1/ (fake_vitals.h), the same below the relay path
// /api/teams/self/google-play/relay/<host>/ (with --team-token, relayed requests must carry
// "Authorization: Bearer T"), the OAuth token route POST /token, and the control routes below
// /_fake/ (GET /_fake/log gives the request log as JSON lines; see fake_play.h). Once it
// serves, with the seed loaded, the port goes into F, written atomically so that a shell can
// poll for the file. Runs until SIGTERM or SIGINT, then removes F. With --discard-uploads,
// uploads of any size are counted and not kept. Connections stay open for further requests,
// as a real server keeps them, so that a client's reuse of its connections can be seen (the
// log's "connection") and measured.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "internal/flag/flag.h"
#include "internal/rootfs/files.h"
#include "testsupport/fake_google.h"
#include "testsupport/fake_play.h"
#include "testsupport/fake_vitals.h"

namespace {

constexpr int64_t kMaxSeedBytes = int64_t{64} << 20;

int fail(const std::string& message) {
  std::fprintf(stderr, "vantor-fake-play: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantor;
  // Blocked before the server's threads start, so that they inherit the mask and the signals
  // reach the sigwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  flag::FlagSet flags("vantor-fake-play");
  std::string* port_file = flags.String("port-file", "", "File that receives the port once the fake serves (required)");
  std::string* seed = flags.String("seed", "", "State JSON file to start from");
  std::string* team_token = flags.String("team-token", "", "Team token that relayed requests must carry");
  bool* discard = flags.Bool("discard-uploads", false, "Count the bytes of uploads without keeping them");
  if (errs::Error err = flags.Parse(std::vector<std::string>(argv + 1, argv + argc))) {
    return errs::Is(err, flag::ErrHelp()) ? 0 : 2;
  }
  if (port_file->empty() || flags.NArg() != 0) {
    std::fprintf(stderr,
                 "usage: vantor-fake-play --port-file F [--seed state.json] [--team-token T] [--discard-uploads]\n");
    return 2;
  }

  testsupport::FakeGoogle google;
  google.KeepUploadData = !*discard;
  google.KeepConnectionsAlive();
  testsupport::FakePlay play(google);
  testsupport::ServeVitalsQueries(google);
  testsupport::ServeVitalsMetricSets(google);
  testsupport::ServeVitalsFindings(google);
  play.ServeRelay(*team_token);
  play.ServeControl();
  if (!seed->empty()) {
    auto state = rootfs::ReadFileFollowingLinks(*seed, kMaxSeedBytes);
    if (!state.ok()) return fail(state.error().Message());
    if (errs::Error err = play.Seed(*state)) return fail(err.Message());
  }
  if (errs::Error err = rootfs::AtomicWriteFile(*port_file, std::to_string(google.Port()) + "\n", 0644, 0755)) {
    return fail(err.Message());
  }
  int sig = 0;
  sigwait(&stop, &sig);
  ::unlink(port_file->c_str());
  return 0;
}
