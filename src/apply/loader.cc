/*
 * Loads declarations from paths into sources and follows what they refer to. Add and AddKeys hand
 * paths to LoadPath, which loads one resource or walks a folder; LoadOne reads a source, expands
 * its includes, stores it in sources_ under its key and puts that key on pending_. ResolvePending
 * then works through the list, and resolving one source may load and queue more. Discover shares
 * Walk, Open and the classification, but only reports what it finds and loads nothing.
 */
#include "apply/loader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <set>

#include <kiv/base/ascii.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>

#include "apply/frontmatter.h"
#include "apply/glob.h"
#include "apply/lockfile.h"
#include "apply/source_file.h"
#include "apply/yaml_reader.h"
#include "yaml/parser.h"

namespace kiv::apply {
namespace {

const std::set<std::string>& SkipDirs() {
  // Built on first use and then shared. Names are compared exactly, so "Build" is not skipped.
  static const std::set<std::string> kSkip = {".git",  "node_modules", "vendor", "__pycache__",
                                              ".venv", "venv",         "dist",   "build"};
  return kSkip;
}

std::string LowerExt(const std::string& path) { return base::AsciiLower(base::path::Ext(path)); }

bool IsDeclarationExt(const std::string& ext) {
  return ext == ".md" || ext == ".markdown" || ext == ".yml" || ext == ".yaml" || ext == ".json";
}

base::Result<struct stat> Stat(const std::string& path, bool follow = true) {
  struct stat st;
  // Following a link tells what it leads to; lstat tells about the link itself, which Walk needs.
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return base::Fail(base::PathError(follow ? "stat" : "lstat", path, errno));
  return st;
}

}  // namespace

std::string Source::Resolve(const std::string& written) const {
  if (written.starts_with("/")) return written;
  // A source loaded from a folder has `dir` set and resolves against it; one loaded from a file
  // resolves against the folder of that file. In "/w/agents/a.yml", "../x.md" becomes "/w/x.md".
  std::string base = dir.empty() ? base::path::Dir(path) : dir;
  return base::path::Join({base, written});
}

std::string Source::ResolvePattern(const std::string& written) const {
  // The folder is escaped by PatternUnder, so only `written` can hold live metacharacters.
  return PatternUnder(dir.empty() ? base::path::Dir(path) : dir, written);
}

std::vector<std::string> DropAnnotations(Object& fields) {
  std::vector<std::string> removed;
  for (auto it = fields.begin(); it != fields.end();) {
    if (it->first.starts_with("$")) {
      removed.push_back(it->first);
      // erase returns the next entry, so the iterator is not advanced again here.
      it = fields.erase(it);
    } else {
      ++it;
    }
  }
  return removed;  // std::map: byte order
}

std::string DefaultName(const std::string& path) {
  std::string base = base::path::Base(path);
  // Only the last extension goes: "a.b.md" gives "a.b". A name without a dot stays whole.
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

Loader::Loader(const Registry& registry, std::string root, URLFetcher* fetcher)
    : registry_(registry), root_(std::move(root)), fetcher_(fetcher) {}

void Loader::Pin(const std::map<std::string, URLPin>& pins) {
  // A later pin for the same URL replaces the earlier one.
  for (const auto& [url, pin] : pins) pins_[url] = pin;
}

std::string Loader::KeyFor(const std::string& path) const {
  // Under root "/w", "/w/agents/a.md" becomes "./agents/a.md" and "/x/a.md" becomes "../x/a.md".
  // If no relative path can be formed, only the file name is left.
  auto rel = base::path::Rel(root_, path);
  if (!rel) return "./" + base::path::Base(path);
  if (rel->starts_with("../")) return *rel;
  return "./" + *rel;
}

std::string Loader::PathForKey(const std::string& key) const {
  // A URL is its own key and has no place under the root.
  if (key.starts_with("http://") || key.starts_with("https://")) return key;
  std::string_view rest = key;
  if (rest.starts_with("./")) rest.remove_prefix(2);
  return base::path::Join({root_, rest});
}

std::string Loader::ResourcePath(const std::string& path) const {
  // A file inside a resource folder stands for the whole folder, so naming either one leads to the
  // same key and a single source.
  if (auto dir = registry_.schema().ResourceDirOf(path)) return *dir;
  return path;
}

base::Result<std::vector<std::string>> Loader::ExpandArg(const std::string& arg) const {
  KIV_ASSIGN_OR_RETURN(auto abs, AbsPath(arg));
  // Tests the argument as typed, not the absolute path, so a metacharacter in the working folder's
  // name does not turn a plain argument into a pattern.
  if (!HasGlobMeta(arg)) {
    if (auto st = Stat(abs); !st) return base::Fail(base::Error::Wrap(arg, st.error()));
    return std::vector<std::string>{abs};
  }
  // The working folder is taken as it is named, whatever characters it holds.
  KIV_ASSIGN_OR_RETURN(auto cwd, AbsPath("."));
  auto matches = Glob(PatternUnder(cwd, arg));
  if (!matches) return base::Fail(base::Error::Wrap(arg, matches.error()));
  // A pattern that finds nothing is an error, just as a plain path that does not exist is.
  if (matches->empty()) return base::Fail(arg + ": no files match");
  return matches;
}

base::Status Loader::Add(const base::Context& ctx, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    KIV_ASSIGN_OR_RETURN(auto paths, ExpandArg(arg));
    for (const std::string& path : paths) {
      KIV_RETURN_IF_ERROR(LoadPath(ctx, path));
    }
  }
  return {};
}

base::Status Loader::AddKeys(const base::Context& ctx, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (key.starts_with("http://") || key.starts_with("https://")) continue;
    std::string path = PathForKey(key);
    auto st = Stat(path);
    if (!st) {
      // A key whose file is gone is passed over, while Add fails on a missing path. Other stat
      // errors still stop the load.
      if (base::IsNotExist(st.error())) continue;
      return std::unexpected(st.error());
    }
    KIV_RETURN_IF_ERROR(LoadPath(ctx, path));
  }
  return {};
}

