// The lockfile "vorune-lock.json": for every resource apply manages, the object it became, the
// hashes of what was sent and of what the service held afterwards, its stamp and version, and
// for remote sources the commit read; plus the origin the resources live in. Written in one
// text form (two-space indentation, members in a fixed order, keys sorted, a final line feed),
// replaced atomically; a symbolic link in its place is replaced by a regular file, never written
// through. Each save first merges what another run may have written since, so runs that overlap
// do not drop each other's entries; what this run wrote or removed stays so, whatever the copy on
// disk says; a copy that no longer reads is kept aside, never lost and never a reason to lose ours.
#ifndef KIV_APPLY_LOCKFILE_H_
#define KIV_APPLY_LOCKFILE_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <kiv/base/error.h>

#include "apply/model.h"

namespace kiv::apply {

struct Origin {
  std::string base_url;
  std::string organization_id;
  std::string workspace_id;
  friend bool operator==(const Origin&, const Origin&) = default;
};

struct LockEntry {
  Kind kind;
  std::string id;
  std::string version;
  std::string hash;
  std::string remote_hash;
  std::string stamp;
  std::string revision;
  std::string subpath;
  // Keys this build does not know, with their raw JSON; written back while the entry is kept.
  std::map<std::string, std::string> unknown;

  // The stamp, or the version when there is none.
  const std::string& LockedStamp() const { return stamp.empty() ? version : stamp; }
  friend bool operator==(const LockEntry&, const LockEntry&) = default;
};

// The entry's JSON text (compact; the file indents it).
base::Result<std::string> MarshalLockEntry(const LockEntry& entry);
base::Result<LockEntry> UnmarshalLockEntry(std::string_view json_text);

inline constexpr int kLockfileVersion = 1;

// A save found the file on disk unreadable (edited or broken since it was read): it was moved
// to `kept_as` and this run's entries were written in its place.
struct KeptAside {
  std::string kept_as;
  std::string reason;
};

class Lockfile {
 public:
  // Reads `path` (made absolute); a missing file is an empty lockfile that did not exist.
  // `registry` must outlive the lockfile: each save checks the file on disk against it.
  static base::Result<Lockfile> Load(const Registry& registry, const std::string& path);
  // Looks for the lockfile from `start` upward, stopping after a repository root (a folder
  // holding ".git") or the file system's root; none found: a new one in `start`.
  static base::Result<Lockfile> Find(const Registry& registry, const std::string& start);

  const std::string& path() const { return path_; }
  bool existed() const { return existed_; }
  // The folder that holds the lockfile: keys are relative to it.
  std::string Root() const;

  std::map<std::string, LockEntry>& resources() { return resources_; }
  const std::map<std::string, LockEntry>& resources() const { return resources_; }
  const LockEntry* Get(const std::string& key) const;
  std::vector<std::string> Keys() const;
  // The revision and subpath of every entry that has a revision.
  std::map<std::string, URLPin> Pins() const;

  const std::optional<Origin>& origin() const { return origin_; }
  void set_origin(Origin origin) { origin_ = std::move(origin); }
  // Records what an identity check found: a missing origin is set whole; an existing one gets
  // its empty members filled, and a member already set is never replaced.
  void FillOrigin(const Origin& identified);

  // The document's text as Save writes it.
  base::Result<std::string> Text() const;

  // Writes the file. When the file on disk changed since this run last read or wrote it, it
  // is read again and what this run did not change is taken from it: entries another run
  // added, changed or removed are taken as they are there, while every entry this run wrote or
  // removed at any save stays this run's. A copy that is empty or white space holds no run's
  // entries and takes nothing away. A copy that does not read is kept aside (see KeptAside)
  // rather than failing the save.
  base::Result<std::optional<KeptAside>> Save();

 private:
  Lockfile(const Registry* registry, std::string path)
      : registry_(registry), path_(std::move(path)) {}
  // The lockfile that `bytes`, read from `path`, hold.
  static base::Result<Lockfile> Parse(const Registry& registry, const std::string& path,
                                      std::string bytes);
  // What a save finds changed since the last one: the keys of entries new or different, and
  // of saved entries no longer held.
  struct Changes {
    std::vector<std::string> written;
    std::vector<std::string> removed;
  };
  // Adds `changes`, and a changed origin, to what this run wrote or removed.
  void Note(const Changes& changes);
  void MergeFromDisk(Lockfile disk);
  // The document's text, reusing the saved lines of every entry unchanged since; the lines of
  // the others are added to `rendered` (when given) by key, and what changed to `changes`.
  base::Result<std::string> Render(std::map<std::string, std::string>* rendered,
                                   Changes* changes) const;
  // Makes `saved_` what was just written: `rendered` holds the lines of the entries that changed.
  void KeepSaved(std::map<std::string, std::string> rendered);

  const Registry* registry_;
  std::string path_;
  std::map<std::string, LockEntry> resources_;
  std::optional<Origin> origin_;
  bool existed_ = false;
  // The entries and origin as last read from or written to disk: what this run changed is
  // the difference from them. Each entry keeps its lines as last written (empty when it was
  // read and not yet written), so a save renders only the entries that changed.
  struct SavedEntry {
    LockEntry entry;
    std::string text;
  };
  std::map<std::string, SavedEntry> baseline_;
  std::optional<Origin> baseline_origin_;
  // What this run created, updated or removed, and whether it set the origin: a copy on disk
  // restored or rewritten since, by another run or by hand, never takes these back.
  std::set<std::string> written_;
  std::set<std::string> removed_;
  bool origin_written_ = false;
  // The file's bytes as last read or written: when the disk still holds them, nobody wrote
  // since and a save need not read the whole file back.
  std::optional<std::string> disk_text_;
};

// A resource key: "./", "../", "http://" or "https://" in front.
bool IsResourceKey(std::string_view key);

// The path made absolute against the working folder, cleaned.
base::Result<std::string> AbsPath(const std::string& path);

}  // namespace kiv::apply

#endif  // KIV_APPLY_LOCKFILE_H_
