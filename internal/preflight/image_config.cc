#include "internal/preflight/image_config.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantor::preflight {

const errs::Error ErrImageFormat = errs::New("image: unknown format");

namespace {

const errs::Error errUnexpectedEOF = errs::New("unexpected EOF");

constexpr std::string_view kPNGMagic = "\x89PNG\r\n\x1a\n";

// ---- buffered reading ----

// Buffers the source so that single bytes and short fields are cheap. Every way the input can
// end early is reported as "unexpected EOF"; a read failure is reported as it is.
class headerReader {
 public:
  explicit headerReader(ReadSeeker& src) : src_(src) {}

  // Buffers up to n bytes (n <= the buffer) without consuming them; the bytes available.
  std::string_view peek(size_t n) {
    while (j_ - i_ < n && !ended_) {
      if (fill()) break;
    }
    return std::string_view(buf_ + i_, std::min(n, j_ - i_));
  }

  errs::Error readFull(unsigned char* p, size_t n) {
    while (n > 0) {
      if (i_ == j_) {
        if (auto err = fill()) return err;
      }
      size_t m = std::min(n, j_ - i_);
      std::memcpy(p, buf_ + i_, m);
      i_ += m;
      p += m;
      n -= m;
    }
    return {};
  }

  errs::Result<unsigned char> readByte() {
    if (i_ == j_) {
      if (auto err = fill()) return err;
    }
    return static_cast<unsigned char>(buf_[i_++]);
  }

  // Consumes n bytes, handing each piece to sink (when given) as it passes.
  template <class Sink>
  errs::Error skip(uint64_t n, Sink&& sink) {
    while (n > 0) {
      if (i_ == j_) {
        if (auto err = fill()) return err;
      }
      size_t m = static_cast<size_t>(std::min<uint64_t>(n, j_ - i_));
      sink(reinterpret_cast<const unsigned char*>(buf_ + i_), m);
      i_ += m;
      n -= m;
    }
    return {};
  }
  errs::Error skip(uint64_t n) {
    return skip(n, [](const unsigned char*, size_t) {});
  }

 private:
  // Reads more input behind the buffered bytes; called only when more is needed.
  errs::Error fill() {
    if (ended_) return failure_;
    if (i_ == j_) i_ = j_ = 0;
    if (j_ == sizeof buf_) {  // only peek can get here: make room at the front
      std::memmove(buf_, buf_ + i_, j_ - i_);
      j_ -= i_;
      i_ = 0;
    }
    auto got = src_.Read(buf_ + j_, sizeof buf_ - j_);
    if (!got.ok()) {
      ended_ = true;
      failure_ = got.error();
      return failure_;
    }
    if (*got == 0) {
      ended_ = true;
      failure_ = errUnexpectedEOF;
      return failure_;
    }
    j_ += *got;
    return {};
  }

  ReadSeeker& src_;
  char buf_[4096];
  size_t i_ = 0, j_ = 0;
  bool ended_ = false;
  errs::Error failure_;
};

uint32_t be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// ---- PNG ----

errs::Error pngFormat(std::string_view what) { return errs::New("png: invalid format: " + std::string(what)); }
errs::Error pngUnsupported(std::string_view what) {
  return errs::New("png: unsupported feature: " + std::string(what));
}

enum class pngStage { start, seenIHDR, seenPLTE, seentRNS, seenIDAT };

// The colour layouts that a PNG decoder supports, as (bit depth, colour type) pairs.
enum class pngLayout { invalid, gray, trueColor, paletted, grayAlpha, trueColorAlpha };

pngLayout layoutOf(unsigned depth, unsigned color_type) {
  switch (color_type) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 ? pngLayout::gray : pngLayout::invalid;
    case 2: return depth == 8 || depth == 16 ? pngLayout::trueColor : pngLayout::invalid;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8 ? pngLayout::paletted : pngLayout::invalid;
    case 4: return depth == 8 || depth == 16 ? pngLayout::grayAlpha : pngLayout::invalid;
    case 6: return depth == 8 || depth == 16 ? pngLayout::trueColorAlpha : pngLayout::invalid;
    default: return pngLayout::invalid;
  }
}

class pngHeader {
 public:
  explicit pngHeader(headerReader& r) : r_(r) {}

