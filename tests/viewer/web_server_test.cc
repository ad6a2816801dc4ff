/*
 * Starts a real viewer on a loopback port, sends it raw HTTP requests and compares status, headers
 * and body with exact expected values. A fake session behind the viewer records the actions that
 * reach it and pushes updates, so a test can check both what the page is told and what the session
 * was asked to do. Most tests follow the same path: a boot code opens the page, the page carries a
 * token, and the token admits sends, reboots and event feeds. Further tests fill the server's
 * connection slots, with feeds or slow clients, and check that the slots come back. The last group
 * watches a private temporary folder to see when the redirect page handed to a browser opener
 * appears and goes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <kiv/base/thread_start.h>

#include "../base/fail_thread_starts.h"
#include "viewer/web/action.h"
#include "viewer/web/page.h"
#include "web_fixture.h"

namespace kiv::viewer::web::testing {
namespace {

std::string Token(RunningViewer& v) { return v.TokenFromPage(); }

TEST(WebServerTest, ForeignHostOrOriginIsRefusedBeforeRoutingOnEveryPath) {
  RunningViewer v;
  std::string token = Token(v);
  std::string port = std::to_string(v.port);
  // Must be a valid port that differs from the viewer's own: 40000 gives 40001, while 65535 has no
  // successor and gives 1.
  std::string other = std::to_string(v.port == 65535 ? 1 : v.port + 1);
  const std::string host = "Host: 127.0.0.1:" + port;
  // The Host and Origin lines of each request.
  const std::vector<std::vector<std::string>> foreign = {
      {"Host: evil.test:" + port},
      {"Host: 127.0.0.1:" + other},
      {"Host: localhost:" + other},
      {"Host: 127.0.0.1"},
      {},
      {host, "Origin: http://evil.test"},
      {host, "Origin: http://127.0.0.1:" + other},
      {host, "Origin: https://127.0.0.1:" + port},
      // Sent twice, even when one or both are right.
      {host, "Host: evil.test:" + port},
      {host, host},
      {host, "Origin: http://127.0.0.1:" + port, "Origin: http://evil.test"},
      {host, "Origin: http://127.0.0.1:" + port, "Origin: http://127.0.0.1:" + port},
  };
  // Good routes, an unknown path and a wrong method together: GET /missing would give 404 and
  // DELETE /send 405 if routing ran first, so a uniform 403 shows that the host check precedes it.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/"},       {"GET", "/?boot=" + v.boot}, {"GET", "/events?token=" + token},
      {"POST", "/send"},  {"POST", "/reboot"},         {"GET", "/missing"},
      {"DELETE", "/send"}};
  for (const auto& h : foreign) {
    for (const auto& [method, path] : routes) {
      // Everything but Host and Origin is right here, so a refusal can only come from the pair
      // under test.
      std::vector<std::string> headers = {"Sec-Fetch-Site: same-origin",
                                          "Authorization: Bearer " + token,
                                          "Content-Type: application/json"};
      headers.insert(headers.end(), h.begin(), h.end());
      // The body is a complete, valid action: if one of the POST /send requests slipped through,
      // the session would record an interrupt and the check after the loops would fail.
      Reply r = v.Send(method, path, headers, R"({"type":"user.interrupt"})");
      EXPECT_EQ(r.status, 403) << method << " " << path << " " << ::testing::PrintToString(h);
      EXPECT_EQ(r.body, "bad host\n");
    }
  }
  // Twelve header sets times seven routes make 84 requests, and none may have reached the session.
  EXPECT_TRUE(v.session->Calls().empty());

  // The loopback names with this port pass, with or without an Origin.
  for (const auto& [host, origin] : std::vector<std::pair<std::string, std::string>>{
           {"localhost:" + port, "http://localhost:" + port},
           {"127.0.0.1:" + port, "http://127.0.0.1:" + port},
           {"localhost:" + port, ""}}) {
    std::vector<std::string> headers = {"Host: " + host, "Sec-Fetch-Site: same-origin",
                                        "Authorization: Bearer " + token,
                                        "Content-Type: application/json"};
    // An empty origin stands for a request with no Origin line at all, not for one with an empty
    // value.
    if (!origin.empty()) headers.push_back("Origin: " + origin);
    Reply r = v.Send("POST", "/send", headers, R"({"type":"user.interrupt"})");
    EXPECT_EQ(r.status, 200) << host << " " << origin;
  }
  // One interrupt for each of the three pairs, which shows that the requests were carried out and
  // not merely answered with 200.
  EXPECT_EQ(v.session->Calls(), std::vector<std::string>(3, "interrupt"));
}

TEST(WebServerTest, EachRouteRefusesWhatItMustWithItsText) {
  RunningViewer v;
  std::string token = Token(v);
  std::string bearer = "Authorization: Bearer " + token;
  std::string json = "Content-Type: application/json";
  std::string host = "Host: " + v.Host();
  std::string same = "Sec-Fetch-Site: same-origin";
  // One request and its exact answer. The headers are complete as listed, so a row shows what is
  // missing by leaving it out.
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string text;
  };
  // Rows mostly spoil one thing in an otherwise good request, so each text can be tied to one
  // check. A body of null or {} passes the JSON step and fails later with an empty type name,
  // hence the space before the line end in "unknown type ". The blank message holds an escaped
  // U+3000, so wide spaces count as blank too. The result "Allow" is refused because the match is
  // case-sensitive.
  const std::vector<Case> cases = {
      {"POST", "/", {host}, "", 403, "forbidden\n"},
      {"GET", "/missing", {host}, "", 404, "404 page not found\n"},
      {"GET", "/events?token=" + token, {host}, "", 403, "forbidden\n"},
      {"GET",
       "/events?token=" + token,
       {host, "Sec-Fetch-Site: cross-site"},
       "",
       403,
       "forbidden\n"},
      {"GET", "/events?token=nope", {host, same}, "", 403, "forbidden\n"},
      {"GET", "/events", {host, same, bearer}, "", 403, "forbidden\n"},
      {"POST", "/events?token=" + token, {host, same}, "", 403, "forbidden\n"},
      {"GET", "/send", {host, same, bearer}, "", 405, "method not allowed\n"},
      {"POST", "/send", {host, bearer, json}, "{}", 403, "forbidden\n"},
      {"POST", "/send", {host, same, json}, "{}", 403, "forbidden\n"},
      {"POST",
       "/send",
       {host, same, "Authorization: Bearer x" + token, json},
       "{}",
       403,
       "forbidden\n"},
      {"POST", "/send", {host, same, bearer, "Content-Type: text/plain"}, "{}", 415, "send JSON\n"},
      {"POST", "/send", {host, same, bearer}, "{}", 415, "send JSON\n"},
      {"POST", "/send", {host, same, bearer, json}, "{", 400, "bad JSON: unexpected EOF\n"},
      {"POST", "/send", {host, same, bearer, json}, "", 400, "bad JSON: EOF\n"},
      {"POST", "/send", {host, same, bearer, json}, "null", 400, "unknown type \n"},
      {"POST",
       "/send",
       {host, same, bearer, json},
       R"({"type":"user.message","text":"  \n \u3000"})",
       400,
       "empty message\n"},
      {"POST",
       "/send",
       {host, same, bearer, json},
       R"({"type":"user.message"})",
       400,
       "empty message\n"},
      {"POST",
       "/send",
       {host, same, bearer, json},
       R"({"type":"user.stop"})",
       400,
       "unknown type user.stop\n"},
      {"POST", "/send", {host, same, bearer, json}, R"({})", 400, "unknown type \n"},
      {"POST",
       "/send",
       {host, same, bearer, json},
       R"({"type":"user.tool_confirmation","tool_use_id":"tu_1","result":"Allow"})",
       400,
       "tool_use_id and result (allow|deny) required\n"},
      {"POST",
       "/send",
       {host, same, bearer, json},
       R"({"type":"user.tool_confirmation","result":"allow"})",
       400,
       "tool_use_id and result (allow|deny) required\n"},
      {"GET", "/reboot", {host, same, bearer}, "", 403, "forbidden\n"},
      {"POST", "/reboot", {host, bearer}, "", 403, "forbidden\n"},
      {"POST", "/reboot", {host, same, "Authorization: Bearer nope"}, "", 403, "forbidden\n"},
  };
  // All rows run against one viewer, so a refusal must not use up or cancel the token: the later
  // 415 and 400 rows can only be reached while it still works.
  for (const Case& c : cases) {
    Reply r = v.Send(c.method, c.path, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(r.body, c.text) << c.method << " " << c.path << " " << c.body;
  }
  // A body beyond 64 KiB is read cut short, which no decoder accepts.
  std::string big = R"({"type":"user.message","text":")" + std::string(70000, 'a') + "\"}";
  // The text opens after 31 bytes, so a cut at 65536 keeps 65505 of the 70000 letters and loses
  // the closing quote and brace. The wording after "bad JSON: " is left open.
  Reply r = v.Send("POST", "/send", {host, same, bearer, json}, big);
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.body.starts_with("bad JSON: ")) << r.body;
  EXPECT_TRUE(v.session->Calls().empty());
}

TEST(WebServerTest, SendPostsExactlyWhatThePageAsked) {
  RunningViewer v;
  // The charset parameter is deliberate: the media type has to be accepted with parameters after
  // it, not only as the bare string.
  std::vector<std::string> headers = v.PageHeaders(
      {"Authorization: Bearer " + Token(v), "Content-Type: application/json; charset=utf-8"});
  // The first body has outer spaces, an escaped line break and an unknown field: the text must
  // arrive decoded but untrimmed, and the extra field must do no harm.
  for (
      std::string body : {
          R"({"type":"user.message","text":"  hi\nthere ","extra":1})",
          // Only the first value is read: what follows it is never looked at.
          R"({"type":"user.interrupt"} {"type":"user.message","text":"x"} not JSON)",
          R"({"type":"user.tool_confirmation","tool_use_id":"tu_1","result":"allow"})",
          R"({"type":"user.tool_confirmation","tool_use_id":"tu_2","result":"deny","deny_message":"not that"})",
      }) {
    Reply r = v.Send("POST", "/send", headers, body);
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }
  // Four bodies give exactly four calls, in order. The allow entry ends in a space because the
  // deny message after it is empty.
  EXPECT_EQ(v.session->Calls(),
            (std::vector<std::string>{"send [  hi\nthere ]", "interrupt", "confirm tu_1 allow ",
                                      "confirm tu_2 deny not that"}));

  // The failure text carries a terminal control sequence. The reply must drop the whole sequence,
  // not just its escape byte, so "[2J" may not remain either.
  v.session->fail_with = "post failed\x1b[2J: 500";
  Reply r = v.Send("POST", "/send", headers, R"({"type":"user.interrupt"})");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "post failed: 500\n");
}

TEST(WebServerTest, BootCodeOpensThePageOnceWithItsPolicyAndConfig) {
  ServeOptions options;
  // The %3C has to reach the page's config exactly as written, neither decoded to a bracket nor
  // escaped a second time.
  options.console_url = "https://console.test/workspaces/w%3C1/sessions/sesn_1";
  RunningViewer v(options);
  ASSERT_EQ(v.boot.size(), 43u);
  // This must be the first use of v.boot: a code opens the viewer page once, and what follows
  // depends on getting that page rather than the reconnect page.
  Reply page = v.Send("GET", "/?boot=" + v.boot, {"Host: " + v.Host()});
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.Header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page.Header("Cache-Control"), "no-store");
  std::smatch m;
  // Kept in a named string because the match results point into it and are read further down.
  std::string policy = page.Header("Content-Security-Policy");
  // The whole header has to match, so an added, dropped or reordered directive fails the test and
  // has to be changed here as well.
  ASSERT_TRUE(std::regex_match(
      policy, m,
      std::regex("default-src 'none'; script-src 'nonce-([A-Za-z0-9_-]{43})'; style-src "
                 "'nonce-([A-Za-z0-9_-]{43})'; font-src data:; img-src data: blob:; frame-src "
                 "blob:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                 "frame-ancestors 'none'")))
      << policy;
  std::string nonce = m[1];
  // Scripts and styles share one nonce per page, which the body checks below then look for in the
  // tags.
  EXPECT_EQ(m[2].str(), nonce);
  // A placeholder left in the body would mean a tag without the page's nonce, which the policy
  // would make the browser block.
  EXPECT_EQ(page.body.find("__CSP_NONCE__"), std::string::npos);
  EXPECT_NE(page.body.find("<style nonce=\"" + nonce + "\">"), std::string::npos);
  EXPECT_EQ(page.body.find("<!--SESSION_VIEWER_CONFIG-->"), std::string::npos);
  // Pins the order of the config's fields and its place right before the script that carries the
  // nonce. The nonce has only letters, digits, underscores and hyphens, so it can be joined into
  // the pattern unescaped.
  std::regex config(
      "<script type=\"application/json\" id=\"session-viewer-config\">"
      "\\{\"consoleURL\":\"https://console.test/workspaces/w%3C1/sessions/sesn_1\","
      "\"eventsURL\":\"/events\",\"sendURL\":\"/send\",\"token\":\"[A-Za-z0-9_-]{43}\"\\}"
      "</script>\n<script nonce=\"" +
      nonce + "\">");
  EXPECT_TRUE(std::regex_search(page.body, config));
  EXPECT_NE(page.body.find("session-viewer-root"), std::string::npos);

  // Used once: the same address now gives the reconnect page, with its own fresh nonce.
  Reply again = v.Send("GET", "/?boot=" + v.boot, {"Host: " + v.Host()});
  // A spent code still gets status 200, so the two pages can only be told apart by their content.
  EXPECT_EQ(again.status, 200);
  EXPECT_NE(again.body.find("<p>Reconnecting\u2026</p>"), std::string::npos);
  EXPECT_NE(
      again.body.find("This viewer link has expired. Run the kiv command again for a new one."),
      std::string::npos);
  EXPECT_EQ(again.body.find("__CSP_NONCE__"), std::string::npos);
  // The first page's nonce must not show up again, or the nonce would be fixed rather than made
  // for each reply.
  EXPECT_EQ(again.body.find(nonce), std::string::npos);
  EXPECT_NE(again.Header("Content-Security-Policy").find("script-src 'nonce-"), std::string::npos);
  // Pins the page's exact length, so an edit to its text has to update this number too.
  EXPECT_EQ(kReconnectPage.size(), 692u);
  // No code, an empty code and an unknown code are treated like a spent one, and none of them is
  // an error.
  for (std::string path : {"/", "/?boot=", "/?boot=unknown"}) {
    Reply r = v.Send("GET", path, {"Host: " + v.Host()});
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Reconnecting"), std::string::npos) << path;
  }
}

TEST(WebServerTest, RebootTradesTheTokenForAFreshCodeThatExpires) {
  // A clock that stands still until the test moves it. The lambda holds a share of it, so it lives
  // as long as the options that call it.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  ServeOptions options;
  options.now = [now] { return *now; };
  RunningViewer v(options);
  std::string token = Token(v);
  std::vector<std::string> headers = v.PageHeaders({"Authorization: Bearer " + token});
  Reply r = v.Send("POST", "/reboot", headers);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Cache-Control"), "no-store");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.body, m, std::regex(R"re(\{"boot":"([A-Za-z0-9_-]{43})"\})re")));
  // Copied out at once, because the same match object is filled again for the second code.
  std::string code = m[1];
  // The first use of the code finds the config, and the identical request after it must not. No
  // time passes between them on the test's clock, so expiry can't be the cause.
  EXPECT_NE(
      v.Send("GET", "/?boot=" + code, {"Host: " + v.Host()}).body.find("session-viewer-config"),
      std::string::npos);
  EXPECT_EQ(
      v.Send("GET", "/?boot=" + code, {"Host: " + v.Host()}).body.find("session-viewer-config"),
      std::string::npos);

  // 121 seconds later a code no longer opens the viewer, and is gone.
  std::string second = v.Send("POST", "/reboot", headers).body;
  // The body was stored in a variable first, since the match results refer to its characters and a
  // temporary would be gone by the next line.
  std::regex_match(second, m, std::regex(R"re(\{"boot":"([A-Za-z0-9_-]{43})"\})re"));
  std::string late = m[1];
  *now += std::chrono::seconds(121);
  EXPECT_EQ(
      v.Send("GET", "/?boot=" + late, {"Host: " + v.Host()}).body.find("session-viewer-config"),
      std::string::npos);
  *now -= std::chrono::seconds(121);
  // The clock is back at the moment the code was issued, so age alone would let it through. It
  // stays refused only because the late attempt removed it.
  EXPECT_EQ(
      v.Send("GET", "/?boot=" + late, {"Host: " + v.Host()}).body.find("session-viewer-config"),
      std::string::npos);
}

TEST(WebServerTest, FeedSendsSnapshotConnectionUpdatesAndTheFinalFrame) {
  RunningViewer v;
  v.session->events = {timeline::Event(R"({"id":"e1","type":"user.message","x":"<b>&"})")};
  std::string token = Token(v);
  Feed feed(v.port, v.Host(), token);
  EXPECT_EQ(
      feed.Next(),
      "snapshot "
      R"({"lanes":[{"thread_id":null,"events":[{"id":"e1","type":"user.message","x":"\u003cb\u003e\u0026"}]}],)"
      R"("session":{"agent":{"name":"Bot"},"id":"sesn_1","status":"idle","title":"Fix \u003cit\u003e"},"threads":[]})");
  EXPECT_NE(feed.Head().find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(feed.Head().find("Cache-Control: no-store"), std::string::npos);
  EXPECT_NE(feed.Head().find("X-Accel-Buffering: no"), std::string::npos);
  // The second frame of a new feed is the connection state, false until the session reports
  // otherwise. Other tests read two frames first to get past this pair.
  EXPECT_EQ(feed.Next(), R"(conn {"connected":false})");

  // The pushed text has spaces after its colons and commas, and the frame has none: the event is
  // encoded afresh, not copied through.
  v.session->Push(EventUpdate(R"({"id": "e2", "type": "agent.message"})"));
  EXPECT_EQ(feed.Next(), R"(upsert {"thread_id":null,"event":{"id":"e2","type":"agent.message"}})");
  v.session->Push(ConnUpdate(true));
  EXPECT_EQ(feed.Next(), R"(conn {"connected":true})");
  timeline::SessionUpdate session_update;
  session_update.kind = timeline::UpdateKind::kSession;
  session_update.session = timeline::SessionRecord(R"({"id":"sesn_1","status":"running"})");
  v.session->Push(session_update);
  // The record replaces the earlier one whole: without an agent or title in it, both come out as
  // empty strings rather than keeping "Bot" and the old title.
  EXPECT_EQ(feed.Next(),
            R"(session {"agent":{"name":""},"id":"sesn_1","status":"running","title":""})");
  {
    // The feed is running, so other threads may look at the events, and the change is made under
    // the session's mutex. It also has to come before the push below, because the reset frame is
    // built from this list.
    std::lock_guard lock(v.session->mu);
    v.session->events.push_back(timeline::Event(R"({"id":"e0","type":"agent.message"})"));
  }
  v.session->Push(EventUpdate(R"({"id":"e0","type":"agent.message"})", /*reordered=*/true));
  // A reordered update resends the lane instead of one event. e2 is absent because it was pushed
  // but never added to the session's list, which shows that the frame is read from the session and
  // not from earlier frames.
  EXPECT_EQ(
      feed.Next(),
      R"(reset {"thread_id":null,"events":[{"id":"e1","type":"user.message","x":"\u003cb\u003e\u0026"},{"id":"e0","type":"agent.message"}]})");
  // The control sequence runs up to and including the \x07, so its payload "]0;x" must vanish with
  // it and leave "stream lost here".
  v.session->Push(ConnUpdate(false, base::Error("stream lost\x1b]0;x\x07 here")));
  EXPECT_EQ(feed.Next(), R"(conn {"connected":false,"error":"stream lost here"})");

  // A second feed opened now starts with the newest connection state.
  Feed late(v.port, v.Host(), token);
  // Drops the snapshot, since only the connection frame matters for the late feed.
  late.Next();
  EXPECT_EQ(late.Next(), R"(conn {"connected":false,"error":"stream lost here"})");

  v.session->Close();
  // Closing repeats the last known error and adds the final mark. Both feeds must get this frame,
  // not only the one opened first.
  EXPECT_EQ(feed.Next(), R"(conn {"connected":false,"error":"stream lost here","final":true})");
  EXPECT_EQ(feed.Next(), "");  // the feed ends after the final frame
  EXPECT_EQ(late.Next(), R"(conn {"connected":false,"error":"stream lost here","final":true})");
  EXPECT_EQ(late.Next(), "");
}

