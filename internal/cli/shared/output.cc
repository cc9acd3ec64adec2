#include "internal/cli/shared/output.h"

#include <cstdlib>

#include "internal/googleapi/print.h"
#include "internal/iox/writer.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::shared {

OutputFlags BindOutputFlags(flag::FlagSet& fs, const std::string& default_format, const std::string& usage,
                            bool pretty_default) {
  OutputFlags flags;
  flags.Output = fs.String("output", default_format, usage);
  flags.Pretty = fs.Bool("pretty", pretty_default, "Pretty-print JSON output");
  // Only the starting value follows the environment; the shown default stays as given,
  // which the output check relies on.
  if (default_format != "json") return flags;
  if (const char* env = std::getenv("VANTOR_DEFAULT_OUTPUT"); env && *env) *flags.Output = env;
  return flags;
}

namespace {

// The format as the printers compare it, and whether it asks for JSON.
std::string formatName(std::string_view format) { return textx::ToLower(textx::TrimSpace(format)); }
bool isJSON(const std::string& f) { return f.empty() || f == "json"; }

}  // namespace

errs::Error PrintOutputContext(const ctx::Context& c, output::ValueRef value, std::string_view format, bool pretty) {
  std::string f = formatName(format);
  iox::WriterPtr w = runctx::Stdout(c);
  if (isJSON(f)) return pretty ? output::PrintPrettyJSONTo(*w, value) : output::PrintJSONTo(*w, value);
  if (f == "table" || f == "markdown" || f == "md") {
    if (pretty) return errs::New("--pretty is only valid with JSON output");
    return f == "table" ? output::PrintTableTo(*w, value) : output::PrintMarkdownTo(*w, value);
  }
  return errs::Errorf("unsupported format: %s", f);
}

ListPrinter::ListPrinter(std::string_view format, bool pretty) : format_(format), pretty_(pretty) {
  if (!isJSON(formatName(format))) return;
  // Written as the normalised resource would be: members sorted, empty ones left out.
  const jsonx::EncodeOptions normalised{.sorted_without_empty = true};
  encoded_ = pretty ? jsonx::ArrayEncoder("", "  ", normalised) : jsonx::ArrayEncoder(normalised);
}

void ListPrinter::Add(jsonx::Value item) {
  if (encoded_) {
    encoded_->Add(item);
  } else {
    items_.push_back(googleapi::NormalizeResource(std::move(item)));
  }
}

errs::Error ListPrinter::Print(const ctx::Context& c) {
  // An empty list prints as every other output of nothing does.
  if (!encoded_ || encoded_->size() == 0) {
    return PrintOutputContext(c, items_.empty() ? jsonx::Value() : jsonx::Value(std::move(items_)), format_, pretty_);
  }
  return encoded_->WriteTo(*runctx::Stdout(c), "\n");
}

}  // namespace vantor::cli::shared
