// The field-by-field difference between a desired body and the service's copy, as a tree the
// renderer can show and the applier can read clears from. The comparison is semantic: members
// only the service has are ignored, empty values count as absent, numbers compare by their
// canonical text, list elements pair by identifying keys. Values at secret (write-only) paths
// never enter the tree: such a change is a DiffSensitive node that carries no value.
#ifndef KIV_APPLY_DIFF_H_
#define KIV_APPLY_DIFF_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/json/value.h>

#include "apply/model.h"

namespace kiv::apply {

using json::List;
using json::Number;
using json::Object;
using json::Value;

enum class DiffKind : int {
  kObject = 1,
  kList = 2,
  kChanged = 3,
  kText = 4,
  kAdded = 5,
  kRemoved = 6,
  kSensitive = 7,
  kWriteOnly = 8,
};

struct Diff;

struct ItemDiff {
  int before = -1;             // index in the service's list, or -1
  int after = -1;              // index in the desired list, or -1
  std::unique_ptr<Diff> diff;  // empty when a paired element only moved
  int pos() const { return after >= 0 ? after : before; }
};

struct Diff {
  DiffKind kind = DiffKind::kObject;
  std::map<std::string, std::unique_ptr<Diff>> fields;  // kObject: changed members by name
  std::vector<ItemDiff> items;                          // kList, in display order
  Value before;                                         // kChanged, kText, kRemoved
  Value after;                                          // kChanged, kText, kAdded
  bool removed = false;  // kSensitive: the hidden change is a removal
};

// The paths whose values are never shown: the kind's write-only paths.
using SensitivePaths = std::map<std::string, bool>;

// What the diff reads of a planned change.
struct DiffSubject {
  std::string key;
  const KindRules* rules = nullptr;
  const Object* desired = nullptr;
  const Object* remote = nullptr;  // nullptr: no service copy
  const SensitivePaths* sensitive = nullptr;
};

// The root (a kObject node), or nullptr when the two do not differ or there is no copy.
std::unique_ptr<Diff> BuildDiff(const DiffSubject& change);

// Semantic equality of a desired value and a service value; nullptr is absent.
bool Equivalent(const Value* desired, const Value* remote);

// Whether the tree reaches a dotted path (a replaced value covers everything below it).
bool Touches(const Diff* diff, std::string_view path);
// The top-level members that are removals, sorted: sent as null on update.
std::vector<std::string> Clears(const Diff* diff);
// The members of the service's object that the desired object lacks, in byte order of their
// keys. Either may be absent (nullptr) or no object: none is lacked, or all are.
std::vector<std::pair<std::string, Value>> RemovedMetadata(const Value* desired,
                                                           const Value* remote);

// The error that blocks an update changing an immutable path the service copy holds.
std::optional<base::Error> CheckImmutable(const DiffSubject& change, const Diff* diff);

// The path is a secret path ("[]" markers ignored).
bool DeclaredSensitive(const SensitivePaths& sensitive, std::string_view path);
// The path is a secret path or an ancestor of one.
bool IsSensitive(const SensitivePaths& sensitive, std::string_view path);

}  // namespace kiv::apply

#endif  // KIV_APPLY_DIFF_H_
