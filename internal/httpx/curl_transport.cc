#include "internal/httpx/curl_transport.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "internal/httpx/gunzip.h"
#include "internal/textx/format.h"
#include "internal/timex/time.h"

namespace vantor::httpx {

namespace {

// libcurl is loaded when the first transport is made, not when the program starts: linked
// directly, it and the thirty-odd libraries it needs would add several milliseconds to every
// start of the program, including the many runs that never touch the network.
struct CurlAPI {
  std::string load_error;
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_pause)(CURL*, int);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_wakeup)(CURLM*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  const char* (*multi_strerror)(CURLMcode);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  CURLSHcode (*share_cleanup)(CURLSH*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

template <class F>
bool bind(void* lib, const char* name, F& fn, std::string& err) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  if (!fn && err.empty()) err = std::string("load libcurl: missing ") + name;
  return fn != nullptr;
}

CurlAPI* loadCurl() {
  auto* api = new CurlAPI();  // kept for the life of the process
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) lib = dlopen("libcurl.so", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    api->load_error = std::string("load libcurl: ") + (why ? why : "libcurl.so.4 not found");
    return api;
  }
  std::string& e = api->load_error;
  bind(lib, "curl_global_init", api->global_init, e);
  bind(lib, "curl_easy_init", api->easy_init, e);
  bind(lib, "curl_easy_cleanup", api->easy_cleanup, e);
  bind(lib, "curl_easy_setopt", api->easy_setopt, e);
  bind(lib, "curl_easy_getinfo", api->easy_getinfo, e);
  bind(lib, "curl_easy_pause", api->easy_pause, e);
  bind(lib, "curl_easy_strerror", api->easy_strerror, e);
  bind(lib, "curl_multi_init", api->multi_init, e);
  bind(lib, "curl_multi_cleanup", api->multi_cleanup, e);
  bind(lib, "curl_multi_add_handle", api->multi_add_handle, e);
  bind(lib, "curl_multi_remove_handle", api->multi_remove_handle, e);
  bind(lib, "curl_multi_perform", api->multi_perform, e);
  bind(lib, "curl_multi_poll", api->multi_poll, e);
  bind(lib, "curl_multi_wakeup", api->multi_wakeup, e);
  bind(lib, "curl_multi_info_read", api->multi_info_read, e);
  bind(lib, "curl_multi_strerror", api->multi_strerror, e);
  bind(lib, "curl_share_init", api->share_init, e);
  bind(lib, "curl_share_setopt", api->share_setopt, e);
  bind(lib, "curl_share_cleanup", api->share_cleanup, e);
  bind(lib, "curl_slist_append", api->slist_append, e);
  bind(lib, "curl_slist_free_all", api->slist_free_all, e);
  if (e.empty() && api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) e = "load libcurl: initialisation failed";
  return api;
}

// The loaded library; only used after loadError() reported no failure.
const CurlAPI& api() {
  static const CurlAPI* loaded = loadCurl();
  return *loaded;
}

const std::string& loadError() { return api().load_error; }

std::string joinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::string(port);
  return std::string(host) + ":" + std::string(port);
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Wakes the transfer's poll when the context ends. The multi handle is detached before it is
// returned to the pool, so a late wake-up never reaches another transfer.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void Wake() {
    std::lock_guard<std::mutex> lock(mu);
    if (multi) api().multi_wakeup(multi);
  }
  void Set(CURLM* m) {
    std::lock_guard<std::mutex> lock(mu);
    multi = m;
  }
};

}  // namespace

// Idle multi handles, each with its own connection cache, so consecutive requests reuse
// connections; DNS answers and TLS sessions are shared between all of them.
struct CurlTransport::Pool {
  std::mutex mu;
  std::vector<CURLM*> idle;
  CURLSH* share = nullptr;
  std::mutex share_mu[CURL_LOCK_DATA_LAST];

  Pool() {
    share = api().share_init();
    if (share) {
      api().share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lockCb);
      api().share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlockCb);
      api().share_setopt(share, CURLSHOPT_USERDATA, this);
      api().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      api().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }
  ~Pool() {
    for (CURLM* m : idle) api().multi_cleanup(m);
    if (share) api().share_cleanup(share);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  static void lockCb(CURL*, curl_lock_data data, curl_lock_access, void* userptr) {
    static_cast<Pool*>(userptr)->share_mu[data].lock();
  }
  static void unlockCb(CURL*, curl_lock_data data, void* userptr) {
    static_cast<Pool*>(userptr)->share_mu[data].unlock();
  }

  CURLM* Take() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!idle.empty()) {
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    return api().multi_init();
  }
  void Give(CURLM* m) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (idle.size() < 4) {
        idle.push_back(m);
        return;
      }
    }
    api().multi_cleanup(m);
  }
};