  errs::Result<ImageConfig> decode() {
    unsigned char sig[8];
    if (auto err = r_.readFull(sig, 8)) return err;
    // Chunks are read until the header is complete: IHDR for most layouts; for a paletted
    // image also its PLTE and then a tRNS or the first IDAT.
    for (;;) {
      if (auto err = chunk()) return err;
      const bool paletted = layout_ == pngLayout::paletted;
      if (paletted ? stage_ >= pngStage::seentRNS : stage_ >= pngStage::seenIHDR) break;
    }
    return ImageConfig{width_, height_, "png"};
  }

 private:
  errs::Error chunk() {
    unsigned char head[8];
    if (auto err = r_.readFull(head, 8)) return err;
    const uint32_t length = be32(head);
    crc_ = crc32_z(0, head + 4, 4);
    const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
    const bool paletted = layout_ == pngLayout::paletted;
    if (type == "IHDR") {
      if (stage_ != pngStage::start) return chunkOrder();
      stage_ = pngStage::seenIHDR;
      return ihdr(length);
    }
    if (type == "PLTE") {
      if (stage_ != pngStage::seenIHDR) return chunkOrder();
      stage_ = pngStage::seenPLTE;
      return plte(length);
    }
    if (type == "tRNS") {
      const bool true_color = layout_ == pngLayout::trueColor || layout_ == pngLayout::trueColorAlpha;
      if (paletted) {
        if (stage_ != pngStage::seenPLTE) return chunkOrder();
      } else if (true_color) {
        if (stage_ != pngStage::seenIHDR && stage_ != pngStage::seenPLTE) return chunkOrder();
      } else if (stage_ != pngStage::seenIHDR) {
        return chunkOrder();
      }
      stage_ = pngStage::seentRNS;
      return trns(length);
    }
    if (type == "IDAT") {
      if (stage_ < pngStage::seenIHDR || (stage_ == pngStage::seenIHDR && paletted)) return chunkOrder();
      stage_ = pngStage::seenIDAT;  // the header is complete; the image data is not read
      return {};
    }
    if (type == "IEND") return chunkOrder();  // no image data came before it
    if (length > 0x7fffffff) return pngFormat("Bad chunk length: " + std::to_string(length));
    if (auto err = r_.skip(length, [this](const unsigned char* p, size_t n) { crc_ = crc32_z(crc_, p, n); })) {
      return err;
    }
    return verifyChecksum();
  }

  errs::Error ihdr(uint32_t length) {
    if (length != 13) return pngFormat("bad IHDR length");
    unsigned char d[13];
    if (auto err = r_.readFull(d, 13)) return err;
    crc_ = crc32_z(crc_, d, 13);
    if (d[10] != 0) return pngUnsupported("compression method");
    if (d[11] != 0) return pngUnsupported("filter method");
    if (d[12] != 0 && d[12] != 1) return pngFormat("invalid interlace method");
    const int32_t w = static_cast<int32_t>(be32(d));
    const int32_t h = static_cast<int32_t>(be32(d + 4));
    if (w <= 0 || h <= 0) return pngFormat("non-positive dimension");
    // A decoder must be able to address 8 bytes per pixel (16-bit RGBA).
    if (int64_t{w} * int64_t{h} >= int64_t{1} << 60) return pngUnsupported("dimension overflow");
    layout_ = layoutOf(d[8], d[9]);
    if (layout_ == pngLayout::invalid) {
      return pngUnsupported("bit depth " + std::to_string(d[8]) + ", color type " + std::to_string(d[9]));
    }
    depth_ = d[8];
    width_ = w;
    height_ = h;
    return verifyChecksum();
  }

  // Reached only for a paletted image (other layouts stop after IHDR).
  errs::Error plte(uint32_t length) {
    const uint32_t entries = length / 3;
    if (length % 3 != 0 || entries == 0 || entries > 256 || entries > (1u << depth_)) {
      return pngFormat("bad PLTE length");
    }
    unsigned char d[768];
    if (auto err = r_.readFull(d, length)) return err;
    crc_ = crc32_z(crc_, d, length);
    return verifyChecksum();
  }

