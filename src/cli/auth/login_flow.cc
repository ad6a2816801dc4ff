#include "cli/auth/login_flow.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include <kiv/base/ascii.h>
#include <kiv/base/duration.h>
#include <kiv/base/prompt_line.h>
#include <kiv/base/sha256.h>
#include <kiv/http/url.h>

namespace kiv::cli::auth {
namespace {

// A queue of one result: later puts are dropped, so only the first outcome counts.
struct OneShot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Result<std::string>> value;
  void Put(base::Result<std::string> v) {
    std::lock_guard lock(mu);
    if (!value) value = std::move(v);
    cv.notify_all();
  }
};

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void WriteCallbackPage(http::ServerReply& reply, int status, std::string_view title,
                       std::string_view message) {
  reply.status = status;
  reply.headers.Set("Content-Type", "text/html; charset=utf-8");
  reply.body = fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>{0}</title></head>"
      "<body style=\"font-family: system-ui; text-align: center; padding: 4em;\">"
      "<h2>{0}</h2><p>{1}</p></body></html>\n",
      HtmlEscape(title), HtmlEscape(message));
}

// Waits until `done` holds, the deadline passes or `ctx` ends; the lock is held on return.
template <class Pred>
void WaitUntil(const base::Context& ctx, std::unique_lock<std::mutex>& lock,
               std::condition_variable& cv, std::mutex& mu,
               std::optional<std::chrono::steady_clock::time_point> deadline, Pred done) {
  // OnDone runs its callback at once, on this thread, when `ctx` has ended already: the lock
  // must not be held then. A wake-up while it is released is not missed: the loop checks.
  lock.unlock();
  auto wake = ctx.OnDone([&mu, &cv] {
    std::lock_guard inner(mu);
    cv.notify_all();
  });
  lock.lock();
  while (!done() && !ctx.Done()) {
    if (deadline) {
      if (cv.wait_until(lock, *deadline) == std::cv_status::timeout) break;
    } else {
      cv.wait(lock);
    }
  }
  lock.unlock();
  wake.reset();
  lock.lock();
}

}  // namespace

struct CallbackListener::Target {
  std::string state;
  OneShot result;
};

namespace {

// Answers a callback and records the first outcome for the wait, which may begin later.
void AnswerCallback(CallbackListener::Target& target, const http::ServerRequest& req,
                    http::ServerReply& reply) {
  OneShot& result = target.result;
  http::Values query = http::ParseQuery(req.raw_query).values;
  std::string error(query.Get("error"));
  if (!error.empty()) {
    std::string description(query.Get("error_description"));
    result.Put(base::Fail(fmt::format("authorization denied: {}: {}", error, description)));
    WriteCallbackPage(reply, 400, "✗ Authorization failed", error + ": " + description);
    return;
  }
  if (query.Get("state") != target.state) {
    result.Put(base::Fail("state mismatch (possible CSRF)"));
    WriteCallbackPage(reply, 400, "✗ State mismatch",
                      "The callback state did not match the expected value. This may be a "
                      "CSRF attempt — do not retry in this browser session.");
    return;
  }
  std::string code(query.Get("code"));
  if (code.empty()) {
    result.Put(base::Fail("no code in callback"));
    WriteCallbackPage(reply, 400, "✗ Missing code",
                      "The authorization callback did not include a code parameter.");
    return;
  }
  result.Put(code);
  WriteCallbackPage(reply, 200, "✓ Authorized",
                    "You can close this window and return to the terminal.");
}

}  // namespace

std::string PkceChallengeS256(std::string_view verifier) {
  return Base64URL(base::AsBytes(base::Sha256Of(verifier)));
}

std::string ManualRedirectURIForAuthorize(std::string_view console_url) {
  std::string_view trimmed = console_url;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // A URL with a host has "scheme://host..." with a non-empty host.
  size_t sep = trimmed.find("://");
  if (sep == std::string_view::npos || sep == 0) return "";
  std::string_view rest = trimmed.substr(sep + 3);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.empty() || host.find(' ') != std::string_view::npos) return "";
  return std::string(trimmed) + "/oauth/code/callback?app=quorvelid-cli";
}

base::Result<CallbackListener> StartLoopbackListener(int port, std::string state) {
  CallbackListener out;
  out.server = std::make_unique<http::LoopbackServer>();
  out.target = std::make_shared<CallbackListener::Target>();
  out.target->state = std::move(state);
  // The route answers from the moment the socket listens: a browser may follow the redirect
  // before the wait begins (while a note is still being written), and that callback counts.
  http::ServerHandler route = [target = out.target](const http::ServerRequest& req,
                                                    http::ServerReply& reply) {
    AnswerCallback(*target, req, reply);
  };
  // Whatever the method, a request to the callback path is the callback.
  out.server->Handle("", "/callback", route);
  if (base::Status s = out.server->Start(port); !s) {
    return base::Fail(base::Error::Wrap("start callback listener", s.error()));
  }
  out.redirect_uri = fmt::format("http://localhost:{}/callback", out.server->port());
  return out;
}

base::Result<std::string> WaitForCallback(const base::Context& ctx, CallbackListener& listener,
                                          std::chrono::nanoseconds timeout) {
  OneShot& result = listener.target->result;
  auto deadline = base::AddSaturating(std::chrono::steady_clock::now(), timeout);
  base::Result<std::string> out = base::Fail("timed out waiting for authorization");
  {
    std::unique_lock lock(result.mu);
    WaitUntil(ctx, lock, result.cv, result.mu, deadline, [&] { return result.value.has_value(); });
    if (result.value) {
      out = *result.value;
    } else if (auto err = ctx.Err()) {
      out = std::unexpected(*err);
    }
  }
  // The page of the callback that decided the wait must still reach the browser.
  listener.server->Shutdown(std::chrono::seconds(2));
  return out;
}

base::Result<std::string> ReadManualCode(const base::Context& ctx,
                                         const std::function<void(std::string_view)>& prompt,
                                         int in, const std::string& state) {
  if (prompt) prompt("After authorizing, the page will display a code. Paste it here:\nCode: ");
  // A code and its state take a few hundred bytes; a longer line is no code, and what the
  // input holds beyond it is never read.
  constexpr size_t kMaxPastedBytes = 4096;
  base::Result<std::optional<std::string>> line =
      base::ReadPromptLine(ctx, in, "/dev/stdin", kMaxPastedBytes + 1);
  if (!line && ctx.Done()) return std::unexpected(line.error());
  if (!line) return base::Fail(base::Error::Wrap("read code from stdin", line.error()));
  if (!*line) return base::Fail("read code from stdin: EOF");
  if ((*line)->size() > kMaxPastedBytes) {
    return base::Fail(fmt::format("pasted code is longer than {} bytes", kMaxPastedBytes));
  }
  std::string_view pasted = base::TrimSpace(**line);
  std::string_view code = pasted;
  if (size_t hash = pasted.find('#'); hash != std::string_view::npos) {
    code = pasted.substr(0, hash);
    if (pasted.substr(hash + 1) != state) {
      return base::Fail("pasted state does not match — code may be from a different login attempt");
    }
  }
  if (code.empty()) return base::Fail("empty code pasted");
  return std::string(code);
}

}  // namespace kiv::cli::auth