namespace {

// The most answer bytes held ahead of the reader before the transfer waits for it.
constexpr size_t kMaxReadAhead = size_t{256} << 10;
// curl's receive buffer of a transfer.
constexpr long kReceiveBufferSize = 100L << 10;
// curl's send buffer of a transfer with a large body (media chunks): the body is read, and
// written to the connection, in pieces of this size.
constexpr long kUploadBufferSize = 512L << 10;

// Whether curl may send the request again by itself, on a new connection, when the kept-alive
// connection it was sent on closed before any byte of an answer: only for the idempotent
// methods. A POST or PATCH may have been acted on by the server already; its failure goes up
// to the caller, whose retry layer does not repeat it either.
bool mayResend(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE" || method == "PUT" ||
         method == "DELETE";
}

// One request in flight: the curl handles, the request body being sent and the answer
// arriving. Driven on the thread that calls RoundTrip and, later, reads the body.
struct Transfer {
  std::shared_ptr<CurlTransport::Pool> pool;
  ctx::Context c;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  ctx::Registration on_done;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string hostname;
  std::string port;
  const CurlTransportOptions* options = nullptr;  // the transport's, which outlives the transfer
  std::string method;
  bool may_resend = true;
  int attempts = 0;             // times the request went out on a connection
  bool resend_refused = false;  // curl wanted to send it again and was stopped

  // The request body.
  BodyPtr body;
  int64_t length = 0;  // -1 unknown
  int64_t sent = 0;
  bool body_done = false;  // the request body has been handed to curl whole
  GetBodyFunc get_body;
  errs::Error body_err;

  // The answer.
  int status = 0;
  std::string status_text;
  std::string proto;
  Header header;
  std::string last_key;
  bool headers_done = false;
  bool requested_gzip = false;
  std::string buf;
  size_t off = 0;
  // While a reader waits with nothing kept in buf, the answer's bytes go straight into its
  // buffer (direct, up to direct_cap bytes; direct_len so far) and only the rest into buf.
  char* direct = nullptr;
  size_t direct_cap = 0;
  size_t direct_len = 0;
  bool body_read = false;  // the reader has asked for the answer's body
  int64_t received = 0;    // header and body bytes of the answer so far
  // The transfer waits for the reader: buf held kMaxReadAhead unread bytes when curl had more.
  bool paused = false;

  // Stall detection (CurlTransportOptions::LowSpeedTime): network waiting counted in the
  // current window, and the bytes moved when it began.
  bool connected = false;
  bool awaiting_processing = false;  // the body is sent and no answer byte has come yet
  ctx::Duration waited{0};
  int64_t window_start = 0;

  bool done = false;
  CURLcode result = CURLE_OK;
  errs::Error multi_err;
  bool finished = false;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { Finish(); }

  // Releases the handles (the multi handle back to the pool) and closes the request body.
  void Finish() {
    if (finished) return;
    finished = true;
    waker->Set(nullptr);
    on_done.Release();
    if (multi && easy) api().multi_remove_handle(multi, easy);
    if (easy) api().easy_cleanup(easy);
    if (headers) api().slist_free_all(headers);
    if (multi) pool->Give(multi);
    easy = nullptr;
    multi = nullptr;
    headers = nullptr;
    if (body) (void)body->Close();  // the transfer is over: nothing could act on a failed close
  }

  void setMultiFailure(CURLMcode mc) {
    done = true;
    multi_err = errs::Make<NetError>("", std::string("curl: ") + api().multi_strerror(mc), false);
  }

  // "127.0.0.1:443": the address connected to, else the one asked for.
  std::string remoteText() {
    char* ip = nullptr;
    api().easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
    long remote_port = 0;
    api().easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &remote_port);
    return ip && *ip && remote_port > 0 ? joinHostPort(ip, std::to_string(remote_port)) : joinHostPort(hostname, port);
  }

