// Include expansion: in a list field marked Include, a string entry names data files whose
// mappings take its place.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/quote.h>

#include "apply/body_path.h"
#include "apply/glob.h"
#include "apply/loader.h"
#include "apply/source_file.h"
#include "apply/yaml_reader.h"
#include "yaml/parser.h"

namespace kiv::apply {
namespace {

bool IsDataFile(const std::string& path) {
  // The extension is compared in lower case, so "TOOLS.YML" counts as well.
  std::string ext(base::path::Ext(path));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == ".yml" || ext == ".yaml" || ext == ".json";
}

// The files an include entry names; only what the entry wrote can be a pattern.
base::Result<std::vector<std::string>> MatchInclude(const Source& source, const std::string& text) {
  // A text without metacharacters names exactly one path. A missing file gives an empty list,
  // which IncludeFile reports as matching nothing, while other stat failures keep their own error.
  if (!HasGlobMeta(text)) {
    std::string path = source.Resolve(text);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return std::vector<std::string>{};
      return base::Fail(base::PathError("stat", path, errno));
    }
    // A folder named outright is an error, but one met by a glob is dropped below without a word.
    if (S_ISDIR(st.st_mode)) {
      return base::Fail("is a directory; name the files inside it, or use a glob");
    }
    return std::vector<std::string>{path};
  }
  // Glob returns sorted paths, which fixes the order in which the elements of several files are
  // put into the list.
  auto matches = Glob(source.ResolvePattern(text));
  if (!matches) return base::Fail(base::Error::Wrap("bad pattern", matches.error()));
  std::vector<std::string> out;
  for (const std::string& m : *matches) {
    struct stat st;
    if (IsDataFile(m) && ::stat(m.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) out.push_back(m);
  }
  return out;
}

base::Result<List> ReadIncluded(const std::string& path) {
  if (!IsDataFile(path)) return base::Fail("unsupported extension (expected .yml, .yaml or .json)");
  KIV_ASSIGN_OR_RETURN(auto bytes, ReadSourceFile(path));
  // A blank file contributes no elements and is no error.
  if (bytes.find_first_not_of(" \t\r\n") == std::string::npos) return List{};
  auto doc = ParseYAML(bytes);
  if (!doc && doc.error().Is<yaml::Unreadable>()) {
    return base::Fail(yaml::CouldNotRead(path, bytes.size(), doc.error()));
  }
  if (!doc) return base::Fail(base::Error::Wrap("parsing", doc.error()));
  List elements;
  // A list gives its elements and a single mapping counts as one element. A mapping that holds
  // nothing but "$" keys is empty once these are dropped, and adds nothing.
  if (doc->IsList()) {
    elements = std::move(doc->AsList());
  } else if (doc->IsObject()) {
    DropAnnotations(doc->AsObject());
    if (!doc->AsObject().empty()) elements.push_back(std::move(*doc));
  } else {
    // A scalar or null is passed on as element 0, so that the loop below refuses it with the
    // common message.
    elements.push_back(std::move(*doc));
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    // This also means that includes do not nest: a string inside an included list is refused, not
    // expanded.
    if (!elements[i].IsObject()) {
      return base::Fail("element " + std::to_string(i) + " is " +
                        std::string(KindName(elements[i])) +
                        "; every included element must be a mapping");
    }
  }
  return elements;
}

// The path with every link resolved; the path itself when it cannot be resolved.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  // realpath writes up to PATH_MAX bytes, which is why the buffer has that size.
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

bool Inside(const std::string& path, const std::string& root) {
  // The added slash keeps "/src-old/a.yml" from passing as inside "/src". A root of "/" already
  // ends in one.
  return path == root || path.starts_with(root == "/" ? root : root + "/");
}

}  // namespace

// Rewrites the include lists in the source's body; LoadOne runs this before it stores the source.
// A list of "a.yml" and a mapping becomes three entries when a.yml holds two, in the written
// order.
base::Status Loader::ExpandIncludes(Source& source) const {
  const KindRules& rules = registry_.RulesOrZero(source.kind);
  for (const std::string& path : rules.includes) {
    const Value* value = GetPath(source.body, path);
    // An absent or null field stays as it is, so an explicit null is not turned into an empty
    // list.
    if (value == nullptr || value->IsNull()) continue;
    if (!value->IsList()) {
      return base::Fail(source.key + ": `" + path + "` must be a list, got " +
                        std::string(KindName(*value)));
    }
    List expanded;
    // `entries` points into source.body, so the result is gathered in a separate list and the body
    // is changed only after the loop.
    const List& entries = value->AsList();
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].IsString()) {
        expanded.push_back(entries[i]);
        continue;
      }
      auto values = IncludeFile(source, entries[i].AsString());
      if (!values) {
        return base::Fail(base::Error::Wrap(
            source.key + ": `" + path + "`[" + std::to_string(i) + "]", values.error()));
      }
      for (Value& v : *values) expanded.push_back(std::move(v));
    }
    SetPath(source.body, path, Value(std::move(expanded)));
  }
  return {};
}

base::Result<List> Loader::IncludeFile(const Source& source, const std::string& raw) const {
  size_t b = raw.find_first_not_of(" \t\r\n\v\f");
  std::string text =
      b == std::string::npos ? "" : raw.substr(b, raw.find_last_not_of(" \t\r\n\v\f") - b + 1);
  // Checked after trimming, so an entry of blanks alone ends here instead of resolving to the
  // source's own folder.
  if (text.empty()) return base::Fail("empty include path");
  std::string quoted = base::Quote(text);
  if (text.starts_with("http://") || text.starts_with("https://")) {
    return base::Fail(quoted + ": only files in the working tree can be included");
  }
  // A source fetched from elsewhere may include only its own files: no absolute path, and
  // nothing that leaves its folder once links are resolved.
  std::string confine = source.source_root.empty() ? "" : RealPath(source.source_root);
  // An empty `confine` means that the source has no root to stay in, and then absolute paths are
  // allowed.
  if (!confine.empty() && text.starts_with("/")) {
    return base::Fail(quoted + ": an include in a remote source must stay inside that source");
  }
  auto matches = MatchInclude(source, text);
  if (!matches) return base::Fail(base::Error::Wrap(quoted, matches.error()));
  if (matches->empty()) return base::Fail(quoted + " matched nothing on disk");
  List out;
  for (const std::string& file : *matches) {
    // Both sides have their links resolved, so a link inside the root that leads out of it is
    // refused, and a root reached through a link still compares equal.
    if (!confine.empty() && !Inside(RealPath(file), confine)) {
      return base::Fail(quoted + ": an include in a remote source must stay inside that source");
    }
    // Without this check the same file could be loaded both as a resource of its own and as part
    // of this one.
    if (CouldBe(file, registry_.order())) {
      return base::Fail(KeyFor(file) +
                        " would itself be read as a resource declaration where it is; move it "
                        "into a subdirectory (e.g. ./tools/) or out of the kind directory");
    }
    auto values = ReadIncluded(file);
    // Names the file, since one glob entry may have matched several.
    if (!values) return base::Fail(base::Error::Wrap(KeyFor(file), values.error()));
    for (Value& v : *values) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace kiv::apply
