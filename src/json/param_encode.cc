/*
 * Turns request records, unions and raw JSON into text appended to a caller's string. A record's
 * constructor opens the object or settles the whole output from its metadata; each member then
 * passes through Key, which may put an extra field in its place, and Finish adds the remaining
 * extras and the closing brace. Errors met on the way are held until Finish, and a failed encoding
 * can leave partial text in the output.
 */
#include "kiv/json/param_encode.h"

#include <charconv>
#include <cmath>

#include <kiv/base/float_format.h>
#include <kiv/json/scanner.h>

namespace kiv::json {

base::Status AppendValue(std::string* out, const RawValue& raw) {
  if (raw.text.empty()) {
    out->append("null");
    return {};
  }
  return AppendRawJSON(*out, raw.text, "json.RawMessage");
}

std::string QueryText(double d) {
  if (!std::isfinite(d)) return base::FormatFloatG(d);  // "NaN", "+Inf", "-Inf"
  // Room for the longest fixed form: -5e-324 takes 327 characters.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return base::FormatFloatG(d);
  return std::string(buf, end);
}

ObjectEncoder::ObjectEncoder(std::string* out, const ParamMeta& meta, const ExtraFields* extras)
    : out_(out) {
  if (meta.IsNull()) {
    out_->append("null");
    decided_ = true;
    return;
  }
  // Extras, when there are any, win over an override, which is looked up only without them.
  extras_ = extras != nullptr ? extras : meta.extra_fields();
  if (extras_ != nullptr && extras_->empty()) extras_ = nullptr;
  if (extras_ == nullptr) {
    if (auto text = meta.Override()) {
      // An override goes out as compact JSON; text that is not JSON fails the encoding rather
      // than corrupt the request body.
      if (auto s = AppendCompact(*out_, *text, true); !s) pending_ = s;
      decided_ = true;
      return;
    }
  }
  out_->push_back('{');
}

void AddPair(std::vector<std::pair<std::string, std::string>>* out, std::string_view name,
             std::string value) {
  out->emplace_back(std::string(name), std::move(value));
}

ObjectEncoder::~ObjectEncoder() = default;

void ObjectEncoder::Write(std::string_view key, const void* value,
                          param_encode_internal::Writer write) {
  // A status tests true when it holds no error, so `!failed_` means that an earlier member failed.
  if (!failed_ || !Key(key)) return;
  if (auto s = write(out_, value); !s) failed_ = std::move(s);
}

bool ObjectEncoder::Key(std::string_view key) {
  if (!first_) out_->push_back(',');
  if (extras_ != nullptr) {
    auto it = extras_->find(std::string(key));
    if (it != extras_->end()) {
      // The set holds views of the map's own keys, so the extras must outlive the encoder. Omitted
      // extras are recorded too.
      written_.insert(it->first);
      if (it->second.omit()) {
        // Takes back the comma pushed above: `{"a":1,` becomes `{"a":1` again. For a first member
        // none was pushed, and the brace must stay.
        if (!first_) out_->pop_back();
        return false;
      }
      first_ = false;
      AppendQuoted(out_, key);
      out_->push_back(':');
      if (auto s = AppendCompact(*out_, it->second.RawJSON(), true); !s && pending_) pending_ = s;
      return false;
    }
  }
  first_ = false;
  AppendQuoted(out_, key);
  out_->push_back(':');
  return true;
}

base::Status ObjectEncoder::Finish() {
  if (!failed_) return failed_;
  // Comes before the decided_ test, so that an override that failed to compact is reported.
  if (!pending_) return pending_;
  if (decided_) return {};
  if (extras_ != nullptr) {
    for (const auto& [name, value] : *extras_) {
      if (value.omit() || written_.count(name) > 0) continue;
      if (name.empty()) return base::Fail("path cannot be empty");
      if (!first_) out_->push_back(',');
      first_ = false;
      AppendQuoted(out_, name);
      out_->push_back(':');
      KIV_RETURN_IF_ERROR(AppendCompact(*out_, value.RawJSON(), true));
    }
  }
  out_->push_back('}');
  return {};
}

base::Status UnionEncoder::Finish(std::string* out) {
  if (present_ > 1) {
    return base::Fail(
        MakeMarshalerError(std::string(type_name_),
                           base::Error("expected union to have only one present variant, got " +
                                       std::to_string(present_))));
  }
  // A present member wins over an override, which counts only when none is present.
  if (present_ == 1) return write_(out, value_);
  if (!meta_.IsNull()) {
    if (auto text = meta_.Override()) return AppendCompact(*out, *text, true);
  }
  out->append("null");
  return {};
}

}  // namespace kiv::json