  // "127.0.0.1:5000->127.0.0.1:443" (the remote end alone when the local one is unknown).
  std::string connText() {
    std::string remote = remoteText();
    char* local_ip = nullptr;
    api().easy_getinfo(easy, CURLINFO_LOCAL_IP, &local_ip);
    long local_port = 0;
    api().easy_getinfo(easy, CURLINFO_LOCAL_PORT, &local_port);
    if (local_ip && *local_ip && local_port > 0)
      return joinHostPort(local_ip, std::to_string(local_port)) + "->" + remote;
    return remote;
  }

  // The window of the stall check now: longer while the server processes a sent body.
  ctx::Duration stallWindow() const {
    if (awaiting_processing) return std::max(options->LowSpeedTime, options->UploadResponseTime);
    return options->LowSpeedTime;
  }

  // Counts `elapsed` of waiting on a connected transfer and fails with a time-out when a
  // whole window passed with fewer bytes moved than the limit asks for.
  errs::Error checkStall(ctx::Duration elapsed) {
    if (!connected || options->LowSpeedTime <= ctx::Duration::zero()) return {};
    const int64_t moved = sent + received;
    const bool processing = body_done && length != 0 && received == 0;
    if (processing != awaiting_processing) {
      awaiting_processing = processing;
      waited = ctx::Duration::zero();
      window_start = moved;
    }
    waited += elapsed;
    const ctx::Duration window = stallWindow();
    if (waited < window) return {};
    const double seconds = std::chrono::duration<double>(window).count();
    const int64_t need = awaiting_processing
                             ? 1
                             : std::max<int64_t>(1, static_cast<int64_t>(std::ceil(options->LowSpeedBytes * seconds)));
    if (moved - window_start >= need) {
      waited = ctx::Duration::zero();
      window_start = moved;
      return {};
    }
    std::string why = awaiting_processing ? "no answer " + timex::FormatDuration(window) + " after the request was sent"
                                          : textx::Sprintf("under %d B/s for %s", options->LowSpeedBytes,
                                                           timex::FormatDuration(window));
    if (!headers_done) return unanswered("net/http: timeout awaiting response headers (" + why + ")", true, {});
    return errs::Make<NetError>("read", "read tcp " + connText() + ": i/o timeout (" + why + ")", true);
  }

