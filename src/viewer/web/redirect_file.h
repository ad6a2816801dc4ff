// The temporary page that opens the browser on the viewer: the boot code goes to the opener in
// a private file, not on a command line that every user of the machine can read.
#ifndef KIV_VIEWER_WEB_REDIRECT_FILE_H_
#define KIV_VIEWER_WEB_REDIRECT_FILE_H_

#include <mutex>
#include <optional>
#include <string>

#include <kiv/base/error.h>
#include <kiv/base/staged_file.h>
#include <kiv/http/browser.h>

namespace kiv::viewer::web {

class RedirectFile {
 public:
  RedirectFile() = default;
  RedirectFile(const RedirectFile&) = delete;
  RedirectFile& operator=(const RedirectFile&) = delete;
  ~RedirectFile() { Remove(); }

  // Writes "kiv-session-viewer-*.html" (owner-only) into `dir` (/tmp when empty), a
  // page that moves on to `address` at once, and calls `opener` with its path. On failure the
  // file is gone again, and so it is when a signal ends the run.
  base::Status Open(const std::string& dir, const std::string& address,
                    const http::BrowserOpener& opener);
  // Removes the file when there is one; later calls do nothing.
  void Remove();

 private:
  std::mutex mu_;
  // Staged but never given a final name: dropping it removes the file.
  std::optional<base::StagedFile> page_;
};

}  // namespace kiv::viewer::web

#endif  // KIV_VIEWER_WEB_REDIRECT_FILE_H_
