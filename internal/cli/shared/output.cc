#include "internal/cli/shared/output.h"

#include <cstdlib>
#include <utility>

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

errs::Result<Rendering> renderingOf(std::string_view format, bool pretty) {
  const std::string f = textx::ToLower(textx::TrimSpace(format));
  if (f.empty() || f == "json") return pretty ? Rendering::kIndented : Rendering::kCompact;
  if (f == "table" || f == "markdown" || f == "md") {
    if (pretty) return errs::New("--pretty is only valid with JSON output");
    return f == "table" ? Rendering::kTable : Rendering::kMarkdown;
  }
  return errs::Errorf("unsupported format: %s", f);
}

// The rendering of a format PrintOutputContext accepts; unset for one it refuses.
std::optional<Rendering> acceptedRendering(std::string_view format, bool pretty) {
  auto r = renderingOf(format, pretty);
  return r.ok() ? std::optional<Rendering>(*r) : std::nullopt;
}

// Whether the rendering writes indented JSON (table and Markdown do, for a value without a
// table renderer).
bool isIndented(std::optional<Rendering> r) { return r && *r != Rendering::kCompact; }

// The encoder of an array written as the rendering writes a value without a table renderer,
// its elements one level deeper than prefix says; none for a refused format.
std::optional<jsonx::ArrayEncoder> arrayEncoder(std::optional<Rendering> r, std::string_view prefix,
                                                const jsonx::EncodeOptions& options) {
  if (!r) return std::nullopt;
  if (!isIndented(r)) return jsonx::ArrayEncoder(options);
  return jsonx::ArrayEncoder(prefix, "  ", options);
}

constexpr std::string_view kFenceOpen = "```json\n";
constexpr std::string_view kFenceClose = "\n```";

}  // namespace

errs::Error PrintOutputContext(const ctx::Context& c, output::ValueRef value, std::string_view format, bool pretty) {
  auto r = renderingOf(format, pretty);
  if (!r.ok()) return r.error();
  iox::WriterPtr w = runctx::Stdout(c);
  // A signal that arrives while a large value is written ends the run without a result.
  const std::function<errs::Error()> stop = [&c] { return c.Err(); };
  switch (*r) {
    case Rendering::kCompact: return output::PrintJSONTo(*w, value, &stop);
    case Rendering::kIndented: return output::PrintPrettyJSONTo(*w, value, &stop);
    case Rendering::kTable: return output::PrintTableTo(*w, value, &stop);
    case Rendering::kMarkdown: return output::PrintMarkdownTo(*w, value, &stop);
  }
  return {};
}

ListPrinter::ListPrinter(std::string_view format, bool pretty)
    // Written as the normalised resource would be: members sorted, empty ones left out.
    : format_(format),
      pretty_(pretty),
      rendering_(acceptedRendering(format, pretty)),
      encoded_(arrayEncoder(rendering_, "", {.sorted_without_empty = true})) {}

void ListPrinter::Add(jsonx::Value item) {
  if (encoded_) encoded_->Add(item);
}

errs::Error ListPrinter::Print(const ctx::Context& c) {
  // An empty list prints as every other output of nothing does, and a refused format fails
  // as it does there.
  if (!encoded_ || encoded_->size() == 0) return PrintOutputContext(c, jsonx::Value(), format_, pretty_);
  iox::WriterPtr w = runctx::Stdout(c);
  if (rendering_ != Rendering::kMarkdown) return encoded_->WriteTo(*w, "\n");
  if (auto err = w->Write(kFenceOpen)) return err;
  return encoded_->WriteTo(*w, std::string(kFenceClose) + "\n");
}

RecordPrinter::RecordPrinter(const ctx::Context& c, std::string_view format, bool pretty, jsonx::Value head,
                             std::string key)
    : c_(c),
      format_(format),
      pretty_(pretty),
      head_(std::move(head)),
      key_(std::move(key)),
      rendering_(acceptedRendering(format, pretty)),
      // The list's elements stand two levels deep: a member of the record, then an element.
      encoded_(arrayEncoder(rendering_, "  ", {})) {}

errs::Error RecordPrinter::start() {
  // The record's text up to its list, member by member as the whole record would be written.
  const bool indented = isIndented(rendering_);
  std::string text = rendering_ == Rendering::kMarkdown ? std::string(kFenceOpen) : std::string();
  text += '{';
  bool first = true;
  auto member = [&](std::string_view key) {
    if (!std::exchange(first, false)) text += ',';
    if (indented) text += "\n  ";
    jsonx::AppendQuoted(text, key);
    text += indented ? ": " : ":";
  };
  for (const jsonx::Member& m : head_.members()) {
    member(m.key);
    text += indented ? jsonx::MarshalIndent(m.value, "  ", "  ") : jsonx::Marshal(m.value);
  }
  member(key_);
  return runctx::Stdout(c_)->Write(text);
}

errs::Error RecordPrinter::Add(const jsonx::Value& item) {
  if (!encoded_) return renderingOf(format_, pretty_).error();
  if (encoded_->size() == 0) {
    if (auto err = start()) return err;
  }
  encoded_->Add(item);
  if (encoded_->Held() < jsonx::ArrayEncoder::kPartSize) return {};
  return encoded_->Flush(*runctx::Stdout(c_));
}

errs::Error RecordPrinter::Finish() {
  if (!encoded_ || encoded_->size() == 0) {
    jsonx::Value whole = head_;
    whole.AppendMember(key_, jsonx::Value());
    return PrintOutputContext(c_, whole, format_, pretty_);
  }
  std::string tail = isIndented(rendering_) ? "\n}" : "}";
  if (rendering_ == Rendering::kMarkdown) tail += kFenceClose;
  return encoded_->WriteTo(*runctx::Stdout(c_), tail + "\n");
}

}  // namespace vantor::cli::shared