  // Reached only for a paletted image, after its PLTE.
  errs::Error trns(uint32_t length) {
    if (length > 256) return pngFormat("bad tRNS length");
    unsigned char d[256];
    if (auto err = r_.readFull(d, length)) return err;
    crc_ = crc32_z(crc_, d, length);
    return verifyChecksum();
  }

  errs::Error verifyChecksum() {
    unsigned char d[4];
    if (auto err = r_.readFull(d, 4)) return err;
    if (be32(d) != crc_) return pngFormat("invalid checksum");
    return {};
  }

  static errs::Error chunkOrder() { return pngFormat("chunk out of order"); }

  headerReader& r_;
  pngStage stage_ = pngStage::start;
  pngLayout layout_ = pngLayout::invalid;
  unsigned depth_ = 0;
  uLong crc_ = 0;
  int64_t width_ = 0, height_ = 0;
};

// ---- JPEG ----

errs::Error jpegFormat(std::string_view what) { return errs::New("invalid JPEG format: " + std::string(what)); }
errs::Error jpegUnsupported(std::string_view what) {
  return errs::New("unsupported JPEG feature: " + std::string(what));
}

constexpr unsigned char kSOF0 = 0xc0, kSOF1 = 0xc1, kSOF2 = 0xc2, kDHT = 0xc4, kRST0 = 0xd0, kRST7 = 0xd7, kEOI = 0xd9,
                        kSOS = 0xda, kDQT = 0xdb, kDRI = 0xdd, kAPP0 = 0xe0, kAPP14 = 0xee, kAPP15 = 0xef, kCOM = 0xfe;

class jpegHeader {
 public:
  explicit jpegHeader(headerReader& r) : r_(r) {}

  errs::Result<ImageConfig> decode() {
    unsigned char soi[2];
    if (auto err = r_.readFull(soi, 2)) return err;
    // Segments are walked until the frame header is known: right after it when a JFIF APP0
    // came first, else at the first scan.
    for (;;) {
      unsigned char m[2];
      if (auto err = r_.readFull(m, 2)) return err;
      while (m[0] != 0xff) {  // extraneous bytes between segments are passed over
        m[0] = m[1];
        auto b = r_.readByte();
        if (!b.ok()) return b.error();
        m[1] = *b;
      }
      unsigned char marker = m[1];
      if (marker == 0) continue;  // a stuffed 0xff00 is extraneous data too
      while (marker == 0xff) {    // fill bytes before a marker
        auto b = r_.readByte();
        if (!b.ok()) return b.error();
        marker = *b;
      }
      if (marker == kEOI) return jpegFormat("missing SOS marker");
      if (marker >= kRST0 && marker <= kRST7) continue;  // a stray restart marker has no length
      unsigned char len[2];
      if (auto err = r_.readFull(len, 2)) return err;
      const int n = (int{len[0]} << 8 | len[1]) - 2;
      if (n < 0) return jpegFormat("short segment length");
      errs::Error err;
      if (marker == kSOF0 || marker == kSOF1 || marker == kSOF2) {
        if (auto ferr = frame(n)) return ferr;
        if (jfif_) break;
      } else if (marker == kSOS) {
        break;
      } else if (marker == kDHT || marker == kDQT || marker == kDRI) {
        err = r_.skip(static_cast<uint64_t>(n));
      } else if (marker == kAPP0) {
        err = app0(n);
      } else if (marker == kAPP14) {
        err = prefixed(n, 12);
      } else if ((marker >= kAPP0 && marker <= kAPP15) || marker == kCOM) {
        err = r_.skip(static_cast<uint64_t>(n));
      } else if (marker < 0xc0) {
        err = jpegFormat("unknown marker");
      } else {
        err = jpegUnsupported("unknown marker");
      }
      if (err) return err;
    }
    if (components_ == 0) return jpegFormat("missing SOF marker");
    return ImageConfig{width_, height_, "jpeg"};
  }

