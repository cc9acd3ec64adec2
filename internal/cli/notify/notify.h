// `vantor notify send`: one short notification posted as JSON to a webhook (a Slack or
// Discord incoming webhook, or any receiver of a generic JSON record).
//
// Webhook URLs carry their secret in the path or query, so the URL as typed appears nowhere:
// not in the result (which shows MaskURL's form), not in a failure, and never at another host
// (no redirect is followed).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/httpx/http.h"
#include "internal/jsonx/value.h"
#include "internal/timex/time.h"

namespace vantor::cli::notify {

// The top-level command "notify" and its one leaf.
command::CommandPtr NotifyCommand();
command::CommandPtr SendCommand();

// The limit of the webhook request when no request time limit above zero is configured, so
// that a receiver that never answers cannot hold the command forever.
inline constexpr std::chrono::seconds kDefaultRequestTimeout{10};

// ---- Payloads (keys in the order of the members) ----

struct SlackTextObj {
  std::string Type = "mrkdwn";  // "type"
  std::string Text{};           // "text": the message body
};

struct SlackBlock {
  std::string Type = "section";        // "type"
  std::optional<SlackTextObj> Text{};  // "text", left out when absent
};

struct SlackPayload {
  std::string Text{};                // "text": the message as typed, without prefixes
  std::vector<SlackBlock> Blocks{};  // "blocks", left out when empty
};

struct DiscordPayload {
  std::string Content{};  // "content": the message body
};

struct GenericPayload {
  std::string EventType{};  // "event_type", left out when empty
  std::string Package{};    // "package", left out when empty
  std::string Message{};    // "message": as typed
  std::string Timestamp{};  // "timestamp": UTC, RFC 3339 in whole seconds
};

using Payload = std::variant<SlackPayload, DiscordPayload, GenericPayload>;

// The payload as the JSON document that is sent.
jsonx::Value PayloadJSON(const Payload& payload);

// ---- The pieces of the command ----

// The format, trimmed and lower-cased: "" gives "slack"; "slack", "discord" and "generic" give
// themselves; anything else fails with "unsupported format: %q (supported: slack, discord,
// generic)" quoting the value as typed.
errs::Result<std::string> ParseFormat(std::string_view text);

// "[<event type>] `<package>` <message>", each prefix only when its value is not blank (the
// values as typed); the bare message without either.
std::string formatMessageBody(std::string_view message, std::string_view event_type, std::string_view package_name);

// The payload of the format ("discord", "generic", anything else Slack); now stamps the
// generic record.
Payload BuildPayload(std::string_view format, std::string_view message, std::string_view event_type,
                     std::string_view package_name, const timex::Time& now);

// The URL check, in order: blank: "--webhook-url is required"; not a URL: "invalid webhook
// URL" (no cause, so the URL is never echoed); a scheme other than http or https: "webhook URL
// must use http or https scheme, got %q"; a blank host: "webhook URL is missing a host".
errs::Error ValidateWebhookURL(std::string_view url);

// "<scheme>://<host[:port]>/***"; "***" for a text that is not a URL. Nothing of the path,
// query, fragment or user information.
std::string MaskURL(std::string_view url);

// What PostWebhook answers.
struct WebhookResult {
  std::string Status{};      // "status": the status line's code and reason ("200 OK")
  int StatusCode = 0;        // "status_code"
  std::string WebhookURL{};  // "webhook_url": masked
  std::string Format{};      // "format"

  jsonx::Value JSON() const;
};

// The sender of the webhook request.
class HTTPDoer {
 public:
  virtual ~HTTPDoer() = default;
  virtual errs::Result<httpx::Response> Do(const ctx::Context& c, httpx::Request req) const = 0;
};

// The platform client as a sender. It never follows a redirect of a POST: the 3xx answer is
// the answer, so neither the message nor the URL's secret reaches another host.
class ClientDoer : public HTTPDoer {
 public:
  errs::Result<httpx::Response> Do(const ctx::Context& c, httpx::Request req) const override;
  httpx::Client Client;
};

// PostWebhook's outcome: a result whenever the receiver answered, a failure for a transport
// failure, an unreadable answer or a status outside 200 to 299.
struct PostOutcome {
  std::optional<WebhookResult> Result{};
  errs::Error Err{};
};

// One POST of the compact payload with Content-Type application/json, sent once. Failures:
// "failed to create request: %w", "webhook request failed: %w" (of a URL error only its inner
// cause, which does not hold the URL), "failed to read response body: %w" and, with the
// result, "webhook returned non-success status: %s". The answer body is read and dropped.
PostOutcome PostWebhook(const ctx::Context& c, const HTTPDoer& doer, std::string_view url, const Payload& payload);

// The flag values of `notify send`, as typed.
struct sendOptions {
  std::string WebhookURL{};
  std::string Message{};
  std::string Format{};
  std::string EventType{};
  std::string Package{};
  std::string Output = "json";
  bool Pretty = false;
};

// The handler: the checks, the payload, then either the dry-run record or the request under
// the configured request time limit (kDefaultRequestTimeout without one), and its result.
errs::Error runSend(const ctx::Context& c, const sendOptions& opts, const HTTPDoer& doer);

}  // namespace vantor::cli::notify
