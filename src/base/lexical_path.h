// Lexical path functions with the results of Go's path/filepath on Unix. They never touch
// the file system.
#ifndef KIV_BASE_LEXICAL_PATH_H_
#define KIV_BASE_LEXICAL_PATH_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::base::path {

// The shortest equivalent path: repeated slashes, "." and "dir/.." removed; ".." at the root
// dropped; "." for an empty result.
std::string Clean(std::string_view path);
// The non-empty parts joined by "/" and cleaned; "" when every part is empty.
std::string Join(std::initializer_list<std::string_view> parts);
// The last element, trailing slashes ignored; "." for "", "/" for a path of slashes.
std::string Base(std::string_view path);
// Everything but the last element, cleaned; "." when there is no slash.
std::string Dir(std::string_view path);
// The suffix from the last "." of the last element, or "".
std::string_view Ext(std::string_view path);
bool IsAbs(std::string_view path);
// A path to `target` relative to `base`, so that Join({base, result}) cleans to target.
// Fails with "Rel: can't make <target> relative to <base>" when one is absolute and the other
// not, or when it would need to know the name of a ".." in base.
Result<std::string> Rel(std::string_view base, std::string_view target);

}  // namespace kiv::base::path

#endif  // KIV_BASE_LEXICAL_PATH_H_
