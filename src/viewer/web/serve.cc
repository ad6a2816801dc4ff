/*
 * Runs the viewer's local web server until the given context ends. A browser enters at "/" with a
 * boot code and gets the page with the token in it; the token then admits it to the event feed, to
 * the actions on the session and to a new boot code after a reload. One hub thread feeds all open
 * event streams, while the request handlers share a single Viewer, which has to outlive the
 * server. The handlers check the request method themselves.
 */
#include "viewer/web/serve.h"

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include <kiv/base/thread_start.h>
#include <kiv/http/loopback_server.h>
#include <kiv/http/random_token.h>
#include <kiv/http/url.h>
#include <kiv/json/writer.h>

#include "viewer/timeline/format.h"
#include "viewer/timeline/sanitize.h"
#include "viewer/web/access.h"
#include "viewer/web/action.h"
#include "viewer/web/hub.h"
#include "viewer/web/page.h"
#include "viewer/web/redirect_file.h"

namespace kiv::viewer::web {
namespace {

constexpr std::chrono::seconds kShutdownGrace{2};

// Both {0} take the same nonce, which Index makes anew for each response and also writes into the
// page's elements.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'nonce-{0}'; style-src 'nonce-{0}'; font-src data:; "
    "img-src data: blob:; frame-src blob:; connect-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// Returns nothing, which lets a handler refuse and leave in one statement with "return Text(...)".
void Text(http::ServerReply& reply, int status, std::string_view message) {
  reply.status = status;
  reply.headers.Set("Content-Type", "text/plain; charset=utf-8");
  reply.headers.Set("X-Content-Type-Options", "nosniff");
  reply.body = std::string(message) + "\n";
}

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty string matches at every position and the loop would
// not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string QueryValue(const http::ServerRequest& request, std::string_view key) {
  return std::string(http::ParseQuery(request.raw_query).values.Get(key));
}

// What every request handler shares; it outlives the server's threads.
struct Viewer {
  std::shared_ptr<Session> session;
  std::string page;
  std::string token;
  std::string console_url;
  std::shared_ptr<Hub> hub;
  BootCodes boot_codes;
  RedirectFile redirect_file;

  explicit Viewer(BootCodes::Clock now) : boot_codes(std::move(now)) {}

  // The HTML-safe escaping matters here because Index places this text inside a script element,
  // where a raw "</script>" in a value would end the element early.
  std::string Config() const {
    std::string out = "{";
    if (!console_url.empty()) {
      out += "\"consoleURL\":";
      json::AppendString(out, console_url, true);
      out += ',';
    }
    out += "\"eventsURL\":\"/events\",\"sendURL\":\"/send\",\"token\":";
    json::AppendString(out, token, true);
    out += '}';
    return out;
  }

  void Index(const http::ServerRequest& request, http::ServerReply& reply) {
    if (request.method != "GET") return Text(reply, 403, "forbidden");
    base::Result<std::string> nonce = http::RandomURLSafeString(32);
    if (!nonce) return Text(reply, 500, nonce.error().message());
    reply.headers.Set("Content-Type", "text/html; charset=utf-8");
    reply.headers.Set("Content-Security-Policy", fmt::format(fmt::runtime(kPolicy), *nonce));
    reply.headers.Set("Referrer-Policy", "no-referrer");
    reply.headers.Set("X-Content-Type-Options", "nosniff");
    reply.headers.Set("Cache-Control", "no-store");
    std::string body;
    if (boot_codes.Redeem(QueryValue(request, "boot"))) {
      // An accepted code means a browser has arrived, so the file that carried the address is no
      // longer needed.
      redirect_file.Remove();
      // A copy, as the stored page with its marker and placeholders serves later requests too.
      body = page;
      if (size_t at = body.find(kConfigMarker); at != std::string::npos) {
        // The first element is plain data that the script after it parses. That script saves the
        // token in the tab's session storage, where the reconnect page looks for it, and takes the
        // boot code out of the address bar.
        body.replace(at, kConfigMarker.size(),
                     "<script type=\"application/json\" id=\"session-viewer-config\">" + Config() +
                         "</script>\n<script nonce=\"__CSP_NONCE__\">(function(){try{var c=JSON."
                         "parse(document.getElementById(\"session-viewer-config\").textContent);"
                         "try{sessionStorage.setItem(\"session-viewer-token\",c.token)}catch(e){}"
                         "}catch(e){}history.replaceState(null,\"\",\"/\")})();</script>");
      }
    } else {
      body = kReconnectPage;
    }
    // Has to come after the configuration is inserted, because the inserted script carries the
    // nonce placeholder too.
    ReplaceAll(body, kNoncePlaceholder, *nonce);
    reply.body = std::move(body);
  }

