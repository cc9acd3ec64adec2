// `checks classify` and `checks content classify`: a text rated by the Checks AI-safety
// classifier, policy by policy, with an optional gate on a violative verdict. The only Checks
// leaves that need no Checks account.

#include "internal/cli/checks/classify.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "internal/apijson/apijson.h"
#include "internal/cli/checks/checks.h"
#include "internal/cli/checks/frame.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/errkind/errors.h"
#include "internal/googleapi/actionable.h"
#include "internal/iox/file.h"
#include "internal/textx/format.h"

namespace vantor::cli::checks {

namespace {

constexpr apijson::Type kClassifyRequestType{.API = "checks",
                                             .Name = "GoogleChecksAisafetyV1alphaClassifyContentRequest"};

constexpr const char* kContentClassifyUsage = "vantor checks content classify --text <content> [flags]";

struct classifyFlags {
  std::string* text = nullptr;
  std::string* language = nullptr;
  std::string* policies = nullptr;
  std::string* context = nullptr;
  std::string* classifier_version = nullptr;
  bool* severity_threshold = nullptr;
  shared::OutputFlags out;
};

jsonx::Value policyConfig(std::string_view policy) {
  jsonx::Value config = jsonx::Value::EmptyObject();
  config.AppendMember("policyType", policy);
  return config;
}

// The ClassifyContentRequest, empty members left out.
jsonx::Value classifyRequest(const std::string& content, const classifyFlags& f, jsonx::Value policies,
                             const std::string& classifier_version) {
  jsonx::Value text_input = jsonx::Value::EmptyObject();
  text_input.AppendMember("content", content);
  text_input.AppendMember("languageCode", textx::TrimSpace(*f.language));
  jsonx::Value input = jsonx::Value::EmptyObject();
  input.AppendMember("textInput", std::move(text_input));
  jsonx::Value request = jsonx::Value::EmptyObject();
  request.AppendMember("input", std::move(input));
  request.AppendMember("policies", std::move(policies));
  request.AppendMember("classifierVersion", classifier_version);
  if (std::string prompt = textx::TrimSpace(*f.context); !prompt.empty()) {
    jsonx::Value context = jsonx::Value::EmptyObject();
    context.AppendMember("prompt", std::move(prompt));
    request.AppendMember("context", std::move(context));
  }
  return apijson::Encode(request, kClassifyRequestType);
}

errs::Error runClassify(const ctx::Context& c, const classifyFlags& f) {
  if (auto err = leaf::CheckOutput(f.out)) return err;
  if (auto err = requireFlag(*f.text, "text")) return err;
  const std::string version = textx::ToUpper(textx::TrimSpace(*f.classifier_version));
  if (!version.empty() && version != "STABLE" && version != "LATEST") {
    return errkind::UsageError("--classifier-version must be STABLE or LATEST");
  }
  auto policies = parsePolicies(*f.policies);
  if (!policies.ok()) return policies.error();
  auto content = readTextArg(*f.text);
  if (!content.ok()) return content.error();
  const jsonx::Value request = classifyRequest(*content, f, std::move(*policies), version);
  return withService(c, [&](const ctx::Context& cc, const checksclient::Service& svc) {
    auto response = callAPI(cc, svc.API, googleapi::Call("checks.aisafety.classifyContent").Body(request),
                            "classify content with Checks");
    if (!response.ok()) return response.error();
    if (*f.severity_threshold && classificationViolates(*response)) {
      return printThenFail(c, *response, f.out, ErrSeverityThresholdExceeded);
    }
    return leaf::PrintResource(c, *response, f.out);
  });
}

}  // namespace

errs::Result<jsonx::Value> parsePolicies(std::string_view value) {
  jsonx::Value configs = jsonx::Value::EmptyArray();
  const std::string trimmed = textx::TrimSpace(value);
  if (trimmed.empty() || textx::EqualFold(trimmed, "all")) {
    for (std::string_view policy : kClassifyPolicies) configs.Append(policyConfig(policy));
    return configs;
  }
  for (const std::string& typed : shared::SplitCSV(trimmed)) {
    const std::string item = textx::ToUpper(typed);
    if (std::find(kClassifyPolicies.begin(), kClassifyPolicies.end(), item) == kClassifyPolicies.end()) {
      return errs::Errorf("unsupported policy %q", item);
    }
    configs.Append(policyConfig(item));
  }
  if (configs.empty()) return errs::New("--policies must include at least one policy");
  return configs;
}

errs::Result<std::string> readTextArg(std::string_view value) {
  std::string text = textx::TrimSpace(value);
  if (!textx::HasPrefix(text, "@")) {
    // The text is sent as typed; a value that is not UTF-8 would reach the service with
    // U+FFFD in place of its bytes.
    if (auto err = shared::CheckTypedText(text)) return errs::Errorf("--text: %w", err);
    return text;
  }
  const std::string name = text.substr(1);
  // No name at all reads as the failed open of an empty name, as the system reports it.
  if (name.empty()) return errs::Errorf("read text file: %w", errs::NewPathError("open", name, ENOENT));
  // The file's text is held to what the typed text is held to.
  auto data = shared::ReadUserTextFile(name);
  if (!data.ok()) return errs::Errorf("read text file: %w", data.error());
  return data;
}

bool classificationViolates(const jsonx::Value& response) {
  const jsonx::Value* results = response.is_object() ? response.Find("policyResults") : nullptr;
  if (!results || !results->is_array()) return false;
  return std::any_of(results->items().begin(), results->items().end(), [](const jsonx::Value& result) {
    const jsonx::Value* verdict = result.is_object() ? result.Find("violationResult") : nullptr;
    return verdict && verdict->is_string() && verdict->string_value() == "VIOLATIVE";
  });
}

command::CommandPtr ClassifyCommand(const std::string& name, const std::vector<std::string>& usage_lines) {
  std::string usage = usage_lines.empty() ? "" : usage_lines.front();
  if (textx::TrimSpace(usage).empty()) {
    usage = name == "classify" ? "vantor checks classify --text <content> [flags]" : kContentClassifyUsage;
  }
  auto cmd =
      shared::NewLeafCommand(name, "checks " + name, usage, "Classify text content against Checks AI safety policies.");
  flag::FlagSet& fs = *cmd->FlagSet;
  classifyFlags f;
  f.text = fs.String("text", "", "Text content to classify, or @file");
  f.language = fs.String("language", "", "ISO 639-1 language code");
  f.policies = fs.String("policies", "all", "Comma-separated policies, or all");
  f.context = shared::UserTextFlag(fs, "context", "", "Prompt or context that generated the content");
  f.classifier_version = fs.String("classifier-version", "", "Classifier version: STABLE or LATEST");
  f.severity_threshold = fs.Bool("severity-threshold", false, "Fail if any policy result is VIOLATIVE");
  f.out = bindOutput(fs);
  cmd->Exec = [f](const ctx::Context& c, const std::vector<std::string>&) { return runClassify(c, f); };
  return cmd;
}

command::CommandPtr ContentCommand() {
  return shared::NewGroup({.Name = "content",
                           .ShortUsage = "vantor checks content <subcommand> [flags]",
                           .ShortHelp = "Classify app content with Checks AI safety policies.",
                           .Subcommands = {ClassifyCommand("classify", {kContentClassifyUsage})}});
}

}  // namespace vantor::cli::checks