base::Status Loader::LoadPath(const base::Context& ctx, const std::string& path) {
  KIV_ASSIGN_OR_RETURN(auto st, Stat(path));
  // A resource folder is loaded as one source; only other folders are walked.
  if (S_ISDIR(st.st_mode) && !registry_.schema().IsResourceDir(path).second) {
    return Walk(path, [&](const std::string& p, bool) -> base::Status {
      // Passing true lets LoadOne skip files that declare nothing. References are resolved after
      // each file, so a failure ends the walk at the file that caused it.
      KIV_RETURN_IF_ERROR(LoadOne(p, true));
      return ResolvePending(ctx);
    });
  }
  KIV_RETURN_IF_ERROR(LoadOne(path, false));
  return ResolvePending(ctx);
}

base::Status Loader::ResolvePending(const base::Context& ctx) {
  // The references of each loaded source are resolved from this list rather than from inside
  // the load, so a long chain of sources naming the next one needs no deeper stack.
  while (!pending_.empty()) {
    std::string key = std::move(pending_.back());
    pending_.pop_back();
    // Taken after the pop, so the entries from this index on are exactly the ones that resolving
    // this source adds.
    const size_t before = pending_.size();
    if (auto ok = ResolveSlots(ctx, sources_.at(key)); !ok) {
      // The loader outlives the failure; leftovers would otherwise be resolved by the next,
      // unrelated call.
      pending_.clear();
      base::Error err = ok.error();
      // Wraps the error once for each step back, from the failing source to the one loaded without
      // a referrer. The chain ends, because a source's referrer is recorded only when the source
      // is first loaded.
      for (auto via = reached_by_.find(key); via != reached_by_.end();
           via = reached_by_.find(via->second.from)) {
        err = base::Error::Wrap(via->second.step, std::move(err));
      }
      return std::unexpected(std::move(err));
    }
    // What this source names comes next, first named first: depth first, as written.
    std::reverse(pending_.begin() + static_cast<std::ptrdiff_t>(before), pending_.end());
  }
  return {};
}

