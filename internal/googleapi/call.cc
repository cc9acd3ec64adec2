#include "internal/googleapi/call.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "internal/googleapi/error.h"
#include "internal/googleapi/page_guard.h"
#include "internal/httpx/body.h"
#include "internal/httpx/body_reader.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/jsonx/skim.h"
#include "internal/redact/redact.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/textx/hex.h"

namespace vantor::googleapi {

namespace {

// ---- URI templates ({name}, {+name}, comma lists of names) ----

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool isReservedKept(unsigned char c) {
  if (isUnreserved(c)) return true;
  switch (c) {
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
  }
}

void appendEscaped(std::string& out, std::string_view s, bool allow_reserved) {
  for (unsigned char c : s) {
    if (allow_reserved ? isReservedKept(c) : isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      textx::AppendHexByte(out, c, /*upper=*/true);
    }
  }
}

// A template variable name: letters, digits, "_", "." and percent escapes.
bool validVarName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = name[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.') continue;
    if (c == '%' && i + 2 < name.size() && std::isxdigit(static_cast<unsigned char>(name[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 2]))) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

struct templatePart {
  std::string raw;  // literal text, when names is empty
  std::vector<std::string> names;
  bool allow_reserved = false;
};

// Splits a template into literal texts and expressions; false when it is malformed.
bool parseTemplate(std::string_view t, std::vector<templatePart>& parts) {
  size_t pos = 0;
  while (true) {
    size_t open = t.find('{', pos);
    std::string_view literal = t.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
    if (literal.find('}') != std::string_view::npos) return false;
    parts.push_back(templatePart{std::string(literal), {}, false});
    if (open == std::string_view::npos) return true;
    size_t close = t.find('}', open + 1);
    if (close == std::string_view::npos) return false;
    std::string_view expr = t.substr(open + 1, close - open - 1);
    if (expr.find('{') != std::string_view::npos) return false;
    templatePart part;
    if (!expr.empty() && expr[0] == '+') {
      part.allow_reserved = true;
      expr.remove_prefix(1);
    }
    size_t start = 0;
    while (true) {
      size_t comma = expr.find(',', start);
      std::string_view name =
          expr.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      if (!validVarName(name)) return false;
      part.names.emplace_back(name);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    parts.push_back(std::move(part));
    pos = close + 1;
  }
}

// ---- Answers ----

// Whether a value has the shape of HTTP header fields (map of lists of texts).
bool isHeaderShaped(const jsonx::Value& v) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& m : v.members()) {
    if (m.value.is_null()) continue;
    if (!m.value.is_array()) return false;
    for (const auto& e : m.value.items()) {
      if (!e.is_null() && !e.is_string()) return false;
    }
  }
  return true;
}

// The type an answer is decoded into, for decoding failures: "androidpublisher.Track".
std::string goTypeName(const MethodDescriptor& m) {
  std::string name = textx::ToLower(m.API) + ".";
  std::string type(m.ResponseType);
  if (!type.empty() && type[0] >= 'a' && type[0] <= 'z') type[0] = static_cast<char>(type[0] - 'a' + 'A');
  return name + type;
}

// The text at a dotted member path of an object ("" when absent or not a text).
std::string textAt(const jsonx::Value& v, std::string_view path) {
  const jsonx::Value* cur = &v;
  while (true) {
    size_t dot = path.find('.');
    std::string_view key = path.substr(0, dot);
    cur = cur->Find(key);
    if (!cur) return "";
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return cur->is_string() ? cur->string_value() : "";
}

// The text of the string at the dotted member path of an answer, found by skimming it (the
// last of repeated keys, as Find has it); nullopt where skimming cannot tell what decoding
// would give (escapes, a value that is not a plain string, text that is not an object).
std::optional<std::string> skimTextAt(std::string_view answer, std::string_view path) {
  for (;;) {
    const size_t dot = path.find('.');
    if (!jsonx::SkimLastMember(answer, path.substr(0, dot), &answer)) return std::nullopt;
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  std::string text;
  if (!jsonx::SkimPlainString(answer, &text)) return std::nullopt;
  return text;
}

// Whether the template holds {name} or {+name} for this name.
bool templateHas(std::string_view path, std::string_view name) {
  std::string plain = "{" + std::string(name) + "}";
  std::string reserved = "{+" + std::string(name) + "}";
  return path.find(plain) != std::string_view::npos || path.find(reserved) != std::string_view::npos;
}

}  // namespace

// ---- Call ----

Call::Call(std::string_view method_id) : method_(FindMethod(method_id)), method_id_(method_id) {}

Call& Call::Path(std::string name, std::string value) & {
  escaped_.erase(name);
  path_[std::move(name)] = std::move(value);
  return *this;
}

Call& Call::PathSegments(std::string name, std::initializer_list<std::string_view> segments) & {
  std::string value;
  for (std::string_view segment : segments) {
    if (!value.empty()) value.push_back('/');
    value += EscapeSegment(segment);
  }
  escaped_.insert(name);
  path_[std::move(name)] = std::move(value);
  return *this;
}

Call& Call::Query(std::string name, std::string value) & {
  query_.Set(std::move(name), std::move(value));
  return *this;
}

Call& Call::AddQuery(std::string name, std::string value) & {
  query_.Add(std::move(name), std::move(value));
  return *this;
}

Call& Call::Body(jsonx::Value body) & {
  body_ = std::move(body);
  return *this;
}

Call& Call::Header(std::string_view key, std::string value) & {
  header_.Add(key, std::move(value));
  return *this;
}

// ---- URL building ----

std::string ResolveRelative(std::string_view base, std::string_view rel) {
  std::string after_colon;
  size_t colon = rel.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    after_colon = std::string(rel.substr(colon + 1));
    rel = rel.substr(0, colon);
  }
  auto b = urlx::Parse(base);
  auto r = urlx::Parse(rel);
  // A base that cannot be parsed is not refused here: the joined text fails later, when
  // the request is made, with the URL parser's own message.
  if (!b || !r) return std::string(base) + std::string(rel) + (after_colon.empty() ? "" : ":" + after_colon);
  std::string us = b->ResolveReference(*r).String();
  if (!after_colon.empty()) us += ":" + after_colon;
  std::string out;
  out.reserve(us.size());
  for (size_t i = 0; i < us.size(); ++i) {
    if (us[i] == '%' && i + 2 < us.size()) {
      std::string_view esc = std::string_view(us).substr(i, 3);
      if (esc == "%7B") {
        out.push_back('{');
        i += 2;
        continue;
      }
      if (esc == "%7D") {
        out.push_back('}');
        i += 2;
        continue;
      }
      if (esc == "%2A") {
        out.push_back('*');
        i += 2;
        continue;
      }
    }
    out.push_back(us[i]);
  }
  return out;
}

std::string EscapeSegment(std::string_view segment) {
  if (segment == "." || segment == "..") return segment == "." ? "%2E" : "%2E%2E";
  return urlx::PathEscape(segment);
}

void Expand(urlx::URL& u, const std::map<std::string, std::string, std::less<>>& values,
            const std::set<std::string, std::less<>>& escaped_names) {
  std::vector<templatePart> parts;
  if (!parseTemplate(u.Path, parts)) return;
  std::string escaped, unescaped;
  for (const auto& part : parts) {
    if (part.names.empty()) {
      escaped += part.raw;
      unescaped += part.raw;
      continue;
    }
    bool first = true;
    for (const auto& name : part.names) {
      auto it = values.find(name);
      if (it == values.end()) continue;
      if (!first) {
        escaped += ',';
        unescaped += ',';
      }
      first = false;
      if (escaped_names.count(name)) {
        escaped += it->second;
        auto plain = urlx::PathUnescape(it->second);
        unescaped += plain.ok() ? *plain : it->second;
        continue;
      }
      // A value that is a dot segment on its own could make a server that cleans paths climb
      // out of the resource: it goes out escaped, as EscapeSegment writes it.
      if (!part.allow_reserved && (it->second == "." || it->second == "..")) {
        escaped += EscapeSegment(it->second);
      } else {
        appendEscaped(escaped, it->second, part.allow_reserved);
      }
      unescaped += it->second;
    }
  }
  u.Path = std::move(unescaped);
  u.RawPath = std::move(escaped);
}

// ---- Errors ----

errs::Error ErrorFromBody(int status, std::string body) {
  // A server may quote the request it refuses: the credential it was sent never reaches the
  // failure's texts, in the raw body or in what is decoded from it.
  body = redact::RedactSentCredentials(body);
  auto raw = [&] {
    auto e = std::make_shared<Error>(status, "");
    e->Body = body;
    return errs::Error(std::move(e));
  };
  auto parsed = jsonx::Parse(body);
  if (!parsed || !parsed->is_object()) return raw();
  jsonx::ObjectReader top(*parsed, jsonx::DecodePolicy::kLenient, "googleapi.errorReply");
  const jsonx::Value* ev = top.Field("error");
  if (!ev || ev->is_null() || !ev->is_object()) return raw();

  jsonx::ObjectReader r(*ev, top, "error", "googleapi.Error");
  int code = 0;
  std::string message, body_field;
  jsonx::Value details;
  r.Read("code", &code).Read("message", &message).Read("details", &details).Read("Body", &body_field);
  if (const jsonx::Value* h = r.Field("Header"); h && !isHeaderShaped(*h)) return raw();
  std::vector<ErrorItem> items;
  if (const jsonx::Value* list = r.Field("errors"); list && !list->is_null()) {
    if (!list->is_array()) return raw();
    for (const auto& elem : list->items()) {
      ErrorItem item;
      if (elem.is_object()) {
        jsonx::ObjectReader ir(elem, r, "errors", "googleapi.ErrorItem");
        ir.Read("reason", &item.Reason).Read("message", &item.Message);
        if (ir.Finish()) return raw();
      } else if (!elem.is_null()) {
        return raw();
      }
      items.push_back(std::move(item));
    }
  }
  if (r.Finish() || top.Finish()) return raw();
  if (!details.is_null() && !details.is_array()) return raw();
  if (!jsonx::NumbersToFloats(details)) return raw();

  auto e = std::make_shared<Error>(code == 0 ? status : code, redact::RedactSentCredentials(message));
  if (details.is_array() && !details.empty()) {
    details.SortKeys(/*deep=*/true);
    e->Details = redact::RedactSentCredentials(jsonx::MarshalIndent(details, "", "  "));
  }
  e->Body = std::move(body);
  for (ErrorItem& item : items) item.Message = redact::RedactSentCredentials(item.Message);
  e->Errors = std::move(items);
  return errs::Error(std::move(e));
}

namespace {

// An error answer whose body was too long to read: the status without the body.
class oversizedError : public Error {
 public:
  explicit oversizedError(int code) : Error(code, "") {}
  std::string Message() const override {
    return textx::Sprintf("googleapi: got HTTP response code %d with a body over %d bytes (not read)", Code,
                          kMaxAnswerBytes);
  }
};

}  // namespace

errs::Error CheckResponse(httpx::Response& resp) {
  if (resp.StatusCode >= 200 && resp.StatusCode <= 299) return {};
  std::string body;
  if (resp.Body) {
    auto data = httpx::ReadWithin(*resp.Body, kMaxAnswerBytes);
    (void)resp.Body->Close();  // read as far as it will be: a failed close loses nothing
    if (!data) {
      if (errs::As<httpx::BodyTooLargeError>(data.error())) return errs::Make<oversizedError>(resp.StatusCode);
      auto e = std::make_shared<Error>(resp.StatusCode, "");
      return errs::Error(std::move(e));
    }
    body = std::move(*data);
  }
  return ErrorFromBody(resp.StatusCode, std::move(body));
}

errs::Result<std::string> ReadAnswer(httpx::Response& resp, std::string_view method_id, size_t max_bytes) {
  // An answer whose declared length passes the limit could only fail once that much had
  // arrived (a shorter body than declared is a failed transfer): it fails before any of it
  // is read, so a page walk near its budget takes no room for a page it cannot keep.
  if (resp.Body && resp.ContentLength >= 0 && static_cast<uint64_t>(resp.ContentLength) > max_bytes) {
    (void)resp.Body->Close();  // given up for the failure below
    return errs::Errorf("googleapi: answer of %s: %w", method_id, errs::Make<httpx::BodyTooLargeError>(max_bytes));
  }
  auto data = resp.ReadBody(max_bytes);
  if (!data) return errs::Errorf("googleapi: answer of %s: %w", method_id, data.error());
  return data;
}

// ---- Client ----

std::string Client::BasePathFor(const MethodDescriptor& m) const {
  if (!BasePath.empty()) return BasePath;
  return std::string(m.RootURL) + std::string(m.ServicePath);
}

errs::Result<httpx::Request> Client::buildRequest(const Call& call, std::string_view alt,
                                                  std::string_view path_template, std::string_view upload_type) const {
  const MethodDescriptor* m = call.method();
  if (!m) return errs::Errorf("googleapi: unknown method %q", call.method_id());
  for (const auto& [name, value] : call.path_params()) {
    const ParamDescriptor* p = m->FindParam(name);
    if (!p || p->Location != ParamLocation::kPath || !templateHas(m->Path, name)) {
      return errs::Errorf("googleapi: %s has no path parameter %q", m->ID, name);
    }
  }
  for (const auto& p : m->Parameters) {
    if (p.Location == ParamLocation::kPath && p.Required &&
        call.path_params().find(p.Name) == call.path_params().end()) {
      return errs::Errorf("googleapi: %s: missing path parameter %q", m->ID, p.Name);
    }
  }

  urlx::Values query = call.query();
  query.Set("alt", std::string(alt));
  query.Set("prettyPrint", "false");
  if (!upload_type.empty()) query.Set("uploadType", std::string(upload_type));
  std::string url = ResolveRelative(BasePathFor(*m), path_template) + "?" + query.Encode();

  auto req = httpx::NewRequest(m->HTTPMethod, url);
  if (!req) return req.error();
  Expand(req->URL, call.path_params(), call.escaped_path_params());
  req->Header.Set("User-Agent", UserAgent);
  for (const auto& [key, values] : call.header()) {
    for (const auto& v : values) req->Header.Add(key, v);
  }
  if (call.body()) {
    // Compact, HTML characters escaped, one trailing line break.
    httpx::SetBodyBytes(*req, jsonx::EncodeLine(*call.body()));
    req->Header.Set("Content-Type", "application/json");
  }
  return req;
}

errs::Result<httpx::Request> Client::NewRequest(const Call& call, std::string_view alt) const {
  if (!call.method()) return errs::Errorf("googleapi: unknown method %q", call.method_id());
  return buildRequest(call, alt, call.method()->Path, "");
}

namespace {

// A write whose context ended before its answer came: the context's failure (unwrapped to),
// and that the server may have acted on the write all the same.
class cutShortError : public errs::ErrorNode {
 public:
  cutShortError(errs::Error err, std::string method) : err_(std::move(err)), method_(std::move(method)) {}
  std::string Message() const override { return err_.Message() + "; " + httpx::MayHaveActedNote(method_); }
  errs::Error Unwrap() const override { return err_; }