TEST(WebServerTest, FinalFrameWithoutAnErrorSaysTheStreamClosed) {
  RunningViewer v;
  Feed feed(v.port, v.Host(), Token(v));
  // These two reads drop the snapshot and the first connection frame.
  feed.Next();
  feed.Next();
  v.session->Push(ConnUpdate(false, base::Error("gone")));
  EXPECT_EQ(feed.Next(), R"(conn {"connected":false,"error":"gone"})");
  // Reconnecting clears the stored error. Closing then has nothing to repeat, so the last frame
  // uses the fixed text instead of "gone".
  v.session->Push(ConnUpdate(true));
  EXPECT_EQ(feed.Next(), R"(conn {"connected":true})");
  v.session->Close();
  EXPECT_EQ(feed.Next(),
            R"(conn {"connected":false,"error":"session stream closed","final":true})");
}

TEST(WebServerTest, StopEndsOpenFeedsAndServeReturnsNoError) {
  RunningViewer v;
  Feed feed(v.port, v.Host(), Token(v));
  feed.Next();
  feed.Next();
  v.Stop();
  // Stopping the viewer ends the feed with no final frame, unlike a session that closes, so the
  // page can tell the two apart.
  EXPECT_EQ(feed.Next(), "");
  EXPECT_TRUE(v.result.has_value());
}

