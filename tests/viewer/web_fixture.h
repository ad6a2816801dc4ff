// Helpers of the web viewer tests: a session whose update queue the test fills, a running
// viewer on a free port, and a raw HTTP client that sends exactly the headers it is given.
#ifndef KIV_TESTS_VIEWER_WEB_FIXTURE_H_
#define KIV_TESTS_VIEWER_WEB_FIXTURE_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "viewer/web/serve.h"
#include "viewer/web/session.h"

namespace kiv::viewer::web::testing {

// The viewer calls this from its own threads while the test fills it, so the methods take `mu`. A
// test that touches the public fields while a viewer is running has to hold `mu` itself.
class FakeSession : public Session {
 public:
  base::Status Confirm(const base::Context&, const std::string& id, bool allow,
                       const std::string& message) override {
    return Record("confirm " + id + " " + (allow ? "allow" : "deny") + " " + message);
  }
  base::Status Interrupt(const base::Context&) override { return Record("interrupt"); }
  base::Status SendMessage(const base::Context&, const std::string& text) override {
    // The brackets make blanks at either end of the text visible in a failed comparison.
    return Record("send [" + text + "]");
  }
  timeline::SessionRecord CurrentSession() override {
    std::lock_guard lock(mu);
    return record;
  }
  std::vector<timeline::Event> Events(const std::string& thread_id) override {
    std::lock_guard lock(mu);
    // The empty id stands for the session's main log. An id that is not in `thread_events` gives
    // an empty list, not an error.
    if (thread_id.empty()) return events;
    auto it = thread_events.find(thread_id);
    return it == thread_events.end() ? std::vector<timeline::Event>{} : it->second;
  }
  std::vector<ThreadRecord> Snapshot(std::vector<ThreadLog>* logs) override {
    std::lock_guard lock(mu);
    // The main log comes first under the empty id, then the threads in the order of their ids. A
    // thread that is only in `threads` gets no log here.
    logs->push_back({"", events});
    for (const auto& [id, list] : thread_events) logs->push_back({id, list});
    return threads;
  }
  std::optional<ThreadUpdate> WaitUpdate() override {
    std::unique_lock lock(mu);
    // Closing does not discard what is queued: updates pushed before Close() are still handed out
    // one by one, and only an empty, closed queue gives nullopt.
    cv.wait(lock, [&] { return !queue.empty() || closed; });
    if (queue.empty()) return std::nullopt;
    ThreadUpdate u = queue.front();
    queue.pop_front();
    return u;
  }

  void Push(ThreadUpdate u) {
    std::lock_guard lock(mu);
    queue.push_back(std::move(u));
    cv.notify_all();
  }
  // An empty `thread_id` means the session itself; a child thread's update carries its id. The
  // thread list stays empty, so an update that lists threads goes through the other overload.
  void Push(timeline::SessionUpdate u, std::string thread_id = "") {
    Push(ThreadUpdate{std::move(thread_id), std::move(u), {}});
  }
  void Close() {
    std::lock_guard lock(mu);
    closed = true;
    cv.notify_all();
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }

  std::mutex mu;
  std::condition_variable cv;
  // The title holds markup characters, so a test can see how they are escaped on their way to the
  // page.
  timeline::SessionRecord record{
      R"({"id":"sesn_1","title":"Fix <it>","status":"idle","agent":{"name":"Bot"}})"};
  std::vector<timeline::Event> events;
  std::vector<ThreadRecord> threads;
  std::map<std::string, std::vector<timeline::Event>> thread_events;
  std::deque<ThreadUpdate> queue;
  bool closed = false;
  // While this is set, Confirm, Interrupt and SendMessage all fail with this text.
  std::optional<std::string> fail_with;
  std::vector<std::string> calls;