 private:
  errs::Error err_;
  std::string method_;
};

}  // namespace

errs::Result<httpx::Response> Client::roundTrip(const ctx::Context& c, httpx::Request req) const {
  // Ended before the request went out: nothing reached the server.
  if (c.Done()) {
    req.CloseBody();
    return c.Err();
  }
  const std::string method = req.Method.empty() ? "GET" : req.Method;
  auto resp = HTTP.Do(c, std::move(req));
  // When the context has ended, its own failure says more than the transport's; a write it
  // cut short may have been applied all the same.
  if (!resp && c.Done()) {
    if (httpx::IsReadOnlyMethod(method)) return c.Err();
    return errs::Make<cutShortError>(c.Err(), method);
  }
  return resp;
}

errs::Error Client::checkPathValues(const ctx::Context& c, const Call& call) const {
  const MethodDescriptor* m = call.method();
  if (!m || (!httpx::IsReadOnlyMethod(m->HTTPMethod) && runctx::IsDryRun(c))) return {};
  for (const auto& [name, value] : call.path_params()) {
    if (value.empty()) return errs::Errorf("googleapi: %s: empty path parameter %q", m->ID, name);
  }
  return {};
}

errs::Result<httpx::Response> Client::Send(const ctx::Context& c, const Call& call, std::string_view alt) const {
  if (auto err = checkPathValues(c, call)) return err;
  auto req = NewRequest(call, alt);
  if (!req) return req.error();
  auto resp = roundTrip(c, std::move(*req));
  if (!resp) return resp.error();
  if (auto err = CheckResponse(*resp)) return err;
  return resp;
}

namespace {

// "200 OK": the status as the tool words it (not the server's own reason phrase).
std::string statusText(int status) {
  return textx::TrimSpace(textx::Sprintf("%d %s", status, httpx::StatusText(status)));
}

bool isWrite(const MethodDescriptor& m) { return !httpx::IsReadOnlyMethod(m.HTTPMethod); }

// Who answered: the relay that names itself on the answer, else the server.
std::string answerer(std::string_view answered_by) {
  return answered_by.empty() ? "the server" : std::string(answered_by);
}

// What a body was, for a failure about it: "an empty body", "a text/html body" (its declared
// media type, when that is a plain one) or "a body".
std::string describeBody(std::string_view text, std::string_view content_type) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "an empty body";
  const std::string type = textx::ToLower(textx::TrimSpace(content_type.substr(0, content_type.find(';'))));
  const bool plain = !type.empty() && type.size() <= 100 && std::all_of(type.begin(), type.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$&^_.+-/").find(c) != std::string_view::npos;
  });
  return plain ? "a " + type + " body" : "a body";
}

// A relayed answer that did not decode as JSON: who sent what, and the reader's failure.
class notJSONError : public errs::ErrorNode {
 public:
  notJSONError(const AnswerText& answer, errs::Error cause)
      : text_(textx::Sprintf("%s answered %s with %s, not JSON", answer.AnsweredBy, statusText(answer.Status),
                             describeBody(answer.Text, answer.ContentType))),
        cause_(std::move(cause)) {}
  std::string Message() const override { return text_ + " (" + cause_.Message() + ")"; }
  errs::Error Unwrap() const override { return cause_; }

