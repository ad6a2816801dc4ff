#include "apply/body_path.h"

#include <string>
#include <vector>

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

void DeletePath(Object& object, std::string_view path) {
  if (path.empty()) return;
  std::vector<std::string> segments = Segments(path);
  Object* current = &object;
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    auto it = current->find(segments[i]);
    if (it == current->end() || !it->second.IsObject()) return;
    current = &it->second.AsObject();
  }
  current->erase(segments.back());
}

void DeleteWildcardPath(Object& object, std::string_view path) {
  size_t cut = path.find("[].");
  if (cut == std::string_view::npos) return DeletePath(object, path);
  std::string_view head = path.substr(0, cut);
  std::string_view rest = path.substr(cut + 3);
  // GetPath gives a const view; walk again to reach the list mutably.
  if (GetPath(object, head) == nullptr) return;
  std::vector<std::string> segments = Segments(head);
  Object* current = &object;
  for (size_t i = 0; i + 1 < segments.size(); ++i) current = &current->at(segments[i]).AsObject();
  Value& list = current->at(segments.back());
  if (!list.IsList()) return;
  for (Value& element : list.AsList()) {
    if (element.IsObject()) DeleteWildcardPath(element.AsObject(), rest);
  }
}

}  // namespace kiv::apply
