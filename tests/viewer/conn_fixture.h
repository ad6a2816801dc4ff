// Test doubles for the viewer's connection: a transport that answers by path and can hold a
// stream open to feed it frame by frame, and a clock that moves only when told.
#ifndef KIV_TESTS_VIEWER_CONN_FIXTURE_H_
#define KIV_TESTS_VIEWER_CONN_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/http/string_body.h>
#include <kiv/http/transport.h>
#include <kiv/http/url.h>
#include <kiv/json/document.h>

#include "viewer/conn/clock.h"

namespace kiv::viewer::testing {

// A stream body fed by the test. Reads wait for more text, for the end of the feed, or for the
// request's context to end (as a real connection does when it is cancelled).
class FeedBody : public http::Body {
 public:
  void Feed(std::string text) {
    std::lock_guard lock(mu_);
    pending_ += text;
    cv_.notify_all();
  }
  void End() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  // Waits until a reader has taken everything fed so far and waits for more.
  void AwaitStarved() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ && pending_.empty(); });
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  void Bind(const base::Context& ctx) {
    ctx_ = ctx;
    hook_ = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
  }

  base::Result<size_t> Read(char* buf, size_t len) override {
    std::unique_lock lock(mu_);
    waiting_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !pending_.empty() || ended_ || closed_ || ctx_.Done(); });
    waiting_ = false;
    if (closed_) return base::Fail("http: read on closed response body");
    if (!pending_.empty()) {
      size_t n = std::min(len, pending_.size());
      pending_.copy(buf, n);
      pending_.erase(0, n);
      return n;
    }
    if (ctx_.Done()) return base::Fail(*ctx_.Err());
    return 0;
  }
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;
  bool ended_ = false;
  bool closed_ = false;
  bool waiting_ = false;
  base::Context ctx_;
  std::shared_ptr<void> hook_;
};

// One server-sent event carrying `json`, named by its "type" as the service names them.
inline std::string Sse(std::string_view json) {
  std::string type = kiv::json::Document::Parse(std::string(json)).root().Get("type").String();
  return "event: " + type + "\ndata: " + std::string(json) + "\n\n";
}

struct RouteReply {
  int status = 200;
  std::string body;                // JSON unless `feed` is set
  std::shared_ptr<FeedBody> feed;  // a stream held open and fed by the test
  std::string workspace_header;    // "quorvelid-workspace-id" of the reply, when set
};

inline RouteReply Json(std::string body, int status = 200) {
  RouteReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
inline RouteReply Held(std::shared_ptr<FeedBody> feed) {
  RouteReply r;
  r.feed = std::move(feed);
  return r;
}

// Answers each request by method and path (query left out): replies of a route are played in
// order and the last one stays. A request without a route gets 599.
class RouteTransport : public http::Transport {
 public:
  struct Seen {
    http::Request request;
    std::string path;
    std::string query;
    std::optional<base::Context::Clock::time_point> deadline;
  };

  void Add(std::string method, std::string path, RouteReply reply) {
    std::lock_guard lock(mu_);
    routes_[method + " " + path].push_back(std::move(reply));
  }
  // Runs on the sending task while the request is in flight.
  void OnSend(std::function<void(const http::Request&)> hook) { hook_ = std::move(hook); }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Waits until `n` requests of the route have been sent.
  void AwaitRequests(const std::string& method, const std::string& path, size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return CountLocked(method, path) >= n; });
  }
  std::vector<Seen> SeenOf(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mu_);
    std::vector<Seen> out;
    for (const auto& s : seen_) {
      if (s.request.method == method && s.path == path) out.push_back(s);
    }
    return out;
  }

  base::Result<http::Response> Send(const base::Context& ctx, const http::Request& request,
                                    http::ConnectionTrace* trace) override {
    (void)trace;
    auto url = http::Url::Parse(request.url);
    std::string path = url ? url->path : request.url;
    std::string query = url ? url->raw_query : "";
    if (hook_) hook_(request);
    RouteReply reply;
    {
      std::lock_guard lock(mu_);
      seen_.push_back(Seen{request, path, query, ctx.Deadline()});
      cv_.notify_all();
      auto& queue = routes_[request.method + " " + path];
      if (queue.empty()) {
        reply.status = 599;
        reply.body = R"({"type":"error","error":{"type":"no_route","message":"no route"}})";
      } else {
        reply = queue.front();
        if (queue.size() > 1) queue.pop_front();
      }
    }
    if (auto err = ctx.Err()) return base::Fail(*err);
    http::Response resp;
    resp.status = reply.status;
    if (!reply.workspace_header.empty()) {
      resp.headers.Add("quorvelid-workspace-id", reply.workspace_header);
    }
    if (reply.feed) {
      resp.headers.Add("Content-Type", "text/event-stream");
      reply.feed->Bind(ctx);
      resp.body = std::make_unique<SharedBody>(reply.feed);
    } else {
      resp.headers.Add("Content-Type", "application/json");
      resp.body = std::make_unique<http::StringBody>(reply.body);
    }
    return resp;
  }

 private:
  // Hands the reply a body the test keeps a hold of.
  class SharedBody : public http::Body {
   public:
    explicit SharedBody(std::shared_ptr<FeedBody> feed) : feed_(std::move(feed)) {}
    base::Result<size_t> Read(char* buf, size_t len) override { return feed_->Read(buf, len); }
    void Close() override { feed_->Close(); }

   private:
    std::shared_ptr<FeedBody> feed_;
  };

  size_t CountLocked(const std::string& method, const std::string& path) const {
    return static_cast<size_t>(std::count_if(seen_.begin(), seen_.end(), [&](const Seen& s) {
      return s.request.method == method && s.path == path;
    }));
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<RouteReply>> routes_;
  std::vector<Seen> seen_;
  std::function<void(const http::Request&)> hook_;
};

// A clock that moves only by Advance. Waits with a deadline are seen by AwaitTimer.
class ManualClock : public Clock {
 public:
  TimePoint Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline) override {
    uint64_t id;
    {
      std::lock_guard guard(mu_);
      if (deadline <= now_) return;
      id = ++next_id_;
      waiters_.push_back(Waiter{id, &cv, lock.mutex(), deadline});
      changed_.notify_all();
    }
    cv.wait(lock);
    std::lock_guard guard(mu_);
    std::erase_if(waiters_, [&](const Waiter& w) { return w.id == id; });
  }

  // Waits until a task waits with a deadline still ahead; gives the time left until it.
  std::chrono::nanoseconds AwaitTimer() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return EarliestLocked() != kNever; });
    return EarliestLocked() - now_;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::vector<Waiter> waiters;
    {
      std::lock_guard lock(mu_);
      now_ += d;
      waiters = waiters_;
    }
    for (const auto& w : waiters) {
      std::lock_guard lock(*w.mutex);
      w.cv->notify_all();
    }
  }

 private:
  struct Waiter {
    uint64_t id;
    std::condition_variable* cv;
    std::mutex* mutex;
    TimePoint deadline;
  };
  TimePoint EarliestLocked() const {
    TimePoint earliest = kNever;
    for (const auto& w : waiters_) {
      if (w.deadline > now_ && w.deadline != kNever) earliest = std::min(earliest, w.deadline);
    }
    return earliest;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  TimePoint now_ = TimePoint(std::chrono::hours(1));
  std::vector<Waiter> waiters_;
  uint64_t next_id_ = 0;
};

}  // namespace kiv::viewer::testing

#endif  // KIV_TESTS_VIEWER_CONN_FIXTURE_H_