 private:
  std::string text_;
  errs::Error cause_;
};

}  // namespace

std::string AcceptedUnreadError::Message() const {
  return textx::Sprintf(
      "googleapi: answer of %s: %s accepted the request (%s), but its answer could not be read (%s); the change may "
      "have been applied",
      MethodID, Who, statusText(Status), cause_.Message());
}

errs::Result<AnswerText> Client::readAnswerText(const MethodDescriptor& m, httpx::Response& resp,
                                                size_t max_bytes) const {
  AnswerText answer{
      .Status = resp.StatusCode, .ContentType = resp.Header.Get("Content-Type"), .AnsweredBy = resp.AnsweredBy};
  if (m.ResponseType.empty() || resp.StatusCode == 204) {
    // No answer is expected, or none came: a failed close loses nothing.
    (void)resp.Body->Close();
    return answer;
  }
  auto data = ReadAnswer(resp, m.ID, max_bytes);
  if (!data) {
    if (!isWrite(m)) return data.error();
    // ReadAnswer's own wording names the method already.
    errs::Error cause = data.error().Unwrap() ? data.error().Unwrap() : data.error();
    return errs::Make<AcceptedUnreadError>(std::string(m.ID), answerer(resp.AnsweredBy), resp.StatusCode, cause);
  }
  answer.Text = std::move(*data);
  return answer;
}

