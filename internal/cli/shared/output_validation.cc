#include "internal/cli/shared/output_validation.h"

#include <cstdlib>

#include "internal/textx/format.h"

namespace vantor::cli::shared {

errs::Error ValidateOutputFlags(const std::string& format, bool pretty, const std::vector<std::string>& extras) {
  std::string f = textx::ToLower(textx::TrimSpace(format));
  bool allowed = f.empty() || f == "json" || f == "table" || f == "markdown" || f == "md";
  for (const auto& e : extras)
    if (f == e) allowed = true;
  if (!allowed) return errs::Errorf("unsupported output format: %s", format);
  if (pretty && !f.empty() && f != "json") return errs::New("--pretty is only valid with JSON output");
  return {};
}

namespace {

errs::Error checkOutput(flag::FlagSet& fs) {
  const flag::Flag* out = fs.Lookup("output");
  if (!out || !textx::HasPrefix(out->usage, "Output format")) return {};
  if (!fs.IsSet("output")) {
    const char* env = std::getenv("VANTOR_DEFAULT_OUTPUT");
    if (env && *env && out->def_value == "json") {
      if (auto err = fs.Set("output", env)) return err;
    }
  }
  std::string format = textx::ToLower(textx::TrimSpace(out->value->String()));
  if (auto err = out->value->Set(format)) return err;
  std::vector<std::string> extras;
  if (out->def_value == "text") extras.push_back("text");
  bool pretty = false;
  if (const flag::Flag* p = fs.Lookup("pretty")) {
    pretty = p->value->String() == "true";
    if (pretty && !fs.IsSet("pretty") && format != "json") {
      if (auto err = p->value->Set("false")) return err;
      pretty = false;
    }
  }
  return ValidateOutputFlags(format, pretty, extras);
}

}  // namespace

void WrapCommandOutputValidation(const command::CommandPtr& root) {
  command::WalkPostOrder(root, [](command::Command& c) {
    if (!c.Exec || c.ChecksOwnOutput) return;
    auto inner = c.Exec;
    command::Command* self = &c;
    c.Exec = [inner, self](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
      if (self->FlagSet) {
        if (auto err = checkOutput(*self->FlagSet)) return err;
      }
      return inner(cx, args);
    };
  });
}

}  // namespace vantor::cli::shared
