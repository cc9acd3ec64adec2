// Test helpers: a small ZIP writer that builds archives in memory (stored and deflated
// entries, data descriptors, ZIP64 records, a comment, and deliberate damage), and a temporary
// file that holds one. For tests only; the program itself never writes archives.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantor::zipx::ziptest {

struct FileDef {
  std::string name{};
  std::string data{};
  uint16_t method = 8;  // 0 stored, 8 deflated; any other value stores the bytes as they are
  bool data_descriptor = false;
  bool descriptor_signature = true;
  uint16_t creator_version = 0x0314;  // Unix, 2.0
  uint32_t external_attrs = 0100644u << 16;
  uint16_t dos_time = 0x6000;  // 12:00:00
  uint16_t dos_date = 0x5821;  // 2024-01-01
  // Deliberate damage or oddities.
  std::optional<uint32_t> crc{};                  // recorded CRC instead of the real one
  std::optional<uint64_t> uncompressed_size{};    // recorded size instead of the real one
  std::optional<std::string> raw{};               // the data as written, instead of compressing
  std::optional<uint64_t> local_header_offset{};  // recorded offset instead of the real one
  uint64_t align = 0;                             // pad the local header's extra field so the data starts on a multiple
};

struct Options {
  std::string comment{};
  bool zip64 = false;                          // ZIP64 extras for every entry and the ZIP64 end records
  std::string prefix{};                        // bytes before the archive (a self-extracting stub)
  std::optional<uint64_t> directory_offset{};  // recorded directory offset instead of the real one
  std::optional<uint64_t> records{};           // recorded entry count instead of the real one
};

namespace detail {
inline void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
inline void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v));
  put32(s, static_cast<uint32_t>(v >> 32));
}
}  // namespace detail

// Raw deflate (no zlib header) of data.
inline std::string Deflate(const std::string& data, int level = Z_DEFAULT_COMPRESSION) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int ret = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (ret != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

inline uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// The bytes of an archive holding the files in order.
inline std::string Build(const std::vector<FileDef>& files, const Options& opts = {}) {
  using detail::put16;
  using detail::put32;
  using detail::put64;
  std::string out = opts.prefix;
  std::string dir;
  const uint32_t kMax32 = 0xffffffff;
  for (const FileDef& f : files) {
    std::string body = f.raw ? *f.raw : (f.method == 8 ? Deflate(f.data) : f.data);
    uint32_t crc = f.crc ? *f.crc : Crc32(f.data);
    uint64_t usize = f.uncompressed_size ? *f.uncompressed_size : f.data.size();
    uint64_t csize = body.size();
    uint64_t offset = out.size() - opts.prefix.size();
    uint16_t flags = f.data_descriptor ? 0x8 : 0;

    std::string zip64_extra;
    if (opts.zip64) {
      put16(zip64_extra, 0x0001);
      put16(zip64_extra, 24);
      put64(zip64_extra, usize);
      put64(zip64_extra, csize);
      put64(zip64_extra, f.local_header_offset ? *f.local_header_offset : offset);
    }
    std::string local_extra = opts.zip64 ? zip64_extra.substr(0, 20) : std::string();
    if (opts.zip64) local_extra[2] = 16;  // the local field holds the two sizes only
    if (f.align > 0) {
      uint64_t data_at = out.size() + 30 + f.name.size() + local_extra.size() + 4;
      uint64_t pad = (f.align - data_at % f.align) % f.align;
      put16(local_extra, 0xd935);
      put16(local_extra, static_cast<uint32_t>(pad));
      local_extra.append(pad, '\0');
    }

    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, flags);
    put16(out, f.method);
    put16(out, f.dos_time);
    put16(out, f.dos_date);
    put32(out, f.data_descriptor ? 0 : crc);
    put32(out, f.data_descriptor ? 0 : (opts.zip64 ? kMax32 : static_cast<uint32_t>(csize)));
    put32(out, f.data_descriptor ? 0 : (opts.zip64 ? kMax32 : static_cast<uint32_t>(usize)));
    put16(out, static_cast<uint32_t>(f.name.size()));
    put16(out, static_cast<uint32_t>(local_extra.size()));
    out += f.name;
    out += local_extra;
    out += body;
    if (f.data_descriptor) {
      if (f.descriptor_signature) put32(out, 0x08074b50);
      put32(out, crc);
      if (opts.zip64) {
        put64(out, csize);
        put64(out, usize);
      } else {
        put32(out, static_cast<uint32_t>(csize));
        put32(out, static_cast<uint32_t>(usize));
      }
    }

    uint64_t recorded_offset = f.local_header_offset ? *f.local_header_offset : offset;
    put32(dir, 0x02014b50);
    put16(dir, f.creator_version);
    put16(dir, 20);
    put16(dir, flags);
    put16(dir, f.method);
    put16(dir, f.dos_time);
    put16(dir, f.dos_date);
    put32(dir, crc);
    put32(dir, opts.zip64 ? kMax32 : static_cast<uint32_t>(csize));
    put32(dir, opts.zip64 ? kMax32 : static_cast<uint32_t>(usize));
    put16(dir, static_cast<uint32_t>(f.name.size()));
    put16(dir, static_cast<uint32_t>(zip64_extra.size()));
    put16(dir, 0);  // comment
    put16(dir, 0);  // disk
    put16(dir, 0);  // internal attributes
    put32(dir, f.external_attrs);
    put32(dir, opts.zip64 ? kMax32 : static_cast<uint32_t>(recorded_offset));
    dir += f.name;
    dir += zip64_extra;
  }
  uint64_t dir_offset = opts.directory_offset ? *opts.directory_offset : out.size() - opts.prefix.size();
  uint64_t records = opts.records ? *opts.records : files.size();
  out += dir;
  if (opts.zip64) {
    uint64_t end64_at = out.size() - opts.prefix.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, records);
    put64(out, records);
    put64(out, dir.size());
    put64(out, dir_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, end64_at + opts.prefix.size());
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, opts.zip64 ? 0xffff : static_cast<uint32_t>(records & 0xffff));
  put16(out, opts.zip64 ? 0xffff : static_cast<uint32_t>(records & 0xffff));
  put32(out, opts.zip64 ? kMax32 : static_cast<uint32_t>(dir.size()));
  put32(out, opts.zip64 ? kMax32 : static_cast<uint32_t>(dir_offset));
  put16(out, static_cast<uint32_t>(opts.comment.size()));
  out += opts.comment;
  return out;
}