TEST(WebServerTest, AHubWhoseThreadCannotStartIsAnErrorBeforeTheAddressIsGiven) {
  std::vector<std::string> log;
  ServeOptions options;
  // The log is captured by reference, so it has to be declared before the call and outlive it.
  options.log = [&log](std::string_view line) { log.emplace_back(line); };
  auto session = std::make_shared<FakeSession>();
  base::Status served;
  {
    // The loopback server's two threads start; the hub's is the next.
    kiv::testing::FailThreadStarts refused(/*let_through=*/2);
    // Called directly because it is expected to return an error instead of serving. The third
    // thread start is the one refused, and the count below confirms that exactly one was. The
    // refusal ends with this block.
    served = Serve(base::Context::Background(), session, std::move(options));
    EXPECT_EQ(refused.refused(), 1);
  }
  // Has to be an ASSERT: reading the error of a status that succeeded is not allowed.
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().message(), base::kThreadStartFailed);
  // An empty log means that nobody was shown an address where nothing would answer.
  EXPECT_EQ(log, std::vector<std::string>{});
  session->Close();
}

// What a reload of the viewer tab does: the reconnect page, a fresh boot code for the token, the
// viewer page and its feed, read up to the connection state and then left.
void Reload(RunningViewer& v, const std::string& token) {
  // A failed ASSERT leaves only this function, not the test, so the caller has to check for fatal
  // failures after each call.
  ASSERT_EQ(v.Send("GET", "/", {"Host: " + v.Host()}).status, 200);
  Reply reboot = v.Send("POST", "/reboot", v.PageHeaders({"Authorization: Bearer " + token}));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(reboot.body, m, std::regex(R"re(\{"boot":"([A-Za-z0-9_-]+)"\})re")))
      << reboot.status << " " << reboot.body;
  Reply page = v.Send("GET", "/?boot=" + m[1].str(), {"Host: " + v.Host()});
  ASSERT_NE(page.body.find("session-viewer-config"), std::string::npos);
  // Reads the two opening frames and then goes out of scope, which stands for the tab being left.
  Feed feed(v.port, v.Host(), token);
  ASSERT_TRUE(feed.Next().starts_with("snapshot "));
  ASSERT_EQ(feed.Next(), R"(conn {"connected":false})");
}

