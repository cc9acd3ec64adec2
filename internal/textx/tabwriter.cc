#include "internal/textx/tabwriter.h"

#include "internal/textx/utf8.h"

namespace vantor::textx {

void TabWriter::TerminateCell(bool htab) {
  cell_.htab = htab;
  cell_.width = static_cast<int>(RuneCount(std::string_view(buf_).substr(pos_, cell_.size)));
  lines_.back().push_back(cell_);
  pos_ += cell_.size;
  cell_ = Cell();
}

void TabWriter::Write(std::string_view text) {
  for (char ch : text) {
    if (ch == '\t' || ch == '\v') {
      TerminateCell(ch == '\t');
    } else if (ch == '\n' || ch == '\f') {
      TerminateCell(false);
      lines_.emplace_back();
    } else {
      buf_ += ch;
      cell_.size++;
    }
  }
}

void TabWriter::WritePadding(int textw, int cellw) {
  if (padchar_ == '\t') {
    if (tabwidth_ == 0) return;
    cellw = (cellw + tabwidth_ - 1) / tabwidth_ * tabwidth_;
    int n = cellw - textw;
    out_.append(static_cast<size_t>((n + tabwidth_ - 1) / tabwidth_), '\t');
    return;
  }
  if (cellw > textw) out_.append(static_cast<size_t>(cellw - textw), padchar_);
}

size_t TabWriter::WriteLines(size_t pos, size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const auto& line = lines_[i];
    for (size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      if (c.size > 0) {
        out_.append(buf_, pos, c.size);
        pos += c.size;
      }
      if (j < widths_.size()) WritePadding(c.width, widths_[j]);
    }
    if (i + 1 == lines_.size()) {
      out_.append(buf_, pos, cell_.size);
      pos += cell_.size;
    } else {
      out_ += '\n';
    }
  }
  return pos;
}

size_t TabWriter::Format(size_t pos, size_t line0, size_t line1) {
  size_t column = widths_.size();
  for (size_t cur = line0; cur < line1; ++cur) {
    if (column + 1 >= lines_[cur].size()) continue;
    pos = WriteLines(pos, line0, cur);
    line0 = cur;
    int width = minwidth_;
    for (; cur < line1; ++cur) {
      const auto& line = lines_[cur];
      if (column + 1 >= line.size()) break;
      int w = line[column].width + padding_;
      if (w > width) width = w;
    }
    widths_.push_back(width);
    pos = Format(pos, line0, cur);
    widths_.pop_back();
    line0 = cur;
    // The line that ended the block has no cell in this column; the increment skips it.
    if (cur >= line1) break;
  }
  return WriteLines(pos, line0, line1);
}

std::string TabWriter::Flush() {
  // A trailing partial cell counts as the last cell of the last line.
  if (cell_.size > 0) TerminateCell(false);
  out_.clear();
  Format(0, 0, lines_.size());
  std::string result;
  result.swap(out_);
  buf_.clear();
  pos_ = 0;
  cell_ = Cell();
  lines_.assign(1, std::vector<Cell>());
  widths_.clear();
  return result;
}

}  // namespace vantor::textx