errs::Result<jsonx::Value> Client::decodeAnswerText(const MethodDescriptor& m, const AnswerText& answer) const {
  if (m.ResponseType.empty()) return jsonx::Value();
  auto decoded = decodeJSONAnswer(m, answer);
  if (decoded.ok() || !isWrite(m)) return decoded;
  return errs::Make<AcceptedUnreadError>(std::string(m.ID), answerer(answer.AnsweredBy), answer.Status,
                                         decoded.error());
}

errs::Result<jsonx::Value> Client::decodeJSONAnswer(const MethodDescriptor& m, const AnswerText& answer) const {
  // An answer whose type declares no members holds nothing: without one (204, or no body)
  // nothing is lost, and the call succeeded.
  const bool blank = answer.Text.find_first_not_of(" \t\r\n") == std::string::npos;
  if (m.ResponseHasNoMembers && (answer.Status == 204 || blank)) return jsonx::Value::EmptyObject();
  if (answer.Status == 204) {
    // A write was to answer with what it made or changed.
    if (isWrite(m)) return errs::Errorf("no %s came with it", m.ResponseType);
    return jsonx::Value::EmptyObject();
  }
  // The first value counts, whatever follows it.
  jsonx::Decoder dec(answer.Text);
  dec.SetRoomLimit(AnswerRoomLimit);
  auto v = dec.Decode();
  if (!v) {
    if (errs::As<jsonx::TooLargeError>(v.error())) return errs::Make<AnswerTooLargeError>();
    // A write's failure says who accepted it (AcceptedUnreadError): here only what came.
    if (isWrite(m)) return errs::Errorf("%s, not JSON: %w", describeBody(answer.Text, answer.ContentType), v.error());
    if (answer.AnsweredBy.empty()) return v.error();
    // Not Google's own answer: say who sent what, for the reader's failure alone hides both.
    return errs::Errorf("googleapi: answer of %s: %w", m.ID, errs::Make<notJSONError>(answer, v.error()));
  }
  if (v->is_null()) return jsonx::Value::EmptyObject();
  if (!v->is_object()) return errs::Make<jsonx::UnmarshalTypeError>(jsonx::DescribeValue(*v), goTypeName(m));
  return v;
}

