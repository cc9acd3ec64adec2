#include "internal/httpx/gunzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <string>
#include <vector>

namespace vantor::httpx {
namespace {

// One gzip member of data; with header, the member carries an extra field, a name, a comment
// and the header's CRC-16. level 0 makes stored blocks.
std::string gzipMember(const std::string& data, bool header, int level = 6) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  char extra[] = "ex\x03\0abc";
  char name[] = "answer.json";
  char comment[] = "made for a test";
  gz_header h{};
  if (header) {
    h.extra = reinterpret_cast<Bytef*>(extra);
    h.extra_len = sizeof extra - 1;
    h.name = reinterpret_cast<Bytef*>(name);
    h.comment = reinterpret_cast<Bytef*>(comment);
    h.hcrc = 1;
    deflateSetHeader(&zs, &h);
  }
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// What a decoding gives: the bytes, the failure, and whether the input ended inside a member.
struct Outcome {
  std::string bytes;
  std::string error;
  bool truncated = false;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << o.bytes.size() << " bytes, error \"" << o.error << "\", truncated " << o.truncated;
}

// Decodes the stream as the transport reads an answer: input arrives `chunk` bytes at a time,
// only once what came before is used up, and each call has `room` bytes for its output.
template <class Decoder>
Outcome decode(std::string_view stream, size_t chunk, size_t room) {
  Decoder d;
  Outcome o;
  std::string pending;
  std::vector<char> buf(room);
  size_t fed = 0;
  for (;;) {
    if (pending.empty()) {
      if (fed == stream.size()) {
        o.truncated = d.Truncated();
        return o;
      }
      const size_t k = std::min(chunk, stream.size() - fed);
      pending.assign(stream.substr(fed, k));
      fed += k;
    }
    std::string_view in(pending);
    auto got = d.Inflate(in, buf.data(), room);
    if (!got.ok()) {
      o.error = got.error().Message();
      return o;
    }
    pending.erase(0, pending.size() - in.size());
    o.bytes.append(buf.data(), *got);
  }
}

// The reference: zlib's own gzip decoding, its failures worded as the transport words them.
class zlibGzip {
 public:
  zlibGzip() { inflateInit2(&zs_, 16 + MAX_WBITS); }
  ~zlibGzip() { inflateEnd(&zs_); }
  errs::Result<size_t> Inflate(std::string_view& in, char* out, size_t n) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = static_cast<uInt>(n);
    const uInt had_in = zs_.avail_in, had_out = zs_.avail_out;
    const int ret = inflate(&zs_, Z_NO_FLUSH);
    const size_t used = had_in - zs_.avail_in, produced = had_out - zs_.avail_out;
    in.remove_prefix(used);
    if (used > 0 || produced > 0) in_member_ = true;
    if (ret == Z_STREAM_END) {
      in_member_ = false;
      inflateReset(&zs_);
    } else if (ret == Z_DATA_ERROR) {
      const std::string why = zs_.msg ? zs_.msg : "";
      if (why == "incorrect data check" || why == "incorrect length check") return errs::New("gzip: invalid checksum");
      if (!in_member_ || why == "incorrect header check" || why == "unknown compression method" ||
          why == "unknown header flags set") {
        return errs::New("gzip: invalid header");
      }
      return errs::New("flate: corrupt input (" + why + ")");
    } else if ((ret != Z_OK && ret != Z_BUF_ERROR) || (used == 0 && produced == 0)) {
      return errs::New("gzip: cannot decode the answer");
    }
    return produced;
  }
  bool Truncated() const { return in_member_; }

 private:
  z_stream zs_{};
  bool in_member_ = false;
};

std::string text(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "{\"sku\":\"sku_" + std::to_string(i * 7919 % 100003) + "\"},";
  s.resize(n);
  return s;
}

void expectSameAsZlib(const std::string& stream, const std::string& what) {
  for (size_t chunk : {size_t{1}, size_t{5}, stream.size() + 1}) {
    for (size_t room : {size_t{1}, size_t{7}, size_t{1} << 16}) {
      const Outcome want = decode<zlibGzip>(stream, chunk, room);
      const Outcome got = decode<Gunzip>(stream, chunk, room);
      ASSERT_EQ(got, want) << what << ", chunk " << chunk << ", room " << room;
    }
  }
}

// Every cut and many single-byte changes of members with and without the optional header
// fields, alone and one after the other, decode exactly as zlib's gzip decoding does: same
// bytes, same failure at the same point, same "cut short".
TEST(Gunzip, DecodesAndFailsAsZlibsGzipDecoding) {
  const std::string small = gzipMember("hello, hello, hello, gzip", true);
  const std::vector<std::string> streams = {
      small,
      gzipMember("plain header", false),
      gzipMember("stored block", false, 0),
      small + gzipMember("second member", false),
  };
  for (size_t s = 0; s < streams.size(); ++s) {
    const std::string& stream = streams[s];
    expectSameAsZlib(stream, "stream " + std::to_string(s));
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      expectSameAsZlib(stream.substr(0, cut), "stream " + std::to_string(s) + " cut at " + std::to_string(cut));
    }
    for (size_t at = 0; at < stream.size(); ++at) {
      for (unsigned char flip : {0x01, 0x20, 0x80, 0xff}) {
        std::string bad = stream;
        bad[at] = static_cast<char>(static_cast<unsigned char>(bad[at]) ^ flip);
        expectSameAsZlib(bad,
                         "stream " + std::to_string(s) + " byte " + std::to_string(at) + " ^ " + std::to_string(flip));
      }
    }
  }
  expectSameAsZlib(small + "trailing", "trailing bytes");
  expectSameAsZlib(small + std::string(3, '\0'), "trailing zeros");
}

TEST(Gunzip, ChecksTheTrailerOfLargeMembers) {
  const std::string data = text(300000);
  const std::string whole = gzipMember(data, true) + gzipMember(data.substr(0, 1000), false);
  for (size_t room : {size_t{1000}, size_t{1} << 16}) {
    const Outcome ok = decode<Gunzip>(whole, 4096, room);
    EXPECT_EQ(ok, (Outcome{data + data.substr(0, 1000), "", false}));
  }

  struct Case {
    const char* what;
    size_t from_end;  // the changed byte, counted from the end of the first member
    std::string want;
  };
  const Case cases[] = {
      {"CRC-32", 8, "gzip: invalid checksum"},
      {"length", 4, "gzip: invalid checksum"},
      {"length's last byte", 1, "gzip: invalid checksum"},
  };
  const std::string first = gzipMember(data, true);
  for (const Case& c : cases) {
    std::string bad = first;
    bad[bad.size() - c.from_end] ^= 0x10;
    EXPECT_EQ(decode<Gunzip>(bad, 4096, 1 << 16).error, c.want) << c.what;
  }
  // Cut inside the data, inside the trailer, and just before the second member ends.
  for (size_t cut : {first.size() / 2, first.size() - 3, whole.size() - 1}) {
    const Outcome o = decode<Gunzip>(whole.substr(0, cut), 4096, 1 << 16);
    EXPECT_TRUE(o.truncated) << cut;
    EXPECT_EQ(o.error, "") << cut;
  }
}

}  // namespace
}  // namespace vantor::httpx
