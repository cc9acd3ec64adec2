#include "cmd/run_record.h"

#include "internal/cli/shared/errfmt/errfmt.h"
#include "internal/flag/flag.h"
#include "internal/redact/redact.h"
#include "internal/textx/format.h"
#include "internal/textx/utf8.h"

namespace vantor::cmd {

void logAudit(const ctx::Context& c, cli::runtime::RuntimePtr rt_in, const std::string& command_name,
              const std::vector<std::string>& args, const errs::Error& failure, std::chrono::nanoseconds duration) {
  auto rt = cli::runtime::Ensure(std::move(rt_in));
  auto sink = rt->GetAuditSink();
  if (!sink) return;
  if (!sink->Enabled() || textx::HasPrefix(command_name, "vantor audit")) return;
  audit::Entry e;
  e.Timestamp = runctx::Now(c).UTC();
  e.Command = command_name;
  e.Args = scrubArgs(args);
  for (std::string& arg : e.Args) arg = redact::RedactSentCredentials(arg);
  e.Status = "ok";
  e.DurationM = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  if (failure && !errs::Is(failure, flag::ErrHelp())) {
    e.Status = "error";
    if (auto cl = cli::shared::errfmt::Classify(failure))
      e.Error = std::string(cli::shared::errfmt::CategoryName(cl->Category));
  }
  (void)sink->Write(e);
}

namespace {

std::string trimDashes(const std::string& s) {
  size_t i = s.find_first_not_of('-');
  return i == std::string::npos ? std::string() : s.substr(i);
}

}  // namespace

bool isSensitiveFlag(const std::string& flag_text) {
  std::string name = textx::ToLower(trimDashes(flag_text));
  if (textx::HasPrefix(name, "skip-") || textx::HasPrefix(name, "no-")) return false;
  static const char* exact[] = {
      "data", "json", "body", "payload", "webhook-url", "authorization", "service-account", "service-account-json"};
  for (const char* e : exact)
    if (name == e) return true;
  static const char* parts[] = {"token", "secret", "password", "key", "credential"};
  for (const char* p : parts)
    if (name.find(p) != std::string::npos) return true;
  return false;
}

std::vector<std::string> scrubArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  bool redact_next = false, param_next = false;
  for (const auto& a : args) {
    if (redact_next) {
      out.push_back("<redacted>");
      redact_next = false;
      continue;
    }
    if (param_next) {
      auto eq = a.find('=');
      out.push_back(eq != std::string::npos ? a.substr(0, eq) + "=<redacted>" : "<redacted>");
      param_next = false;
      continue;
    }
    auto eq = a.find('=');
    bool is_flag = !a.empty() && a[0] == '-';
    if (eq == std::string::npos || eq == 0) {
      if (is_flag && isSensitiveFlag(a)) {
        redact_next = true;
      } else if (is_flag && textx::ToLower(trimDashes(a)) == "param") {
        param_next = true;
      }
      out.push_back(a);
      continue;
    }
    std::string name = a.substr(0, eq);
    if (is_flag && isSensitiveFlag(name)) {
      out.push_back(name + "=<redacted>");
    } else if (is_flag && textx::ToLower(trimDashes(name)) == "param") {
      std::string value = a.substr(eq + 1);
      auto veq = value.find('=');
      if (veq != std::string::npos)
        out.push_back(name + "=" + value.substr(0, veq) + "=<redacted>");
      else
        out.push_back(name + "=<redacted>");
    } else {
      out.push_back(a);
    }
  }
  return out;
}

namespace {

// The characters an XML 1.0 document may hold; tab, line feed and carriage return are the only
// controls among them.
bool isXMLChar(uint32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// XML escaping of text and attribute values: a character XML forbids
// (a control such as escape or NUL) and a byte that is not UTF-8 become U+FFFD, so the report
// always parses.
std::string xmlEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::string_view rest = s;
  while (!rest.empty()) {
    textx::DecodedRune d = textx::DecodeRune(rest);
    std::string_view piece = rest.substr(0, d.size);
    rest.remove_prefix(d.size);
    if (d.invalid || !isXMLChar(d.rune)) {
      textx::AppendRune(out, 0xFFFD);
      continue;
    }
    switch (d.rune) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out += piece;
    }
  }
  return out;
}

}  // namespace

errs::Error writeJUnitReport(runctx::Filesystem& fs, const std::string& path, const std::string& command_name,
                             const errs::Error& failure, std::chrono::nanoseconds duration) {
  double seconds = std::chrono::duration<double>(duration).count();
  std::string t = textx::Sprintf("%.3f", seconds);
  std::string name = xmlEscape(command_name);
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  doc += "<testsuite name=\"vantor\" tests=\"1\" failures=\"" + std::string(failure ? "1" : "0") + "\" time=\"" + t +
         "\">\n";
  doc += "  <testcase name=\"" + name + "\" classname=\"" + name + "\" time=\"" + t + "\">";
  if (failure) {
    std::string text = xmlEscape(redact::RedactErrorText(failure.Message()));
    doc += "\n    <failure message=\"" + text + "\">" + text + "</failure>\n  ";
  }
  doc += "</testcase>\n</testsuite>\n";
  return fs.AtomicWriteFile(path, doc, 0644, 0755);
}

}  // namespace vantor::cmd
