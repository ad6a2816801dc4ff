#include "apply/body_path.h"

#include <optional>
#include <string>
#include <vector>

#include <kiv/json/item_cursor.h>

namespace kiv::apply {
namespace {

std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    out.emplace_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

const Value* GetPath(const Object& object, std::string_view path) {
  if (path.empty()) return nullptr;
  const Object* current = &object;
  const Value* found = nullptr;
  std::vector<std::string> segments = Segments(path);
  for (size_t i = 0; i < segments.size(); ++i) {
    auto it = current->find(segments[i]);
    if (it == current->end()) return nullptr;
    found = &it->second;
    if (i + 1 < segments.size()) {
      if (!found->IsObject()) return nullptr;
      current = &found->AsObject();
    }
  }
  return found;
}

void SetPath(Object& object, std::string_view path, Value value) {
  if (path.empty()) return;
  std::vector<std::string> segments = Segments(path);
  Object* current = &object;
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    auto it = current->find(segments[i]);
    if (it == current->end()) it = current->emplace(segments[i], Value(Object{})).first;
    if (!it->second.IsObject()) return;
    current = &it->second.AsObject();
  }
  current->insert_or_assign(segments.back(), std::move(value));
}

namespace {

// A packed object made a tree of one level, its members packed still, so that a change below it
// copies no more than that level. A tree is left as it is.
void OpenObject(Value& v) {
  if (v.packed() == nullptr) return;
  json::ItemCursor cursor(v);
  std::string_view key;
  Object members;
  while (const Value* m = cursor.Next(&key)) members.emplace(std::string(key), *m);
  v = Value(std::move(members));
}

// Whether the segments lead to a place below `object`, read without opening a packed step.
bool Reaches(const Object& object, const std::vector<std::string>& segments) {
  auto it = object.find(segments.front());
  if (it == object.end()) return false;
  std::optional<Value> step;
  const Value* at = &it->second;
  for (size_t i = 1; i < segments.size(); ++i) {
    if (at->packed() == nullptr) {
      at = at->Find(segments[i]);  // a tree's step is read in place, not copied
      if (at == nullptr) return false;
      continue;
    }
    step = json::MemberOf(*at, segments[i]);
    if (!step) return false;
    at = &*step;
  }
  return true;
}

// The object that holds the place of the last segment, each step opened on the way; the path
// reaches the place (Reaches).
Object& Holder(Object& object, const std::vector<std::string>& segments) {
  Object* current = &object;
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    Value& step = current->at(segments[i]);
    OpenObject(step);
    current = &step.AsObject();
  }
  return *current;
}

}  // namespace

void DeletePath(Object& object, std::string_view path) {
  if (path.empty()) return;
  std::vector<std::string> segments = Segments(path);
  if (!Reaches(object, segments)) return;
  Holder(object, segments).erase(segments.back());
}

PathTree& PathTree::At(std::string_view key) {
  auto it = members_.find(key);
  if (it == members_.end()) it = members_.emplace(std::string(key), PathTree()).first;
  return it->second;
}

void PathTree::Add(std::string_view path) {
  if (path.empty()) return;
  std::vector<std::string> segments = Segments(path);
  PathTree* tree = this;
  for (size_t i = 0; i + 1 < segments.size(); ++i) tree = &tree->At(segments[i]);
  tree->At(segments.back()).whole_ = true;
}

void PathTree::AddWildcard(std::string_view path) {
  size_t cut = path.find("[].");
  if (cut == std::string_view::npos) return Add(path);
  PathTree* tree = this;
  for (const std::string& segment : Segments(path.substr(0, cut))) tree = &tree->At(segment);
  if (tree->each_ == nullptr) tree->each_ = std::make_unique<PathTree>();
  tree->each_->AddWildcard(path.substr(cut + 3));
}

const PathTree* PathTree::Member(std::string_view key) const {
  auto it = members_.find(key);
  return it == members_.end() ? nullptr : &it->second;
}

}  // namespace kiv::apply
