#include "internal/cli/notify/notify.h"

#include <array>
#include <utility>

#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/config/config.h"
#include "internal/config/resolve.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/encode.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/urlx/url.h"

namespace vantor::cli::notify {

namespace {

jsonx::Value text(std::string s) { return jsonx::Value::String(std::move(s)); }

jsonx::Value toJSON(const SlackPayload& p) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("text", text(p.Text));
  if (!p.Blocks.empty()) {
    jsonx::Value blocks = jsonx::Value::EmptyArray();
    for (const SlackBlock& b : p.Blocks) {
      jsonx::Value block = jsonx::Value::EmptyObject();
      block.AppendMember("type", text(b.Type));
      if (b.Text) {
        block.AppendMember("text", jsonx::Value::EmptyObject()
                                       .AppendMember("type", text(b.Text->Type))
                                       .AppendMember("text", text(b.Text->Text)));
      }
      blocks.Append(std::move(block));
    }
    v.AppendMember("blocks", std::move(blocks));
  }
  return v;
}

jsonx::Value toJSON(const DiscordPayload& p) {
  return jsonx::Value::EmptyObject().AppendMember("content", text(p.Content));
}

jsonx::Value toJSON(const GenericPayload& p) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  if (!p.EventType.empty()) v.AppendMember("event_type", text(p.EventType));
  if (!p.Package.empty()) v.AppendMember("package", text(p.Package));
  v.AppendMember("message", text(p.Message));
  v.AppendMember("timestamp", text(p.Timestamp));
  return v;
}

SlackPayload buildSlackPayload(std::string_view message, std::string_view event_type, std::string_view package_name) {
  SlackBlock block;
  block.Text = SlackTextObj{.Text = formatMessageBody(message, event_type, package_name)};
  return SlackPayload{.Text = std::string(message), .Blocks = {std::move(block)}};
}

DiscordPayload buildDiscordPayload(std::string_view message, std::string_view event_type,
                                   std::string_view package_name) {
  return DiscordPayload{.Content = formatMessageBody(message, event_type, package_name)};
}

GenericPayload buildGenericPayload(std::string_view message, std::string_view event_type, std::string_view package_name,
                                   const timex::Time& now) {
  return GenericPayload{.EventType = std::string(event_type),
                        .Package = std::string(package_name),
                        .Message = std::string(message),
                        .Timestamp = now.UTC().FormatRFC3339()};
}

// Reads the answer body to its end without keeping it.
errs::Error drain(httpx::Body& body) {
  std::array<char, 16 * 1024> buf;
  for (;;) {
    auto n = body.Read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    if (*n == 0) return {};
  }
}

// A URL error names the method and the whole URL; only what it wraps may be shown.
errs::Error withoutURL(const errs::Error& err) {
  if (const auto* url_err = errs::As<urlx::URLError>(err)) return url_err->Err;
  return err;
}

}  // namespace

jsonx::Value PayloadJSON(const Payload& payload) {
  return std::visit([](const auto& p) { return toJSON(p); }, payload);
}

errs::Result<std::string> ParseFormat(std::string_view value) {
  std::string f = textx::ToLower(textx::TrimSpace(value));
  if (f.empty()) return std::string("slack");
  if (f == "slack" || f == "discord" || f == "generic") return f;
  return errs::Errorf("unsupported format: %q (supported: slack, discord, generic)", value);
}

std::string formatMessageBody(std::string_view message, std::string_view event_type, std::string_view package_name) {
  std::string prefix;
  if (!textx::TrimSpace(event_type).empty()) prefix = "[" + std::string(event_type) + "]";
  if (!textx::TrimSpace(package_name).empty()) {
    if (!prefix.empty()) prefix += " ";
    prefix += "`" + std::string(package_name) + "`";
  }
  if (prefix.empty()) return std::string(message);
  return prefix + " " + std::string(message);
}

Payload BuildPayload(std::string_view format, std::string_view message, std::string_view event_type,
                     std::string_view package_name, const timex::Time& now) {
  if (format == "discord") return buildDiscordPayload(message, event_type, package_name);
  if (format == "generic") return buildGenericPayload(message, event_type, package_name, now);
  return buildSlackPayload(message, event_type, package_name);
}

errs::Error ValidateWebhookURL(std::string_view url) {
  std::string trimmed = textx::TrimSpace(url);
  if (trimmed.empty()) return errs::New("--webhook-url is required");
  auto u = urlx::Parse(trimmed);
  if (!u.ok()) return errs::New("invalid webhook URL");
  if (u->Scheme != "http" && u->Scheme != "https") {
    return errs::Errorf("webhook URL must use http or https scheme, got %q", u->Scheme);
  }
  if (textx::TrimSpace(u->Host).empty()) return errs::New("webhook URL is missing a host");
  return {};
}

std::string MaskURL(std::string_view url) {
  auto u = urlx::Parse(url);
  if (!u.ok()) return "***";
  return u->Scheme + "://" + u->Host + "/***";
}