  void Events(const http::ServerRequest& request, http::ServerReply& reply) {
    if (request.method != "GET" || !SameOrigin(request)) return Text(reply, 403, "forbidden");
    // The token comes in the query here, not in a header, as a browser's EventSource cannot set
    // request headers.
    if (!TokenOK(QueryValue(request, "token"), token)) return Text(reply, 403, "forbidden");
    reply.headers.Set("Content-Type", "text/event-stream");
    reply.headers.Set("Cache-Control", "no-store");
    reply.headers.Set("X-Accel-Buffering", "no");
    std::shared_ptr<Hub> feed_hub = hub;
    base::Context ctx = request.context;
    // The stream holds its own copies of the hub pointer and the context, so it depends on neither
    // the request nor the reply once this handler has returned.
    reply.stream = [feed_hub, ctx](const std::function<bool(std::string_view)>& write) {
      // Subscribing comes before the snapshot is built: an update broadcast in between waits in
      // the queue, where the opposite order would lose it.
      auto [queue, conn] = feed_hub->Subscribe();
      auto send = [&](const Frame& frame) {
        // The blank line ends an event, and a line break inside the data would split it, which is
        // why a frame's data must be one line.
        return write(fmt::format("event: {}\ndata: {}\n\n", frame.name, frame.data));
      };
      if (send(feed_hub->BuildSnapshotFrame()) && send(conn)) {
        while (std::optional<Frame> frame = queue->Take(ctx)) {
          if (!send(*frame)) break;
        }
      }
      // Reached after a failed write, an ended context or a closed queue alike; it does nothing if
      // the hub has already dropped the queue.
      feed_hub->Unsubscribe(queue);
    };
  }

  void Send(const http::ServerRequest& request, http::ServerReply& reply) {
    if (request.method != "POST") return Text(reply, 405, "method not allowed");
    if (!SameOrigin(request) || !TokenOK(BearerToken(request), token)) {
      return Text(reply, 403, "forbidden");
    }
    if (!request.headers.Get("Content-Type").starts_with("application/json")) {
      return Text(reply, 415, "send JSON");
    }
    // Read only now, past every check, and no more than an action may take.
    base::Result<std::string> body = request.read_body(kMaxActionBytes);
    if (!body) return Text(reply, 400, "bad JSON: " + body.error().message());
    base::Result<Action> action = DecodeAction(*body);
    if (!action) return Text(reply, 400, "bad JSON: " + action.error().message());
    base::Status done;
    if (action->type == "user.message") {
      // Trimming only decides whether there is anything to send; the text itself goes out with its
      // white space.
      if (timeline::TrimWhiteSpace(action->text).empty()) {
        return Text(reply, 400, "empty message");
      }
      done = session->SendMessage(request.context, action->text);
    } else if (action->type == "user.interrupt") {
      done = session->Interrupt(request.context);
    } else if (action->type == "user.tool_confirmation") {
      // Only the two exact words pass, so a misspelt result such as "Allow" is refused here
      // instead of counting as a denial in the comparison below.
      if (action->tool_use_id.empty() || (action->result != "allow" && action->result != "deny")) {
        return Text(reply, 400, "tool_use_id and result (allow|deny) required");
      }
      done = session->Confirm(request.context, action->tool_use_id, action->result == "allow",
                              action->deny_message);
    } else {
      // A body of null also ends here, since it decodes to an action with an empty type.
      return Text(reply, 400, "unknown type " + timeline::Sanitize(action->type));
    }
    if (!done) return Text(reply, 502, timeline::Sanitize(done.error().message()));
    reply.headers.Set("Content-Type", "application/json");
    reply.body = "{}";
  }