  // How long one poll may sleep: a second at most, less when the stall window ends sooner.
  int pollMillis() const {
    int ms = 1000;
    if (connected && options->LowSpeedTime > ctx::Duration::zero()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stallWindow() - waited).count() + 1;
      ms = static_cast<int>(std::clamp<int64_t>(left, 1, ms));
    }
    return ms;
  }

  // Runs the transfer until `until` holds or it ends. Fails when the context ends first or
  // the connection stalls.
  template <class Pred>
  errs::Error Pump(Pred until) {
    auto last = std::chrono::steady_clock::now();
    while (!done && !until()) {
      if (c.Done()) return c.Err();
      int running = 0;
      CURLMcode mc = api().multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        setMultiFailure(mc);
        break;
      }
      int left = 0;
      while (CURLMsg* msg = api().multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (done || until()) break;
      // Sleeps until the socket is ready, one of curl's timers fires, or the context's
      // callback wakes it up.
      mc = api().multi_poll(multi, nullptr, 0, pollMillis(), nullptr);
      if (mc != CURLM_OK) {
        setMultiFailure(mc);
        break;
      }
      auto now = std::chrono::steady_clock::now();
      errs::Error stalled = checkStall(now - last);
      last = now;
      if (stalled) return stalled;
    }
    return {};
  }

  // Whether the whole request, its body included, had gone out on the connection.
  bool requestSent() const {
    if (attempts == 0) return false;
    long request_bytes = 0;
    api().easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes);
    return request_bytes > 0 && (length == 0 || body_done);
  }

  // A failure while the answer was awaited. Once the whole request has gone out, the server
  // may have acted on it: the failure says so (NetError::Sent), and for a write whatever the
  // connection it went out on, fresh or reused, its text ends with MayHaveActedNote.
  errs::Error unanswered(std::string message, bool timeout, errs::Error cause) {
    const bool sent = !headers_done && requestSent();
    if (sent && !IsReadOnlyMethod(method)) message += "; " + MayHaveActedNote(method);
    return errs::Make<NetError>("read", std::move(message), timeout, std::move(cause), sent);
  }

  // The failure of an ended transfer, worded as NetError words network failures.
  errs::Error Failure() {
    if (resend_refused) {
      // curl saw the kept-alive connection close without an answer after sending the request
      // on it, and was stopped from sending it again.
      const std::string note = "; " + MayHaveActedNote(method);
      return errs::Make<NetError>("read", "the connection closed without an answer" + note, false, errs::Error(), true);
    }
    if (body_err) return body_err;
    if (multi_err) return multi_err;
    long os_errno = 0;
    api().easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    std::string remote = remoteText();
    std::string conn = connText();
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(api().easy_strerror(result));
    int e = static_cast<int>(os_errno);
    errs::Error cause = e ? errs::Errno(e) : errs::Error();
    std::string why = e ? errs::ErrnoText(e) : detail;
    switch (result) {
      case CURLE_COULDNT_RESOLVE_HOST:
        return errs::Make<NetError>("dial", "dial tcp: lookup " + hostname + ": no such host", false);
      case CURLE_COULDNT_CONNECT:
        return errs::Make<NetError>("dial", "dial tcp " + remote + ": connect: " + why, false, cause);
      case CURLE_OPERATION_TIMEDOUT:
        // Only the connection is limited in time; a slow answer is bounded by the context.
        return errs::Make<NetError>("dial", "dial tcp " + remote + ": i/o timeout", true);
      case CURLE_PEER_FAILED_VERIFICATION:
        return errs::Make<NetError>("tls", "tls: failed to verify certificate: " + detail, false);
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS: return errs::Make<NetError>("tls", "tls: " + detail, false);
      case CURLE_GOT_NOTHING: return unanswered("EOF", false, {});
      case CURLE_PARTIAL_FILE: return ErrUnexpectedEOF();
      case CURLE_RECV_ERROR: return unanswered("read tcp " + conn + ": read: " + why, false, cause);
      case CURLE_SEND_ERROR:
        return errs::Make<NetError>("write", "write tcp " + conn + ": write: " + why, false, cause);
      default: return errs::Make<NetError>("", detail, false);
    }
  }

  static size_t headerCb(char* data, size_t size, size_t nitems, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    size_t n = size * nitems;
    t->received += static_cast<int64_t>(n);
    if (t->headers_done) return n;  // trailers
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (textx::HasPrefix(line, "HTTP/")) {
      // A new status line: an interim (1xx) answer's headers are forgotten.
      t->header = Header();
      t->last_key.clear();
      size_t sp = line.find(' ');
      t->proto = std::string(line.substr(0, sp));
      std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      int code = 0;
      std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 3), code);
      t->status = code;
      if (textx::HasPrefix(t->proto, "HTTP/1.")) {
        t->status_text = std::string(rest);
      } else {
        t->status_text = std::to_string(code) + " " + StatusText(code);
        if (t->proto.find('.') == std::string::npos) t->proto += ".0";
      }
      return n;
    }
    if (line.empty()) {
      if (t->status == 0) return n;
      if (t->status >= 100 && t->status < 200 && t->status != 101) {
        t->status = 0;
        return n;
      }
      t->headers_done = true;
      return n;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->last_key.empty()) {
      auto& values = t->header.raw()[t->last_key];
      if (!values.empty()) {
        values.back() += ' ';
        values.back() += trimBlanks(line);
      }
      return n;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t->last_key = CanonicalHeaderKey(line.substr(0, colon));
    t->header.raw()[t->last_key].emplace_back(trimBlanks(line.substr(colon + 1)));
    return n;
  }

  // The answer's bytes as they come off the connection (never decoded by curl). The transfer
  // is driven only while its reader waits for data, but one pass of curl may read many socket
  // buffers: past kMaxReadAhead unread bytes the transfer pauses, and curl keeps this piece
  // until the reader has caught up (fill), so what is held for a slow reader stays small
  // whatever the size of the answer.
  static size_t writeCb(char* data, size_t size, size_t nitems, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const size_t n = size * nitems;
    size_t k = 0;
    if (t->direct) {
      const size_t room = t->direct_cap - t->direct_len;
      // A piece that does not fit after what the reader got waits for its next read.
      if (n > room && t->direct_len > 0) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      k = std::min(n, room);
      std::memcpy(t->direct + t->direct_len, data, k);
      t->direct_len += k;
    }
    // A piece taken in part cannot be paused: its rest is kept whatever buf holds (at most
    // one receive buffer). Until the reader asks for the body, one piece is kept: the rest
    // waits for its buffer.
    const size_t unread = t->buf.size() - t->off;
    if (k == 0 && (unread >= kMaxReadAhead || (!t->body_read && unread > 0))) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->buf.append(data + k, n - k);
    t->received += static_cast<int64_t>(n);
    return n;
  }

  // Called each time the request is about to go out on a connection: a second time when curl
  // sends it again because the reused connection it went out on closed without an answer.
  static int prereqCb(void* userdata, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(userdata);
    if (t->attempts++ > 0 && !t->may_resend) {
      t->resend_refused = true;
      return CURL_PREREQFUNC_ABORT;
    }
    t->connected = true;
    return CURL_PREREQFUNC_OK;
  }

  static size_t readCb(char* buffer, size_t size, size_t nitems, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    if (!t->body) return 0;
    size_t want = size * nitems;
    if (t->length >= 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), t->length - t->sent));
    if (want == 0) {
      t->body_done = true;
      return 0;
    }
    auto r = t->body->Read(buffer, want);
    if (!r) {
      t->body_err = r.error();
      return CURL_READFUNC_ABORT;
    }
    if (*r == 0 && t->length >= 0 && t->sent < t->length) {
      t->body_err = errs::Errorf("http: ContentLength=%d with Body length %d", t->length, t->sent);
      return CURL_READFUNC_ABORT;
    }
    t->sent += static_cast<int64_t>(*r);
    if (*r == 0 || (t->length >= 0 && t->sent == t->length)) t->body_done = true;
    return *r;
  }

  // curl rewinds the body when it must send the request again (a reused connection that
  // turned out closed): possible before anything was read, or with a fresh body, and refused
  // for a request that may not be sent again.
  static int seekCb(void* userdata, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(userdata);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    if (t->sent == 0) return CURL_SEEKFUNC_OK;
    if (!t->may_resend) {
      t->resend_refused = true;
      return CURL_SEEKFUNC_FAIL;
    }
    if (!t->get_body) return CURL_SEEKFUNC_CANTSEEK;
    auto fresh = t->get_body();
    if (!fresh) return CURL_SEEKFUNC_CANTSEEK;
    if (t->body) (void)t->body->Close();  // dropped for the fresh body
    t->body = *fresh;
    t->sent = 0;
    t->body_done = false;
    t->window_start = t->received;
    return CURL_SEEKFUNC_OK;
  }
};