jsonx::Value WebhookResult::JSON() const {
  return jsonx::Value::EmptyObject()
      .AppendMember("status", text(Status))
      .AppendMember("status_code", jsonx::Value::Int(StatusCode))
      .AppendMember("webhook_url", text(WebhookURL))
      .AppendMember("format", text(Format));
}

errs::Result<httpx::Response> ClientDoer::Do(const ctx::Context& c, httpx::Request req) const {
  return Client.Do(c, std::move(req));
}

PostOutcome PostWebhook(const ctx::Context& c, const HTTPDoer& doer, std::string_view url, const Payload& payload) {
  const std::string body = jsonx::Marshal(PayloadJSON(payload));
  auto req = httpx::NewRequest("POST", url);
  if (!req.ok()) return {.Err = errs::Errorf("failed to create request: %w", withoutURL(req.error()))};
  httpx::SetBodyBytes(*req, body);
  req->Header.Set("Content-Type", "application/json");

  auto resp = doer.Do(c, std::move(*req));
  if (!resp.ok()) return {.Err = errs::Errorf("webhook request failed: %w", withoutURL(resp.error()))};
  errs::Error read_err;
  if (resp->Body) {
    read_err = drain(*resp->Body);
    (void)resp->Body->Close();  // nothing of the answer is kept
  }
  if (read_err) return {.Err = errs::Errorf("failed to read response body: %w", read_err)};

  WebhookResult result{.Status = resp->Status, .StatusCode = resp->StatusCode, .WebhookURL = MaskURL(url)};
  if (resp->StatusCode >= 200 && resp->StatusCode <= 299) return {.Result = std::move(result)};
  errs::Error err = errs::Errorf("webhook returned non-success status: %s", resp->Status);
  return {.Result = std::move(result), .Err = std::move(err)};
}

errs::Error runSend(const ctx::Context& c, const sendOptions& opts, const HTTPDoer& doer) {
  if (auto err = shared::ValidateOutputFlags(opts.Output, opts.Pretty, {})) return err;
  if (textx::TrimSpace(opts.WebhookURL).empty()) return errs::New("--webhook-url is required");
  if (textx::TrimSpace(opts.Message).empty()) return errs::New("--message is required");
  if (auto err = ValidateWebhookURL(opts.WebhookURL)) return err;
  auto format = ParseFormat(opts.Format);
  if (!format.ok()) return format.error();
  Payload payload = BuildPayload(*format, opts.Message, opts.EventType, opts.Package, runctx::Now(c));

  if (runctx::IsDryRun(c)) {
    if (auto err = runctx::Stderr(c)->Write("[DRY RUN] Would send webhook notification. No changes were made.\n")) {
      return err;
    }
    jsonx::Value record = jsonx::Value::EmptyObject()
                              .AppendMember("dry_run", jsonx::Value::Bool(true))
                              .AppendMember("format", text(*format));
    return shared::PrintOutputContext(c, record, opts.Output, opts.Pretty);
  }

  // The configuration only sets the time limit; one that cannot be read counts as empty.
  auto cfg = config::Load();
  auto [request_ctx, cancel] = config::ContextWithTimeout(c, cfg.ok() ? &*cfg : nullptr, kDefaultRequestTimeout);
  // The URL is sent as checked: surrounding white space would make it fail to parse.
  PostOutcome sent = PostWebhook(request_ctx, doer, textx::TrimSpace(opts.WebhookURL), payload);
  cancel();
  if (sent.Err) {
    if (sent.Result) return errs::Errorf("notification failed (HTTP %d): %w", sent.Result->StatusCode, sent.Err);
    return errs::Errorf("notification failed: %w", sent.Err);
  }
  sent.Result->Format = *format;
  return shared::PrintOutputContext(c, sent.Result->JSON(), opts.Output, opts.Pretty);
}

command::CommandPtr NotifyCommand() {
  return shared::NewGroup(
      {.Name = "notify", .ShortUsage = "vantor notify <subcommand> [flags]", .Subcommands = {SendCommand()}});
}

command::CommandPtr SendCommand() {
  auto c =
      shared::NewLeafCommand("send", "notify send", "vantor notify send --webhook-url <url> --message <text> [flags]",
                             "Send a notification to a webhook.");
  flag::FlagSet& fs = *c->FlagSet;
  auto* webhook_url = fs.String("webhook-url", "", "Webhook URL (required)");
  auto* message = shared::UserTextFlag(fs, "message", "", "Notification message text (required)");
  auto* format = fs.String("format", "slack", "Payload format: slack (default), discord, generic");
  auto* event_type = shared::UserTextFlag(fs, "event-type", "", "Event tag (e.g., release, review, rollout)");
  auto* package_name = fs.String("package", "", "Package name for message context");
  auto out = shared::BindOutputFlags(fs, "json", "Output format: json (default), table, markdown");
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    const sendOptions opts{.WebhookURL = *webhook_url,
                           .Message = *message,
                           .Format = *format,
                           .EventType = *event_type,
                           .Package = *package_name,
                           .Output = out.Format(),
                           .Pretty = out.IsPretty()};
    return runSend(cx, opts, ClientDoer());
  };
  return c;
}

}  // namespace vantor::cli::notify