 private:
  base::Status Record(std::string call) {
    // The lock is taken here and not in the callers, since `mu` cannot be locked twice by one
    // thread. The call is recorded even when it is then made to fail.
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
    if (fail_with) return base::Fail(*fail_with);
    return {};
  }
};

// `kind` keeps its default. The hub turns such an update into an upsert, or into a reset when
// `reordered` is set.
inline timeline::SessionUpdate EventUpdate(std::string json, bool reordered = false) {
  timeline::SessionUpdate u;
  u.event = timeline::Event(std::move(json));
  u.reordered = reordered;
  return u;
}

inline timeline::SessionUpdate ConnUpdate(bool connected, std::optional<base::Error> err = {}) {
  timeline::SessionUpdate u;
  u.kind = timeline::UpdateKind::kConn;
  u.connected = connected;
  u.err = std::move(err);
  return u;
}

struct Reply {
  // Stays 0 when no whole head was received, which callers read as no reply.
  int status = 0;
  std::string head;
  std::string body;  // chunked bodies decoded
  std::string Header(const std::string& name) const {
    std::smatch m;
    // The leading line break ties the name to the start of a header line, so a longer name that
    // ends the same way does not match. Case is ignored, a missing header gives "", and the name
    // is used as a pattern, not as plain text.
    std::regex re("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase);
    return std::regex_search(head, m, re) ? m[1].str() : "";
  }
};

// Connects to the loopback address only. The caller owns the descriptor and closes it; -1 means
// that the connection failed.
inline int Dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline std::string DecodeChunked(std::string_view data) {
  std::string out;
  while (true) {
    size_t eol = data.find("\r\n");
    if (eol == std::string_view::npos) break;
    // The size line is hexadecimal, so "1f" announces 31 bytes.
    size_t size = std::stoul(std::string(data.substr(0, eol)), nullptr, 16);
    if (size == 0 || data.size() < eol + 2 + size + 2) {  // the end, or not all here yet
      // Bytes of an unfinished chunk are given out as far as they have come. Decoding again with
      // more data then only lengthens the result, which Feed relies on.
      if (size != 0) out += data.substr(eol + 2, size);
      break;
    }
    out += data.substr(eol + 2, size);
    // Steps over the size line, the data and the line break after each. For "5", a break, "hello"
    // and a break, that is 1 + 2 + 5 + 2 = 10 bytes.
    data.remove_prefix(eol + 2 + size + 2);
  }
  return out;
}

inline Reply ParseReply(const std::string& raw) {
  Reply r;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  // Two bytes more than the match position keep the last header's line break, without which
  // Header() could not find that header.
  r.head = raw.substr(0, end + 2);
  // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
  r.status = std::stoi(raw.substr(9, 3));
  std::string body = raw.substr(end + 4);
  r.body = r.Header("Transfer-Encoding") == "chunked" ? DecodeChunked(body) : body;
  return r;
}

// The request as it stands: `method path`, each of `headers` ("Name: value"), then `body`.
inline std::string RequestText(const std::string& method, const std::string& path,
                               const std::vector<std::string>& headers,
                               const std::string& body = "") {
  // No header is added, not even Host or Content-Length, so a test can leave one out or send a
  // wrong one on purpose.
  std::string req = method + " " + path + " HTTP/1.1\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  return req + "\r\n" + body;
}

// Whether the server closed `fd` by `deadline` (what it sent before is read and dropped).
inline bool ClosedBy(int fd, std::chrono::steady_clock::time_point deadline) {
  char buf[8192];
  for (;;) {
    // Rounding up keeps a rest of 0.3 ms at 1 ms, so zero is reached only once the deadline has
    // really passed.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    // An orderly close gives 0 and a reset gives a negative value; both count as closed. The
    // descriptor itself stays open for the caller to close.
    if (recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
}

// Sends `request` on a new connection and reads until the server closes it, for up to
// `within`; a status of 0 when no whole reply came by then.
inline Reply Exchange(int port, const std::string& request, std::chrono::milliseconds within) {
  int fd = Dial(port);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::string raw;
  char buf[8192];
  // The reply ends where the server closes the connection. If the server kept it open, even a
  // complete reply would run into the deadline and come back with status 0.
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      raw.clear();  // cut off: not a whole reply
      break;
    }
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ParseReply(raw);
}

// Whether GET / is answered (the reconnect page) within `within`, asking again while the
// server turns the connection away.
inline bool AnswersWithin(int port, const std::string& host, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Each try gets only the time that is left, so the tries together keep to `within`.
    if (Exchange(port, RequestText("GET", "/", {"Host: " + host}), left).status == 200) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A viewer serving a FakeSession on its own thread until the test ends.
class RunningViewer {
 public:
  explicit RunningViewer(ServeOptions options = {}) : session(std::make_shared<FakeSession>()) {
    auto [ctx, cancel] = base::Context::Background().WithCancel();
    cancel_ = cancel;
    // This replaces a log function the caller may have put into `options`. It is called while the
    // constructor or a test may be reading the log, hence the lock.
    options.log = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      log_.emplace_back(line);
      cv_.notify_all();
    };
    // The thread gets its own copy of `options`, so the log function has to be set before this
    // line.
    thread_ = std::thread([this, ctx, options] { result = Serve(ctx, session, options); });
    std::unique_lock lock(mu_);
    // The port is known only from the first log line, so the constructor waits for it, without a
    // time limit.
    cv_.wait(lock, [&] { return !log_.empty(); });
    std::smatch m;
    std::regex re(R"(^Session viewer: (http://127\.0\.0\.1:(\d+)/\?boot=([A-Za-z0-9_-]+))$)");
    // If the first line is something else, such as an error, `address` and `boot` stay empty and
    // `port` stays 0.
    if (std::regex_match(log_[0], m, re)) {
      address = m[1];
      port = std::stoi(m[2]);
      boot = m[3];
    }
  }
  ~RunningViewer() { Stop(); }

  void Stop() {
    // A test may call Stop() itself; the destructor's call then finds no thread to join and does
    // nothing.
    if (!thread_.joinable()) return;
    cancel_();
    thread_.join();
    // Closing comes after the join, so Serve has to return on the cancel alone. It also wakes
    // whoever still waits in WaitUpdate, which the cancel does not reach.
    session->Close();
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  // The log once it holds at least `lines` lines.
  std::vector<std::string> WaitForLog(size_t lines) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return log_.size() >= lines; });
    return log_;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port); }