class curlBody : public Body {
 public:
  curlBody(std::unique_ptr<Transfer> t, bool gzip) : t_(std::move(t)) {
    if (gzip) gzip_ = std::make_unique<Gunzip>();
  }

  errs::Result<size_t> Read(char* p, size_t n) override {
    if (closed_) return errs::New("http: read on closed response body");
    if (failure_) return failure_;
    if (t_->c.Done()) return fail(t_->c.Err());
    t_->body_read = true;
    if (!gzip_ && n > 0 && t_->off == t_->buf.size()) {
      // Nothing kept: the next bytes are copied once, from curl's buffer into p.
      t_->direct = p;
      t_->direct_cap = n;
      t_->direct_len = 0;
      auto more = fill();
      const size_t got = t_->direct_len;
      t_->direct = nullptr;
      t_->direct_cap = t_->direct_len = 0;
      // A failure after some bytes shows at the next read: the transfer keeps it.
      if (got > 0) return got;
      if (!more) return fail(more.error());
      if (!*more) return size_t{0};
    }
    for (;;) {
      auto more = fill();
      if (!more) return fail(more.error());
      if (!*more) {
        if (gzip_ && gzip_->Truncated()) return fail(ErrUnexpectedEOF());
        return size_t{0};
      }
      std::string_view pending(t_->buf.data() + t_->off, t_->buf.size() - t_->off);
      size_t k;
      if (gzip_) {
        const size_t before = pending.size();
        auto got = gzip_->Inflate(pending, p, n);
        if (!got) return fail(got.error());
        k = *got;
        consume(before - pending.size());
      } else {
        k = std::min(n, pending.size());
        std::memcpy(p, pending.data(), k);
        consume(k);
      }
      if (k > 0) return k;
    }
  }

  errs::Error Close() override {
    closed_ = true;
    t_->Finish();
    t_->buf.clear();
    t_->buf.shrink_to_fit();
    return {};
  }

