#include "kiv/agenttools/walk.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>

namespace kiv::agenttools {
namespace {

// A folder that cannot be read has no entries to visit.
std::vector<std::string> SortedNames(const std::string& dir) {
  return base::ReadDirNames(dir).value_or(std::vector<std::string>{});
}

// False when the walk is to stop.
bool Visit(WalkEntry& entry, const std::function<WalkStep(const WalkEntry&)>& visit) {
  WalkStep step = visit(entry);
  if (step == WalkStep::kStop) return false;
  if (step == WalkStep::kSkipDir || !S_ISDIR(entry.st.st_mode)) return true;
  const std::string dir = entry.path, rel = entry.rel;
  for (const std::string& name : SortedNames(dir)) {
    WalkEntry child;
    child.path = base::path::Join({dir, name});
    child.rel = rel == "." ? name : rel + "/" + name;
    child.name = name;
    if (::lstat(child.path.c_str(), &child.st) != 0) continue;
    if (!Visit(child, visit)) return false;
  }
  return true;
}

}  // namespace

void WalkTree(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit) {
  WalkEntry entry;
  entry.path = root;
  entry.rel = ".";
  entry.name = base::path::Base(root);
  entry.is_root = true;
  if (::lstat(root.c_str(), &entry.st) != 0) return;
  Visit(entry, visit);
}

}  // namespace kiv::agenttools
