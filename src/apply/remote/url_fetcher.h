// Remote sources: a resource named by the web URL of a repository folder instead of a local path.
// The loader hands the URL and the pin the lockfile recorded for it to a URLFetcher and reads the
// folder it gets back like a local one.
#ifndef KIV_APPLY_REMOTE_URL_FETCHER_H_
#define KIV_APPLY_REMOTE_URL_FETCHER_H_

#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>

namespace kiv::apply::remote {

// Where a remote source was read: a full commit SHA (40 lower-case hexadecimal digits) and the
// "/"-separated folder inside the repository ("" for its root). An empty revision: not pinned.
struct URLPin {
  std::string revision;
  std::string subpath;

  bool operator==(const URLPin&) const = default;
};

struct FetchedURL {
  std::string dir;  // the local folder of the requested subtree
  URLPin pin;       // the commit and subpath that were fetched
  // The unpacked commit's top folder, symbolic links resolved; `dir` lies inside it. Whatever the
  // source includes must stay inside this folder.
  std::string root;
};

class URLFetcher {
 public:
  virtual ~URLFetcher() = default;
  // The folder of `url` at `pin` (resolved afresh when the pin is empty). Errors read
  // "<url>: <cause>".
  virtual base::Result<FetchedURL> Fetch(const base::Context& ctx, std::string_view url,
                                         const URLPin& pin) = 0;
};

}  // namespace kiv::apply::remote

#endif  // KIV_APPLY_REMOTE_URL_FETCHER_H_
