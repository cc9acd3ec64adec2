// An elastic-tabstop column aligner (left alignment,
// no escapes): cells end at a tab, lines at a newline; each column block is padded to its
// widest cell plus the padding, at least the minimum width.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantor::textx {

class TabWriter {
 public:
  TabWriter(int minwidth, int tabwidth, int padding, char padchar)
      : minwidth_(minwidth), tabwidth_(tabwidth), padding_(padding), padchar_(padchar) {}

  void Write(std::string_view text);
  // Formats everything written so far and returns it; the writer is then empty.
  std::string Flush();

 private:
  struct Cell {
    size_t size = 0;  // bytes
    int width = 0;    // runes
    bool htab = false;
  };
  void TerminateCell(bool htab);
  size_t Format(size_t pos, size_t line0, size_t line1);
  size_t WriteLines(size_t pos, size_t line0, size_t line1);
  void WritePadding(int textw, int cellw);

  int minwidth_, tabwidth_, padding_;
  char padchar_;
  std::string buf_;
  size_t pos_ = 0;  // start of the current cell in buf_
  Cell cell_;
  std::vector<std::vector<Cell>> lines_{std::vector<Cell>()};
  std::vector<int> widths_;
  std::string out_;
};

}  // namespace vantor::textx
