/*
 * Builds the tree of differences by walking the desired body beside the service's copy, then
 * answers questions about that tree. BuildDiff runs a Differ, whose Any picks the node for one
 * pair of values and recurses through Object_ and List_; a null result means no difference at each
 * level. That walk starts from desired members, so BuildDiff adds removals in two further passes.
 * Touches, Clears and CheckImmutable read the finished tree, and CheckImmutable needs the one
 * built from the same change. Nodes copy the values they show, while secret ones hold only a flag.
 */
#include "apply/diff.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include <kiv/base/float_format.h>
#include <kiv/json/item_cursor.h>

#include "apply/body_path.h"
#include "apply/canonical.h"

namespace kiv::apply {
namespace {

std::string JoinPath(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  return std::string(prefix) + "." + std::string(name);
}

// Drops each "[]" so that paths compare without regard to list levels: "tools[].auth.token"
// becomes "tools.auth.token". A lone bracket is kept, since only the exact pair matches.
std::string FlattenPath(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path.compare(i, 2, "[]") == 0) {
      ++i;
      continue;
    }
    out += path[i];
  }
  return out;
}

std::unique_ptr<Diff> Node(DiffKind kind) {
  auto d = std::make_unique<Diff>();
  d->kind = kind;
  return d;
}

std::unique_ptr<Diff> Redacted(bool removed) {
  auto d = Node(DiffKind::kSensitive);
  d->removed = removed;
  return d;
}

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The text under which an element can be paired, or nothing when the member is missing, empty
// text, null, a list or an object. Types are not kept apart: the number 7 and the text "7" give
// the same identity.
std::optional<std::string> Identity(const Value& element, const std::string& key) {
  std::optional<Value> member = json::MemberOf(element, key);
  if (!member) return std::nullopt;
  const Value* v = &*member;
  switch (v->type()) {
    case Value::Type::kString:
      if (v->AsString().empty()) return std::nullopt;
      return v->AsString();
    case Value::Type::kBool:
      return v->AsBool() ? "true" : "false";
    case Value::Type::kNumber: {
      const Number& n = v->AsNumber();
      switch (n.form()) {
        case Number::Form::kInt:
          return std::to_string(n.i());
        case Number::Form::kUint:
          return std::to_string(n.u());
        case Number::Form::kDouble:
          return base::FormatFloatG(n.d());
        case Number::Form::kLiteral:
          return n.literal();
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

struct Pairing {
  std::vector<int> partner;  // per desired element: remote index or -1
  std::vector<bool> used;    // per remote element
};

// Pairs each desired element with the first unpaired service element of the same identity, key
// by key, then the rest by position.
Pairing PairElements(const List& desired, const List& remote,
                     const std::vector<std::string>& keys) {
  // Earlier keys take precedence, because an element paired under one is skipped under the next.
  // With keys id and name, desired [{name: a}, {name: b}] and remote [{name: b}, {id: 1, name:
  // a}], the id round pairs nothing and the name round gives partner = [1, 0].
  Pairing p{std::vector<int>(desired.size(), -1), std::vector<bool>(remote.size(), false)};
  for (const std::string& key : keys) {
    // The unpaired service elements of each identity, first to last.
    std::unordered_map<std::string, std::deque<size_t>> by_identity;
    for (size_t j = 0; j < remote.size(); ++j) {
      if (p.used[j]) continue;
      if (auto other = Identity(remote[j], key)) by_identity[*other].push_back(j);
    }
    if (by_identity.empty()) continue;
    for (size_t i = 0; i < desired.size(); ++i) {
      if (p.partner[i] >= 0) continue;
      auto id = Identity(desired[i], key);
      if (!id) continue;
      auto it = by_identity.find(*id);
      if (it == by_identity.end() || it->second.empty()) continue;
      // Taking from the front pairs duplicates in order: the first desired "a" gets the first
      // remote "a", the second gets the second, and a surplus one is left for the positional pass.
      size_t j = it->second.front();
      it->second.pop_front();
      p.partner[i] = static_cast<int>(j);
      p.used[j] = true;
    }
  }
  // Only equal indexes pair here. A free desired element at 0 and a free remote one at 2 stay
  // unpaired and show as an addition and a removal.
  for (size_t i = 0; i < desired.size() && i < remote.size(); ++i) {
    if (p.partner[i] < 0 && !p.used[i]) {
      p.partner[i] = static_cast<int>(i);
      p.used[i] = true;
    }
  }
  return p;
}

// Whether an element of the list has an identity under one of the keys.
bool HasIdentity(const Value& list, const std::vector<std::string>& keys) {
  json::ItemCursor items(list);
  while (const Value* item = items.Next()) {
    for (const std::string& key : keys) {
      if (Identity(*item, key)) return true;
    }
  }
  return false;
}

// A list's items one level deep: a tree's own, or those of a packed list as values that share
// its bytes, so that pairing reaches each item without the whole list made a tree.
class Items {
 public:
  explicit Items(const Value& list) {
    if (list.packed() == nullptr) {
      list_ = &list.AsList();
      return;
    }
    opened_.reserve(json::CollectionSize(list));
    json::ItemCursor items(list);
    while (const Value* item = items.Next()) opened_.push_back(*item);
  }
  // list_ may point at this object's own opened_, so a copy would keep pointing into the source.
  // For a tree it points at the caller's list, which must outlive this object.
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
  const List& list() const { return *list_; }

 private:
  List opened_;
  const List* list_ = &opened_;
};

class Differ {
 public:
  explicit Differ(const DiffSubject& c) : c_(c) {}

  // Both walked side by side in byte order of their keys, each where it stands.
  template <class Desired, class Remote>
  std::unique_ptr<Diff> Object_(const std::string& path, const Desired& d, const Remote& r) {
    // The node is made at the first differing member, so an object without differences yields null
    // and adds no empty node to its parent.
    std::unique_ptr<Diff> node;
    json::ForEachNamesake(d, r, [&](std::string_view name, const Value& value, const Value* match) {
      if (auto child = Any(JoinPath(path, name), &value, match)) {
        if (!node) node = Node(DiffKind::kObject);
        node->fields.emplace(std::string(name), std::move(child));
      }
      return true;
    });
    return node;
  }

  std::unique_ptr<Diff> Any(const std::string& path, const Value* d, const Value* r) {
    const KindRules& rules = *c_.rules;
    // A missing service value at a write-only path cannot be compared, so it becomes a marker
    // without a value, before any branch that would store the desired one. The path must match
    // exactly here, "[]" included.
    if (r == nullptr && Contains(rules.write_only, path)) return Node(DiffKind::kWriteOnly);
    // Lets a short form match the object the service expands it to. If the rules map "model" to
    // "id", desired "m" is compared with the id inside {"id": "m"}, not with the object. Find may
    // leave r null, so this must stay ahead of the null test below.
    if (auto sh = rules.shorthand.find(path); sh != rules.shorthand.end()) {
      if (d != nullptr && !d->IsObject() && r != nullptr && r->IsObject()) r = r->Find(sh->second);
    }
    if (r != nullptr) {
      if (Equivalent(d, r)) return nullptr;
      // Only an exact secret path is hidden here. An ancestor goes on to the branches below, so
      // that its other members can still be shown: with secret "auth.token", two objects at "auth"
      // are walked and just the token is redacted.
      if (DeclaredSensitive(*c_.sensitive, path)) return Redacted(false);
      if (d != nullptr && d->IsList() && r->IsList()) return List_(path, *d, *r);
      if (d != nullptr && d->IsString() && r->IsString()) {
        auto n = Node(DiffKind::kText);
        n->before = *r;
        n->after = *d;
        return n;
      }
      if (d != nullptr && d->IsObject() && r->IsObject()) {
        return Object_(path, *d, *r);
      }
      // From here whole values would go into the node, so an ancestor of a secret must be hidden
      // as well. If "auth" changes from an object to a text, storing the old object would expose
      // its token.
      bool hidden = IsSensitive(*c_.sensitive, path);
      // Pairs of lists, texts or objects have returned already, so an empty desired value here
      // faces a service value of another type or a scalar, and it reads as a removal.
      if (!IsEmptyValue(d)) {
        if (hidden) return Redacted(false);
        auto n = Node(DiffKind::kChanged);
        n->before = *r;
        n->after = *d;
        return n;
      }
      if (hidden) return Redacted(true);
      auto n = Node(DiffKind::kRemoved);
      n->before = *r;
      return n;
    }
    if (IsEmptyValue(d)) return nullptr;
    if (IsSensitive(*c_.sensitive, path)) return Redacted(false);
    auto n = Node(DiffKind::kAdded);
    n->after = *d;
    return n;
  }

  std::unique_ptr<Diff> List_(const std::string& path, const Value& desired, const Value& remote) {
    const KindRules& rules = *c_.rules;
    std::vector<std::string> keys = {"id", "name"};
    if (auto it = rules.match_by.find(path); it != rules.match_by.end()) keys = it->second;
    // Elements get the path with "[]" appended, so a member of one is looked up in the rules as,
    // say, "tools[].name".
    std::string elements = path + "[]";
    // Applies to elements without a partner, which would be shown whole; a secret anywhere inside
    // hides the entire element. Paired elements go through Any, which can hide the secret member
    // alone.
    bool hidden = IsSensitive(*c_.sensitive, elements);
    std::vector<ItemDiff> items;
    // Without an identity on both sides no key can pair anything, so the result equals plain
    // positional pairing and the lists need not be opened.
    if (!HasIdentity(remote, keys) || !HasIdentity(desired, keys)) {
      // Paired by position only: both walked side by side where they stand.
      json::ItemCursor ours(desired);
      json::ItemCursor theirs(remote);
      for (int i = 0;; ++i) {
        const Value* d = ours.Next();
        const Value* r = theirs.Next();
        if (d == nullptr && r == nullptr) break;
        if (d != nullptr && r != nullptr) {
          if (auto node = Any(elements, d, r)) items.push_back({i, i, std::move(node)});
        } else {
          items.push_back(Unpaired(d != nullptr ? -1 : i, d != nullptr ? i : -1, d, r, hidden));
        }
      }
    } else {
      const Items ours(desired);
      const Items theirs(remote);
      const List& d = ours.list();
      const List& r = theirs.list();
      Pairing p = PairElements(d, r, keys);
      for (size_t j = 0; j < r.size(); ++j) {
        if (!p.used[j]) items.push_back(Unpaired(static_cast<int>(j), -1, nullptr, &r[j], hidden));
      }
      for (size_t i = 0; i < d.size(); ++i) {
        int partner = p.partner[i];
        if (partner < 0) {
          items.push_back(Unpaired(-1, static_cast<int>(i), &d[i], nullptr, hidden));
          continue;
        }
        auto node = Any(elements, &d[i], &r[static_cast<size_t>(partner)]);
        // An element that is equal but has changed index is still reported, with an empty diff.
        // Pairs from the positional loop above share one index and so need no such test.
        if (node || partner != static_cast<int>(i)) {
          items.push_back({partner, static_cast<int>(i), std::move(node)});
        }
      }
    }
    if (items.empty()) return nullptr;
    // Removals were pushed first, and the stable sort keeps them ahead of desired elements at the
    // same position. By name, desired [a, c] against remote [b, a] gives b removed at 0, a moved
    // from 1 to 0, then c added at 1.
    std::stable_sort(items.begin(), items.end(),
                     [](const ItemDiff& a, const ItemDiff& b) { return a.pos() < b.pos(); });
    auto n = Node(DiffKind::kList);
    n->items = std::move(items);
    return n;
  }

 private:
  // An element only one side has: added (desired) or removed (remote).
  static ItemDiff Unpaired(int before, int after, const Value* desired, const Value* remote,
                           bool hidden) {
    ItemDiff item{before, after, nullptr};
    if (hidden) {
      item.diff = Redacted(desired == nullptr);
    } else if (desired != nullptr) {
      item.diff = Node(DiffKind::kAdded);
      item.diff->after = *desired;
    } else {
      item.diff = Node(DiffKind::kRemoved);
      item.diff->before = *remote;
    }
    return item;
  }

  const DiffSubject& c_;
};

}  // namespace

// Walks both where they stand, side by side: a packed copy is never made a tree to be compared.
bool Equivalent(const Value* a, const Value* b) {
  if (IsEmptyValue(a) && IsEmptyValue(b)) return true;
  if (a == nullptr) return false;  // absent against a non-empty value
  if (a->IsList()) {
    // Lengths must agree before the walk, so an empty element still counts in a list, although an
    // empty member of an object equals an absent one.
    if (b == nullptr || !b->IsList() || json::CollectionSize(*b) != json::CollectionSize(*a)) {
      return false;
    }
    json::ItemCursor theirs(*b);
    json::ItemCursor ours(*a);
    while (const Value* item = ours.Next()) {
      if (!Equivalent(item, theirs.Next())) return false;
    }
    return true;
  }
  if (a->IsString()) return b != nullptr && b->IsString() && b->AsString() == a->AsString();
  if (a->IsObject()) {
    if (b == nullptr || !b->IsObject()) return false;
    // Only the members of a are visited, which makes the test one-sided: {x: 1} equals a service
    // {x: 1, y: 2}, but not the other way round. The arguments must therefore stay in the order
    // desired, remote.
    return json::ForEachNamesake(*a, *b, [](std::string_view, const Value& v, const Value* match) {
      return match != nullptr ? Equivalent(&v, match) : IsEmptyValue(&v);
    });
  }
  if (b == nullptr) return false;
  auto ta = CanonicalJSON(*a);
  auto tb = CanonicalJSON(*b);
  // A value with no canonical text counts as different, so a failure shows up as a change and is
  // not silently passed over.
  return ta && tb && *ta == *tb;
}

bool DeclaredSensitive(const SensitivePaths& sensitive, std::string_view path) {
  std::string flat = FlattenPath(path);
  // Presence in the map is what counts; the bool is not consulted, so a path mapped to false is
  // secret too.
  for (const auto& [p, on] : sensitive) {
    if (FlattenPath(p) == flat) return true;
  }
  return false;
}

bool IsSensitive(const SensitivePaths& sensitive, std::string_view path) {
  std::string flat = FlattenPath(path);
  for (const auto& [p, on] : sensitive) {
    std::string secret = FlattenPath(p);
    if (secret == flat) return true;
    // The dot keeps the match on whole segments: "auth" is an ancestor of "auth.token" but not of
    // "authority.token". The size test comes first so that the index is valid.
    if (secret.size() > flat.size() && secret.compare(0, flat.size(), flat) == 0 &&
        secret[flat.size()] == '.') {
      return true;
    }
  }
  return false;
}

std::vector<std::pair<std::string, Value>> RemovedMetadata(const Value* desired,
                                                           const Value* remote) {
  std::vector<std::pair<std::string, Value>> out;
  if (remote == nullptr || !remote->IsObject()) return out;
  static const Value kNone;
  const Value& own = desired != nullptr && desired->IsObject() ? *desired : kNone;
  json::ForEachNamesake(*remote, own, [&](std::string_view key, const Value& v, const Value* kept) {
    // A key the desired object names is kept whatever its value, null included.
    if (kept == nullptr) out.emplace_back(std::string(key), v);
    return true;
  });
  return out;
}

std::unique_ptr<Diff> BuildDiff(const DiffSubject& c) {
  if (c.remote == nullptr) return nullptr;
  static const SensitivePaths kNone;
  // A local copy, so that a missing secret set can be replaced by an empty one. The Differ holds a
  // reference to it and must not outlive it.
  DiffSubject change = c;
  if (change.sensitive == nullptr) change.sensitive = &kNone;
  const Object& desired = *change.desired;
  const Object& remote = *change.remote;
  const KindRules& rules = *change.rules;
  Differ differ(change);
  std::unique_ptr<Diff> root = differ.Object_("", desired, remote);
  auto ensure_root = [&root] {
    if (!root) root = Node(DiffKind::kObject);
  };
  for (const std::string& member : rules.clearable) {
    auto it = remote.find(member);
    // A member the desired body names, even with an empty value, has already been judged by the
    // walk. Here only omitted ones count, and only if the service holds something to clear.
    if (desired.contains(member) || it == remote.end() || IsEmptyValue(&it->second)) continue;
    ensure_root();
    if (IsSensitive(*change.sensitive, member)) {
      root->fields[member] = Redacted(true);
    } else {
      auto n = Node(DiffKind::kRemoved);
      n->before = it->second;
      root->fields[member] = std::move(n);
    }
  }
  if (!rules.metadata_field.empty()) {
    const std::string& m = rules.metadata_field;
    auto want = desired.find(m);
    auto have = remote.find(m);
    std::vector<std::pair<std::string, Value>> removed =
        RemovedMetadata(want == desired.end() ? nullptr : &want->second,
                        have == remote.end() ? nullptr : &have->second);
    for (auto& [key, before] : removed) {
      ensure_root();
      // The walk may have left a node here for changed or added keys; the removals join it. Their
      // names cannot collide, since the walk visited only desired keys.
      std::unique_ptr<Diff>& node = root->fields[m];
      if (!node) node = Node(DiffKind::kObject);
      // Any other kind already stands for the whole metadata value, for instance a removal from
      // the clearable pass, so single keys would add nothing.
      if (node->kind != DiffKind::kObject) break;
      auto n = Node(DiffKind::kRemoved);
      n->before = std::move(before);
      node->fields[key] = std::move(n);
    }
  }
  return root;
}

bool Touches(const Diff* diff, std::string_view path) {
  const Diff* node = diff;
  if (!path.empty()) {
    size_t start = 0;
    while (true) {
      if (node == nullptr) return false;
      // A list, replacement or hidden node met on the way covers all below it. For "a.b", a
      // changed "a" answers true, while an object node "a" without "b" leads to null and answers
      // false. An empty path asks whether there is any difference.
      if (node->kind != DiffKind::kObject) return true;
      size_t dot = path.find('.', start);
      std::string segment(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
      auto it = node->fields.find(segment);
      node = it == node->fields.end() ? nullptr : it->second.get();
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  return node != nullptr;
}

std::vector<std::string> Clears(const Diff* diff) {
  std::vector<std::string> out;
  if (diff == nullptr) return out;
  for (const auto& [name, node] : diff->fields) {
    if (!node) continue;
    // A metadata key that was removed sits inside an object node one level down, so it does not
    // make the metadata member itself a clear.
    if (node->kind == DiffKind::kRemoved || (node->kind == DiffKind::kSensitive && node->removed)) {
      out.push_back(name);
    }
  }
  return out;
}

std::optional<base::Error> CheckImmutable(const DiffSubject& change, const Diff* diff) {
  if (change.remote == nullptr) return std::nullopt;
  std::vector<std::string> hit;
  for (const std::string& path : change.rules->immutable) {
    // A path the service copy does not hold may still be set, so both conditions are needed. All
    // hits are collected to name them in one error.
    if (GetPath(*change.remote, path) != nullptr && Touches(diff, path)) hit.push_back(path);
  }
  if (hit.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& p : hit) joined += (joined.empty() ? "" : " and ") + p;
  return base::Error(joined + " cannot be changed after the resource is created; delete " +
                     change.key + " and apply again to replace it");
}

}  // namespace kiv::apply
