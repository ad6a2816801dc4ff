// The libcurl transport. Each exchange drives its own multi handle on the caller's thread: Send
// runs curl until the final status line and headers are in, and each Read of the body runs it
// again until some bytes (or the end) arrive, so a stream reaches the caller chunk by chunk.
// A bounded buffer with curl's pause keeps memory flat when the reader is slower than the network.
//
// Connections: a multi handle keeps a connection cache, so finished exchanges hand their multi
// handle back to a process-wide pool and the next exchange reuses its connections. Name lookups
// and TLS sessions are shared through one share handle (connection caches are not shared that
// way: curl cannot share them between threads safely).
//
// Connection tracing: getting_conn is set when the exchange starts; got_conn is set by curl's
// pre-request callback, which runs once a connection is established or reused and before any of
// the request is written. So got_conn false means nothing reached the server.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/base/quote.h>
#include <kiv/http/curl_api.h>
#include <kiv/http/redirect.h>
#include <kiv/http/status_text.h>
#include <kiv/http/transport.h>
#include <kiv/http/url.h>

namespace kiv::http {

namespace {

using Clock = std::chrono::steady_clock;

// What is asked for, and undone, when the caller sets no Accept-Encoding.
constexpr const char* kAcceptEncoding = "gzip, deflate";
// CURLE_TOO_LARGE, which curl headers of this age do not name yet.
constexpr int kCurleTooLarge = 100;

// Above this many unread bytes curl is paused until the reader catches up.
constexpr size_t kHighWater = 256 * 1024;
// Upper bound of one wait in curl_multi_poll; wake-ups normally end waits much sooner.
constexpr int kMaxPollMs = 1000;

// Process-wide curl state: the share handle and the pool of idle multi handles.
class CurlShared {
 public:
  static CurlShared& Get(const CurlApi* api) {
    static CurlShared* shared = new CurlShared(api);  // lives as long as the process
    return *shared;
  }

  CURLSH* share() const { return share_; }

  CURLM* AcquireMulti() {
    {
      std::lock_guard lock(pool_mu_);
      if (!pool_.empty()) {
        CURLM* m = pool_.back();
        pool_.pop_back();
        return m;
      }
    }
    return api_->multi_init();
  }

  void ReleaseMulti(CURLM* m) {
    std::lock_guard lock(pool_mu_);
    pool_.push_back(m);
  }

 private:
  explicit CurlShared(const CurlApi* api) : api_(api) {
    share_ = api->share_init();
    if (share_ == nullptr) return;
    api->share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShared::Lock);
    api->share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShared::Unlock);
    api->share_setopt(share_, CURLSHOPT_USERDATA, this);
    api->share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    api->share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlShared*>(self)->locks_[static_cast<size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlShared*>(self)->locks_[static_cast<size_t>(data)].unlock();
  }

  const CurlApi* api_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> locks_;
  std::mutex pool_mu_;
  std::vector<CURLM*> pool_;
};

// What other threads may touch of an exchange: a close request and a wake-up of its poll. It
// outlives the exchange when a context callback still holds it.
struct Waker {
  const CurlApi* api = nullptr;
  std::mutex mu;
  CURLM* multi = nullptr;  // null once the exchange has let go of its multi handle
  std::atomic<bool> closed{false};

  void Wake() {
    std::lock_guard lock(mu);
    if (multi != nullptr) api->multi_wakeup(multi);
  }
};

base::Error ContextError(const base::Context& ctx) {
  if (auto err = ctx.Err()) return *err;
  return base::Error("context deadline exceeded", std::make_shared<base::DeadlineExceededError>());
}

// A header line or part of one without the blanks before it and the blanks and line end after.
std::string_view TrimLine(std::string_view s) {
  return base::TrimRight(base::TrimLeft(s, " \t"), " \t\r\n");
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Refuses fields that would break the request's framing (a line break in a value would let
// text from elsewhere add header lines of its own).
base::Status CheckHeaders(const Headers& headers) {
  for (const auto& [name, value] : headers.fields()) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar)) {
      return base::Fail(fmt::format("http: invalid header field name \"{}\"", name));
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return base::Fail(fmt::format("http: invalid header field value for \"{}\"", name));
    }
  }
  return {};
}

