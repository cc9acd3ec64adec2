#include "internal/cli/rtdn/rtdn.h"

#include <utility>

#include "internal/cli/auth/setup.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/iox/file.h"
#include "internal/jsonx/parse.h"
#include "internal/localexec/localexec.h"
#include "internal/rootfs/files.h"
#include "internal/rtdn/decode.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::rtdn {
namespace {

constexpr const char* kGcloud = "gcloud";

constexpr const char* kSetupLongHelp =
    "Create a Pub/Sub topic and grant Google Play's system service account the Pub/Sub\n"
    "Publisher role on it, so that Play can push real-time developer notifications there.\n"
    "\n"
    "Afterwards, paste the topic name (projects/<id>/topics/<topic>) into the Play Console's\n"
    "Monetization setup page; the name is printed at the end.";

constexpr const char* kDecodeLongHelp =
    "Decode a real-time developer notification. The payload is either a full Pub/Sub push\n"
    "envelope (message.data in base64) or the raw inner JSON.\n"
    "\n"
    "Examples:\n"
    "  vantor rtdn decode --file payload.json\n"
    "  cat payload.json | vantor rtdn decode --file -\n"
    "  vantor rtdn decode --data '{\"message\":{\"data\":\"eyJ2ZXJzaW9uIjoiMS4wIn0=\"}}'";

class systemRunner : public gcloudRunner {
 public:
  errs::Result<std::string> LookPath(const std::string& name) override { return localexec::LookPath(name); }

  runOutput Run(const ctx::Context& c, const std::string& name, const std::vector<std::string>& args) override {
    // Both streams in the order they arrived, and standard output alone. A program that
    // prints more than a capture holds is stopped: its output is no answer either way.
    const auto stop = localexec::CaptureWriter::Overflow::Stop;
    auto combined = std::make_shared<localexec::CaptureWriter>(localexec::kMaxCapturedOutput, stop);
    auto out = std::make_shared<localexec::CaptureWriter>(localexec::kMaxCapturedOutput, stop);
    auto both = std::make_shared<teeWriter>(out, combined);
    localexec::Request req{.Executable = name, .Args = args, .Stdout = both, .Stderr = combined};
    errs::Error err = localexec::RunnerFrom(c)->Run(c, req);
    return {combined->str(), std::move(err), out->str()};
  }

 private:
  // Writes to the first writer, then the second; the first failure is the result.
  class teeWriter : public iox::Writer {
   public:
    teeWriter(iox::WriterPtr a, iox::WriterPtr b) : a_(std::move(a)), b_(std::move(b)) {}
    errs::Error Write(std::string_view data) override {
      errs::Error err = a_->Write(data);
      errs::Error second = b_->Write(data);
      return err ? err : second;
    }

   private:
    iox::WriterPtr a_, b_;
  };
};

// The project and topic that reach gcloud: trimmed, the topic defaulted. A value beginning
// with "-" would be read by gcloud as one of its own flags (--flags-file=...,
// --impersonate-service-account=...), so it is refused.
struct target {
  std::string project;
  std::string topic;
};

errs::Result<target> resolveTarget(const std::string& project, const std::string& topic) {
  target t{textx::TrimSpace(project), textx::TrimSpace(topic)};
  if (t.project.empty()) return errs::New("--project is required");
  if (t.topic.empty()) t.topic = std::string(kDefaultTopic);
  if (textx::HasPrefix(t.project, "-")) {
    return errs::Errorf("--project must be a Google Cloud project id: %q", t.project);
  }
  if (textx::HasPrefix(t.topic, "-")) return errs::Errorf("--topic must be a Pub/Sub topic name: %q", t.topic);
  return t;
}

std::string topicResource(const target& t) { return "projects/" + t.project + "/topics/" + t.topic; }

// The JSON form goes to the writer through the shared output routine.
errs::Error printJSON(const ctx::Context& c, const jsonx::Value& v, bool pretty, const iox::WriterPtr& w) {
  return shared::PrintOutputContext(runctx::ContextWithIO(c, w, runctx::Stderr(c)), v, "json", pretty);
}

// A failure of the topic creation that says the topic is there already.
bool alreadyExists(const runOutput& r) {
  const std::string text = textx::ToLower(r.output + " " + r.err.Message());
  return text.find("already exists") != std::string::npos || text.find("already_exists") != std::string::npos;
}

command::CommandPtr setupCommand() {
  auto cmd =
      shared::NewLeafCommand("setup", "rtdn setup", "vantor rtdn setup --project <id> [--topic <name>] [--dry-run]",
                             "Create the Pub/Sub topic and grant Play publisher access.", kSetupLongHelp);
  flag::FlagSet& fs = *cmd->FlagSet;
  std::string* project = fs.String("project", "", "GCP project ID (required)");
  std::string* topic = fs.String("topic", std::string(kDefaultTopic), "Pub/Sub topic name");
  bool* dry_run = fs.Bool("dry-run", false, "Print gcloud commands without executing");
  shared::OutputFlags out = shared::BindOutputFlags(fs, "text", "Output format: text (default), json");
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = shared::ValidateOutputFlags(*out.Output, *out.Pretty, {"text"})) return err;
    const bool dry = *dry_run || runctx::IsDryRun(c);
    return runSetup(c, *project, *topic, dry, *out.Output, *out.Pretty, realRunner(), runctx::Stdout(c));
  };
  return cmd;
}

