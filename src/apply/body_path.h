// Dotted paths into a body ("model.id"): read, write and delete a place without failing, or pass
// over the places they name. What a path cannot reach is left alone.
#ifndef KIV_APPLY_BODY_PATH_H_
#define KIV_APPLY_BODY_PATH_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/json/value.h>

namespace kiv::apply {

using json::List;
using json::Object;
using json::Value;

// The value at the path (null included), or nullptr when a step is missing or not an object,
// or the path is empty.
const Value* GetPath(const Object& object, std::string_view path);
// Creates missing objects on the way; gives up silently when a step holds something else.
void SetPath(Object& object, std::string_view path, Value value);
// The deletions open each packed collection on the way to a place that is there, one level at a
// time, and leave every other one packed.
void DeletePath(Object& object, std::string_view path);

// The places that deletion paths name, as a tree of member names looked up one member at a time
// while a body is walked, so that what the paths delete is passed over rather than deleted from
// a copy. Each tree stands for an object (the body, or one below it): its members' trees are
// reached by Member, and a member that holds a list gives, by Each, the tree of every object
// element of it.
class PathTree {
 public:
  // The place as DeletePath names it.
  void Add(std::string_view path);
  // The places as DeletePath names them, each "[]." standing for every object element of the
  // list before it ("tools[].configs").
  void AddWildcard(std::string_view path);

  // Whether a path names this place itself.
  bool whole() const { return whole_; }
  // The tree of the member `key`, or nullptr when no path goes there.
  const PathTree* Member(std::string_view key) const;
  // Where this place holds a list, the tree of each of its object elements; nullptr if none.
  const PathTree* Each() const { return each_.get(); }

 private:
  PathTree& At(std::string_view key);

  bool whole_ = false;
  std::map<std::string, PathTree, std::less<>> members_;
  std::unique_ptr<PathTree> each_;
};

}  // namespace kiv::apply

#endif  // KIV_APPLY_BODY_PATH_H_