 private:
  // The frame header: precision, size and the components with their sampling factors.
  errs::Error frame(int n) {
    if (components_ != 0) return jpegFormat("multiple SOF markers");
    switch (n) {
      case 6 + 3 * 1: components_ = 1; break;
      case 6 + 3 * 3: components_ = 3; break;
      case 6 + 3 * 4: components_ = 4; break;
      default: return jpegUnsupported("number of components");
    }
    unsigned char d[18];
    if (auto err = r_.readFull(d, static_cast<size_t>(n))) return err;
    if (d[0] != 8) return jpegUnsupported("precision");
    height_ = int64_t{d[1]} << 8 | d[2];
    width_ = int64_t{d[3]} << 8 | d[4];
    if (d[5] != components_) return jpegFormat("SOF has wrong length");
    const errs::Error subsampling = jpegUnsupported("luma/chroma subsampling ratio");
    int hs[4] = {0, 0, 0, 0}, vs[4] = {0, 0, 0, 0};
    unsigned char ids[4];
    for (int i = 0; i < components_; ++i) {
      ids[i] = d[6 + 3 * i];
      for (int j = 0; j < i; ++j) {
        if (ids[i] == ids[j]) return jpegFormat("repeated component identifier");
      }
      if (d[8 + 3 * i] > 3) return jpegFormat("bad Tq value");
      const unsigned char hv = d[7 + 3 * i];
      int h = hv >> 4, v = hv & 0x0f;
      if (h < 1 || h > 4 || v < 1 || v > 4) return jpegFormat("luma/chroma subsampling ratio");
      if (h == 3 || v == 3) return subsampling;
      switch (components_) {
        case 1:
          h = v = 1;  // a single component is never interleaved
          break;
        case 3:
          if (i == 0 && v == 4) return subsampling;
          if (i == 1 && (hs[0] % h != 0 || vs[0] % v != 0)) return subsampling;
          if (i == 2 && (hs[1] != h || vs[1] != v)) return subsampling;
          break;
        case 4:
          if (i == 0 && hv != 0x11 && hv != 0x22) return subsampling;
          if ((i == 1 || i == 2) && hv != 0x11) return subsampling;
          if (i == 3 && (hs[0] != h || vs[0] != v)) return subsampling;
          break;
      }
      hs[i] = h;
      vs[i] = v;
    }
    return {};
  }

  errs::Error app0(int n) {
    if (n < 5) return r_.skip(static_cast<uint64_t>(n));
    unsigned char d[5];
    if (auto err = r_.readFull(d, 5)) return err;
    jfif_ = std::memcmp(d, "JFIF\0", 5) == 0;
    return r_.skip(static_cast<uint64_t>(n - 5));
  }

  // A segment whose first `head` bytes are read (when it is that long) and the rest skipped.
  errs::Error prefixed(int n, int head) {
    if (n < head) return r_.skip(static_cast<uint64_t>(n));
    unsigned char d[16];
    if (auto err = r_.readFull(d, static_cast<size_t>(head))) return err;
    return r_.skip(static_cast<uint64_t>(n - head));
  }

  headerReader& r_;
  bool jfif_ = false;
  int components_ = 0;
  int64_t width_ = 0, height_ = 0;
};

}  // namespace

errs::Result<size_t> StringReadSeeker::Read(char* buf, size_t n) {
  if (pos_ >= static_cast<int64_t>(data_.size())) return size_t{0};
  size_t m = std::min(n, data_.size() - static_cast<size_t>(pos_));
  std::memcpy(buf, data_.data() + pos_, m);
  pos_ += static_cast<int64_t>(m);
  return m;
}

errs::Result<int64_t> StringReadSeeker::Seek(int64_t offset, int whence) {
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos_ : static_cast<int64_t>(data_.size());
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return errs::New("Seek: invalid whence");
  if (base + offset < 0) return errs::New("Seek: invalid offset");
  pos_ = base + offset;
  return pos_;
}

errs::Result<size_t> FdReadSeeker::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return errs::NewPathError("read", name_, errno);
  }
}

errs::Result<int64_t> FdReadSeeker::Seek(int64_t offset, int whence) {
  off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (at < 0) return errs::NewPathError("seek", name_, errno);
  return static_cast<int64_t>(at);
}

errs::Result<ImageConfig> DecodeImageConfig(ReadSeeker& src) {
  headerReader r(src);
  // Recognised by the first bytes; input too short to hold a signature is of no known format.
  std::string_view head = r.peek(kPNGMagic.size());
  if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xff && static_cast<unsigned char>(head[1]) == 0xd8) {
    return jpegHeader(r).decode();
  }
  if (head == kPNGMagic) return pngHeader(r).decode();
  return ErrImageFormat;
}

}  // namespace vantor::preflight