  // Called by the reconnect page: a tab that still has the token gets a new boot code and loads
  // "/" with it.
  void Reboot(const http::ServerRequest& request, http::ServerReply& reply) {
    if (request.method != "POST" || !SameOrigin(request) || !TokenOK(BearerToken(request), token)) {
      return Text(reply, 403, "forbidden");
    }
    base::Result<std::string> code = boot_codes.Make();
    if (!code) return Text(reply, 500, code.error().message());
    reply.headers.Set("Content-Type", "application/json");
    reply.headers.Set("Cache-Control", "no-store");
    reply.body = "{\"boot\":\"" + *code + "\"}";  // base64url needs no escaping
  }
};

}  // namespace

base::Status Serve(const base::Context& ctx, std::shared_ptr<Session> session,
                   ServeOptions options) {
  auto log = [&](const std::string& line) {
    if (options.log) options.log(line);
  };
  // Loaded first, so that a damaged page fails the call before any port is opened.
  KIV_ASSIGN_OR_RETURN(std::string page, LoadViewerPage());
  auto server = std::make_unique<http::LoopbackServer>();
  auto viewer = std::make_shared<Viewer>(options.now);
  viewer->session = session;
  viewer->page = std::move(page);
  viewer->console_url = options.console_url;
  viewer->hub = std::make_shared<Hub>(session);
  KIV_ASSIGN_OR_RETURN(std::string token, http::RandomURLSafeString(32));
  viewer->token = std::move(token);

  // The handlers keep this bare pointer. As `server` is declared before `viewer` it would be
  // destroyed after it, so once started it is reset explicitly on the ways out below.
  Viewer* v = viewer.get();
  // The server's port, unlike anything set after Start, is there before the first connection.
  http::LoopbackServer* listening = server.get();
  server->Screen([listening](const http::ServerRequest& request, http::ServerReply& reply) {
    if (HostAndOriginOK(request, listening->port())) return true;
    Text(reply, 403, "bad host");
    return false;
  });
  server->Handle("", "/", [v](const auto& rq, auto& rp) { v->Index(rq, rp); });
  server->Handle("", "/events", [v](const auto& rq, auto& rp) { v->Events(rq, rp); });
  server->Handle("", "/send", [v](const auto& rq, auto& rp) { v->Send(rq, rp); });
  server->Handle("", "/reboot", [v](const auto& rq, auto& rp) { v->Reboot(rq, rp); });
  server->SetLimits(options.limits);
  // Port 0 lets the system choose a free port, which is read back for the address below.
  KIV_RETURN_IF_ERROR(server->Start(0));

  // The hub reads the update queue until the session closes it, which may be after Serve has
  // returned; it holds what it uses.
  auto hub_done = std::make_shared<std::atomic<bool>>(false);
  base::Result<std::thread> hub_task = base::StartThread([hub = viewer->hub, hub_done] {
    hub->Run();
    *hub_done = true;
  });
  if (!hub_task) {
    server.reset();  // stopped before the viewer its handlers use goes
    return std::unexpected(hub_task.error());
  }

  base::Result<std::string> code = viewer->boot_codes.Make();
  if (code) {
    std::string address = fmt::format("http://127.0.0.1:{}/?boot={}", server->port(), *code);
    // Logged before the opener is tried, since the message for a failed opener points to "the URL
    // above". Such a failure does not end the viewer.
    log("Session viewer: " + address);
    if (options.opener) {
      if (base::Status opened =
              viewer->redirect_file.Open(options.temp_dir, address, options.opener);
          !opened) {
        log("could not open a browser (" + timeline::Sanitize(opened.error().message()) +
            "); open the URL above");
      }
    }
  }
  base::Status result;
  // Without a boot code the wait is skipped, but the server and the hub thread are still wound
  // down below before the error is returned.
  if (!code) result = std::unexpected(code.error());
  // An hour that passes without the context ending only starts another round.
  while (result && !ctx.WaitFor(std::chrono::hours(1))) {
  }

  server->Shutdown(kShutdownGrace);
  server.reset();
  // Needed when no browser ever redeemed a code; otherwise the file is already gone and this does
  // nothing.
  viewer->redirect_file.Remove();
  // Joining a hub that still waits for updates could block until the session closes, so it is
  // joined only once Run has returned. Otherwise it is detached, as destroying a joinable
  // std::thread would terminate the program; its own shared pointer keeps the hub alive.
  if (*hub_done) {
    hub_task->join();
  } else {
    hub_task->detach();
  }
  return result;
}

}  // namespace kiv::viewer::web