base::Status Loader::Walk(
    const std::string& root,
    const std::function<base::Status(const std::string&, bool)>& visit) const {
  std::function<base::Status(const std::string&, bool)> walk = [&](const std::string& path,
                                                                   bool is_root) -> base::Status {
    // lstat keeps links to folders from being entered, so a cycle of links cannot trap the walk.
    KIV_ASSIGN_OR_RETURN(auto st, Stat(path, false));
    if (S_ISDIR(st.st_mode)) {
      std::string name = base::path::Base(path);
      // The root is exempt: a folder such as "./build" is walked when it is named outright and
      // skipped when it is met on the way.
      if (!is_root && (SkipDirs().contains(name) || name.starts_with("."))) return {};
      // A resource folder is visited as a whole and not entered, so the files in it are not taken
      // for declarations of their own.
      if (registry_.schema().IsResourceDir(path).second) return visit(path, true);
      KIV_ASSIGN_OR_RETURN(auto names, base::ReadDirNames(path));
      for (const std::string& child : names) {
        KIV_RETURN_IF_ERROR(walk(base::path::Join({path, child}), false));
      }
      return {};
    }
    // Files, and links considered by their own names.
    if (!IsDeclarationExt(LowerExt(path))) return {};
    // A lockfile may carry a declaration extension such as .json and would otherwise be read as a
    // resource.
    if (registry_.IsLockfileName(base::path::Base(path))) return {};
    return visit(path, false);
  };
  return walk(root, true);
}

base::Result<const Source*> Loader::LoadOne(const std::string& path, bool scanning,
                                            const ReachedBy* reached_by) {
  KIV_ASSIGN_OR_RETURN(auto abs, AbsPath(path));
  std::string key = KeyFor(ResourcePath(abs));
  // A source is read once, whichever way it is reached. This also ends reference cycles: when two
  // sources name each other, the second lookup finds the stored one and queues nothing.
  if (auto it = sources_.find(key); it != sources_.end()) return &it->second;
  KIV_ASSIGN_OR_RETURN(auto read, ReadSource(abs, scanning));
  // A null result is no failure: the file declares no resource.
  if (!read) return nullptr;
  Source source = std::move(*read);
  // Runs before the source is stored, so a failed include leaves neither a half-expanded body in
  // sources_ nor a pending key.
  KIV_RETURN_IF_ERROR(ExpandIncludes(source));
  // The pointer returned here goes into sources_, so that container must not move its elements
  // when more sources are added.
  const Source& stored = sources_.emplace(key, std::move(source)).first->second;
  if (reached_by != nullptr) reached_by_.emplace(key, *reached_by);
  pending_.push_back(key);
  return &stored;
}

base::Result<std::optional<Source>> Loader::ReadSource(const std::string& path,
                                                       bool scanning) const {
  const Schema& schema = registry_.schema();
  // The folder tests come first, so a path inside a resource folder loads that folder and is never
  // classified as a file.
  if (schema.IsResourceDir(path).second) return ReadDirSource(path);
  if (auto dir = schema.ResourceDirOf(path)) return ReadDirSource(*dir);
  KIV_ASSIGN_OR_RETURN(auto st, Stat(path));
  if (S_ISDIR(st.st_mode)) {
    return base::Fail(KeyFor(path) + " is a directory but declares no resource");
  }
  // Must come before Open, since reading a FIFO could block without end.
  if (!S_ISREG(st.st_mode)) {
    // A device or FIFO met in a folder is no declaration; one named outright is a mistake.
    if (scanning) return std::optional<Source>();
    return base::Fail(KeyFor(path) + " is not a regular file");
  }
  auto candidate = Open(path);
  if (!candidate) return std::unexpected(candidate.error());
  if (candidate->unsupported_ext) return base::Fail(*candidate->unsupported_ext);
  KIV_ASSIGN_OR_RETURN(auto kind, schema.Classify(*candidate, scanning));
  if (kind.empty()) return std::optional<Source>();
  // Classify has used `type` by now; it is removed so that it does not reach the builder as a
  // field of the body.
  if (candidate->fields) candidate->fields->erase("type");
  const KindRules& rules = registry_.RulesOrZero(kind);
  // Such a kind, skill for one, has to come from a resource folder.
  if (!rules.build) {
    return base::Fail(KeyFor(path) + ": " + kind + " resources cannot be declared in a file");
  }
  KIV_ASSIGN_OR_RETURN(auto body, rules.build(*candidate));
  Source source;
  source.key = KeyFor(candidate->path);
  source.kind = kind;
  source.path = candidate->path;
  source.body = std::move(body);
  return std::optional<Source>(std::move(source));
}

