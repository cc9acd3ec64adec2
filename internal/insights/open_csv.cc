#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "internal/insights/csv.h"
#include "internal/textx/utf8.h"

namespace vantor::insights {

namespace {

constexpr size_t kRawChunk = 64 * 1024;

enum class encoding { kUTF8, kUTF16LE, kUTF16BE };

// The file's bytes, decoded to UTF-8 by the encoding its mark names.
class decodingReader : public rootfs::Reader {
 public:
  decodingReader(rootfs::File file, std::string path)
      : file_(std::move(file)), path_(std::move(path)), raw_(kRawChunk) {}

  // Reads the first bytes (up to three) and chooses the encoding. A read failure is kept
  // for the first Read.
  void Start() {
    while (end_ < 3 && !eof_ && !failed_) fill();
    const auto* b = reinterpret_cast<const unsigned char*>(raw_.data());
    const size_t n = end_ - begin_;
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
      enc_ = encoding::kUTF16LE;
      begin_ += 2;
    } else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
      enc_ = encoding::kUTF16BE;
      begin_ += 2;
    } else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
      begin_ += 3;
    }
  }

  errs::Result<size_t> Read(char* buf, size_t n) override {
    if (n == 0) return size_t{0};
    if (enc_ == encoding::kUTF8) return readBytes(buf, n);
    while (out_pos_ == out_.size()) {
      out_.clear();
      out_pos_ = 0;
      if (begin_ == end_ && eof_) return size_t{0};
      if (failed_) return failed_;
      decode();
    }
    const size_t k = std::min(n, out_.size() - out_pos_);
    std::memcpy(buf, out_.data() + out_pos_, k);
    out_pos_ += k;
    return k;
  }

 private:
  // Reads more raw bytes after the unread ones; sets eof_ or failed_.
  void fill() {
    if (begin_ > 0) {
      std::memmove(raw_.data(), raw_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    auto got = readFd(raw_.data() + end_, raw_.size() - end_);
    if (!got) {
      failed_ = got.error();
    } else if (*got == 0) {
      eof_ = true;
    } else {
      end_ += *got;
    }
  }

  // One read of the file, retried when a signal interrupts it.
  errs::Result<size_t> readFd(char* buf, size_t n) {
    for (;;) {
      ssize_t got = ::read(file_.Fd(), buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return errs::NewPathError("read", path_, errno);
    }
  }

  errs::Result<size_t> readBytes(char* buf, size_t n) {
    if (begin_ < end_) {
      const size_t k = std::min(n, end_ - begin_);
      std::memcpy(buf, raw_.data() + begin_, k);
      begin_ += k;
      return k;
    }
    if (failed_) return failed_;
    if (eof_) return size_t{0};
    auto got = readFd(buf, n);
    if (got && *got == 0) eof_ = true;
    return got;
  }

  uint32_t unitAt(size_t i) const {
    const auto* b = reinterpret_cast<const unsigned char*>(raw_.data()) + i;
    return enc_ == encoding::kUTF16LE ? (b[0] | (b[1] << 8)) : ((b[0] << 8) | b[1]);
  }

  // Decodes what the raw buffer holds into out_, reading more first when it holds less than
  // one whole code unit or pair. At the end of the input, a lone byte or an unpaired
  // surrogate becomes U+FFFD.
  void decode() {
    if (end_ - begin_ < 4 && !eof_) fill();
    out_.reserve((end_ - begin_) / 2 * 3 + 4);
    size_t i = begin_;
    while (end_ - i >= 2) {
      const uint32_t u = unitAt(i);
      if (u < 0x80) {
        out_.push_back(static_cast<char>(u));
        i += 2;
        continue;
      }
      if (u >= 0xD800 && u < 0xDC00) {
        if (end_ - i < 4) {
          if (!eof_) break;  // the pair may continue in the next read
          textx::AppendRune(out_, 0xFFFD);
          i += 2;
          continue;
        }
        const uint32_t low = unitAt(i + 2);
        if (low >= 0xDC00 && low < 0xE000) {
          textx::AppendRune(out_, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          i += 4;
        } else {
          textx::AppendRune(out_, 0xFFFD);
          i += 2;
        }
        continue;
      }
      textx::AppendRune(out_, u >= 0xDC00 && u < 0xE000 ? 0xFFFD : u);
      i += 2;
    }
    if (eof_ && end_ - i == 1) {
      textx::AppendRune(out_, 0xFFFD);
      i += 1;
    }
    begin_ = i;
  }

  rootfs::File file_;
  std::string path_;
  std::vector<char> raw_;
  size_t begin_ = 0;  // unread raw bytes are raw_[begin_, end_)
  size_t end_ = 0;
  bool eof_ = false;
  errs::Error failed_;
  encoding enc_ = encoding::kUTF8;
  std::string out_;  // decoded text not yet handed out, from out_pos_
  size_t out_pos_ = 0;
};

}  // namespace

errs::Result<std::unique_ptr<rootfs::Reader>> openCSV(const std::string& path) {
  // A named pipe or a device is refused before anything is read from it.
  auto file = rootfs::OpenReadFollowingLinks(path);
  if (!file) return file.error();
  auto reader = std::make_unique<decodingReader>(std::move(file).value(), path);
  reader->Start();
  return std::unique_ptr<rootfs::Reader>(std::move(reader));
}

}  // namespace vantor::insights
