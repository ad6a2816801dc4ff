/*
 * Finds the media type of a file extension, given with its dot, in a table built on the first
 * lookup. The table starts from the built-in list and is extended from the system's globs file or,
 * when none can be opened, from the mime.types files. Set stores each type under the extension as
 * written and in lower case, and Find tries them in that order.
 */
#include "cli/reqenc/mime_types.h"

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <kiv/base/ascii.h>

namespace kiv::reqenc {
namespace {

constexpr std::pair<std::string_view, std::string_view> kBuiltin[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

class Registry {
 public:
  Registry() {
    // These go in first. LoadGlobs skips extensions already present, so it cannot change them,
    // whereas LoadMimeTypes overwrites them, and a later file there wins over an earlier one.
    for (auto [ext, type] : kBuiltin) Set(ext, type);
    // The globs, when present, are the system's whole answer; mime.types is the older form.
    for (const char* globs : {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"}) {
      // The first file that opens ends the loading, even if it adds nothing.
      if (LoadGlobs(globs)) return;
    }
    for (const char* file : {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types",
                             "/etc/httpd/conf/mime.types"}) {
      LoadMimeTypes(file);
    }
  }

  std::string Find(std::string_view ext) const {
    if (auto it = exact_.find(std::string(ext)); it != exact_.end()) return it->second;
    // ".JPG" has no exact entry unless a system file lists it, and then gets the type of ".jpg".
    // Where two spellings differ only in case, lower_ holds the one set last.
    if (auto it = lower_.find(base::AsciiLower(ext)); it != lower_.end()) return it->second;
    return "";
  }

 private:
  void Set(std::string_view ext, std::string_view type) {
    std::string value(type);
    if (value.starts_with("text/") && value.find("charset=") == std::string::npos) {
      // The type is lowercased only when the charset is added: "text/X-Foo" becomes "text/x-foo;
      // charset=utf-8".
      value = base::AsciiLower(value) + "; charset=utf-8";
    }
    exact_[std::string(ext)] = value;
    lower_[base::AsciiLower(ext)] = value;
  }

  // Lines "weight:type:*.ext[:flags]" in weight order; the first entry of an extension counts.
  bool LoadGlobs(const char* path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> fields;
      std::stringstream parts(line);
      for (std::string f; std::getline(parts, f, ':');) fields.push_back(f);
      // "50:image/x-foo:*.foo" splits into three fields and yields ".foo". Three characters is the
      // least a pattern can have: "*." and one more. A flags field is ignored.
      if (fields.size() < 3 || fields[0].empty() || fields[2].size() < 3) continue;
      if (fields[2][0] != '*' || fields[2][1] != '.') continue;
      std::string ext = fields[2].substr(1);
      // What still holds a wildcard is no fixed extension and could never match a lookup.
      if (ext.find_first_of("?*[") != std::string::npos) continue;
      if (exact_.contains(ext)) continue;
      Set(ext, fields[1]);
    }
    return true;
  }

  void LoadMimeTypes(const char* path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string type, ext;
      if (!(fields >> type) || type[0] == '#') continue;
      while (fields >> ext) {
        if (ext[0] == '#') break;
        // The file lists extensions without the dot that lookups carry: "image/x-foo foo fo" sets
        // ".foo" and ".fo".
        Set("." + ext, type);
      }
    }
  }

  std::map<std::string, std::string> exact_;
  std::map<std::string, std::string> lower_;
};

}  // namespace

std::string TypeByExtension(std::string_view ext) {
  // Built once, even with concurrent first calls, and never deleted, so lookups still work while
  // the process exits. Later changes to the system files are not seen.
  static const Registry* registry = new Registry();
  return registry->Find(ext);
}

}  // namespace kiv::reqenc
