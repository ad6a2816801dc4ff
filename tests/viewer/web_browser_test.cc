#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "web_fixture.h"

namespace kiv::viewer::web::testing {
namespace {

std::string RunCapture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Serves a session whose service texts hold markup, ends it, and loads the viewer's fresh boot
// address in a headless browser: the page it drew from the feed.
std::string DrawEndedSession() {
  RunningViewer v;
  {
    std::lock_guard lock(v.session->mu);
    v.session->events = {
        timeline::Event(R"({"id":"e1","type":"user.message","processed_at":"2025-01-01T09:00:00Z",)"
                        R"("content":[{"type":"text","text":"Tidy <b>the</b> changelog"}]})"),
        timeline::Event(
            R"({"id":"e2","type":"agent.message","processed_at":"2025-01-01T09:00:01Z",)"
            R"("content":[{"type":"text","text":"Reading it <img src=x onerror=alert(1)>"}]})"),
    };
  }
  // The session ends first, so the feed ends after its final frame and the page settles.
  v.session->Push(ConnUpdate(true));
  v.session->Close();
  return RunCapture(
      "timeout 60 chromium --headless --no-sandbox --disable-gpu "
      "--run-all-compositor-stages-before-draw --virtual-time-budget=3000 --dump-dom '" +
      v.address + "' 2>/dev/null");
}

TEST(WebBrowserTest, PageDrawsTheLiveSessionWithServiceTextAsText) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "no chromium";
  // The browser sometimes takes its snapshot before the page has opened the feed (it still says
  // "Connecting"); a fresh viewer is tried then, up to five times. A page that never draws the
  // ended session still fails, and markup never counts as drawn on any try.
  std::string dom;
  for (int attempt = 0; attempt < 5; ++attempt) {
    dom = DrawEndedSession();
    EXPECT_EQ(dom.find("<b>the</b>"), std::string::npos);
    if (dom.find("Ended \u00b7 session stream closed") != std::string::npos) break;
  }
  std::printf("%s\n", dom.c_str());
  EXPECT_NE(dom.find("Tidy &lt;b&gt;the&lt;/b&gt; changelog"), std::string::npos);
  EXPECT_NE(dom.find("Reading it &lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(dom.find("Fix &lt;it&gt;"), std::string::npos);  // the session title
  EXPECT_NE(dom.find("Ended \u00b7 session stream closed"), std::string::npos);
  EXPECT_NE(dom.find("The connection to the session has ended"), std::string::npos);
}

}  // namespace
}  // namespace kiv::viewer::web::testing
