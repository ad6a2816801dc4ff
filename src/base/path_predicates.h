// Path predicates that compare by file identity and by a folded form of the name, so that on a
// volume that ignores letter case or Unicode normalisation a differently written path still
// counts as the same file, or as inside a folder. Status is always read without following a
// final symbolic link: a link to a folder is not that folder.
#ifndef KIV_BASE_PATH_PREDICATES_H_
#define KIV_BASE_PATH_PREDICATES_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::base {

// True when `path` begins with "/" and has no ".." segment. Reads nothing from disk.
bool IsPathLegal(std::string_view path);

// The comparison key of a name: invisible format controls removed, NFKC, then simple upper and
// lower case mappings. Two names are the same name when their keys are equal.
std::string Fold(std::string_view text);

// Whether `a` and `b` name the same file. Missing paths are never an error; other status
// failures are returned.
Result<bool> IsSameFile(const std::string& a, const std::string& b);

// Whether `path` lies in `root` (the root itself included): lexically, or because one of its
// ancestors is the same file as the root.
Result<bool> IsInside(const std::string& path, const std::string& root);

}  // namespace kiv::base

#endif  // KIV_BASE_PATH_PREDICATES_H_
