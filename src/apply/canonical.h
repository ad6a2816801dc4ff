// The canonical JSON form of a body and its hash. The form is stored, hashed, in lockfiles, so
// every byte of it is a file format: members sorted by bytes, no white space, numbers as
// literals (integers keep every digit up to the unsigned 64-bit range, whichever side they come
// from), texts escaped as the lockfile's writer does. Also the hash of a service copy, cleaned
// of what the service adds.
#ifndef KIV_APPLY_CANONICAL_H_
#define KIV_APPLY_CANONICAL_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/json/value.h>

namespace kiv::apply {

using json::List;
using json::Number;
using json::Object;
using json::Value;

struct KindRules;

// A copy in which every number is a literal in its canonical text.
Value Canonicalize(const Value& v);
base::Result<std::string> CanonicalJSON(const Value& v);

// The 32 lower-case hex digits of SHA-256("<len>:" + bytes), cut to the first half.
std::string Digest(std::string_view bytes);
base::Result<std::string> HashBody(const Object& body);

// How HashCopy takes a service copy.
struct CopyHashing {
  // The form that earlier builds wrote, where a reply literal beyond the signed 64-bit range went
  // to exponent form. Lockfiles written then still hold it, so the drift test offers it as one
  // more candidate for a copy that holds such a number; equal to the other otherwise.
  bool legacy = false;
  // When given, the copy's top-level members that neither the kind's fields nor this object name
  // are left out too.
  const Object* known = nullptr;
};

// The hash of a service copy less the kind's computed and write-only paths and its empty members:
// each object's null, empty-text and empty-list members and those that clean to nothing. A list
// keeps its elements, object elements cleaned (one that cleans to {} kept) and lists among them
// as they are. The canonical text is written in one pass over the copy where it stands, packed
// or a tree, and hashed whole as HashBody hashes.
base::Result<std::string> HashCopy(const Object& copy, const KindRules& rules,
                                   CopyHashing how = {});

}  // namespace kiv::apply

#endif  // KIV_APPLY_CANONICAL_H_
