#include "internal/preflight/image_config.h"

#include <gtest/gtest.h>

#include "internal/preflight/listing_fixtures_test.h"

namespace vantor::preflight {
namespace {

namespace fx = fixtures;

std::string decode(const std::string& data) {
  StringReadSeeker src(data);
  auto cfg = DecodeImageConfig(src);
  if (!cfg.ok()) return "error: " + cfg.error().Message();
  return cfg->format + " " + std::to_string(cfg->width) + "x" + std::to_string(cfg->height);
}

// Hands out its data one byte per read, to show that results do not depend on read sizes.
class ByteReader : public ReadSeeker {
 public:
  explicit ByteReader(std::string data) : data_(std::move(data)) {}
  errs::Result<size_t> Read(char* buf, size_t n) override {
    if (n == 0 || pos_ >= data_.size()) return size_t{0};
    buf[0] = data_[pos_++];
    return size_t{1};
  }
  errs::Result<int64_t> Seek(int64_t, int) override { return errs::New("not seekable"); }

 private:
  std::string data_;
  size_t pos_ = 0;
};

TEST(ImageConfigTest, PNGHeaders) {
  const std::string sig = fx::kPNGSignature;
  const uint32_t wrong_crc = 0x12345678;
  const std::string palette = fx::PNGChunk("PLTE", std::string(6, '\x7f'));
  struct Case {
    const char* name;
    std::string data;
    std::string want;
  } cases[] = {
      {"rgb", fx::PNG(320, 700), "png 320x700"},
      {"only IHDR is needed", sig + fx::PNGChunk("IHDR", fx::IHDR(1080, 1920)), "png 1080x1920"},
      {"unknown chunk before IHDR is skipped", sig + fx::PNGChunk("teXt", "a b") + fx::PNGChunk("IHDR", fx::IHDR(5, 6)),
       "png 5x6"},
      {"16-bit gray alpha, interlaced", sig + fx::PNGChunk("IHDR", fx::IHDR(7, 8, 16, 4, 1)), "png 7x8"},
      {"paletted reads through PLTE to IDAT",
       sig + fx::PNGChunk("IHDR", fx::IHDR(4, 4, 8, 3)) + palette + fx::PNGChunk("IDAT", ""), "png 4x4"},
      {"paletted stops at tRNS",
       sig + fx::PNGChunk("IHDR", fx::IHDR(4, 4, 2, 3)) + palette + fx::PNGChunk("tRNS", "\x01"), "png 4x4"},
      {"paletted without PLTE", sig + fx::PNGChunk("IHDR", fx::IHDR(4, 4, 8, 3)) + fx::PNGChunk("IDAT", ""),
       "error: png: invalid format: chunk out of order"},
      {"palette larger than the bit depth allows",
       sig + fx::PNGChunk("IHDR", fx::IHDR(4, 4, 1, 3)) + fx::PNGChunk("PLTE", std::string(9, '\0')),
       "error: png: invalid format: bad PLTE length"},
      {"IHDR checksum", sig + fx::PNGChunk("IHDR", fx::IHDR(320, 700), &wrong_crc),
       "error: png: invalid format: invalid checksum"},
      {"skipped chunk checksum", sig + fx::PNGChunk("teXt", "a", &wrong_crc),
       "error: png: invalid format: invalid checksum"},
      {"IDAT first", sig + fx::PNGChunk("IDAT", ""), "error: png: invalid format: chunk out of order"},
      {"IHDR length", sig + fx::PNGChunk("IHDR", fx::IHDR(1, 1) + "x"), "error: png: invalid format: bad IHDR length"},
      {"zero width", sig + fx::PNGChunk("IHDR", fx::IHDR(0, 5)), "error: png: invalid format: non-positive dimension"},
      {"negative height", sig + fx::PNGChunk("IHDR", fx::IHDR(5, 0x80000000u)),
       "error: png: invalid format: non-positive dimension"},
      {"huge", sig + fx::PNGChunk("IHDR", fx::IHDR(0x7fffffff, 0x7fffffff)),
       "error: png: unsupported feature: dimension overflow"},
      {"bit depth", sig + fx::PNGChunk("IHDR", fx::IHDR(5, 5, 4, 2)),
       "error: png: unsupported feature: bit depth 4, color type 2"},
      {"interlace method", sig + fx::PNGChunk("IHDR", fx::IHDR(5, 5, 8, 2, 2)),
       "error: png: invalid format: invalid interlace method"},
      {"chunk length", sig + fx::be32(0x80000000u) + "abcd",
       "error: png: invalid format: Bad chunk length: 2147483648"},
      {"cut inside IHDR", (sig + fx::PNGChunk("IHDR", fx::IHDR(320, 700))).substr(0, 20), "error: unexpected EOF"},
      {"signature only", sig, "error: unexpected EOF"},
      {"signature cut short", sig.substr(0, 7), "error: image: unknown format"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.data), c.want) << c.name;
    ByteReader slow(c.data);
    auto cfg = DecodeImageConfig(slow);
    EXPECT_EQ(cfg.ok() ? "png " + std::to_string(cfg->width) + "x" + std::to_string(cfg->height)
                       : "error: " + cfg.error().Message(),
              c.want)
        << c.name << " (one byte per read)";
  }
}

TEST(ImageConfigTest, JPEGHeaders) {
  const std::string soi = "\xff\xd8";
  const std::string exif = std::string(
      "\xff\xe1\x00\x08"
      "Exif\x00\x00",
      10);
  const std::string sos = std::string("\xff\xda\x00\x02", 4);
  const std::string eoi = "\xff\xd9";
  std::string gray = fx::SOF0(100, 50);
  // Length 11, then precision and size as in the colour header, then one component.
  gray = gray.substr(0, 2) + std::string{0, 11} + gray.substr(4, 5) + std::string{1, 1, 0x11, 0};
  std::string bad_sampling = fx::SOF0(10, 10);
  bad_sampling[11] = 0x31;
  struct Case {
    const char* name;
    std::string data;
    std::string want;
  } cases[] = {
      {"JFIF stops after the frame header", soi + fx::kJFIF + fx::SOF0(1080, 1920), "jpeg 1080x1920"},
      {"without JFIF the walk goes on to the scan", soi + exif + fx::SOF0(640, 480) + sos, "jpeg 640x480"},
      {"full header", fx::JPEG(512, 512), "jpeg 512x512"},
      {"grayscale", soi + gray + sos, "jpeg 100x50"},
      {"extraneous bytes, stuffed zero and fill bytes before markers",
       soi + "junk" + std::string("\xff\x00", 2) + "\xff\xff" + fx::SOF0(3, 4).substr(1) + sos, "jpeg 3x4"},
      {"restart marker between segments", soi + "\xff\xd3" + fx::SOF0(9, 9) + sos, "jpeg 9x9"},
      {"zero size is read as it stands", soi + fx::kJFIF + fx::SOF0(0, 0), "jpeg 0x0"},
      {"end before any scan", soi + fx::SOF0(9, 9) + eoi, "error: invalid JPEG format: missing SOS marker"},
      {"scan before the frame header", soi + sos, "error: invalid JPEG format: missing SOF marker"},
      {"second frame header", soi + fx::SOF0(9, 9) + fx::SOF0(9, 9),
       "error: invalid JPEG format: multiple SOF markers"},
      {"12-bit precision", soi + fx::SOF0(9, 9, 12), "error: unsupported JPEG feature: precision"},
      {"two components", soi + std::string("\xff\xc0\x00\x0e", 4) + std::string(12, '\x01'),
       "error: unsupported JPEG feature: number of components"},
      {"sampling factor of three", soi + bad_sampling,
       "error: unsupported JPEG feature: luma/chroma subsampling ratio"},
      {"arithmetic coding", soi + std::string("\xff\xc9\x00\x02", 4),
       "error: unsupported JPEG feature: unknown marker"},
      {"low marker", soi + std::string("\xff\x01\x00\x02", 4), "error: invalid JPEG format: unknown marker"},
      {"segment length below two", soi + std::string("\xff\xe1\x00\x01", 4),
       "error: invalid JPEG format: short segment length"},
      {"cut inside a segment", soi + exif.substr(0, 7), "error: unexpected EOF"},
      {"magic only", soi, "error: unexpected EOF"},
      {"one byte", "\xff", "error: image: unknown format"},
      {"text", "hello, this is not an image\n", "error: image: unknown format"},
      {"empty", "", "error: image: unknown format"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.data), c.want) << c.name;
}

}  // namespace
}  // namespace vantor::preflight