command::CommandPtr statusCommand() {
  auto cmd = shared::NewLeafCommand("status", "rtdn status", "vantor rtdn status --project <id> [--topic <name>]",
                                    "Show Pub/Sub topic configuration and Play publisher binding.");
  flag::FlagSet& fs = *cmd->FlagSet;
  std::string* project = fs.String("project", "", "GCP project ID (required)");
  std::string* topic = fs.String("topic", std::string(kDefaultTopic), "Pub/Sub topic name");
  shared::OutputFlags out = shared::BindOutputFlags(fs, "text", "Output format: text (default), json");
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = shared::ValidateOutputFlags(*out.Output, *out.Pretty, {"text"})) return err;
    if (textx::TrimSpace(*project).empty()) return errs::New("--project is required");
    return runStatus(c, *project, *topic, *out.Output, *out.Pretty, realRunner(), runctx::Stdout(c));
  };
  return cmd;
}

command::CommandPtr decodeCommand() {
  auto cmd = shared::NewLeafCommand("decode", "rtdn decode", "vantor rtdn decode --file <payload.json>",
                                    "Decode a Pub/Sub RTDN payload into a typed notification.", kDecodeLongHelp);
  flag::FlagSet& fs = *cmd->FlagSet;
  std::string* file = fs.String("file", "", "Path to payload JSON file ('-' for stdin)");
  std::string* data = fs.String("data", "", "Inline payload JSON (overrides --file)");
  shared::OutputFlags out =
      shared::BindOutputFlags(fs, "json", "Output format: json (default), table, markdown", /*pretty_default=*/true);
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = shared::ValidateOutputFlags(*out.Output, *out.Pretty, {})) return err;
    auto payload = loadPayload(c, *file, *data);
    if (!payload.ok()) return payload.error();
    // A large payload takes a while to read, decode and print: a signal ends the run at the
    // next of those steps, with nothing printed after it.
    if (auto err = rootfs::CheckPiece(c)) return err;
    auto decoded = vantor::rtdn::Decode(c, *payload);
    if (!decoded.ok()) return decoded.error();
    payload = std::string();  // the decoded record holds what is printed
    if (auto err = rootfs::CheckPiece(c)) return err;
    const jsonx::Value record = vantor::rtdn::ToJSON(std::move(decoded).value());
    if (auto err = rootfs::CheckPiece(c)) return err;
    return shared::PrintOutputContext(c, record, *out.Output, *out.Pretty);
  };
  return cmd;
}

}  // namespace

command::CommandPtr RtdnCommand() {
  return shared::NewGroup({.Name = "rtdn",
                           .ShortUsage = "vantor rtdn <subcommand> [flags]",
                           .Subcommands = {setupCommand(), statusCommand(), decodeCommand()},
                           .OnStrayWord = shared::StrayWord::kReport});
}

std::shared_ptr<gcloudRunner> realRunner() {
  static std::shared_ptr<gcloudRunner> runner = std::make_shared<systemRunner>();
  return runner;
}

jsonx::Value ToJSON(const SetupResult& r) {
  jsonx::Value v = jsonx::Value::EmptyObject()
                       .AppendMember("project", r.Project)
                       .AppendMember("topic", r.Topic)
                       .AppendMember("topic_resource", r.TopicResource);
  if (r.DryRun) v.AppendMember("dry_run", true);
  return std::move(v)
      .AppendMember("steps_executed", jsonx::ArrayOf(r.StepsExecuted))
      .AppendMember("next_step_url", r.NextStepURL);
}

jsonx::Value ToJSON(const StatusResult& r) {
  jsonx::Value v = jsonx::Value::EmptyObject()
                       .AppendMember("project", r.Project)
                       .AppendMember("topic_resource", r.TopicResource)
                       .AppendMember("publisher_bound", r.PublisherBound);
  if (!r.RawPolicy.empty()) v.AppendMember("raw_policy", r.RawPolicy);
  return v;
}

