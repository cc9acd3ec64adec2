// The `rtdn` commands: real-time developer notifications. `setup` creates the Pub/Sub topic
// Google Play publishes notifications to and lets Play's notification service account
// publish there, `status` tells whether that grant is in place (both by driving the gcloud
// CLI with fixed argument lists, acting as whatever account gcloud is signed in with), and
// `decode` turns a notification message into a readable record.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::rtdn {

// The top-level command "rtdn".
command::CommandPtr RtdnCommand();

// Google's published values.
// The system service account through which Google Play publishes notifications.
inline constexpr std::string_view kNotificationServiceAccount =
    "google-play-developer-notifications@system.gserviceaccount.com";
// Where the topic name is entered afterwards.
inline constexpr std::string_view kPlayConsoleURL = "https://play.google.com/console";

inline constexpr std::string_view kDefaultTopic = "play-rtdn";
inline constexpr std::string_view kPublisherRole = "roles/pubsub.publisher";

// The result of `rtdn setup`.
struct SetupResult {
  std::string Project;
  std::string Topic;
  std::string TopicResource;  // projects/<project>/topics/<topic>
  bool DryRun = false;
  // Each step that ran or counted as done; in a dry run, each planned step.
  std::vector<std::string> StepsExecuted;
  std::string NextStepURL;
};
// project, topic, topic_resource, dry_run (only when on), steps_executed, next_step_url.
jsonx::Value ToJSON(const SetupResult& r);

// The result of `rtdn status`.
struct StatusResult {
  std::string Project;
  std::string TopicResource;
  bool PublisherBound = false;
  std::string RawPolicy;  // gcloud's policy text, trimmed
};
// project, topic_resource, publisher_bound, raw_policy (when not empty).
jsonx::Value ToJSON(const StatusResult& r);

// What one run of an outside program gave: its standard output and standard error together
// in the order they arrived, its standard output alone (what a policy is read from, so that
// warnings on standard error do not spoil it), and the failure to start it, its stop, its
// non-zero exit status ("exit status 1") or output past the capture limit.
struct runOutput {
  std::string output;
  errs::Error err;
  std::string stdout_text;
};

// How the commands reach gcloud.
class gcloudRunner {
 public:
  virtual ~gcloudRunner() = default;
  // The program's path on the executable search path.
  virtual errs::Result<std::string> LookPath(const std::string& name) = 0;
  // Runs the program with the arguments, no shell, tied to the context.
  virtual runOutput Run(const ctx::Context& c, const std::string& name, const std::vector<std::string>& args) = 0;
};

// The production runner: the search path and the context's local program runner.
std::shared_ptr<gcloudRunner> realRunner();

// The work of `setup` and `status` after their flags are read. An unset runner is the real
// one, an unset writer the context's standard output.
errs::Error runSetup(const ctx::Context& c, std::string project, std::string topic, bool dry_run,
                     const std::string& output, bool pretty, std::shared_ptr<gcloudRunner> runner,
                     iox::WriterPtr writer);
errs::Error runStatus(const ctx::Context& c, std::string project, std::string topic, const std::string& output,
                      bool pretty, std::shared_ptr<gcloudRunner> runner, iox::WriterPtr writer);

// The payload of `decode`: --data when not blank, else the file named by --file ("-": the
// context's standard input).
errs::Result<std::string> loadPayload(const ctx::Context& c, const std::string& file, const std::string& data);

// True when the policy JSON holds a binding of the publisher role that names the
// notification service account among its members. Text that is no JSON object is a failure
// naming gcloud: it is no policy, and says nothing about the binding.
errs::Result<bool> publisherBound(std::string_view policy);

}  // namespace vantor::cli::rtdn
