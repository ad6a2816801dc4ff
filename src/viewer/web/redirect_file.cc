/*
 * Writes a small HTML page that forwards the browser to the viewer's address, and hands its path
 * to the opener. The staged file is kept in `page_` under the lock, so Remove can drop it from
 * another thread.
 */
#include "viewer/web/redirect_file.h"

#include <fmt/format.h>

#include <kiv/base/fd.h>

namespace kiv::viewer::web {
namespace {

// The address in an attribute: only the characters an attribute must not hold are escaped.
std::string AttributeEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      out += "&#34;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// "kiv-session-viewer-" and a random part, as the browser is to be given an HTML file.
std::string PageName() { return "kiv-session-viewer-" + base::RandomSuffix(6) + ".html"; }

}  // namespace

base::Status RedirectFile::Open(const std::string& dir, const std::string& address,
                                const http::BrowserOpener& opener) {
  const std::string base = dir.empty() ? "/tmp" : dir;
  KIV_ASSIGN_OR_RETURN(base::Fd folder, base::OpenFolder(base, /*follow_link=*/true));
  KIV_ASSIGN_OR_RETURN(base::StagedFile file,
                       base::StagedFile::Create(folder.get(), PageName, 0600, base));
  std::string page = fmt::format(
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>Session viewer</title>"
      "<meta http-equiv=\"refresh\" content=\"0;url={}\"></head></html>\n",
      AttributeEscape(address));
  std::string problems;
  // A failed write does not skip the close; when both fail, the two messages are joined by a
  // newline. Returning then drops the local `file`, which removes it from the folder.
  if (base::Status written = file.Write(page); !written) problems = written.error().message();
  if (base::Status closed = file.Close(); !closed) {
    if (!problems.empty()) problems += "\n";
    problems += closed.error().message();
  }
  if (!problems.empty()) return base::Fail(problems);
  // Taken before the move below, after which `file` no longer holds the page.
  const std::string path = file.shown();
  {
    std::lock_guard lock(mu_);
    page_ = std::move(file);
  }
  // The opener runs without the lock and after `page_` is set, so a browser that arrives at once
  // can trigger Remove while this call is still going on.
  base::Status opened = opener(path);
  if (!opened) Remove();
  return opened;
}

void RedirectFile::Remove() {
  std::lock_guard lock(mu_);
  page_.reset();
}

}  // namespace kiv::viewer::web