errs::Result<jsonx::Value> Client::decodeAnswer(const MethodDescriptor& m, httpx::Response& resp) const {
  auto answer = readAnswerText(m, resp, kMaxAnswerBytes);
  if (!answer) return answer.error();
  return decodeAnswerText(m, *answer);
}

errs::Result<jsonx::Value> Client::Do(const ctx::Context& c, const Call& call) const {
  auto answer = FetchText(c, call, kMaxAnswerBytes);
  if (!answer) return answer.error();
  return DecodeText(call, *answer);
}

errs::Result<AnswerText> Client::FetchText(const ctx::Context& c, const Call& call, size_t max_bytes) const {
  auto resp = Send(c, call, "json");
  if (!resp) return resp.error();
  return readAnswerText(*call.method(), *resp, std::min(max_bytes, kMaxAnswerBytes));
}

errs::Result<jsonx::Value> Client::DecodeText(const Call& call, const AnswerText& answer) const {
  return decodeAnswerText(*call.method(), answer);
}

errs::Result<int64_t> Client::Download(const ctx::Context& c, const Call& call, iox::Writer& sink) const {
  if (call.method() && !call.method()->SupportsMediaDownload) {
    return errs::Errorf("googleapi: %s does not support media download", call.method()->ID);
  }
  auto resp = Send(c, call, "media");
  if (!resp) return resp.error();
  auto total = httpx::CopyBody(c, *resp->Body, sink);
  (void)resp->Body->Close();  // read whole, or given up for the failure returned
  return total;
}