// Lengths that disagree leave the body's end unknown: whichever one is believed, the body may
// be cut short or run on into what follows it. Equal ones, in separate fields or in one list,
// say the same and pass.
base::Status CheckContentLength(const Headers& headers) {
  std::optional<uint64_t> first;
  for (std::string_view field : headers.Values("Content-Length")) {
    for (std::string_view rest = field; !rest.empty();) {
      size_t comma = rest.find(',');
      std::string_view item = base::TrimSpace(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      uint64_t length = 0;
      auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), length);
      // Only numbers are compared; what is no length at all is curl's to judge.
      if (ec != std::errc() || end != item.data() + item.size()) continue;
      if (first && *first != length) {
        return base::Fail(base::Error("http: the reply's Content-Length headers disagree",
                                      std::make_shared<ProtocolErrorPayload>()));
      }
      first = length;
    }
  }
  return {};
}

class Exchange {
 public:
  Exchange(const CurlApi* api, const base::Context& ctx, std::string host)
      : api_(api), ctx_(ctx), host_(std::move(host)), waker_(std::make_shared<Waker>()) {
    waker_->api = api;
    errbuf_[0] = '\0';
  }

  ~Exchange() {
    on_done_.reset();
    {
      std::lock_guard lock(waker_->mu);
      waker_->multi = nullptr;
    }
    if (multi_ != nullptr && easy_ != nullptr) api_->multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) api_->easy_cleanup(easy_);
    if (multi_ != nullptr) CurlShared::Get(api_).ReleaseMulti(multi_);
    if (header_list_ != nullptr) api_->slist_free_all(header_list_);
  }

  const std::shared_ptr<Waker>& waker() const { return waker_; }

  base::Status Start(const Request& request, const CurlTransportOptions& options,
                     ConnectionTrace* trace) {
    easy_ = api_->easy_init();
    multi_ = CurlShared::Get(api_).AcquireMulti();
    if (easy_ == nullptr || multi_ == nullptr) {
      return base::Fail("http: cannot create a curl handle");
    }
    trace_ = trace;
    before_wait_ = options.before_wait;
    KIV_RETURN_IF_ERROR(Configure(request, options));
    if (options.response_header_timeout.count() > 0) {
      header_deadline_ = Clock::now() + options.response_header_timeout;
    }
    if (api_->multi_add_handle(multi_, easy_) != CURLM_OK) {
      return base::Fail("http: cannot start the transfer");
    }
    {
      std::lock_guard lock(waker_->mu);
      waker_->multi = multi_;
    }
    std::weak_ptr<Waker> weak = waker_;
    on_done_ = ctx_.OnDone([weak] {
      if (auto w = weak.lock()) w->Wake();
    });
    if (trace_ != nullptr) trace_->getting_conn = true;
    auto st = Drive(/*want_headers=*/true);
    trace_ = nullptr;  // the caller's record is only ours during Send
    if (!st) return st;
    if (!headers_done_) {
      // The transfer ended without a final header block: a failure, or a reply without one.
      if (result_ != CURLE_OK) return base::Fail(TransportError(result_));
      long code = 0;
      api_->easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
      status_ = static_cast<int>(code);
      headers_ = std::move(pending_);
      headers_done_ = true;
    }
    KIV_RETURN_IF_ERROR(CheckContentLength(headers_));
    if (decoding_) return TakeContentEncoding();
    return {};
  }

  void Fill(Response& response) {
    response.status = status_;
    response.status_text = reason_.empty() ? std::string(StatusText(status_)) : reason_;
    response.proto = proto_;
    response.headers = std::move(headers_);
  }

  base::Result<size_t> Read(char* buf, size_t len) {
    if (len == 0) return size_t{0};
    KIV_RETURN_IF_ERROR(Drive(/*want_headers=*/false));
    size_t unread = buffer_.size() - offset_;
    if (unread > 0) {
      size_t n = std::min(len, unread);
      std::memcpy(buf, buffer_.data() + offset_, n);
      offset_ += n;
      if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
      }
      return n;
    }
    if (result_ != CURLE_OK) return base::Fail(TransportError(result_));
    return size_t{0};
  }

 private:
  bool Set(CURLoption opt, long v) { return api_->easy_setopt(easy_, opt, v) == CURLE_OK; }
  bool Set(CURLoption opt, const void* v) { return api_->easy_setopt(easy_, opt, v) == CURLE_OK; }
  // Callbacks travel through the variadic call as the function pointers curl reads them as.
  template <class R, class... A>
  bool Set(CURLoption opt, R (*fn)(A...)) {
    return api_->easy_setopt(easy_, opt, fn) == CURLE_OK;
  }

  base::Status Configure(const Request& request, const CurlTransportOptions& options) {
    const base::Status failed = base::Fail("http: cannot configure curl");
    url_ = request.url;
    // Redirects are never followed here: curl would keep the caller's own credential headers
    // for another host. CurlTransport::Send follows them one exchange at a time.
    bool ok = Set(CURLOPT_URL, url_.c_str()) && Set(CURLOPT_NOSIGNAL, 1L) &&
              Set(CURLOPT_ERRORBUFFER, errbuf_) &&
              Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)) &&
              Set(CURLOPT_PROTOCOLS_STR, "http,https") && Set(CURLOPT_FOLLOWLOCATION, 0L) &&
              Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
              Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())) &&
              Set(CURLOPT_HEADERFUNCTION, &Exchange::OnHeader) && Set(CURLOPT_HEADERDATA, this) &&
              Set(CURLOPT_WRITEFUNCTION, &Exchange::OnWrite) && Set(CURLOPT_WRITEDATA, this);
    if (!ok) return failed;
    // Compressed replies are asked for and undone here, unless the caller asked for an
    // encoding itself and so wants the bytes as they came.
    decoding_ = !request.headers.Has("Accept-Encoding");
    ok = decoding_ ? Set(CURLOPT_ACCEPT_ENCODING, kAcceptEncoding)
                   : Set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (!ok) return failed;
    if (CurlShared::Get(api_).share() != nullptr) {
      Set(CURLOPT_SHARE, CurlShared::Get(api_).share());
    }
    // Without the pre-request hook nothing tells when the request was written, so the trace
    // claims a connection from the start: a retry decision then never assumes a clean miss.
    if (!Set(CURLOPT_PREREQFUNCTION, &Exchange::OnPrereq) || !Set(CURLOPT_PREREQDATA, this)) {
      if (trace_ != nullptr) trace_->got_conn = true;
    }

    const std::string& method = request.method;
    if (SendsBody(request) && method != "HEAD") {
      ok = Set(CURLOPT_POST, 1L) &&
           api_->easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(BodySize(request))) == CURLE_OK;
      if (ok && request.body_source != nullptr) {
        // Read from the source as curl sends; a resend within the exchange opens it afresh.
        source_ = request.body_source;
        KIV_ASSIGN_OR_RETURN(auto reader, source_->Open());
        upload_ = std::move(reader);
        ok = Set(CURLOPT_READFUNCTION, &Exchange::OnRead) && Set(CURLOPT_READDATA, this) &&
             Set(CURLOPT_SEEKFUNCTION, &Exchange::OnSeek) && Set(CURLOPT_SEEKDATA, this);
      } else if (ok) {
        body_ = request.body;
        ok = Set(CURLOPT_POSTFIELDS, body_.data());
      }
      if (ok && method != "POST") ok = Set(CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
      ok = Set(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      ok = Set(CURLOPT_NOBODY, 1L);
    } else {
      ok = Set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (!ok) return failed;

    for (const auto& [name, value] : request.headers.fields()) {
      // The length is the body's; a stale one from the caller would corrupt the framing.
      if (base::EqualFold(name, "Content-Length")) continue;
      // "Name;" is curl's spelling of a field with an empty value ("Name:" would remove it).
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      header_list_ = api_->slist_append(header_list_, line.c_str());
    }
    // Remove what curl would add on its own: the wire carries only what the caller set.
    for (const char* own : {"Expect", "Accept", "Content-Type"}) {
      if (!request.headers.Has(own)) {
        header_list_ = api_->slist_append(header_list_, (std::string(own) + ":").c_str());
      }
    }
    if (!Set(CURLOPT_HTTPHEADER, header_list_)) return failed;
    return {};
  }

  // Checks the reply's Content-Encoding against what curl was asked to undo, and drops the
  // fields that describe the encoded body rather than the one the caller reads.
  base::Status TakeContentEncoding() {
    std::string_view encoding = headers_.Get("Content-Encoding");
    bool encoded = false;
    for (std::string_view rest = encoding; !rest.empty();) {
      size_t comma = rest.find(',');
      std::string token = base::AsciiLower(base::TrimSpace(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (token.empty() || token == "identity") continue;
      if (token != "gzip" && token != "x-gzip" && token != "deflate") {
        return base::Fail(base::Error(
            fmt::format("http: the reply is in Content-Encoding {}, which cannot be decoded "
                        "(only gzip and deflate can)",
                        base::Quote(encoding)),
            std::make_shared<ProtocolErrorPayload>()));
      }
      encoded = true;
    }
    if (encoded) {
      headers_.Del("Content-Encoding");
      headers_.Del("Content-Length");
    }
    return {};
  }

  base::Error TransportError(CURLcode rc) const {
    if (upload_error_) return *upload_error_;
    // curl reports a header line over its limit as running out of memory (or, in newer
    // versions, as too large): say what happened.
    if (!headers_done_ && (rc == CURLE_OUT_OF_MEMORY || static_cast<int>(rc) == kCurleTooLarge)) {
      return base::Error("http: the reply's header is too large (a header line over 100 KB)",
                         std::make_shared<ProtocolErrorPayload>());
    }
    if (rc == CURLE_BAD_CONTENT_ENCODING) {
      std::string text = errbuf_[0] != '\0' ? std::string(errbuf_) : api_->easy_strerror(rc);
      return base::Error("http: the reply body cannot be decoded: " + text,
                         std::make_shared<ProtocolErrorPayload>());
    }
    auto payload = std::make_shared<TransportErrorPayload>();
    payload->host = host_;
    payload->timeout = rc == CURLE_OPERATION_TIMEDOUT;
    std::string text = errbuf_[0] != '\0' ? std::string(errbuf_) : api_->easy_strerror(rc);
    return base::Error(std::move(text), std::move(payload));
  }

  base::Error HeaderTimeout() const {
    auto payload = std::make_shared<TransportErrorPayload>();
    payload->host = host_;
    payload->timeout = true;
    return base::Error("net/http: timeout awaiting response headers", std::move(payload));
  }

  // Runs curl until the headers are in (or, for the body, until bytes are buffered), the
  // transfer ends, the body is closed or the context ends.
  base::Status Drive(bool want_headers) {
    for (;;) {
      if (waker_->closed) return base::Fail("http: read on closed response body");
      if (ctx_.Err()) return base::Fail(ContextError(ctx_));
      if (want_headers ? headers_done_ : buffer_.size() > offset_) return {};
      if (done_) return {};
      if (paused_) {
        // Everything buffered has been read: let curl deliver again.
        paused_ = false;
        api_->easy_pause(easy_, CURLPAUSE_CONT);
      }
      int running = 0;
      if (CURLMcode mc = api_->multi_perform(multi_, &running); mc != CURLM_OK) {
        return base::Fail(fmt::format("http: {}", api_->multi_strerror(mc)));
      }
      int queued = 0;
      while (CURLMsg* msg = api_->multi_info_read(multi_, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
          done_ = true;
          result_ = msg->data.result;
        }
      }
      if (done_ || (want_headers ? headers_done_ : buffer_.size() > offset_)) continue;

      if (before_wait_) before_wait_();
      auto now = Clock::now();
      auto wait = std::chrono::milliseconds(kMaxPollMs);
      if (auto deadline = ctx_.Deadline()) {
        if (*deadline <= now) return base::Fail(ContextError(ctx_));
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
      }
      if (want_headers && header_deadline_) {
        if (*header_deadline_ <= now) return base::Fail(HeaderTimeout());
        wait =
            std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*header_deadline_ - now));
      }
      api_->multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    static_cast<Exchange*>(self)->HeaderLine(std::string_view(data, size * count));
    return size * count;
  }

  void HeaderLine(std::string_view line) {
    if (headers_done_) return;  // trailers
    if (line.starts_with("HTTP/")) {
      StatusLine(TrimLine(line));
      return;
    }
    std::string_view trimmed = TrimLine(line);
    if (trimmed.empty()) {
      EndOfBlock();
      return;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !pending_.empty()) {
      // An obsolete folded continuation of the previous field.
      Headers rebuilt;
      const auto& fields = pending_.fields();
      for (size_t i = 0; i + 1 < fields.size(); ++i) rebuilt.Add(fields[i].first, fields[i].second);
      rebuilt.Add(fields.back().first, fields.back().second + " " + std::string(trimmed));
      pending_ = std::move(rebuilt);
      return;
    }
    size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) return;
    pending_.Add(CanonicalHeaderKey(TrimLine(trimmed.substr(0, colon))),
                 TrimLine(trimmed.substr(colon + 1)));
  }

  void StatusLine(std::string_view line) {
    pending_ = Headers();
    size_t sp = line.find(' ');
    std::string_view version = line.substr(0, sp);
    if (version == "HTTP/2") {
      proto_ = "HTTP/2.0";
    } else if (version == "HTTP/3") {
      proto_ = "HTTP/3.0";
    } else {
      proto_ = std::string(version);
    }
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    size_t sp2 = rest.find(' ');
    std::string_view code = rest.substr(0, sp2);
    // A status line without a number gives status 0.
    int status = 0;
    std::from_chars(code.data(), code.data() + code.size(), status);
    status_ = status;
    reason_ =
        sp2 == std::string_view::npos ? std::string() : std::string(TrimLine(rest.substr(sp2 + 1)));
  }

  void EndOfBlock() {
    bool informational = status_ >= 100 && status_ < 200;
    if (informational) {
      pending_ = Headers();
      return;
    }
    headers_ = std::move(pending_);
    headers_done_ = true;
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* self) {
    return static_cast<Exchange*>(self)->Append(data, size * count);
  }

  size_t Append(const char* data, size_t n) {
    if (buffer_.size() - offset_ >= kHighWater) {
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes and offers them again
    }
    if (offset_ > 0) {
      buffer_.erase(0, offset_);
      offset_ = 0;
    }
    buffer_.append(data, n);
    if (!headers_done_) EndOfBlock();  // body bytes mean the headers are complete
    return n;
  }

  static size_t OnRead(char* buf, size_t size, size_t count, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    auto n = ex->upload_->Read(buf, size * count);
    if (!n) {
      ex->upload_error_ = n.error();
      return CURL_READFUNC_ABORT;
    }
    return *n;
  }

  // curl rewinds the body when it must send the request again on a new connection.
  static int OnSeek(void* self, curl_off_t offset, int origin) {
    auto* ex = static_cast<Exchange*>(self);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    auto reader = ex->source_->Open();
    if (!reader) {
      ex->upload_error_ = reader.error();
      return CURL_SEEKFUNC_FAIL;
    }
    ex->upload_ = std::move(*reader);
    return CURL_SEEKFUNC_OK;
  }

  static int OnPrereq(void* self, char*, char*, int, int) {
    auto* ex = static_cast<Exchange*>(self);
    if (ex->trace_ != nullptr) ex->trace_->got_conn = true;
    return CURL_PREREQFUNC_OK;
  }

  const CurlApi* api_;
  base::Context ctx_;
  std::string host_;
  std::shared_ptr<Waker> waker_;
  std::shared_ptr<void> on_done_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  std::string url_;
  std::string body_;
  std::shared_ptr<const BodySource> source_;
  std::unique_ptr<Body> upload_;  // the reader of source_ for this exchange
  std::optional<base::Error> upload_error_;
  bool decoding_ = false;
  char errbuf_[CURL_ERROR_SIZE];
  ConnectionTrace* trace_ = nullptr;
  std::optional<Clock::time_point> header_deadline_;
  std::function<void()> before_wait_;

  std::string proto_ = "HTTP/1.1";
  int status_ = 0;
  std::string reason_;
  Headers pending_;
  Headers headers_;
  bool headers_done_ = false;

  std::string buffer_;
  size_t offset_ = 0;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
};

