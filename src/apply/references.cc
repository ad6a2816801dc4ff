// Reference resolution: a reference field names other resources by path, glob, URL or id, or
// passes the API's own form through; paths and URLs load what they name.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <kiv/base/ascii.h>
#include <kiv/base/files.h>
#include <kiv/base/quote.h>

#include "apply/body_path.h"
#include "apply/glob.h"
#include "apply/loader.h"

namespace kiv::apply {
namespace {

// One parsed reference. Exactly one of `path`, `url`, `id` and `inline_value` is set after a
// successful parse, so ResolveExpr can test them in turn and take what is left as a path.
struct RefExpr {
  std::string path, url, id;
  // Stays true unless an object form says `version: latest`. ResolveExpr copies it into the
  // entries of paths and URLs; ID entries do not use it.
  bool pinned = true;
  std::optional<Value> inline_value;  // a passthrough
  // The keys beside `path` and `version`, left unset rather than empty when there are none.
  std::optional<Object> extra;
};

// The order of the tests decides the meaning: a URL prefix first, then an ID the registry
// recognizes, and whatever remains is a path. An ID of no known kind is therefore looked up on
// disk and reported as a path that cannot be found.
base::Result<RefExpr> ParseRefString(const Registry& registry, const std::string& raw) {
  std::string text(base::TrimSpace(raw));
  if (text.empty()) return base::Fail("empty reference");
  RefExpr r;
  if (text.starts_with("http://") || text.starts_with("https://")) {
    r.url = text;
  } else if (registry.KindForID(text)) {
    r.id = text;
  } else {
    r.path = text;
  }
  return r;
}

base::Result<RefExpr> ParseRefValue(const Registry& registry, const Value& v) {
  if (v.IsString()) return ParseRefString(registry, v.AsString());
  if (!v.IsObject()) {
    return base::Fail("expected a path, URL, ID or object, got " + std::string(KindName(v)));
  }
  const Object& o = v.AsObject();
  auto path = o.find("path");
  if (path == o.end()) {
    // Without `path` the object is the API's own form and goes through whole, so a `version` in it
    // is not checked.
    RefExpr r;
    r.inline_value = v;
    return r;
  }
  if (!path->second.IsString()) {
    return base::Fail("`path` must be a string, got " + std::string(KindName(path->second)));
  }
  auto r = ParseRefString(registry, path->second.AsString());
  if (!r) return r;
  // The comparison ignores case. For example, {path: "a.md", version: "Latest", x: 1} gives path
  // "a.md", `pinned` false and `extra` {x: 1}.
  if (auto version = o.find("version"); version != o.end()) {
    if (!version->second.IsString() || !base::EqualFold(version->second.AsString(), "latest")) {
      return base::Fail(
          "`version` alongside `path` may only be \"latest\"; to pin an exact version, "
          "reference the resource by ID instead");
    }
    r->pinned = false;
  }
  Object extra;
  for (const auto& [k, member] : o) {
    if (k != "path" && k != "version") extra.emplace(k, member);
  }
  if (!extra.empty()) r->extra = std::move(extra);
  return r;
}

std::string KindNames(const std::vector<Kind>& kinds) {
  std::string out;
  for (const Kind& k : kinds) out += (out.empty() ? "" : " or ") + k;
  return out;
}

base::Error WrongKind(const std::string& location, const std::string& what, const Kind& kind,
                      const std::vector<Kind>& kinds) {
  return base::Error(location + ": " + what + " is a " + kind +
                     ", but this field takes one of: " + KindNames(kinds));
}

bool Takes(const Ref& ref, const Kind& kind) {
  return std::find(ref.to.begin(), ref.to.end(), kind) != ref.to.end();
}

}  // namespace

// Merges hand-written keys into an encoded reference. A bare ID has no place for them, so it fails
// unless there are none to add.
base::Result<Value> WithExtra(Value value, const std::optional<Object>& extra) {
  if (!extra || extra->empty()) return value;
  if (!value.IsObject()) {
    std::string keys;
    for (const auto& [k, v] : *extra) keys += (keys.empty() ? "" : ", ") + k;
    return base::Fail("this reference is sent as a bare ID, so it cannot carry extra keys (" +
                      keys + ")");
  }
  // Clashes are looked for before merging because emplace keeps the existing member, which would
  // silently drop the hand-written one.
  for (const auto& [k, v] : *extra) {
    if (value.AsObject().contains(k)) {
      return base::Fail("`" + k + "` is filled in from `path` and cannot also be set by hand");
    }
  }
  for (const auto& [k, v] : *extra) value.AsObject().emplace(k, v);
  return value;
}

// Filters glob matches, where unrelated files are expected. A resource directory must be of a
// wanted kind, other directories are dropped, and so is a file that cannot be opened or has an
// empty kind.
bool Loader::CouldBe(const std::string& path, const std::vector<Kind>& kinds) const {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  auto [kind, is_dir] = registry_.schema().IsResourceDir(ResourcePath(path));
  if (is_dir) return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  if (S_ISDIR(st.st_mode)) return false;
  auto candidate = Open(path);
  if (!candidate) return false;
  auto classified = registry_.schema().Classify(*candidate, true);
  // A file that fails to classify is kept, so that loading it reports the error instead of the
  // glob hiding it. A file of another kind is kept too, and ResolveExpr rejects it with WrongKind.
  return !classified || !classified->empty();
}

// Resolves the reference fields of one source into `slots_`. The result is stored after the last
// slot succeeds, so a failure does not leave a partial list there.
base::Status Loader::ResolveSlots(const base::Context& ctx, const Source& source) {
  const KindRules& rules = registry_.RulesOrZero(source.kind);
  std::vector<ResolvedSlot> resolved;
  for (const RefSlot& slot : rules.refs) {
    const Value* value = GetPath(source.body, slot.path);
    // An absent or null field gets no ResolvedSlot, while an empty list gets one with no entries.
    if (value == nullptr || value->IsNull()) continue;
    std::vector<const Value*> items;
    if (slot.ref.list) {
      if (!value->IsList()) {
        return base::Fail(source.key + ": `" + slot.path + "` must be a list, got " +
                          std::string(KindName(*value)));
      }
      for (const Value& item : value->AsList()) items.push_back(&item);
    } else {
      items.push_back(value);
    }
    ResolvedSlot out{slot, {}};
    for (size_t i = 0; i < items.size(); ++i) {
      // Parsed here to catch passthroughs and to name the item's index in a parse error;
      // ResolveExpr parses the same item again.
      auto expr = ParseRefValue(registry_, *items[i]);
      if (!expr) {
        return base::Fail(base::Error::Wrap(
            source.key + ": `" + slot.path + "`[" + std::to_string(i) + "]", expr.error()));
      }
      if (expr->inline_value) {
        out.entries.push_back({"", false, *expr->inline_value, std::nullopt});
        continue;
      }
      KIV_ASSIGN_OR_RETURN(auto entries, ResolveExpr(ctx, source, slot, *items[i]));
      // A glob can add several entries for one item, so positions in `entries` need not match
      // positions in the list.
      for (SlotEntry& e : entries) out.entries.push_back(std::move(e));
    }
    resolved.push_back(std::move(out));
  }
  slots_[source.key] = std::move(resolved);
  return {};
}

// Turns one item into entries of two sorts. An ID is encoded at once, with an empty key and its
// final value; a path or URL is loaded and yields the target's key, an empty value and the extra
// keys still unmerged.
base::Result<std::vector<SlotEntry>> Loader::ResolveExpr(const base::Context& ctx,
                                                         const Source& source, const RefSlot& slot,
                                                         const Value& item) {
  KIV_ASSIGN_OR_RETURN(auto expr, ParseRefValue(registry_, item));
  const std::string location = source.key + ": `" + slot.path + "`";
  const std::string source_key = source.key;
  if (!expr.id.empty()) {
    Kind kind = registry_.KindForID(expr.id).value_or("");
    if (!Takes(slot.ref, kind)) return base::Fail(WrongKind(location, expr.id, kind, slot.ref.to));
    Target t;
    t.kind = kind;
    t.id = expr.id;
    t.known = true;
    auto value = WithExtra(slot.ref.Encode(t), expr.extra);
    if (!value) return base::Fail(base::Error::Wrap(location, value.error()));
    return std::vector<SlotEntry>{{"", false, std::move(*value), std::nullopt}};
  }
  if (!expr.url.empty()) {
    auto remote = LoadURL(ctx, expr.url);
    if (!remote) return base::Fail(base::Error::Wrap(location, remote.error()));
    if (!Takes(slot.ref, (*remote)->kind)) {
      return base::Fail(WrongKind(location, expr.url, (*remote)->kind, slot.ref.to));
    }
    return std::vector<SlotEntry>{{expr.url, expr.pinned, Value(), expr.extra}};
  }
  // A path or glob, relative to the declaring source.
  std::string resolved = source.Resolve(expr.path);
  std::vector<std::string> matches;
  // A plain path skips the CouldBe filter, so naming a file of the wrong kind is an error and not
  // an empty match.
  if (!HasGlobMeta(expr.path)) {
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0) {
      return base::Fail(base::Error::Wrap(location + ": " + base::Quote(expr.path),
                                          base::PathError("stat", resolved, errno)));
    }
    matches.push_back(resolved);
  } else {
    auto globbed = Glob(source.ResolvePattern(expr.path));
    if (!globbed) {
      return base::Fail(base::Error::Wrap(location + ": " + base::Quote(expr.path),
                                          base::Error::Wrap("bad pattern", globbed.error())));
    }
    for (const std::string& m : *globbed) {
      if (CouldBe(m, slot.ref.to)) matches.push_back(m);
    }
  }
  // Reached by a glob that found nothing or whose matches CouldBe dropped; a plain path has either
  // been added or has failed by now.
  if (matches.empty())
    return base::Fail(location + ": " + base::Quote(expr.path) + " matched nothing on disk");
  std::vector<SlotEntry> out;
  for (const std::string& match : matches) {
    // Records how the match was reached; the same text is handed to LoadOne and put in front of
    // its error.
    const ReachedBy step{source_key, location + " \u2192 " + KeyFor(ResourcePath(match))};
    auto loaded = LoadOne(match, false, &step);
    if (!loaded) return base::Fail(base::Error::Wrap(step.step, loaded.error()));
    // A load may succeed without giving a source. Such a match is skipped, so the returned list
    // can be empty.
    if (*loaded == nullptr) continue;
    const Source& target = **loaded;
    if (!Takes(slot.ref, target.kind)) {
      return base::Fail(WrongKind(location, target.key, target.kind, slot.ref.to));
    }
    // This holds for globs as well: a pattern that also matches the declaring source fails the
    // whole reference.
    if (target.key == source_key) {
      return base::Fail(location +
                        ": a resource cannot reference itself by path; write the API's own "
                        "self-reference form instead");
    }
    out.push_back({target.key, expr.pinned, Value(), expr.extra});
  }
  return out;
}