errs::Error runSetup(const ctx::Context& c, std::string project, std::string topic, bool dry_run,
                     const std::string& output, bool pretty, std::shared_ptr<gcloudRunner> runner,
                     iox::WriterPtr writer) {
  if (!runner) runner = realRunner();
  if (!writer) writer = runctx::Stdout(c);
  auto t = resolveTarget(project, topic);
  if (!t.ok()) return t.error();
  if (!runner->LookPath(kGcloud).ok() && !dry_run) return errs::New("gcloud CLI is required for rtdn setup");

  SetupResult result{.Project = t->project,
                     .Topic = t->topic,
                     .TopicResource = topicResource(*t),
                     .DryRun = dry_run,
                     .StepsExecuted = {},
                     .NextStepURL = std::string(kPlayConsoleURL) + " -> Monetization setup"};
  const std::vector<std::vector<std::string>> steps = {
      {"pubsub", "topics", "create", t->topic, "--project", t->project, "--quiet"},
      {"pubsub", "topics", "add-iam-policy-binding", t->topic, "--member",
       "serviceAccount:" + std::string(kNotificationServiceAccount), "--role", std::string(kPublisherRole), "--project",
       t->project, "--quiet"},
  };
  for (const auto& args : steps) {
    const std::string text = std::string(kGcloud) + " " + textx::Join(args, " ");
    if (!dry_run) {
      runOutput r = runner->Run(c, kGcloud, args);
      const bool create = args[2] == "create";
      if (r.err && errs::Is(r.err, localexec::ErrOutputLimit())) {
        // Its output is cut and too long to repeat.
        return errs::Errorf("step failed: %s: %w", text, r.err);
      }
      if (r.err && !(create && alreadyExists(r))) {
        return errs::Errorf("step failed: %s: %w: %s", text, r.err, textx::TrimSpace(r.output));
      }
    }
    result.StepsExecuted.push_back(text);
  }

  if (textx::ToLower(textx::TrimSpace(output)) == "json") return printJSON(c, ToJSON(result), pretty, writer);
  std::string report = "vantor rtdn setup\n================\n";
  report += "  Project: " + result.Project + "\n";
  report += "  Topic:   " + result.TopicResource + "\n";
  report += "\nSteps:\n";
  for (const auto& step : result.StepsExecuted) report += "  - " + step + "\n";
  report += "\nNext: paste " + result.TopicResource + " into " + result.NextStepURL + "\n";
  return writer->Write(report);
}

errs::Error runStatus(const ctx::Context& c, std::string project, std::string topic, const std::string& output,
                      bool pretty, std::shared_ptr<gcloudRunner> runner, iox::WriterPtr writer) {
  if (!runner) runner = realRunner();
  if (!writer) writer = runctx::Stdout(c);
  auto t = resolveTarget(project, topic);
  if (!t.ok()) return t.error();
  if (!runner->LookPath(kGcloud).ok()) {
    return errs::New("gcloud CLI is required; install it from " + std::string(auth::kGcloudInstallURL));
  }
  runOutput r = runner->Run(
      c, kGcloud,
      {"pubsub", "topics", "get-iam-policy", t->topic, "--project", t->project, "--format", "json", "--quiet"});
  if (r.err) return errs::Errorf("get-iam-policy: %w", r.err);
  auto bound = publisherBound(r.stdout_text);
  if (!bound.ok()) return errs::Errorf("get-iam-policy: %w", bound.error());

  StatusResult result{.Project = t->project,
                      .TopicResource = topicResource(*t),
                      .PublisherBound = *bound,
                      .RawPolicy = textx::TrimSpace(r.stdout_text)};
  if (textx::ToLower(textx::TrimSpace(output)) == "json") return printJSON(c, ToJSON(result), pretty, writer);
  std::string report = "vantor rtdn status\n";
  report += "  Project: " + result.Project + "\n";
  report += "  Topic:   " + result.TopicResource + "\n";
  report += result.PublisherBound ? "  [OK] Play publisher role bound\n"
                                  : "  [WARN] Play publisher role NOT bound; run `vantor rtdn setup`\n";
  return writer->Write(report);
}

errs::Result<bool> publisherBound(std::string_view policy) {
  auto parsed = jsonx::Parse(policy);
  if (!parsed.ok()) return errs::Errorf("gcloud printed no JSON policy: %w", parsed.error());
  if (!parsed->is_object()) return errs::New("gcloud printed no JSON policy: not a JSON object");
  const jsonx::Value& bindings = parsed->Get("bindings");
  const std::string member = "serviceAccount:" + std::string(kNotificationServiceAccount);
  for (const jsonx::Value& binding : bindings.items()) {
    const jsonx::Value& role = binding.Get("role");
    if (!role.is_string() || role.string_value() != kPublisherRole) continue;
    for (const jsonx::Value& m : binding.Get("members").items()) {
      if (m.is_string() && m.string_value() == member) return true;
    }
  }
  return false;
}

errs::Result<std::string> loadPayload(const ctx::Context& c, const std::string& file, const std::string& data) {
  if (!textx::TrimSpace(data).empty()) return data;
  if (textx::TrimSpace(file).empty()) return errs::New("one of --file or --data is required");
  if (file == "-") return shared::ReadUserJSONStdin(c);
  return shared::ReadUserJSONFile(c, file);
}

}  // namespace vantor::cli::rtdn
