/*
 * Each factory fills one destination slot and sets the matching kind, leaving the other slots
 * null, so SameAs can compare every slot without branching on the kind.
 */
#include "kiv/sdk/decode_target.h"

#include <utility>

namespace kiv::sdk {

DecodeTarget DecodeTarget::Bytes(std::string* out) {
  DecodeTarget t;
  t.kind_ = Kind::kBytes;
  t.bytes_ = out;
  return t;
}

DecodeTarget DecodeTarget::Json(JsonDecoder decode) {
  DecodeTarget t;
  t.kind_ = Kind::kJson;
  t.json_ = std::make_shared<const JsonDecoder>(std::move(decode));
  return t;
}

DecodeTarget DecodeTarget::Raw(std::shared_ptr<Reply>* out) {
  DecodeTarget t;
  t.kind_ = Kind::kRaw;
  t.raw_ = out;
  return t;
}

const DecodeTarget::JsonDecoder& DecodeTarget::json() const {
  // Gives a target without a decoder an empty function to return by reference; test it before
  // calling.
  static const JsonDecoder kNone;
  return json_ ? *json_ : kNone;
}

bool DecodeTarget::SameAs(const DecodeTarget& other) const {
  return kind_ == other.kind_ && bytes_ == other.bytes_ && json_ == other.json_ &&
         raw_ == other.raw_;
}

}  // namespace kiv::sdk