// Loads a remote folder once per URL, keyed by the URL's exact text. A URL without an entry in
// `pins_` is fetched with an empty pin, and the pin the fetcher returns is kept on the source.
base::Result<const Source*> Loader::LoadURL(const base::Context& ctx, const std::string& url) {
  if (auto it = sources_.find(url); it != sources_.end()) return &it->second;
  if (fetcher_ == nullptr) return base::Fail(url + ": remote resources are not available here");
  URLPin pin;
  if (auto it = pins_.find(url); it != pins_.end()) pin = it->second;
  KIV_ASSIGN_OR_RETURN(auto fetched, fetcher_->Fetch(ctx, url, pin));
  KIV_ASSIGN_OR_RETURN(auto source, ReadDirSource(fetched.dir));
  source.key = url;
  source.url = url;
  source.pin = fetched.pin;
  // Includes stay inside the unpacked commit, not only inside the named folder of it.
  source.source_root = fetched.root.empty() ? fetched.dir : fetched.root;
  // Kinds with include fields read them here too, held inside the fetched tree.
  KIV_RETURN_IF_ERROR(ExpandIncludes(source));
  // Gives the remote source an empty slot list, so references in its body are not resolved here.
  // Both maps are filled after the last step that can fail, so a failed load can be tried again.
  slots_[url] = {};
  return &sources_.emplace(url, std::move(source)).first->second;
}

}  // namespace kiv::apply
