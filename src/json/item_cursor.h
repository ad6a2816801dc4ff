// The items of a list, or the members of an object, taken one at a time on request, so that two
// collections can be walked side by side (ForEachItem and ForEachMember of value.h walk one
// collection and call back). A packed collection is read where it stands, never as a tree.
#ifndef KIV_JSON_ITEM_CURSOR_H_
#define KIV_JSON_ITEM_CURSOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/json/value.h>

namespace kiv::json {

class ItemCursor {
 public:
  // `collection` must outlive the cursor. A value that is neither list nor object has no items.
  explicit ItemCursor(const Value& collection);
  // The members of a tree's object; it must outlive the cursor.
  explicit ItemCursor(const Object& object) : object_(&object), member_(object.begin()) {}
  ItemCursor(const ItemCursor&) = delete;
  ItemCursor& operator=(const ItemCursor&) = delete;

  // The next item (of a list), or the next member in byte order of the keys (of an object) and
  // its key; nullptr past the last. What it points at stays valid until the next call.
  const Value* Next(std::string_view* key = nullptr);

 private:
  // A tree's.
  const List* list_ = nullptr;
  size_t index_ = 0;
  const Object* object_ = nullptr;
  Object::const_iterator member_;

  // A packed collection's: where the next item starts and where the content ends, or the
  // members sorted by key (where the document gave them otherwise).
  const Value::Packed* packed_ = nullptr;
  size_t at_ = 0;
  size_t end_ = 0;
  std::vector<std::pair<std::string_view, size_t>> sorted_;
  bool use_sorted_ = false;
  Value current_;
};

// Each member of `ours` in byte order of the keys, with its namesake in `theirs` or nullptr,
// both read where they stand; each may be a value or a tree's object. `visit(key, member,
// namesake)` returns false to end the walk, and then so does this.
template <class Ours, class Theirs, class Visit>
bool ForEachNamesake(const Ours& ours, const Theirs& theirs, Visit visit) {
  ItemCursor mine(ours);
  ItemCursor other(theirs);
  std::string_view other_key;
  const Value* namesake = other.Next(&other_key);
  std::string_view key;
  while (const Value* member = mine.Next(&key)) {
    while (namesake != nullptr && other_key < key) namesake = other.Next(&other_key);
    if (!visit(key, *member, namesake != nullptr && other_key == key ? namesake : nullptr)) {
      return false;
    }
  }
  return true;
}

// The bytes a packed collection takes in its store, header and content; 0 for any other value.
size_t PackedSize(const Value& v);

// The member `key` of an object, read where it stands: a packed object is not made a tree.
// nullopt when it is absent or `object` is no object.
std::optional<Value> MemberOf(const Value& object, std::string_view key);

}  // namespace kiv::json

#endif  // KIV_JSON_ITEM_CURSOR_H_
