// The table writers and the terminal sanitiser.
#include <algorithm>

#include "internal/iox/writer.h"
#include "internal/output/output.h"
#include "internal/textx/format.h"
#include "internal/textx/utf8.h"

namespace vantor::output {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBell = '\x07';

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the terminal control sequence that starts with the escape at s[i], or 0:
// a control sequence (ESC [ digits-and-semicolons letter, which covers the colour form) or
// an operating-system command (ESC ] ... BEL).
size_t controlSequenceAt(std::string_view s, size_t i) {
  if (i + 1 >= s.size()) return 0;
  if (s[i + 1] == '[') {
    size_t j = i + 2;
    while (j < s.size() && (isDigit(s[j]) || s[j] == ';')) ++j;
    return j < s.size() && isAsciiLetter(s[j]) ? j + 1 - i : 0;
  }
  if (s[i + 1] == ']') {
    size_t bell = s.find(kBell, i + 2);
    return bell == std::string_view::npos ? 0 : bell + 1 - i;
  }
  return 0;
}

// Columns a character takes on a terminal: none for control characters and combining marks,
// two for East Asian wide and full-width characters and emoji, else one.
int runeWidth(uint32_t r) {
  if (textx::IsControl(r)) return 0;
  if ((r >= 0x0300 && r <= 0x036f) || (r >= 0x1ab0 && r <= 0x1aff) || (r >= 0x1dc0 && r <= 0x1dff) ||
      (r >= 0x200b && r <= 0x200f) || (r >= 0x20d0 && r <= 0x20ff) || (r >= 0xfe00 && r <= 0xfe0f) ||
      (r >= 0xfe20 && r <= 0xfe2f))
    return 0;
  if ((r >= 0x1100 && r <= 0x115f) || (r >= 0x2e80 && r <= 0x303e) || (r >= 0x3041 && r <= 0x33ff) ||
      (r >= 0x3400 && r <= 0x4dbf) || (r >= 0x4e00 && r <= 0x9fff) || (r >= 0xa000 && r <= 0xa4cf) ||
      (r >= 0xac00 && r <= 0xd7a3) || (r >= 0xf900 && r <= 0xfaff) || (r >= 0xfe30 && r <= 0xfe4f) ||
      (r >= 0xff00 && r <= 0xff60) || (r >= 0xffe0 && r <= 0xffe6) || (r >= 0x1f300 && r <= 0x1f64f) ||
      (r >= 0x1f900 && r <= 0x1f9ff) || (r >= 0x20000 && r <= 0x3fffd))
    return 2;
  return 1;
}

size_t displayWidth(std::string_view s) {
  size_t w = 0;
  while (!s.empty()) {
    textx::DecodedRune d = textx::DecodeRune(s);
    w += static_cast<size_t>(runeWidth(d.rune));
    s.remove_prefix(d.size);
  }
  return w;
}

// A column title as the table shows it: underscores, and dots that do not stand between two
// digits, become spaces; surrounding blanks are trimmed; letters are upper-cased.
std::string formatTitle(std::string_view h) {
  std::string t(h);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '_') {
      t[i] = ' ';
    } else if (t[i] == '.') {
      bool between_digits = i > 0 && i + 1 < t.size() && isDigit(t[i - 1]) && isDigit(t[i + 1]);
      if (!between_digits) t[i] = ' ';
    }
  }
  size_t b = t.find_first_not_of(" \t\n\r\v\f");
  if (b == std::string::npos) return "";
  size_t e = t.find_last_not_of(" \t\n\r\v\f");
  return textx::ToUpper(std::string_view(t).substr(b, e - b + 1));
}

std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> lines;
  for (;;) {
    size_t nl = s.find('\n');
    if (nl == std::string_view::npos) break;
    lines.emplace_back(s.substr(0, nl));
    s.remove_prefix(nl + 1);
  }
  lines.emplace_back(s);
  return lines;
}

// One table row: each column's cell split into lines.
using CellLines = std::vector<std::vector<std::string>>;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