 private:
  // Makes answer bytes available: true when some are, false at the end of a complete answer.
  errs::Result<bool> fill() {
    auto have = [this] { return t_->off < t_->buf.size() || t_->direct_len > 0; };
    if (have()) return true;
    if (t_->finished) return false;
    if (t_->paused) {
      // May hand over the kept piece at once (writeCb), or pause again.
      t_->paused = false;
      if (CURLcode rc = static_cast<CURLcode>(api().easy_pause(t_->easy, CURLPAUSE_CONT)); rc != CURLE_OK) {
        t_->done = true;
        t_->result = rc;
      }
      if (have()) return true;
    }
    if (errs::Error err = t_->Pump(have)) return err;
    if (have()) return true;
    // Ended and drained.
    if (t_->result != CURLE_OK || t_->multi_err) return t_->Failure();
    t_->Finish();
    return false;
  }

  void consume(size_t k) {
    t_->off += k;
    if (t_->off == t_->buf.size()) {
      t_->buf.clear();
      t_->off = 0;
    }
  }

  errs::Result<size_t> fail(errs::Error err) {
    t_->Finish();
    failure_ = err;
    return err;
  }

  std::unique_ptr<Transfer> t_;
  std::unique_ptr<Gunzip> gzip_;
  bool closed_ = false;
  errs::Error failure_;
};

template <class T>
void setopt(CURL* easy, CURLoption opt, T value) {
  api().easy_setopt(easy, opt, value);
}

}  // namespace

CurlTransport::CurlTransport(CurlTransportOptions options) : options_(std::move(options)) {
  if (loadError().empty()) pool_ = std::make_shared<Pool>();
}

CurlTransport::~CurlTransport() = default;

