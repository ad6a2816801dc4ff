#include "apply/diff.h"

#include <algorithm>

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

std::optional<std::string> Identity(const Value& element, const std::string& key, size_t index) {
  if (key.empty()) return std::to_string(index);
  const Value* v = element.Find(key);
  if (v == nullptr) return std::nullopt;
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

Pairing PairElements(const List& desired, const List& remote,
                     const std::vector<std::string>& keys) {
  Pairing p{std::vector<int>(desired.size(), -1), std::vector<bool>(remote.size(), false)};
  std::vector<std::string> all = keys;
  all.emplace_back();  // then by position
  for (const std::string& key : all) {
    for (size_t i = 0; i < desired.size(); ++i) {
      if (p.partner[i] >= 0) continue;
      auto id = Identity(desired[i], key, i);
      if (!id) continue;
      for (size_t j = 0; j < remote.size(); ++j) {
        if (p.used[j]) continue;
        auto other = Identity(remote[j], key, j);
        if (other && *other == *id) {
          p.partner[i] = static_cast<int>(j);
          p.used[j] = true;
          break;
        }
      }
    }
  }
  return p;
}

class Differ {
 public:
  explicit Differ(const DiffSubject& c) : c_(c) {}

  std::unique_ptr<Diff> Object_(const std::string& path, const Object& d, const Object& r) {
    std::unique_ptr<Diff> node;
    for (const auto& [name, value] : d) {
      auto it = r.find(name);
      auto child = Any(JoinPath(path, name), &value, it == r.end() ? nullptr : &it->second);
      if (!child) continue;
      if (!node) node = Node(DiffKind::kObject);
      node->fields.emplace(name, std::move(child));
    }
    return node;
  }

  std::unique_ptr<Diff> Any(const std::string& path, const Value* d, const Value* r) {
    const KindRules& rules = *c_.rules;
    if (r == nullptr && Contains(rules.write_only, path)) return Node(DiffKind::kWriteOnly);
    if (auto sh = rules.shorthand.find(path); sh != rules.shorthand.end()) {
      if (d != nullptr && !d->IsObject() && r != nullptr && r->IsObject()) r = r->Find(sh->second);
    }
    if (r != nullptr) {
      if (Equivalent(d, r)) return nullptr;
      if (DeclaredSensitive(*c_.sensitive, path)) return Redacted(false);
      if (d != nullptr && d->IsList() && r->IsList()) return List_(path, d->AsList(), r->AsList());
      if (d != nullptr && d->IsString() && r->IsString()) {
        auto n = Node(DiffKind::kText);
        n->before = *r;
        n->after = *d;
        return n;
      }
      if (d != nullptr && d->IsObject() && r->IsObject()) {
        return Object_(path, d->AsObject(), r->AsObject());
      }
      bool hidden = IsSensitive(*c_.sensitive, path);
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

  std::unique_ptr<Diff> List_(const std::string& path, const List& d, const List& r) {
    const KindRules& rules = *c_.rules;
    std::vector<std::string> keys = {"id", "name"};
    if (auto it = rules.match_by.find(path); it != rules.match_by.end()) keys = it->second;
    std::string elements = path + "[]";
    bool hidden = IsSensitive(*c_.sensitive, elements);
    Pairing p = PairElements(d, r, keys);
    std::vector<ItemDiff> items;
    for (size_t j = 0; j < r.size(); ++j) {
      if (p.used[j]) continue;
      ItemDiff item{static_cast<int>(j), -1, nullptr};
      if (hidden) {
        item.diff = Redacted(true);
      } else {
        item.diff = Node(DiffKind::kRemoved);
        item.diff->before = r[j];
      }
      items.push_back(std::move(item));
    }
    for (size_t i = 0; i < d.size(); ++i) {
      int partner = p.partner[i];
      if (partner < 0) {
        ItemDiff item{-1, static_cast<int>(i), nullptr};
        if (hidden) {
          item.diff = Redacted(false);
        } else {
          item.diff = Node(DiffKind::kAdded);
          item.diff->after = d[i];
        }
        items.push_back(std::move(item));
        continue;
      }
      auto node = Any(elements, &d[i], &r[static_cast<size_t>(partner)]);
      if (node || partner != static_cast<int>(i)) {
        items.push_back({partner, static_cast<int>(i), std::move(node)});
      }
    }
    if (items.empty()) return nullptr;
    std::stable_sort(items.begin(), items.end(),
                     [](const ItemDiff& a, const ItemDiff& b) { return a.pos() < b.pos(); });
    auto n = Node(DiffKind::kList);
    n->items = std::move(items);
    return n;
  }

 private:
  const DiffSubject& c_;
};

}  // namespace

// Walks both where they stand, side by side: a packed copy is never made a tree to be compared.
bool Equivalent(const Value* a, const Value* b) {
  if (IsEmptyValue(a) && IsEmptyValue(b)) return true;
  if (a == nullptr) return false;  // absent against a non-empty value
  if (a->IsList()) {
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
    // Both come in byte order of their keys: each member of `a` meets its namesake in `b`.
    json::ItemCursor theirs(*b);
    std::string_view other_key;
    const Value* other = theirs.Next(&other_key);
    bool same = true;
    (void)json::ForEachMember(*a, [&](std::string_view name, const Value& value) -> base::Status {
      while (other != nullptr && other_key < name) other = theirs.Next(&other_key);
      const Value* match = other != nullptr && other_key == name ? other : nullptr;
      same = match != nullptr ? Equivalent(&value, match) : IsEmptyValue(&value);
      return same ? base::Status{} : base::Fail("");
    });
    return same;
  }
  if (b == nullptr) return false;
  auto ta = CanonicalJSON(*a);
  auto tb = CanonicalJSON(*b);
  return ta && tb && *ta == *tb;
}

bool DeclaredSensitive(const SensitivePaths& sensitive, std::string_view path) {
  std::string flat = FlattenPath(path);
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
    if (secret.size() > flat.size() && secret.compare(0, flat.size(), flat) == 0 &&
        secret[flat.size()] == '.') {
      return true;
    }
  }
  return false;
}

std::vector<std::string> RemovedMetadataKeys(const Object* desired, const Object* remote) {
  std::vector<std::string> out;
  if (remote == nullptr) return out;
  for (const auto& [k, v] : *remote) {
    if (desired == nullptr || !desired->contains(k)) out.push_back(k);
  }
  return out;  // std::map: sorted already
}

std::unique_ptr<Diff> BuildDiff(const DiffSubject& c) {
  if (c.remote == nullptr) return nullptr;
  static const SensitivePaths kNone;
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
    auto object_of = [&m](const Object& body) -> const Object* {
      auto it = body.find(m);
      return it != body.end() && it->second.IsObject() ? &it->second.AsObject() : nullptr;
    };
    const Object* want = object_of(desired);
    const Object* have = object_of(remote);
    for (const std::string& key : RemovedMetadataKeys(want, have)) {
      ensure_root();
      std::unique_ptr<Diff>& node = root->fields[m];
      if (!node) node = Node(DiffKind::kObject);
      if (node->kind != DiffKind::kObject) break;
      auto n = Node(DiffKind::kRemoved);
      n->before = have->at(key);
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
    if (GetPath(*change.remote, path) != nullptr && Touches(diff, path)) hit.push_back(path);
  }
  if (hit.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& p : hit) joined += (joined.empty() ? "" : " and ") + p;
  return base::Error(joined + " cannot be changed after the resource is created; delete " +
                     change.key + " and apply again to replace it");
}

}  // namespace kiv::apply
