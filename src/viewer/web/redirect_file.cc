#include "viewer/web/redirect_file.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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

}  // namespace

base::Status RedirectFile::Open(const std::string& dir, const std::string& address,
                                const http::BrowserOpener& opener) {
  std::string base = dir;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string pattern = base + "/kiv-session-viewer-XXXXXX.html";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemps(name.data(), 5);  // owner-only access
  if (fd < 0) return base::Fail(fmt::format("create temporary file: {}", std::strerror(errno)));
  {
    std::lock_guard lock(mu_);
    path_ = name.data();
  }
  std::string page = fmt::format(
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>Session viewer</title>"
      "<meta http-equiv=\"refresh\" content=\"0;url={}\"></head></html>\n",
      AttributeEscape(address));
  std::string problems;
  std::string_view rest = page;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      problems = fmt::format("write {}: {}", name.data(), std::strerror(errno));
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) {
    if (!problems.empty()) problems += "\n";
    problems += fmt::format("close {}: {}", name.data(), std::strerror(errno));
  }
  base::Status status = problems.empty() ? base::Status() : base::Fail(problems);
  if (status) status = opener(name.data());
  if (!status) Remove();
  return status;
}

void RedirectFile::Remove() {
  std::lock_guard lock(mu_);
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace kiv::viewer::web
