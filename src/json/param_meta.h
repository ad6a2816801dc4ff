// The hidden slot of every request record and union. It can make the value an explicit JSON
// null, replace its encoding with fixed JSON text (an override, as when a received block is sent
// back as it came), or add and remove members of the encoded object (extra fields). The slot
// holds one of these at a time.
#ifndef KIV_JSON_PARAM_META_H_
#define KIV_JSON_PARAM_META_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kiv::json {

// One extra member: raw JSON text to write, or the marker that removes the member.
class ExtraValue {
 public:
  static ExtraValue Raw(std::string json_text) { return ExtraValue(std::move(json_text), false); }
  static ExtraValue Omit() { return ExtraValue("", true); }

  bool omit() const { return omit_; }
  const std::string& RawJSON() const { return raw_; }
  friend bool operator==(const ExtraValue&, const ExtraValue&) = default;

 private:
  ExtraValue(std::string raw, bool omit) : raw_(std::move(raw)), omit_(omit) {}
  std::string raw_;
  bool omit_;
};

// Sorted by name, so the members a record gains come out in the same order on every run.
using ExtraFields = std::map<std::string, ExtraValue>;

class ParamMeta {
 public:
  // True for the null marker and for an override whose text is exactly the four bytes null.
  bool IsNull() const {
    return state_ == State::kNull || (state_ == State::kOverride && override_ == "null");
  }
  // The override text, if the slot holds one (the null marker reads as "null", so test IsNull
  // first).
  std::optional<std::string_view> Override() const {
    if (state_ == State::kNull) return std::string_view("null");
    if (state_ == State::kOverride) return std::string_view(override_);
    return std::nullopt;
  }
  // The extra members, or nullptr when the slot holds none.
  const ExtraFields* extra_fields() const { return state_ == State::kExtras ? &extras_ : nullptr; }
  bool empty() const { return state_ == State::kEmpty; }

  // Each replaces whatever the slot held.
  void SetExtraFields(ExtraFields extras) {
    Clear();
    state_ = State::kExtras;
    extras_ = std::move(extras);
  }
  void SetNull() {
    Clear();
    state_ = State::kNull;
  }
  void SetOverride(std::string json_text) {
    Clear();
    state_ = State::kOverride;
    override_ = std::move(json_text);
  }

  friend bool operator==(const ParamMeta&, const ParamMeta&) = default;

 private:
  enum class State : uint8_t { kEmpty, kNull, kOverride, kExtras };
  void Clear() {
    override_.clear();
    extras_.clear();
  }
  State state_ = State::kEmpty;
  std::string override_;
  ExtraFields extras_;
};

// A request record or union of type R that encodes as `json_text` exactly (compacted), or as
// null when given nothing.
template <class R>
R Override(std::optional<std::string> json_text = std::nullopt) {
  R r;
  if (json_text) {
    r.meta.SetOverride(std::move(*json_text));
  } else {
    r.meta.SetNull();
  }
  return r;
}

}  // namespace kiv::json

#endif  // KIV_JSON_PARAM_META_H_