// Only an end record, claiming a directory of dir_size bytes at dir_offset with the given
// count (all truncated to the classic record's fields). Placed after a hole of
// dir_offset + dir_size bytes, the claim is consistent with the file's size.
inline std::string EndRecord(uint64_t records, uint32_t dir_size, uint32_t dir_offset) {
  std::string out;
  detail::put32(out, 0x06054b50);
  detail::put16(out, 0);
  detail::put16(out, 0);
  detail::put16(out, static_cast<uint32_t>(records & 0xffff));
  detail::put16(out, static_cast<uint32_t>(records & 0xffff));
  detail::put32(out, dir_size);
  detail::put32(out, dir_offset);
  detail::put16(out, 0);
  return out;
}

// A file in the test temporary directory holding the given bytes, removed on destruction.
class TempFile {
 public:
  explicit TempFile(const std::string& contents, const std::string& suffix = ".zip") {
    const char* dir = getenv("TEST_TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/vantor-zip-XXXXXX" + suffix;
    int fd = mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw std::runtime_error("mkstemps");
    size_t off = 0;
    while (off < contents.size()) {
      ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
      if (n <= 0) {
        ::close(fd);
        throw std::runtime_error("write");
      }
      off += static_cast<size_t>(n);
    }
    ::close(fd);
    path_ = std::move(tmpl);
  }
  // A file of hole bytes that take no disk space (all zeros), followed by tail.
  TempFile(uint64_t hole, const std::string& tail, const std::string& suffix = ".zip")
      : TempFile(std::string(), suffix) {
    int fd = ::open(path_.c_str(), O_WRONLY);
    bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(hole)) == 0 &&
              ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(hole)) == static_cast<ssize_t>(tail.size());
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("write sparse file");
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vantor::zipx::ziptest