errs::Result<Response> CurlTransport::RoundTrip(const ctx::Context& c, Request& req) {
  auto reject = [&](errs::Error err) -> errs::Result<Response> {
    req.CloseBody();
    return err;
  };
  const urlx::URL& u = req.URL;
  if (u.Scheme != "http" && u.Scheme != "https")
    return reject(errs::Errorf("unsupported protocol scheme %q", u.Scheme));
  if (u.Host.empty()) return reject(errs::New("http: no Host in request URL"));
  const std::string method = req.Method.empty() ? "GET" : req.Method;
  if (!ValidHeaderFieldName(method)) return reject(errs::Errorf("net/http: invalid method %q", method));
  for (const auto& [key, values] : req.Header) {
    if (!ValidHeaderFieldName(key)) return reject(errs::Errorf("net/http: invalid header field name %q", key));
    for (const auto& v : values) {
      if (!ValidHeaderFieldValue(v)) return reject(errs::Errorf("net/http: invalid header field value for %q", key));
    }
  }
  if (c.Done()) return reject(c.Err());
  if (!pool_) return reject(errs::Make<NetError>("", loadError(), false));

  auto t = std::make_unique<Transfer>();
  t->pool = pool_;
  t->c = c;
  t->multi = pool_->Take();
  t->easy = api().easy_init();
  t->body = req.HasBody() ? req.Body : nullptr;
  t->length = req.OutgoingLength();
  t->get_body = req.GetBody;
  t->hostname = u.Hostname();
  t->port = u.Port().empty() ? (u.Scheme == "https" ? "443" : "80") : u.Port();
  t->options = &options_;
  t->method = method;
  t->may_resend = mayResend(method);
  if (!t->multi || !t->easy) return reject(errs::Make<NetError>("", "curl: cannot create a transfer", false));
  CURL* easy = t->easy;

  const std::string url = u.Scheme + "://" + u.Host + u.RequestURI();
  setopt(easy, CURLOPT_URL, url.c_str());
  setopt(easy, CURLOPT_NOSIGNAL, 1L);
  setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  setopt(easy, CURLOPT_ERRORBUFFER, t->errbuf);
  setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
         static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(options_.ConnectTimeout).count()));
  setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::headerCb);
  setopt(easy, CURLOPT_HEADERDATA, t.get());
  // Large answers (downloads) arrive in fewer, larger reads, as the curl program reads them.
  setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::writeCb);
  setopt(easy, CURLOPT_WRITEDATA, t.get());
  setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::prereqCb);
  setopt(easy, CURLOPT_PREREQDATA, t.get());
  // Answers reach the reader as sent; a gzip answer that this transport asked for is decoded
  // as it is read (curlBody), never ahead of the reader by curl.
  setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (pool_->share) setopt(easy, CURLOPT_SHARE, pool_->share);
  if (IsLoopbackHost(t->hostname)) {
    setopt(easy, CURLOPT_NOPROXY, "*");
  } else if (!options_.NoProxy.empty()) {
    setopt(easy, CURLOPT_NOPROXY, options_.NoProxy.c_str());
  }
  if (!options_.CAFile.empty()) setopt(easy, CURLOPT_CAINFO, options_.CAFile.c_str());

  const bool upload = t->body || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (upload) {
    setopt(easy, CURLOPT_UPLOAD, 1L);
    setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    setopt(easy, CURLOPT_READFUNCTION, &Transfer::readCb);
    setopt(easy, CURLOPT_READDATA, t.get());
    setopt(easy, CURLOPT_SEEKFUNCTION, &Transfer::seekCb);
    setopt(easy, CURLOPT_SEEKDATA, t.get());
    if (t->length >= 0) setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t->length));
    if (t->length < 0 || t->length >= kUploadBufferSize) setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
  } else if (method != "GET") {
    setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    setopt(easy, CURLOPT_HTTPGET, 1L);
  }

  // Header lines: the caller's, minus those the transport writes itself; curl's own
  // defaults (Accept, Expect) are suppressed unless the caller set them.
  bool has_accept = false, has_expect = false, has_accept_encoding = false, has_range = false;
  for (const auto& [key, values] : req.Header) {
    std::string ck = CanonicalHeaderKey(key);
    if (ck == "Host" || ck == "Content-Length" || ck == "Transfer-Encoding" || ck == "Trailer") continue;
    has_accept |= ck == "Accept";
    has_expect |= ck == "Expect";
    has_accept_encoding |= ck == "Accept-Encoding";
    has_range |= ck == "Range";
    for (const auto& v : values) {
      std::string line = v.empty() ? key + ";" : key + ": " + v;
      t->headers = api().slist_append(t->headers, line.c_str());
    }
  }
  if (!req.Host.empty()) t->headers = api().slist_append(t->headers, ("Host: " + req.Host).c_str());
  if (!has_expect) t->headers = api().slist_append(t->headers, "Expect:");
  if (!has_accept) t->headers = api().slist_append(t->headers, "Accept:");
  if (!options_.DisableCompression && !has_accept_encoding && !has_range && method != "HEAD") {
    t->headers = api().slist_append(t->headers, "Accept-Encoding: gzip");
    t->requested_gzip = true;
  }
  setopt(easy, CURLOPT_HTTPHEADER, t->headers);

  if (api().multi_add_handle(t->multi, easy) != CURLM_OK) {
    return reject(errs::Make<NetError>("", "curl: cannot start a transfer", false));
  }
  t->waker->Set(t->multi);
  t->on_done = c.OnDone([w = t->waker] { w->Wake(); });

  if (errs::Error err = t->Pump([&] { return t->headers_done; })) {
    t->Finish();
    return err;
  }
  if (!t->headers_done) {
    errs::Error err = t->result != CURLE_OK || t->multi_err || t->body_err
                          ? t->Failure()
                          : errs::Error(errs::Make<NetError>("read", "net/http: malformed HTTP response", false));
    t->Finish();
    return err;
  }

  Response resp;
  resp.StatusCode = t->status;
  resp.Status = t->status_text;
  resp.Proto = t->proto;
  resp.Header = std::move(t->header);
  resp.ContentLength = -1;
  const auto& lengths = resp.Header.Values("Content-Length");
  if (!lengths.empty() &&
      std::all_of(lengths.begin(), lengths.end(), [&](const std::string& v) { return v == lengths[0]; })) {
    int64_t n = -1;
    const std::string& v = lengths[0];
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc() && ptr == v.data() + v.size() && n >= 0) resp.ContentLength = n;
  }
  if (resp.StatusCode == 204 || resp.StatusCode == 304) resp.ContentLength = 0;
  const bool gzip = t->requested_gzip && textx::EqualFold(resp.Header.Get("Content-Encoding"), "gzip");
  if (gzip) {
    // The reader gets the decoded answer: it no longer has that encoding nor that length.
    resp.Header.Del("Content-Encoding");
    resp.Header.Del("Content-Length");
    resp.ContentLength = -1;
    resp.Uncompressed = true;
  }
  resp.Request = std::make_shared<const Request>(req);
  resp.Body = std::make_shared<curlBody>(std::move(t), gzip);
  return resp;
}

TransportPtr DefaultTransport() {
  static const TransportPtr* transport = new TransportPtr(std::make_shared<CurlTransport>());
  return *transport;
}

}  // namespace vantor::httpx