errs::Error Client::Pages(const ctx::Context& c, Call call, const std::function<errs::Error(jsonx::Value&)>& f,
                          const PageOptions& options) const {
  if (!options.Guard) {
    for (;;) {
      auto page = Do(c, call);
      if (!page) return page.error();
      // The token first: f may move the page's members out.
      std::string next = textAt(*page, options.NextTokenField);
      if (auto err = f(*page)) return err;
      if (next.empty()) return {};
      call.Query(options.TokenParam, std::move(next));
    }
  }
  PaginationGuard& guard = *options.Guard;
  auto following = [&](std::string token) {
    Call next = call;
    next.Query(options.TokenParam, std::move(token));
    return next;
  };
  PaginationGuard::Walk walk{
      .First = call,
      .Use = [&](jsonx::Value& page) -> errs::Result<std::optional<Call>> {
        // The token first: f may move the page's members out.
        std::string next = textAt(page, options.NextTokenField);
        if (auto err = f(page)) return err;
        auto done = guard.Advance(next);
        if (!done) return done.error();
        if (*done) return std::optional<Call>();
        return std::optional<Call>(following(std::move(next)));
      },
      // The next page is asked for as soon as this one's text shows its token.
      .Guess = [&](std::string_view answer) -> std::optional<Call> {
        std::optional<std::string> token = skimTextAt(answer, options.NextTokenField);
        if (!token || !guard.WouldGoOn(*token)) return std::nullopt;
        return following(std::move(*token));
      },
  };
  return guard.RunWalk(c, *this, walk);
}

}  // namespace vantor::googleapi
