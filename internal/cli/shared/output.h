// The --output and --pretty flags of commands and the one routine that handlers call to
// print their result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/flag/flag.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/value.h"
#include "internal/output/output.h"

namespace vantor::cli::shared {

// The values behind --output and --pretty; either may be unset.
struct OutputFlags {
  std::string* Output = nullptr;
  bool* Pretty = nullptr;

  // The --output value, or "json" without the flag.
  std::string Format() const { return Output ? *Output : "json"; }
  // The --pretty value, or false without the flag.
  bool IsPretty() const { return Pretty && *Pretty; }
};

// Defines --output (shown default default_format, usage text as given) and --pretty (off
// unless pretty_default, "Pretty-print JSON output"): the one binder of every command's
// output flags. With the default "json", the starting value of --output is
// VANTOR_DEFAULT_OUTPUT as it reads now, when not empty; a command whose default is another
// format ignores the variable. A --pretty that is on by default is switched off by the
// output check when another format is chosen and --pretty was not given.
OutputFlags BindOutputFlags(flag::FlagSet& fs, const std::string& default_format = "json",
                            const std::string& usage = "Output format: json, table, markdown",
                            bool pretty_default = false);

// Prints the value to the context's output writer in the format (trimmed, lower-cased):
// empty or "json" (indented with pretty), "table", "markdown" or "md". Fails with
// "--pretty is only valid with JSON output", "unsupported format: %s", an encoding failure,
// or the write failure.
errs::Error PrintOutputContext(const ctx::Context& c, output::ValueRef value, std::string_view format, bool pretty);

// How PrintOutputContext writes a result, by the format and --pretty.
enum class Rendering { kCompact, kIndented, kTable, kMarkdown };

// A list of API resources gathered item by item (the pages of a walk) and printed as
// PrintOutputContext prints the array of the items as googleapi::NormalizeResource gives them,
// or null when it has none. Each item is encoded in that form when it is added (without making
// the normalised value) and dropped, so a long walk holds the text rather than every item's
// tree: compact or indented JSON, and for table and Markdown the indented JSON they print for
// an array of API resources, which has no table renderer. Nothing is written before Print.
class ListPrinter {
 public:
  ListPrinter(std::string_view format, bool pretty);
  void Add(jsonx::Value item);
  errs::Error Print(const ctx::Context& c);

 private:
  std::string format_;
  bool pretty_;
  std::optional<Rendering> rendering_;          // unset for a format PrintOutputContext refuses
  std::optional<jsonx::ArrayEncoder> encoded_;  // unset with rendering_
};

// A record of a few members and then one long list, {"count": 3, "entries": [...]}, printed
// as PrintOutputContext prints a jsonx::Value (which has no table renderer: table and Markdown
// are its indented JSON), with the list's items encoded as they are added and written out in
// parts of about 64 KiB, so neither the items nor the text are held. The head members and the
// first part go out with the first item; a record whose list stays empty is printed whole at
// Finish, the list as null. Output starts before the last item is known: a caller checks what
// can fail before its first Add. head is an object.
class RecordPrinter {
 public:
  RecordPrinter(const ctx::Context& c, std::string_view format, bool pretty, jsonx::Value head, std::string key);
  errs::Error Add(const jsonx::Value& item);
  errs::Error Finish();

 private:
  errs::Error start();

  ctx::Context c_;
  std::string format_;
  bool pretty_;
  jsonx::Value head_;
  std::string key_;
  std::optional<Rendering> rendering_;          // unset for a format PrintOutputContext refuses
  std::optional<jsonx::ArrayEncoder> encoded_;  // unset with rendering_
};

}  // namespace vantor::cli::shared
