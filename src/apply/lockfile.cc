/*
 * Reads the JSON lockfile into entries by resource key, and writes it back in a fixed two-space
 * layout while keeping what another run saved in between. Load and Find go through Parse, which
 * fills `resources_` and copies it to `baseline_`, the state last known to be on disk. Save reads
 * the file again, renders the entries against `baseline_` to learn this run's own changes, records
 * them with Note, merges a differing disk copy, writes the text and only then moves the baseline
 * on with KeepSaved. That order matters: Note has to see the differences before a merge or a new
 * baseline hides them.
 */
#include "apply/lockfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>

#include <kiv/base/ascii.h>
#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/quote.h>
#include <kiv/base/staged_file.h>
#include <kiv/json/document.h>
#include <kiv/json/kind_name.h>
#include <kiv/json/scanner.h>
#include <kiv/json/writer.h>

#include "apply/source_file.h"

namespace kiv::apply {
namespace {

// Position pairs each name with a member in the `fields` array of EntryFromView, so a key added or
// moved here has to be added or moved there as well. MarshalLockEntry spells the names out
// separately.
constexpr const char* kKnownKeys[] = {"kind",        "id",    "version",  "hash",
                                      "remote_hash", "stamp", "revision", "subpath"};

// "`what`: expected `want`, got a list".
base::Error Mismatch(json::View v, std::string_view want, std::string_view what) {
  std::string text = what.empty() ? "" : std::string(what) + ": ";
  return base::Error(text + "expected " + std::string(want) + ", got " +
                     std::string(json::KindName(v.kind())));
}

// A string member; null leaves it as it was, as a JSON decoder does.
base::Status ReadString(json::View v, std::string& out, std::string_view field) {
  if (v.IsNull()) return {};
  if (!v.IsString()) return base::Fail(Mismatch(v, "a string", "`" + std::string(field) + "`"));
  out = v.String();
  return {};
}

// Known keys match in any ASCII case, but only the exact spelling counts as ours. A member "Hash"
// fills `hash` and is also kept raw in `unknown`, so MarshalLockEntry writes it back beside
// "hash". A wholly foreign key goes to `unknown` alone. Whether `id` and `kind` are present is
// checked in Parse, not here.
base::Result<LockEntry> EntryFromView(json::View v) {
  if (!v.IsObject()) return base::Fail(Mismatch(v, "an object", "lock entry"));
  LockEntry e;
  std::string* fields[] = {&e.kind,        &e.id,    &e.version,  &e.hash,
                           &e.remote_hash, &e.stamp, &e.revision, &e.subpath};
  for (json::View member : v) {
    std::string key = member.key();
    std::string folded = base::AsciiLower(key);
    bool known_exactly = false;
    for (size_t i = 0; i < std::size(kKnownKeys); ++i) {
      if (folded == kKnownKeys[i]) {
        KIV_RETURN_IF_ERROR(ReadString(member, *fields[i], kKnownKeys[i]));
      }
      known_exactly = known_exactly || key == kKnownKeys[i];
    }
    if (known_exactly) {
      e.unknown.erase(key);
    } else {
      e.unknown.insert_or_assign(key, std::string(member.RawJSON()));
    }
  }
  return e;
}

// The caller writes the opening brace and sets `first` to true; the flag then carries the comma
// state from one call to the next. Values are written as JSON strings, so this does not suit
// numbers or objects.
void AddMember(std::string& out, bool& first, std::string_view key, std::string_view value) {
  if (!first) out += ',';
  first = false;
  json::AppendString(out, key, true);
  out += ':';
  json::AppendString(out, value, true);
}

// Empty or JSON white space only: a file that holds no document at all.
bool IsBlank(std::string_view bytes) { return base::TrimLeft(bytes, " \t\r\n").empty(); }

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Without `follow` a symbolic link counts as existing even when its target is gone. Any failure of
// the call, not just a missing path, reads as not existing.
bool Exists(const std::string& path, bool follow) {
  struct stat st;
  return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

}  // namespace

// Tests the prefix alone. A bare "a.md" or an absolute path is refused, so a local key has to be
// written relative to the lockfile's folder.
bool IsResourceKey(std::string_view key) {
  return key.starts_with("./") || key.starts_with("../") || key.starts_with("http://") ||
         key.starts_with("https://");
}

// The path need not exist. The current directory is asked for only when `path` is relative, so an
// absolute one still works where getcwd fails.
base::Result<std::string> AbsPath(const std::string& path) {
  if (base::path::IsAbs(path)) return base::path::Clean(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return base::Fail(base::PathError("getwd", "", errno));
  return base::path::Join({buf, path});
}

// Gives compact JSON, which EntryLines indents afterwards. `kind`, `id` and `hash` are written
// even when empty; the other known members are left out when empty, and reading them back gives
// the same empty string.
base::Result<std::string> MarshalLockEntry(const LockEntry& e) {
  std::string out = "{";
  bool first = true;
  AddMember(out, first, "kind", e.kind);
  AddMember(out, first, "id", e.id);
  if (!e.version.empty()) AddMember(out, first, "version", e.version);
  AddMember(out, first, "hash", e.hash);
  if (!e.remote_hash.empty()) AddMember(out, first, "remote_hash", e.remote_hash);
  if (!e.stamp.empty()) AddMember(out, first, "stamp", e.stamp);
  if (!e.revision.empty()) AddMember(out, first, "revision", e.revision);
  if (!e.subpath.empty()) AddMember(out, first, "subpath", e.subpath);
  out += '}';
  if (e.unknown.empty()) return out;
  // With keys of its own the entry is written with every key sorted.
  std::map<std::string, std::string> all = e.unknown;
  // Parsing the text just built gives each known value as raw JSON, the form `unknown` already
  // holds. Assigning these over `all` lets a known member win where a key is in both.
  json::Document known = json::Document::Parse(out);
  for (json::View member : known.root()) all[member.key()] = std::string(member.RawJSON());
  std::string sorted = "{";
  first = true;
  for (const auto& [key, raw] : all) {
    if (!first) sorted += ',';
    first = false;
    json::AppendString(sorted, key, true);
    sorted += ':';
    KIV_RETURN_IF_ERROR(json::AppendRawJSON(sorted, raw));
  }
  sorted += '}';
  return sorted;
}

// Document::Parse hands back no error, so malformed text has to be caught by Validate first.
// Unlike Lockfile::Parse, this accepts an entry without an `id` or `kind`.
base::Result<LockEntry> UnmarshalLockEntry(std::string_view text) {
  KIV_RETURN_IF_ERROR(json::Validate(text));
  json::Document doc = json::Document::Parse(std::string(text));
  return EntryFromView(doc.root());
}

std::string Lockfile::Root() const { return base::path::Dir(path_); }

// The pointer refers into `resources_`. Do not hold it across Save, which may replace the whole
// map in MergeFromDisk.
const LockEntry* Lockfile::Get(const std::string& key) const {
  auto it = resources_.find(key);
  return it == resources_.end() ? nullptr : &it->second;
}

std::vector<std::string> Lockfile::Keys() const {
  std::vector<std::string> keys;
  for (const auto& [k, e] : resources_) keys.push_back(k);
  return keys;
}

std::map<std::string, URLPin> Lockfile::Pins() const {
  std::map<std::string, URLPin> pins;
  for (const auto& [k, e] : resources_) {
    if (!e.revision.empty()) pins[k] = URLPin{e.revision, e.subpath};
  }
  return pins;
}

// Only empty members are filled. With workspace "w1" recorded, an identified "w2" changes nothing,
// so callers that need the two to agree have to compare them themselves.
void Lockfile::FillOrigin(const Origin& identified) {
  if (!origin_) {
    origin_ = identified;
    return;
  }
  auto fill = [](std::string& have, const std::string& found) {
    if (have.empty()) have = found;
  };
  fill(origin_->base_url, identified.base_url);
  fill(origin_->organization_id, identified.organization_id);
  fill(origin_->workspace_id, identified.workspace_id);
}

base::Result<Lockfile> Lockfile::Load(const Registry& registry, const std::string& path) {
  KIV_ASSIGN_OR_RETURN(auto abs, AbsPath(path));
  auto bytes = ReadSourceFile(abs);
  if (!bytes) {
    // An absent file is not an error: the result is a lockfile with no entries at that path. Any
    // other read failure is passed on.
    if (base::IsNotExist(bytes.error())) return Lockfile(&registry, abs);
    return std::unexpected(bytes.error());
  }
  // Parse gets the path as the caller wrote it, so its errors show that spelling. The absolute
  // path is set afterwards, which keeps Root and Save independent of later changes of the working
  // directory.
  auto lock = Parse(registry, path, std::move(*bytes));
  if (lock) lock->path_ = abs;
  return lock;
}

base::Result<Lockfile> Lockfile::Parse(const Registry& registry, const std::string& path,
                                       std::string bytes) {
  Lockfile lock(&registry, path);
  lock.existed_ = true;
  // Copied before `bytes` is moved into the document. Save compares this text with the file to
  // tell whether it has changed since.
  lock.disk_text_ = bytes;
  if (IsBlank(bytes)) return lock;
  auto fail = [&path](base::Error e) { return base::Fail(base::Error::Wrap(path, std::move(e))); };
  if (auto ok = json::Validate(bytes); !ok) return fail(ok.error());
  json::Document doc = json::Document::Parse(std::move(bytes));
  json::View root = doc.root();
  if (root.IsNull()) return lock;
  if (!root.IsObject()) return fail(Mismatch(root, "an object", ""));

  int64_t version = 0;
  json::View origin, resources;
  for (json::View member : root) {
    std::string key = base::AsciiLower(member.key());
    if (key == "version") {
      if (member.IsNull()) continue;
      auto v = member.IsNumber() ? member.Int() : std::nullopt;
      if (!v) return fail(Mismatch(member, "an integer", "`version`"));
      version = *v;
    } else if (key == "origin") {
      origin = member;
    } else if (key == "resources") {
      resources = member;
    }
  }
  // Checked before the origin and the entries are looked at, so a newer layout gets this message
  // rather than a complaint about some member. A file without `version` counts as 0 and passes.
  if (version > kLockfileVersion) {
    return base::Fail(path + ": written by a newer kiv (lockfile version " +
                      std::to_string(version) + ", this build understands " +
                      std::to_string(kLockfileVersion) + ")");
  }
  if (origin.exists() && !origin.IsNull()) {
    if (!origin.IsObject()) return fail(Mismatch(origin, "an object", "`origin`"));
    Origin o;
    for (json::View member : origin) {
      std::string key = base::AsciiLower(member.key());
      std::string* into = key == "base_url"          ? &o.base_url
                          : key == "organization_id" ? &o.organization_id
                          : key == "workspace_id"    ? &o.workspace_id
                                                     : nullptr;
      if (into == nullptr) continue;
      if (auto ok = ReadString(member, *into, key); !ok) return fail(ok.error());
    }
    lock.origin_ = o;
  }
  if (resources.exists() && !resources.IsNull()) {
    if (!resources.IsObject()) return fail(Mismatch(resources, "an object", "`resources`"));
    std::map<std::string, json::View> entries;  // the last of duplicate keys wins
    for (json::View member : resources) entries.insert_or_assign(member.key(), member);
    // Shapes are checked for the whole map before any entry's content. If "./a.md" lacks an `id`
    // and "./b.md" is a number, the error names "./b.md". Null passes here and is refused in the
    // next loop.
    for (const auto& [key, value] : entries) {
      if (!value.IsNull() && !value.IsObject())
        return fail(Mismatch(value, "an object", "entry " + base::Quote(key)));
    }
    for (const auto& [key, value] : entries) {
      auto bad = [&](std::string reason) {
        return base::Fail(path + ": entry " + base::Quote(key) + ": " + reason);
      };
      if (!IsResourceKey(key)) return bad("resource keys start with ./, ../ or https://");
      if (value.IsNull()) return bad("expected an object");
      auto entry = EntryFromView(value);
      if (!entry) return fail(entry.error());
      if (entry->id.empty()) return bad("missing `id`");
      if (entry->kind.empty()) return bad("missing `kind`");
      if (!registry.Valid(entry->kind)) return bad("unknown kind " + base::Quote(entry->kind));
      lock.resources_.emplace(key, std::move(*entry));
    }
  }
  // The empty text means that these lines have not been rendered yet. The file may be laid out
  // differently from ours, so Render writes such an entry anew once even if it is unchanged.
  for (const auto& [key, entry] : lock.resources_) {
    lock.baseline_.emplace_hint(lock.baseline_.end(), key, SavedEntry{entry, ""});
  }
  lock.baseline_origin_ = lock.origin_;
  return lock;
}

// Looks in `start` and then in each parent, up to the first folder holding ".git", which is itself
// still searched. From /w/p/src with /w/p/.git present, it tries /w/p/src and /w/p but not /w. If
// nothing is found, the result is an empty lockfile placed in `start`, and no file is created
// until Save.
base::Result<Lockfile> Lockfile::Find(const Registry& registry, const std::string& start) {
  KIV_ASSIGN_OR_RETURN(auto abs, AbsPath(start));
  const std::string name = registry.LockfileName();
  std::string dir = abs;
  while (true) {
    std::string candidate = base::path::Join({dir, name});
    if (Exists(candidate, true) && !IsDir(candidate)) return Load(registry, candidate);
    std::string parent = base::path::Dir(dir);
    // The root folder is its own parent, which ends the climb. A ".git" that is a plain file, as
    // in a linked worktree, stops it too.
    if (parent == dir || Exists(base::path::Join({dir, ".git"}), false)) break;
    dir = parent;
  }
  return Lockfile(&registry, base::path::Join({abs, name}));
}

base::Result<std::string> Lockfile::Text() const { return Render(nullptr, nullptr); }

namespace {

// The lines of one member of "resources", as the two-space layout of the whole file has them.
base::Result<std::string> EntryLines(const std::string& key, const LockEntry& entry) {
  // The result has no trailing comma or newline. Render adds the separators, so the same lines can
  // be reused wherever the entry falls in the file.
  KIV_ASSIGN_OR_RETURN(auto compact, MarshalLockEntry(entry));
  std::string out = "    ";
  json::AppendString(out, key, true);
  out += ": ";
  KIV_RETURN_IF_ERROR(json::AppendIndent(out, compact, "    ", "  "));
  return out;
}

}  // namespace

// Walks `resources_` and `baseline_` side by side. With a, b, d saved and b, c, d in memory, d
// being edited, `changes` gets a as removed and c and d as written, while b reuses its saved text.
// `rendered` receives only lines produced in this call. Either pointer may be null.
base::Result<std::string> Lockfile::Render(std::map<std::string, std::string>* rendered,
                                           Changes* changes) const {
  std::string out;
  // The file changes by an entry or so between saves: room for the last one's text, and some,
  // spares growing the text step by step.
  if (disk_text_) out.reserve(disk_text_->size() + disk_text_->size() / 8 + 4096);
  out += "{\n  \"version\": " + std::to_string(kLockfileVersion);
  if (origin_) {
    std::string doc = "{";
    bool first = true;
    if (!origin_->base_url.empty()) AddMember(doc, first, "base_url", origin_->base_url);
    if (!origin_->organization_id.empty()) {
      AddMember(doc, first, "organization_id", origin_->organization_id);
    }
    if (!origin_->workspace_id.empty())
      AddMember(doc, first, "workspace_id", origin_->workspace_id);
    doc += '}';
    out += ",\n  \"origin\": ";
    KIV_RETURN_IF_ERROR(json::AppendIndent(out, doc, "  ", "  "));
  }
  out += ",\n  \"resources\": {";
  // Both maps are sorted by key, so one pass over the saved entries finds each one's lines.
  auto saved = baseline_.begin();
  bool first = true;
  for (const auto& [key, entry] : resources_) {
    int order = 1;
    for (; saved != baseline_.end(); ++saved) {
      order = saved->first.compare(key);
      if (order >= 0) break;
      if (changes != nullptr) changes->removed.push_back(saved->first);
    }
    const SavedEntry* last = nullptr;  // this key's saved entry
    if (saved != baseline_.end() && order == 0) {
      last = &saved->second;
      // Steps past the matched entry, or the next key would report it as removed. `last` stays
      // valid, since moving the iterator leaves the map's elements in place.
      ++saved;
    }
    bool same = last != nullptr && last->entry == entry;
    if (!same && changes != nullptr) changes->written.push_back(key);
    out += first ? "\n" : ",\n";
    first = false;
    // An unchanged entry that was read but never rendered has no text and falls through to
    // EntryLines, yet it is not listed in `changes`.
    if (same && !last->text.empty()) {
      out += last->text;
      continue;
    }
    KIV_ASSIGN_OR_RETURN(auto lines, EntryLines(key, entry));
    out += lines;
    if (rendered != nullptr) rendered->emplace(key, std::move(lines));
  }
  for (; changes != nullptr && saved != baseline_.end(); ++saved) {
    changes->removed.push_back(saved->first);
  }
  out += first ? "}\n}\n" : "\n  }\n}\n";
  return out;
}

// `baseline_` must still be the one that Render compared against. Then each key new to the
// baseline has its lines in `rendered`, and a key found in both maps but absent from `rendered` is
// unchanged and keeps its saved text.
void Lockfile::KeepSaved(std::map<std::string, std::string> rendered) {
  // Entries are compared and copied only where they changed: a save after one create touches
  // one entry here, however many the file holds.
  auto saved = baseline_.begin();
  for (const auto& [key, entry] : resources_) {
    while (saved != baseline_.end() && saved->first < key) saved = baseline_.erase(saved);
    if (saved != baseline_.end() && saved->first == key) {
      if (auto it = rendered.find(key); it != rendered.end()) {
        saved->second = SavedEntry{entry, std::move(it->second)};
      }
      ++saved;
    } else {
      saved = baseline_.emplace_hint(saved, key, SavedEntry{entry, std::move(rendered[key])});
      ++saved;
    }
  }
  baseline_.erase(saved, baseline_.end());
  baseline_origin_ = origin_;
}

// The sets build up over all saves of this run, and a key sits in at most one of them. One created
// in an early save and deleted in a later one moves from `written_` to `removed_`, so a merge
// erases it instead of bringing it back.
void Lockfile::Note(const Changes& changes) {
  for (const std::string& key : changes.removed) {
    written_.erase(key);
    removed_.insert(key);
  }
  for (const std::string& key : changes.written) {
    removed_.erase(key);
    written_.insert(key);
  }
  origin_written_ = origin_written_ || origin_ != baseline_origin_;
}

// Starts from the disk's entries and lays this run's changes on top. On a key both runs changed,
// this run wins; a key this run never changed follows the disk, including its removal there. The
// origin is taken whole from one side, not member by member.
void Lockfile::MergeFromDisk(Lockfile disk) {
  std::map<std::string, LockEntry> merged = std::move(disk.resources_);
  for (const std::string& key : removed_) merged.erase(key);
  for (const std::string& key : written_) {
    if (auto mine = resources_.find(key); mine != resources_.end()) {
      merged.insert_or_assign(key, mine->second);
    }
  }
  resources_ = std::move(merged);
  if (!origin_written_) origin_ = std::move(disk.origin_);
}

namespace {

// Moves an unreadable lockfile to a free name beside it that says what it is.
base::Result<std::string> KeepAside(const std::string& path) {
  // Tries the suffix ".unreadable", then ".unreadable-2" up to ".unreadable-99". RENAME_NOREPLACE
  // makes the kernel refuse a taken name, so an earlier kept copy is not overwritten and no
  // separate existence check is needed.
  for (int n = 1; n < 100; ++n) {
    std::string aside = path + ".unreadable" + (n == 1 ? "" : "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return aside;
    }
    if (errno != EEXIST) return base::Fail(base::PathError("rename", path, errno));
  }
  return base::Fail(base::PathError("rename", path, EEXIST));
}

// Replaces the lockfile with `text`. A symbolic link in its place is replaced by a regular file
// and what it points at is never written or created: a cloned project can ship a link to any
// file of its user's.
base::Status WriteLockfileText(const std::string& path, const std::string& text) {
  const std::string dir = base::path::Dir(path);
  // The folder has to exist before it can be opened. A link standing for the folder is followed,
  // unlike one standing for the lockfile.
  KIV_RETURN_IF_ERROR(base::CreateDirectories(dir, 0755));
  KIV_ASSIGN_OR_RETURN(base::Fd folder, base::OpenFolder(dir, /*follow_link=*/true));
  const std::string name = base::path::Base(path);
  return base::ReplaceFileAt(
      folder.get(), name, text, 0644, [&] { return base::DotTmpName(name); }, dir);
}

}  // namespace

// Returns where an unreadable copy was moved and why it did not read, or nothing when no copy was
// set aside.
base::Result<std::optional<KeptAside>> Lockfile::Save() {
  std::optional<Lockfile> disk;
  std::optional<KeptAside> kept;
  // Another run may have saved since this one read the file (when the apply lock could not be
  // taken); take its entries before writing, so neither run drops the other's.
  if (registry_ != nullptr) {
    base::Result<std::string> bytes = ReadSourceFile(path_);
    // No run leaves the file empty or gone: such a copy holds no run's entries, so it takes
    // none away and everything in memory is written.
    bool nothing_to_merge =
        bytes ? disk_text_ == *bytes || IsBlank(*bytes) : base::IsNotExist(bytes.error());
    if (!nothing_to_merge) {
      // A read failure and a parse failure take the same path below. Parse also fails on a newer
      // lockfile version, so such a file is moved aside too.
      base::Result<Lockfile> read = bytes ? Parse(*registry_, path_, std::move(*bytes))
                                          : base::Result<Lockfile>(std::unexpected(bytes.error()));
      if (read) {
        disk = std::move(*read);
      } else {
        // What cannot be read cannot be merged; losing this run's entries over it would be
        // worse than writing them, so the copy is kept for whoever broke it.
        base::Result<std::string> aside = KeepAside(path_);
        // Returns before anything is rendered or written, so the entries in memory stay as they
        // were.
        if (!aside) {
          return base::Fail(base::Error::Wrap("the copy on disk does not read (" +
                                                  read.error().message() +
                                                  ") and could not be kept aside",
                                              aside.error()));
        }
        kept = KeptAside{*aside, read.error().message()};
      }
    }
  }
  std::map<std::string, std::string> rendered;
  Changes changes;
  KIV_ASSIGN_OR_RETURN(auto text, Render(&rendered, &changes));
  Note(changes);
  if (disk) {
    // Merged only now that this run's own changes are known from the rendering.
    MergeFromDisk(std::move(*disk));
    // `rendered` keeps the first lines stored under a key, so leftovers from the first rendering
    // would stick. An entry unchanged here but edited on disk would then be saved in the baseline
    // with its old text.
    rendered.clear();
    // Changes are not collected this time: entries that came from the disk also differ from
    // `baseline_`, and would be taken for this run's own.
    KIV_ASSIGN_OR_RETURN(text, Render(&rendered, nullptr));
  }
  // `baseline_` and `disk_text_` advance only once the write has succeeded, so after a failure
  // they still describe the file as last read or saved.
  KIV_RETURN_IF_ERROR(WriteLockfileText(path_, text));
  existed_ = true;
  KeepSaved(std::move(rendered));
  disk_text_ = std::move(text);
  return kept;
}

}  // namespace kiv::apply