// The body of a reply in flight. Reads run on the reader's thread; Close may come from any
// thread: it marks the body closed and wakes a blocked read, and frees the exchange at once
// when no read is running (else the reader does when it wakes).
class CurlBody : public Body {
 public:
  explicit CurlBody(std::unique_ptr<Exchange> exchange)
      : waker_(exchange->waker()), exchange_(std::move(exchange)) {}

  base::Result<size_t> Read(char* buf, size_t len) override {
    std::lock_guard lock(drive_mu_);
    if (waker_->closed || exchange_ == nullptr) {
      exchange_.reset();
      return base::Fail("http: read on closed response body");
    }
    auto n = exchange_->Read(buf, len);
    if (waker_->closed) exchange_.reset();
    return n;
  }

  void Close() override {
    waker_->closed = true;
    waker_->Wake();
    if (drive_mu_.try_lock()) {
      exchange_.reset();
      drive_mu_.unlock();
    }
  }

 private:
  std::shared_ptr<Waker> waker_;
  std::mutex drive_mu_;
  std::unique_ptr<Exchange> exchange_;
};

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(const CurlTransportOptions& options) : options_(options) {}

  base::Result<Response> Send(const base::Context& ctx, const Request& request,
                              ConnectionTrace* trace) override {
    auto reply = SendOnce(ctx, request, trace);
    if (!request.follow_redirects) return reply;
    std::optional<Request> last;  // the redirected request last sent, once there is one
    for (int hops = 0; reply && IsFollowedRedirect(reply->status); ++hops) {
      std::string location(reply->headers.Get("Location"));
      if (location.empty()) break;  // nowhere to go: the reply is the answer
      reply->body->Close();
      if (hops == kMaxRedirects) {
        return base::Fail(
            base::Error(fmt::format("http: stopped after {} redirects", kMaxRedirects),
                        std::make_shared<ProtocolErrorPayload>()));
      }
      KIV_ASSIGN_OR_RETURN(
          auto next, RedirectedRequest(request, last ? *last : request, reply->status, location));
      last = std::move(next);
      reply = SendOnce(ctx, *last, trace);
    }
    return reply;
  }

 private:
  base::Result<Response> SendOnce(const base::Context& ctx, const Request& request,
                                  ConnectionTrace* trace) {
    KIV_ASSIGN_OR_RETURN(auto url, Url::Parse(request.url));
    if (url.scheme != "http" && url.scheme != "https") {
      return base::Fail(fmt::format("unsupported protocol scheme \"{}\"", url.scheme));
    }
    if (url.host.empty()) return base::Fail(fmt::format("http: no Host in request URL"));
    KIV_RETURN_IF_ERROR(CheckHeaders(request.headers));
    if (auto err = ctx.Err()) return base::Fail(*err);
    KIV_ASSIGN_OR_RETURN(auto api, LoadCurl());

    auto exchange = std::make_unique<Exchange>(api, ctx, url.host);
    KIV_RETURN_IF_ERROR(exchange->Start(request, options_, trace));
    Response response;
    exchange->Fill(response);
    response.body = std::make_unique<CurlBody>(std::move(exchange));
    return response;
  }

  CurlTransportOptions options_;
};

}  // namespace

bool SendsBody(const Request& request) {
  return request.has_body || request.method == "POST" || request.method == "PUT" ||
         request.method == "PATCH";
}

int64_t BodySize(const Request& request) {
  if (request.body_source != nullptr) return request.body_source->Size();
  return static_cast<int64_t>(request.body.size());
}

std::unique_ptr<Transport> NewCurlTransport(const CurlTransportOptions& options) {
  return std::make_unique<CurlTransport>(options);
}

Transport& DefaultTransport() {
  static Transport* transport = new CurlTransport(CurlTransportOptions{});
  return *transport;
}

}  // namespace kiv::http