TEST(WebServerTest, ClosedFeedsOfAQuietSessionGiveBackTheirSlots) {
  RunningViewer v;
  std::string token = Token(v);
  // Far more reloads than the server has slots, with nothing said on the session meanwhile.
  for (int i = 0; i < 200; ++i) {
    // If a left feed kept its slot until the session next spoke, the 64 slots would run out long
    // before the 200th reload, because nothing is pushed here.
    Reload(v, token);
    ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "reload " << i;
  }
  // Holding 64 feeds at once shows that every slot is free again after the reloads, not merely one
  // that keeps being reused.
  std::vector<std::unique_ptr<Feed>> feeds;
  for (int i = 0; i < 64; ++i) {
    feeds.push_back(std::make_unique<Feed>(v.port, v.Host(), token));
    ASSERT_TRUE(feeds.back()->Next().starts_with("snapshot ")) << "feed " << i;
    ASSERT_EQ(feeds.back()->Next(), R"(conn {"connected":false})");
  }
  // Drops all the feeds together. A new request must be answered within two seconds although the
  // session stays silent.
  feeds.clear();
  EXPECT_TRUE(AnswersWithin(v.port, v.Host(), std::chrono::seconds(2)));
}

TEST(WebServerTest, TricklingClientsHoldNoSlotPastTheRequestDeadline) {
  ServeOptions options;
  // Short, to keep the test quick, yet several times the 100 ms between trickled bytes, so a limit
  // on the wait for each byte would not fire.
  options.limits.request_deadline = std::chrono::milliseconds(500);
  RunningViewer v(options);
  std::string token = Token(v);
  // Every slot: half send a head that never ends, half a whole head and a body that never does.
  std::vector<int> clients;
  for (int i = 0; i < 64; ++i) {
    // Even clients lack the blank line that ends a head. Odd ones promise 1000 body bytes, which
    // would take about 100 seconds at ten a second, far beyond the time allowed below.
    std::string start = i % 2 == 0 ? "GET / HTTP/1.1\r\nHost: " + v.Host() + "\r\n"
                                   : RequestText("POST", "/send",
                                                 v.PageHeaders({"Authorization: Bearer " + token,
                                                                "Content-Type: application/json",
                                                                "Content-Length: 1000"}));
    int fd = Dial(v.port);
    ASSERT_GE(fd, 0);
    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    clients.push_back(fd);
  }
  // A byte at a time, each well within any wait for the next one.
  std::atomic<bool> stop_feeding{false};
  // The server closes these sockets while the loop still writes to them. MSG_NOSIGNAL turns that
  // into a failed send instead of a signal that would end the test program.
  std::thread feeder([&] {
    while (!stop_feeding) {
      for (int fd : clients) ::send(fd, "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // One fixed moment for all 64 clients, five times the request deadline. The wait does not start
  // over for each client, so they have to be timed out side by side and not one after another.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  // EXPECT rather than ASSERT: leaving the test here would destroy a thread that has not been
  // joined, which terminates the program.
  for (int fd : clients) EXPECT_TRUE(ClosedBy(fd, deadline)) << "client " << fd;
  EXPECT_TRUE(AnswersWithin(v.port, v.Host(), std::chrono::seconds(2)));
  stop_feeding = true;
  // Joined before the sockets are closed, because the feeder still uses their numbers and a closed
  // number can be given to another connection.
  feeder.join();
  for (int fd : clients) close(fd);
  EXPECT_TRUE(v.session->Calls().empty());
}

TEST(WebServerTest, RefusalsComeBeforeAnyBodyByte) {
  RunningViewer v;
  std::string token = Token(v);
  std::string host = "Host: " + v.Host();
  std::string foreign = "Host: evil.test:" + std::to_string(v.port);
  std::string same = "Sec-Fetch-Site: same-origin";
  std::string bearer = "Authorization: Bearer " + token;
  std::string json = "Content-Type: application/json";
  // A large body is declared and none of it sent: each reply must come without it.
  std::string big = "Content-Length: 16777216";
  // Like the table of the routes test but without a body, since none is sent.
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    int status;
    std::string text;
  };
  // Each reply must be decided from the head alone. The rows cover the refusals for host, method,
  // page origin, token, content type and path.
  const std::vector<Case> cases = {
      {"POST", "/send", {foreign, same, bearer, json, big}, 403, "bad host\n"},
      {"POST", "/send", {host, foreign, same, bearer, json, big}, 403, "bad host\n"},
      {"PUT", "/send", {host, same, bearer, json, big}, 405, "method not allowed\n"},
      {"POST", "/send", {host, bearer, json, big}, 403, "forbidden\n"},
      {"POST", "/send", {host, same, "Authorization: Bearer nope", json, big}, 403, "forbidden\n"},
      {"POST", "/send", {host, same, bearer, "Content-Type: text/plain", big}, 415, "send JSON\n"},
      {"POST", "/", {host, big}, 403, "forbidden\n"},
      {"POST", "/missing", {host, big}, 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    // Only the head goes out. A server that waited for the 16 MiB would not answer within the five
    // seconds.
    Reply r = Exchange(v.port, RequestText(c.method, c.path, c.headers), std::chrono::seconds(5));
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.headers);
    EXPECT_EQ(r.body, c.text) << ::testing::PrintToString(c.headers);
  }
  // The reboot reads no body either.
  Reply reboot = Exchange(v.port, RequestText("POST", "/reboot", {host, same, bearer, big}),
                          std::chrono::seconds(5));
  // This request is accepted, not refused, and still has to be answered without its declared body.
  EXPECT_EQ(reboot.status, 200);
  EXPECT_TRUE(reboot.body.starts_with("{\"boot\":")) << reboot.body;

  // An action longer than 64 KiB is answered from its first 64 KiB, the rest never waited for.
  std::string head =
      RequestText("POST", "/send", {host, same, bearer, json, "Content-Length: 70000"});
  std::string start = R"({"type":"user.message","text":")";
  // The opening is 31 bytes, so 65505 letters fill the body up to 65536. The other 4464 of the
  // declared 70000 are never sent, and the reply must come all the same.
  Reply cut = Exchange(v.port, head + start + std::string(kMaxActionBytes - start.size(), 'a'),
                       std::chrono::seconds(5));
  EXPECT_EQ(cut.status, 400);
  EXPECT_TRUE(cut.body.starts_with("bad JSON: ")) << cut.body;

  // Bodies from a foreign page, all at once: every one refused on its head. Fewer than the
  // server's 64 connections, since the exchanges above may still hold a slot while they end.
  std::string request = RequestText("POST", "/send", {foreign, json, big});
  std::vector<int> clients;
  // All 48 requests are sent before the first reply is read, so the connections are open side by
  // side.
  for (int i = 0; i < 48; ++i) {
    clients.push_back(Dial(v.port));
    ::send(clients.back(), request.data(), request.size(), MSG_NOSIGNAL);
  }
  for (int fd : clients) {
    std::string raw;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    ssize_t n;
    // Reads until the server closes the connection, an error occurs or nothing arrives for five
    // seconds. The limit applies to each wait, not to the whole reply. The order of the conditions
    // matters: recv runs, and sets n, only once poll has reported something.
    while (poll(&p, 1, 5000) > 0 && (n = recv(fd, buf, sizeof buf, 0)) > 0) {
      raw.append(buf, static_cast<size_t>(n));
    }
    Reply r = ParseReply(raw);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "bad host\n");
    close(fd);
  }
  EXPECT_TRUE(v.session->Calls().empty());
}

// Gives each test a folder of its own, named after the process and the test, so parallel runs
// don't see each other's pages. Tests pass it as temp_dir, and Files() then lists what the viewer
// has left there.
class RedirectFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kiv-web-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::vector<std::filesystem::path> Files() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path());
    return out;
  }
  std::filesystem::path dir_;
};

