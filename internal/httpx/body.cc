#include "internal/httpx/body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "internal/iox/file.h"

namespace vantor::httpx {

namespace {

class noBody : public Body {
 public:
  errs::Result<size_t> Read(char*, size_t) override { return size_t{0}; }
};

class bytesBody : public Body {
 public:
  explicit bytesBody(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}
  errs::Result<size_t> Read(char* p, size_t n) override {
    if (closed_) return errs::New("http: read on closed body");
    size_t k = std::min(n, data_->size() - pos_);
    std::memcpy(p, data_->data() + pos_, k);
    pos_ += k;
    return k;
  }
  errs::Error Close() override {
    closed_ = true;
    return {};
  }

 private:
  std::shared_ptr<const std::string> data_;
  size_t pos_ = 0;
  bool closed_ = false;
};

class fileRegionBody : public Body {
 public:
  fileRegionBody(SharedFile file, std::string path, int64_t offset, int64_t length)
      : file_(std::move(file)), path_(std::move(path)), offset_(offset), remaining_(length) {}

  errs::Result<size_t> Read(char* p, size_t n) override {
    if (!file_ || !file_->valid()) return errs::NewPathError("read", path_, EBADF);
    if (remaining_ <= 0) return size_t{0};
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), remaining_));
    for (;;) {
      ssize_t got = ::pread(file_->get(), p, want, offset_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errs::NewPathError("read", path_, errno);
      offset_ += got;
      remaining_ -= got;
      if (got == 0) remaining_ = 0;  // the file is shorter than the region
      return static_cast<size_t>(got);
    }
  }
  errs::Error Close() override {
    file_.reset();
    return {};
  }

 private:
  SharedFile file_;
  std::string path_;
  int64_t offset_;
  int64_t remaining_;
};

class multiBody : public Body {
 public:
  explicit multiBody(std::vector<BodyPtr> parts) : parts_(std::move(parts)) {}
  errs::Result<size_t> Read(char* p, size_t n) override {
    while (next_ < parts_.size()) {
      auto r = parts_[next_]->Read(p, n);
      if (!r) return r;
      if (*r > 0) return r;
      ++next_;
    }
    return size_t{0};
  }
  errs::Error Close() override {
    errs::Error first;
    for (auto& part : parts_) {
      errs::Error err = part->Close();
      if (err && !first) first = err;
    }
    return first;
  }

 private:
  std::vector<BodyPtr> parts_;
  size_t next_ = 0;
};

}  // namespace

const BodyPtr& NoBody() {
  static const BodyPtr* body = new BodyPtr(std::make_shared<noBody>());
  return *body;
}

bool IsNoBody(const BodyPtr& body) { return body && body == NoBody(); }

BodyPtr StringBody(std::string data) {
  return std::make_shared<bytesBody>(std::make_shared<const std::string>(std::move(data)));
}

BodyPtr SharedBytesBody(std::shared_ptr<const std::string> data) {
  return std::make_shared<bytesBody>(std::move(data));
}

errs::Result<BodyPtr> OpenFileRegion(const std::string& path, int64_t offset, int64_t length) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errs::NewPathError("open", path, errno);
  iox::UniqueFd owned(fd);
  if (length < 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errs::NewPathError("stat", path, errno);
    length = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - offset);
  }
  return FileRegion(std::make_shared<const iox::UniqueFd>(std::move(owned)), path, offset, length);
}

BodyPtr FileRegion(SharedFile file, std::string name, int64_t offset, int64_t length) {
  return std::make_shared<fileRegionBody>(std::move(file), std::move(name), offset, length);
}

BodyPtr MultiBody(std::vector<BodyPtr> parts) { return std::make_shared<multiBody>(std::move(parts)); }

namespace {

// The first piece of a body of unknown size; later pieces double up to kMaxPiece.
constexpr size_t kFirstPiece = 16 << 10, kMaxPiece = 1 << 20;
// The first piece of an answer read whole without a declared length (a decoded gzip answer):
// most answers fit it, so they are read without joining pieces. Reserved, not filled, it
// costs no memory beyond what arrives.
constexpr size_t kFirstAnswerPiece = 64 << 10;

// Reads up to limit bytes into pieces, never into one text that grows by copying itself, so
// that reading to a limit holds little more memory than the limit. A piece is reserved, not
// filled: memory is touched only where answer bytes land, and a piece is started only when
// bytes are there for it, so a body of the first piece's size (the expected size, when known)
// ends in exactly one piece.
errs::Error readPieces(Body& body, size_t limit, size_t first_piece, std::vector<std::string>& pieces, size_t& total) {
  char scratch[64 << 10];
  total = 0;
  size_t next_piece = std::max<size_t>(first_piece, 1);
  while (total < limit) {
    auto r = body.Read(scratch, std::min(sizeof scratch, limit - total));
    if (!r) return r.error();
    if (*r == 0) break;
    for (std::string_view got(scratch, *r); !got.empty();) {
      if (pieces.empty() || pieces.back().size() == pieces.back().capacity()) {
        pieces.emplace_back().reserve(std::min(next_piece, limit - total));
        next_piece = std::min(std::max(next_piece * 2, kFirstPiece), kMaxPiece);
      }
      std::string& piece = pieces.back();
      const size_t n = std::min(piece.capacity() - piece.size(), got.size());
      piece.append(got.data(), n);
      got.remove_prefix(n);
      total += n;
    }
  }
  return {};
}

std::string join(std::vector<std::string>& pieces, size_t total) {
  if (pieces.empty()) return std::string();
  if (pieces.size() == 1) return std::move(pieces[0]);
  std::string out;
  out.reserve(total);
  for (std::string& piece : pieces) {
    out += piece;
    std::string().swap(piece);
  }
  return out;
}

}  // namespace

errs::Result<std::string> ReadAtMost(Body& body, size_t limit) {
  std::vector<std::string> pieces;
  size_t total = 0;
  if (auto err = readPieces(body, limit, kFirstPiece, pieces, total)) return err;
  return join(pieces, total);
}

errs::Result<std::string> ReadAll(Body& body) { return ReadAtMost(body, static_cast<size_t>(-1)); }

errs::Result<std::string> ReadWithin(Body& body, size_t max_bytes, int64_t expected) {
  std::vector<std::string> pieces;
  size_t total = 0;
  // The expected size makes the first piece, when it is within the limit: one piece, no join.
  const size_t first =
      expected > 0 && static_cast<uint64_t>(expected) <= max_bytes ? static_cast<size_t>(expected) : kFirstAnswerPiece;
  if (auto err = readPieces(body, max_bytes, first, pieces, total)) return err;
  if (total == max_bytes) {
    // Full: one more byte tells whether the body goes on.
    char probe;
    auto r = body.Read(&probe, 1);
    if (!r) return r.error();
    if (*r > 0) return errs::Make<BodyTooLargeError>(max_bytes);
  }
  std::string whole = join(pieces, total);
  // A small answer does not keep the room reserved for a larger one.
  if (whole.size() <= kFirstPiece && whole.capacity() > 2 * kFirstPiece) whole.shrink_to_fit();
  return whole;
}

std::string BodyTooLargeError::Message() const {
  return "http: response body too large (over " + std::to_string(Limit) + " bytes)";
}

const errs::Error& ErrUnexpectedEOF() {
  static const errs::Error* e = new errs::Error(errs::New("unexpected EOF"));
  return *e;
}

}  // namespace vantor::httpx