base::Result<Source> Loader::ReadDirSource(const std::string& folder) const {
  const Schema& schema = registry_.schema();
  if (!schema.IsResourceDir(folder).second) {
    return base::Fail(KeyFor(folder) + " is a directory but declares no resource");
  }
  KIV_ASSIGN_OR_RETURN(auto loaded, schema.LoadDir(folder));
  Source source;
  source.key = KeyFor(folder);
  source.kind = loaded.kind;
  // Only `dir` is set and `path` stays empty; Resolve and ResolvePattern pick their base by this.
  source.dir = folder;
  source.payload = loaded.payload;
  source.body = std::move(loaded.body);
  return source;
}

base::Result<Candidate> Loader::Open(const std::string& path) const {
  KIV_ASSIGN_OR_RETURN(auto bytes, ReadSourceFile(path));
  Candidate c;
  c.path = path;
  c.name = DefaultName(path);
  std::string key = KeyFor(path);
  std::string ext = LowerExt(path);
  // A parse failure is kept in the candidate instead of returned, so Open itself fails only when
  // the file cannot be read, and Classify still sees the name, prose and error.
  auto parse = [&c](std::string_view text, const std::string& label) {
    auto fields = ParseYAMLMap(text, label);
    if (fields) {
      c.fields = std::move(*fields);
    } else {
      c.decode_err = fields.error();
    }
  };
  if (ext == ".md" || ext == ".markdown") {
    c.markdown = true;
    auto split = SplitFrontmatter(bytes);
    if (!split) {
      c.decode_err = base::Error::Wrap(key, split.error());
      return c;
    }
    c.has_frontmatter = split->has_frontmatter;
    c.prose = std::move(split->body);
    // Without frontmatter this parses an empty text.
    parse(split->frontmatter, key + " frontmatter");
    // The body is checked only after a good parse, so an earlier frontmatter error is not
    // overwritten.
    if (!c.decode_err) {
      // `bytes` must be the text that was split, because the reported position is counted from its
      // end.
      if (auto body = CheckBodyText(bytes, c.prose); !body) {
        c.decode_err = base::Error::Wrap(key, body.error());
      }
    }
  } else if (ext == ".yml" || ext == ".yaml" || ext == ".json") {
    parse(bytes, key);
  } else {
    c.unsupported_ext =
        base::Error(key + ": unsupported extension (expected .md, .yml, .yaml or .json)");
    if (auto fields = ParseYAMLMap(bytes, key)) c.fields = std::move(*fields);
  }
  // Runs after all the branches, so that "$" keys are gone before Classify or a builder sees the
  // fields.
  if (c.fields) c.annotations = DropAnnotations(*c.fields);
  return c;
}

DiscoverResult Loader::Discover(const std::string& folder) {
  DiscoverResult out;
  auto walked = Walk(folder, [&](const std::string& path, bool is_dir) -> base::Status {
    std::string key = KeyFor(ResourcePath(path));
    // What is already loaded is left out, so the result lists only new resources.
    if (sources_.contains(key)) return {};
    if (is_dir) {
      // A folder's kind comes from IsResourceDir alone; its contents are not loaded here.
      out.found.push_back({key, registry_.schema().IsResourceDir(path).first});
      return {};
    }
    auto candidate = Open(path);
    // A file that cannot be opened or has an unsupported extension is passed over, so that one bad
    // file does not hide the rest.
    if (!candidate || candidate->unsupported_ext) return {};
    auto kind = registry_.schema().Classify(*candidate, true);
    // A file that memory could not hold may declare anything: the walk cannot go on without it.
    if (!kind && kind.error().Is<yaml::OutOfMemory>()) return base::Fail(kind.error());
    if (kind && !kind->empty()) out.found.push_back({key, *kind});
    return {};
  });
  // The entries found before the failure are still sorted and returned along with the error.
  if (!walked) out.error = walked.error();
  // Orders by the registry's rank of the kind first and by key within a kind, so the result does
  // not depend on the order of the walk.
  std::stable_sort(out.found.begin(), out.found.end(), [this](const Found& a, const Found& b) {
    size_t ra = registry_.Rank(a.kind), rb = registry_.Rank(b.kind);
    return ra != rb ? ra < rb : a.key < b.key;
  });
  return out;
}

}  // namespace kiv::apply