TEST_F(RedirectFileTest, OpenerGetsAPrivatePageThatGoesWhenTheCodeIsUsed) {
  ServeOptions options;
  options.temp_dir = dir_;
  auto opened = std::make_shared<std::string>();
  auto content = std::make_shared<std::string>();
  // The viewer logs its address before it calls the opener: wait for the opener itself.
  auto called = std::make_shared<std::promise<void>>();
  std::future<void> was_called = called->get_future();
  // Reads the page during the call, since the file goes away once the code is used. The promise is
  // set last, so a test that has waited on it sees both the path and the content.
  options.opener = [opened, content, called](const std::string& path) -> base::Status {
    *opened = path;
    std::ifstream in(path);
    *content = std::string(std::istreambuf_iterator<char>(in), {});
    called->set_value();
    return {};
  };
  RunningViewer v(options);
  was_called.wait();
  std::regex name(R"(.*/kiv-session-viewer-[^/]+\.html)");
  EXPECT_TRUE(std::regex_match(*opened, name)) << *opened;
  // The page forwards at once, with a delay of 0, to the address that holds the boot code. That is
  // why the file's mode matters below.
  EXPECT_NE(content->find("<meta http-equiv=\"refresh\" content=\"0;url=" + v.address + "\">"),
            std::string::npos)
      << *content;
  EXPECT_NE(content->find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(content->find("<title>Session viewer</title>"), std::string::npos);
  struct stat st {};
  // Has to come before the code is used, because that request deletes the file.
  ASSERT_EQ(stat(opened->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // By the time this reply is back, the file must already be gone: the next line does not wait.
  v.Send("GET", "/?boot=" + v.boot, {"Host: " + v.Host()});
  EXPECT_TRUE(Files().empty());
  // Only the address line is logged, since a working opener has nothing to report.
  EXPECT_EQ(v.Log().size(), 1u);
}

TEST_F(RedirectFileTest, UnusedPageIsRemovedOnShutdown) {
  ServeOptions options;
  options.temp_dir = dir_;
  auto called = std::make_shared<std::promise<void>>();
  std::future<void> was_called = called->get_future();
  options.opener = [called](const std::string&) -> base::Status {
    called->set_value();
    return {};
  };
  RunningViewer v(options);
  was_called.wait();
  // The code has not been used, so the page must still be there for a browser that is slow to
  // start.
  EXPECT_EQ(Files().size(), 1u);
  v.Stop();
  EXPECT_TRUE(Files().empty());
}

TEST_F(RedirectFileTest, FailingOpenerLeavesNoFileAndTheAddressToOpenByHand) {
  ServeOptions options;
  options.temp_dir = dir_;
  options.opener = [](const std::string&) -> base::Status {
    return base::Fail("exec: \"xdg-open\": not found");
  };
  RunningViewer v(options);
  // Waits for the second line, which follows the opener's failure. The check for files below
  // relies on the page being removed by the time that line is logged.
  EXPECT_EQ(v.WaitForLog(2),
            (std::vector<std::string>{
                "Session viewer: " + v.address,
                "could not open a browser (exec: \"xdg-open\": not found); open the URL above"}));
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(v.Send("GET", "/?boot=" + v.boot, {"Host: " + v.Host()}).status, 200);  // serving on
}

TEST_F(RedirectFileTest, NoOpenerMakesNoFile) {
  ServeOptions options;
  options.temp_dir = dir_;
  RunningViewer v(options);
  EXPECT_TRUE(Files().empty());
  // With no opener the address is the only line, and there is no message about a browser.
  EXPECT_EQ(v.Log(), std::vector<std::string>{"Session viewer: " + v.address});
}

}  // namespace
}  // namespace kiv::viewer::web::testing
