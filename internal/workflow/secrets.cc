#include "internal/workflow/secrets.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "internal/textx/format.h"

extern char** environ;

namespace vantor::workflow {

namespace {

struct runSecretSourcesKey {
  using type = std::vector<RunSecretSource>;
};

}  // namespace

ctx::Context WithRunSecretSource(const ctx::Context& c, RunSecretSource source) {
  std::vector<RunSecretSource> sources;
  if (const auto* held = c.Value<runSecretSourcesKey>()) sources = *held;
  sources.push_back(std::move(source));
  return ctx::WithValue<runSecretSourcesKey>(c, std::move(sources));
}

std::vector<std::string> RunSecretsFrom(const ctx::Context& c) {
  std::vector<std::string> out;
  if (const auto* sources = c.Value<runSecretSourcesKey>()) {
    for (const RunSecretSource& source : *sources) {
      std::vector<std::string> values = source();
      out.insert(out.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    }
  }
  return out;
}

bool IsSecretName(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kWords = {
      "TOKEN",       "SECRET",     "PASSWORD", "PASSWD",          "PASSPHRASE", "CREDENTIAL",
      "PRIVATE_KEY", "ACCESS_KEY", "API_KEY",  "SERVICE_ACCOUNT", "WEBHOOK"};
  const std::string upper = textx::ToUpper(name);
  for (std::string_view word : kWords) {
    if (upper.find(word) != std::string::npos) return true;
  }
  // A keystore's bytes (KEYSTORE_BASE64, ANDROID_KEYSTORE) are its keys; where it lies is no secret.
  if (upper.find("KEYSTORE") != std::string::npos && !textx::HasSuffix(upper, "_PATH") &&
      !textx::HasSuffix(upper, "_DIR")) {
    return true;
  }
  return textx::HasSuffix(upper, "_KEY") || textx::HasSuffix(upper, "_PAT") || textx::HasSuffix(upper, "_PASS");
}

bool WorthMasking(std::string_view value) {
  static constexpr std::array<std::string_view, 4> kGuessable = {"true", "false", "null", "none"};
  const std::string trimmed = textx::TrimSpace(value);
  if (trimmed.size() < kMinMaskedBytes) return false;
  return std::none_of(kGuessable.begin(), kGuessable.end(),
                      [&](std::string_view word) { return textx::EqualFold(trimmed, word); });
}

std::vector<std::string> MaskedForms(const std::string& value) {
  std::vector<std::string> out;
  if (!WorthMasking(value)) return out;
  out.push_back(value);
  if (value.find('\n') == std::string::npos) {
    if (std::string trimmed = textx::TrimSpace(value); trimmed != value) out.push_back(std::move(trimmed));
    return out;
  }
  std::string_view rest = value;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string line = textx::TrimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (WorthMasking(line) && !textx::HasPrefix(line, "-----")) out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> SecretEnvironmentValues() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0 || !IsSecretName(text.substr(0, eq))) continue;
    out.emplace_back(text.substr(eq + 1));
  }
  return out;
}

}  // namespace vantor::workflow