void appendRule(std::string& out, const std::vector<size_t>& widths, std::string_view left, std::string_view mid,
                std::string_view right) {
  out += left;
  for (size_t c = 0; c < widths.size(); ++c) {
    if (c > 0) out += mid;
    out += repeat("─", widths[c] + 2);
  }
  out += right;
  out += '\n';
}

void appendRow(std::string& out, const CellLines& row, const std::vector<size_t>& widths) {
  size_t height = 1;
  for (const auto& cell : row) height = std::max(height, cell.size());
  for (size_t line = 0; line < height; ++line) {
    out += "│";
    for (size_t c = 0; c < widths.size(); ++c) {
      std::string_view text = line < row[c].size() ? std::string_view(row[c][line]) : std::string_view();
      out += ' ';
      out += text;
      out.append(widths[c] - displayWidth(text) + 1, ' ');
      out += "│";
    }
    out += '\n';
  }
}

}  // namespace

std::string EscapeMarkdownCell(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (char c : cell) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

namespace {

void appendMarkdownLine(std::string& out, const std::vector<std::string>& cells, size_t columns, bool escape) {
  out += "| ";
  for (size_t c = 0; c < columns; ++c) {
    if (c > 0) out += " | ";
    if (c < cells.size()) out += escape ? EscapeMarkdownCell(cells[c]) : cells[c];
  }
  out += " |\n";
}

}  // namespace

std::string SanitizeTerminal(std::string_view text) {
  std::string stripped;
  stripped.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == kEsc) {
      if (size_t n = controlSequenceAt(text, i)) {
        i += n;
        continue;
      }
    }
    stripped += text[i++];
  }
  std::string out;
  out.reserve(stripped.size());
  std::string_view rest = stripped;
  while (!rest.empty()) {
    textx::DecodedRune d = textx::DecodeRune(rest);
    rest.remove_prefix(d.size);
    uint32_t r = d.rune;
    // Controls but the layout's tab and line feed.
    if (textx::IsControl(r) && r != '\t' && r != '\n') continue;
    textx::AppendRune(out, r);
  }
  return out;
}

errs::Error RenderTableTo(iox::Writer& w, const std::vector<std::string>& headers, const Rows& rows) {
  size_t columns = headers.size();
  for (const auto& row : rows) columns = std::max(columns, row.size());
  if (columns == 0) return {};

  std::vector<size_t> widths(columns, 0);
  auto measure = [&](const CellLines& row) {
    for (size_t c = 0; c < columns; ++c)
      for (const auto& line : row[c]) widths[c] = std::max(widths[c], displayWidth(line));
  };
  CellLines header_row(columns, std::vector<std::string>{""});
  for (size_t c = 0; c < headers.size(); ++c) header_row[c] = splitLines(formatTitle(headers[c]));
  if (!headers.empty()) measure(header_row);
  std::vector<CellLines> body;
  body.reserve(rows.size());
  for (const auto& row : rows) {
    CellLines cells(columns, std::vector<std::string>{""});
    for (size_t c = 0; c < row.size(); ++c) cells[c] = splitLines(SanitizeTerminal(row[c]));
    measure(cells);
    body.push_back(std::move(cells));
  }

  std::string out;
  appendRule(out, widths, "┌", "┬", "┐");
  if (!headers.empty()) {
    appendRow(out, header_row, widths);
    appendRule(out, widths, "├", "┼", "┤");
  }
  for (const auto& row : body) appendRow(out, row, widths);
  appendRule(out, widths, "└", "┴", "┘");
  return w.Write(out);
}

errs::Error RenderMarkdownTable(iox::Writer& w, const std::vector<std::string>& headers, const Rows& rows) {
  if (headers.empty()) return {};
  const size_t columns = headers.size();
  std::string out;
  appendMarkdownLine(out, headers, columns, true);
  appendMarkdownLine(out, std::vector<std::string>(columns, "---"), columns, false);
  for (const auto& row : rows) appendMarkdownLine(out, row, columns, true);
  return w.Write(out);
}

}  // namespace vantor::output
