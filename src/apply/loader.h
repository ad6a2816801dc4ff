// The loader turns what apply is given (paths, globs, the lockfile's keys) into loaded
// resources, each a Source under its key: "./" and the path relative to the lockfile's folder,
// the relative path when it climbs ("../"), or a remote source's URL. Each file is read,
// classified by the registry's schema and built into a body; includes are expanded and
// references resolved (loading what they name), so the set of sources is closed under
// references. TopoOrder then puts the keys in dependency order, and BodyBuilder turns a
// source's references into ids and versions for the plan and for the apply.
//
// Sources may carry a source root: includes inside such a source must stay inside that folder,
// links resolved. A remote source's root is its fetched folder, so a downloaded declaration
// cannot pull a local file into a request body.
#ifndef KIV_APPLY_LOADER_H_
#define KIV_APPLY_LOADER_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/error.h>

#include "apply/diff.h"
#include "apply/model.h"

namespace kiv::apply {

struct Source {
  std::string key;
  Kind kind;
  std::string path;  // file sources: the absolute path
  std::string dir;   // folder and remote sources: the folder
  std::shared_ptr<const Payload> payload;
  std::string url;  // remote sources
  URLPin pin;       // remote sources: what was fetched
  Object body;
  // When set, includes must resolve inside this folder (remote sources: the fetched tree).
  std::string source_root;

  // A path written in the source: absolute as is, else joined to the source's folder.
  std::string Resolve(const std::string& written) const;
  // The same for a glob pattern: only what the source wrote is a pattern, not its folder.
  std::string ResolvePattern(const std::string& written) const;
};

// An untracked resource that Discover found.
struct Found {
  std::string key;
  Kind kind;
  friend bool operator==(const Found&, const Found&) = default;
};

// One resolved element of a reference field: a loaded source's key, or a literal value.
struct SlotEntry {
  std::string target_key;
  bool pinned = false;
  Value value;                  // when target_key is empty
  std::optional<Object> extra;  // keys merged into the encoded reference
};

struct ResolvedSlot {
  RefSlot ref;
  std::vector<SlotEntry> entries;
};

using SlotMap = std::map<std::string, std::vector<ResolvedSlot>>;

struct DiscoverResult {
  std::vector<Found> found;
  std::optional<base::Error> error;  // a walk error; `found` holds what came before it
};

class Loader {
 public:
  // `root`: the lockfile's folder. `fetcher` may be null (no remote sources then). The registry
  // and the fetcher must outlive the loader.
  Loader(const Registry& registry, std::string root, URLFetcher* fetcher);

  // The commits to fetch remote sources at (the lockfile's pins, unless upgrading).
  void Pin(const std::map<std::string, URLPin>& pins);
  // Loads command-line arguments: files, folders, glob patterns.
  base::Status Add(const base::Context& ctx, const std::vector<std::string>& args);
  // Loads tracked keys; remote keys and paths that no longer exist are passed over.
  base::Status AddKeys(const base::Context& ctx, const std::vector<std::string>& keys);
  // The resources under `folder` that are neither loaded nor tracked, by kind order then key.
  DiscoverResult Discover(const std::string& folder);

  const std::map<std::string, Source>& Sources() const { return sources_; }
  const SlotMap& Slots() const { return slots_; }
  // Every loaded key, each after what it references; fails with "reference cycle: a → b → a".
  base::Result<std::vector<std::string>> TopoOrder() const;
  // The distinct keys a source references, sorted.
  std::vector<std::string> Dependencies(const std::string& key) const;

  std::string KeyFor(const std::string& path) const;
  std::string PathForKey(const std::string& key) const;

 private:
  base::Status LoadPath(const base::Context& ctx, const std::string& path);
  base::Result<std::vector<std::string>> ExpandArg(const std::string& arg) const;
  // How a source was first reached from another: the referring key, and the text that leads
  // an error met further on ("./a.md: `agents` → ./b.md").
  struct ReachedBy {
    std::string from;
    std::string step;
  };
  // The loaded source, or nullptr when the file declares no resource. A newly loaded source
  // waits in `pending_` for ResolvePending to resolve its references.
  base::Result<const Source*> LoadOne(const std::string& path, bool scanning,
                                      const ReachedBy* reached_by = nullptr);
  // Resolves the references of every pending source, loading what they name, until none is left.
  base::Status ResolvePending(const base::Context& ctx);
  base::Result<std::optional<Source>> ReadSource(const std::string& path, bool scanning) const;
  base::Result<Source> ReadDirSource(const std::string& folder) const;
  base::Result<Candidate> Open(const std::string& path) const;
  std::string ResourcePath(const std::string& path) const;
  // Visits, depth first in byte order, every declaration file and resource folder below `root`.
  base::Status Walk(const std::string& root,
                    const std::function<base::Status(const std::string&, bool)>& visit) const;

  base::Status ExpandIncludes(Source& source) const;
  base::Result<List> IncludeFile(const Source& source, const std::string& text) const;
  bool CouldBe(const std::string& path, const std::vector<Kind>& kinds) const;

  base::Status ResolveSlots(const base::Context& ctx, const Source& source);
  base::Result<std::vector<SlotEntry>> ResolveExpr(const base::Context& ctx, const Source& source,
                                                   const RefSlot& slot, const Value& item);
  base::Result<const Source*> LoadURL(const base::Context& ctx, const std::string& url);

  const Registry& registry_;
  std::string root_;
  URLFetcher* fetcher_;
  std::map<std::string, Source> sources_;
  SlotMap slots_;
  std::map<std::string, URLPin> pins_;
  std::vector<std::string> pending_;  // loaded keys whose references are not yet resolved
  std::map<std::string, ReachedBy> reached_by_;
};

// Frontmatter and data files to a candidate's fields: one YAML document that must be a
// mapping. Annotation keys (top-level keys beginning with "$") are moved out by DropAnnotations.
std::vector<std::string> DropAnnotations(Object& fields);
// The base name without the text from its last ".".
std::string DefaultName(const std::string& path);

// A request body held once: a built one, or, where nothing in it is written anew, the source's
// own body, which the loader keeps, rather than a copy of a file that may be large.
struct HeldBody {
  Object built;
  const Object* shared = nullptr;  // when set, `built` is unused

  const Object& Get() const { return shared != nullptr ? *shared : built; }
  // The body to change in place: the built one, or a copy of the shared one.
  Object Take() && {
    if (shared != nullptr) return *shared;
    return std::move(built);
  }
};

// The request body of one source, its references written from the current targets.
struct DesiredBody {
  HeldBody body;
  SensitivePaths sensitive;  // every write-only path of the kind
  bool unresolved = false;   // an id or pinned version is still "(known after apply)"
};

class BodyBuilder {
 public:
  BodyBuilder(const Registry& registry, const SlotMap& slots)
      : registry_(&registry), slots_(&slots) {}
  base::Result<DesiredBody> Build(const Source& source,
                                  const std::map<std::string, Target>& targets) const;

 private:
  const Registry* registry_;
  const SlotMap* slots_;
};

// Extra keys merged into an encoded reference; fails on a clash or a bare id.
base::Result<Value> WithExtra(Value value, const std::optional<Object>& extra);

}  // namespace kiv::apply

#endif  // KIV_APPLY_LOADER_H_
