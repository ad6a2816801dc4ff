// Dotted paths into a body ("model.id"): read, write and delete a place without failing. A
// "[]." segment, used only for deletion, stands for every element of the list before it
// ("tools[].configs"). What a path cannot reach is left alone.
#ifndef KIV_APPLY_BODY_PATH_H_
#define KIV_APPLY_BODY_PATH_H_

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
// time (OpenLevel), and leave every other one packed.
void DeletePath(Object& object, std::string_view path);
// DeletePath with every "[]." applied to each object element of the list there.
void DeleteWildcardPath(Object& object, std::string_view path);

// A packed list or object made a tree of one level, its items or members packed still, so that
// a change below it copies no more than that level. A tree is left as it is.
void OpenLevel(Value& v);

}  // namespace kiv::apply

#endif  // KIV_APPLY_BODY_PATH_H_