  // Sends `method path` with exactly `headers` (each "Name: value") and reads the whole reply.
  Reply Send(const std::string& method, const std::string& path,
             const std::vector<std::string>& headers, const std::string& body = "") {
    std::vector<std::string> all = headers;
    // A POST gets its length even with an empty body, as "Content-Length: 0". Other methods get it
    // only when there is a body.
    if (!body.empty() || method == "POST") {
      all.push_back("Content-Length: " + std::to_string(body.size()));
    }
    return Exchange(port, RequestText(method, path, all, body), std::chrono::seconds(30));
  }
  // The headers of a request from the viewer page itself.
  std::vector<std::string> PageHeaders(std::vector<std::string> more = {}) const {
    more.insert(more.begin(), {"Host: " + Host(), "Sec-Fetch-Site: same-origin"});
    return more;
  }
  // The token the page was given, read from the served page.
  std::string TokenFromPage() {
    Reply page = Send("GET", "/?boot=" + boot, {"Host: " + Host()});
    std::smatch m;
    // The raw string needs a delimiter of its own because the pattern contains a bracket followed
    // by a quote, which would end a plain one.
    std::regex re(R"re("token":"([A-Za-z0-9_-]+)")re");
    return std::regex_search(page.body, m, re) ? m[1].str() : "";
  }

  std::shared_ptr<FakeSession> session;
  std::string address;
  int port = 0;
  std::string boot;
  // Written by the serving thread when Serve returns, so read it only after Stop() has joined that
  // thread.
  base::Status result;

 private:
  std::function<void()> cancel_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> log_;
};

// An open event feed read frame by frame.
class Feed {
 public:
  Feed(int port, const std::string& host, const std::string& token) : fd_(Dial(port)) {
    std::string req = "GET /events?token=" + token + " HTTP/1.1\r\nHost: " + host +
                      "\r\nSec-Fetch-Site: same-origin\r\n\r\n";
    ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
  }
  ~Feed() { close(fd_); }

  // The next "event: NAME\ndata: DATA" as "NAME DATA"; "" once the feed has ended.
  std::string Next() {
    while (true) {
      // All the raw bytes are decoded anew on each pass, and `taken_` counts in the decoded text.
      // That holds because new bytes only add to its end.
      std::string body = DecodeChunked(BodySoFar());
      size_t end = body.find("\n\n", taken_);
      if (end != std::string::npos) {
        std::string frame = body.substr(taken_, end - taken_);
        // Skips the frame and its blank line. A first frame of 20 characters leaves `taken_` at
        // 22, where the next one starts.
        taken_ = end + 2;
        std::smatch m;
        std::regex re("^event: ([a-z]+)\ndata: (.*)$");
        // A frame of any other shape, such as one with two data lines, comes back marked "bad", so
        // the comparison in the test shows it.
        return std::regex_match(frame, m, re) ? m[1].str() + " " + m[2].str() : "bad " + frame;
      }
      char buf[8192];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      // A frame that was cut off by the end of the feed is dropped.
      if (n <= 0) return "";
      raw_.append(buf, static_cast<size_t>(n));
    }
  }
  // Filled by Next(), since the constructor only sends the request; before the first call this is
  // empty.
  std::string Head() const { return raw_.substr(0, raw_.find("\r\n\r\n")); }

 private:
  std::string BodySoFar() const {
    size_t end = raw_.find("\r\n\r\n");
    return end == std::string::npos ? "" : raw_.substr(end + 4);
  }
  int fd_;
  std::string raw_;
  size_t taken_ = 0;
};

}  // namespace kiv::viewer::web::testing

#endif  // KIV_TESTS_VIEWER_WEB_FIXTURE_H_
