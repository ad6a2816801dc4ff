// A lexical folder walk that never follows symbolic links: the root first, then each folder's
// entries in name order, depth first. Entries whose status cannot be read are passed over.
#ifndef KIV_AGENTTOOLS_WALK_H_
#define KIV_AGENTTOOLS_WALK_H_

#include <sys/stat.h>

#include <functional>
#include <string>

namespace kiv::agenttools {

enum class WalkStep { kContinue, kSkipDir, kStop };

struct WalkEntry {
  std::string path;  // the root joined with `rel`
  std::string rel;   // "." for the root
  std::string name;  // the last element
  struct stat st;    // not following a final link
  bool is_root = false;
};

// Calls `visit` for every entry; kSkipDir on a folder skips its contents, kStop ends the walk.
void WalkTree(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit);

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_WALK_H_
