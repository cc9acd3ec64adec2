#include "internal/output/output.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "internal/iox/writer.h"
#include "internal/jsonx/encode.h"

namespace vantor::output {
namespace {

// How values of one type become table rows.
struct TableRenderer {
  std::vector<std::string> Headers;
  std::function<Rows(const void*)> RenderFn;
};

struct registry {
  std::shared_mutex mu;
  std::unordered_map<detail::TypeKey, TableRenderer> renderers;
};

registry& theRegistry() {
  static registry r;
  return r;
}

// The text of v, compact or indented by two spaces, asking stop while a large value is
// written; stop's failure when it ended the writing.
errs::Result<std::string> encodeJSON(const jsonx::Value& v, bool indented, Stop stop) {
  errs::Error stopped;
  const std::function<errs::Error()> asking = [&] { return stopped = (*stop)(); };
  const jsonx::EncodeOptions options{.stop = stop ? &asking : nullptr};
  std::string text = indented ? jsonx::MarshalIndent(v, "", "  ", options) : jsonx::Marshal(v, options);
  if (stopped) return stopped;
  return text;
}

}  // namespace

namespace detail {

void RegisterRenderer(TypeKey key, std::vector<std::string> headers, std::function<Rows(const void*)> render) {
  registry& r = theRegistry();
  std::unique_lock lock(r.mu);
  r.renderers[key] = TableRenderer{std::move(headers), std::move(render)};
}

}  // namespace detail

errs::Result<jsonx::Value> ValueRef::Encode() const {
  if (json_) return *json_;
  return encode_(ptr_);
}

errs::Error ValueRef::WithJSON(const std::function<errs::Error(const jsonx::Value&)>& fn) const {
  if (json_) return fn(*json_);
  auto encoded = encode_(ptr_);
  if (!encoded.ok()) return encoded.error();
  return fn(encoded.value());
}

RenderOutcome RenderRegistered(iox::Writer& w, ValueRef value, std::string_view format) {
  registry& r = theRegistry();
  // Held for the lookup and the whole rendering.
  std::shared_lock lock(r.mu);
  auto it = r.renderers.find(value.key());
  if (it == r.renderers.end()) return {};
  const TableRenderer& renderer = it->second;
  if (format == "table") return {true, RenderTableTo(w, renderer.Headers, renderer.RenderFn(value.ptr()))};
  if (format == "markdown" || format == "md")
    return {true, RenderMarkdownTable(w, renderer.Headers, renderer.RenderFn(value.ptr()))};
  return {false, errs::Errorf("unsupported format for registry: %s", format)};
}

namespace {

// The JSON text of value between head and tail, written in one piece.
errs::Error printJSON(iox::Writer& w, ValueRef value, bool indented, Stop stop, std::string_view head,
                      std::string_view tail) {
  return value.WithJSON([&](const jsonx::Value& v) -> errs::Error {
    auto text = encodeJSON(v, indented, stop);
    if (!text.ok()) return text.error();
    std::string out = std::move(text).value();
    out.insert(0, head);
    out += tail;
    return w.Write(out);
  });
}

}  // namespace

errs::Error PrintJSONTo(iox::Writer& w, ValueRef value, Stop stop) { return printJSON(w, value, false, stop, "", "\n"); }

errs::Error PrintPrettyJSONTo(iox::Writer& w, ValueRef value, Stop stop) {
  return printJSON(w, value, true, stop, "", "\n");
}

errs::Error PrintTableTo(iox::Writer& w, ValueRef value, Stop stop) {
  RenderOutcome out = RenderRegistered(w, value, "table");
  if (out.handled || out.err) return out.err;
  return PrintPrettyJSONTo(w, value, stop);
}

errs::Error PrintMarkdownTo(iox::Writer& w, ValueRef value, Stop stop) {
  RenderOutcome out = RenderRegistered(w, value, "markdown");
  if (out.handled || out.err) return out.err;
  return printJSON(w, value, true, stop, "```json\n", "\n```\n");
}

}  // namespace vantor::output
