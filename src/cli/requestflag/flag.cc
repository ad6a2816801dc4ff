/*
 * Holds the value of each flag during a run and merges into it what the command line, the
 * environment and inner flags supply. The constructor parses the default, PreParse copies it into
 * the holder, Set replaces or extends the holder, and PostParse turns to the environment only for
 * a flag nothing has set yet. Inner flags have no value of their own: they write fields into the
 * outer flag's holder and mark both as set. FlagSet owns the flags and runs the passes in
 * declaration order.
 */
#include "cli/requestflag/flag.h"

#include <cstdlib>

#include <kiv/base/float_format.h>
#include <kiv/base/quote.h>

#include "cli/requestflag/parse_arg.h"
#include "cli/requestflag/yaml_value.h"

namespace kiv::requestflag {
namespace {

using cli::ValueKind;

// Puts one inner field into a list: into the last item while it is an object lacking the key,
// otherwise into a new item.
void SetFieldInList(List& list, std::string_view key, Value value) {
  // Setting a, b, then a again gives [{a, b}, {a}]: the repeated key starts the next item instead
  // of overwriting the first.
  if (!list.empty() && list.back().IsObject() &&
      !list.back().AsObject().contains(std::string(key))) {
    list.back().AsObject().emplace(std::string(key), std::move(value));
    return;
  }
  Object item;
  item.emplace(std::string(key), std::move(value));
  list.emplace_back(std::move(item));
}

// Stores one field in the shape the outer kind calls for. In an object a repeated key overwrites
// the old value, while in a list it opens a new item. A holder of the wrong shape is replaced for
// object and list kinds, but an any-typed holder is never reshaped here, so SeedInnerCollection
// has to run first.
void HolderSetInnerField(ValueKind kind, Value& holder, std::string_view key, Value value) {
  switch (kind) {
    case ValueKind::kObject:
      if (holder.IsObject()) {
        holder.AsObject()[std::string(key)] = std::move(value);
      } else {
        Object o;
        o.emplace(std::string(key), std::move(value));
        holder = Value(std::move(o));
      }
      return;
    case ValueKind::kObjectList:
    case ValueKind::kAnyList:
      // List kinds start out with no value at all rather than an empty list, so the list may have
      // to be made here.
      if (!holder.IsList()) holder = Value(List{});
      SetFieldInList(holder.AsList(), key, std::move(value));
      return;
    case ValueKind::kAny:
      if (holder.IsObject()) {
        holder.AsObject()[std::string(key)] = std::move(value);
      } else if (holder.IsList()) {
        SetFieldInList(holder.AsList(), key, std::move(value));
      }
      // Any other value has no place for a field; it is dropped.
      return;
    default:
      return;
  }
}

// The signed and floating tests must precede IsNumber, which then catches only the unsigned
// remainder.
std::string ScalarText(const Value& v) {
  if (v.IsString()) return v.AsString();
  if (v.IsInt()) return std::to_string(v.AsInt());
  if (v.IsBool()) return v.AsBool() ? "true" : "false";
  if (v.IsDouble()) return base::FormatFloatG(v.AsDouble());
  if (v.IsNumber()) return std::to_string(v.AsNumber().u());  // a whole number above 2^63-1
  return ToYamlFlow(v);
}

// A text list prints its items unquoted with single spaces between them, so a and b give [a b],
// and a list without a value gives []. The other structured kinds print as YAML flow text.
std::string HolderString(ValueKind kind, const Value& v) {
  switch (kind) {
    case ValueKind::kOptText:
    case ValueKind::kOptInt:
    case ValueKind::kOptBool:
      return v.IsNull() ? "null" : ScalarText(v);
    case ValueKind::kTextList: {
      std::string out = "[";
      if (v.IsList()) {
        bool first = true;
        for (const Value& item : v.AsList()) {
          if (!first) out += ' ';
          first = false;
          out += ScalarText(item);
        }
      }
      return out + "]";
    }
    case ValueKind::kObject:
    case ValueKind::kObjectList:
    case ValueKind::kAnyList:
      return ToYamlFlow(v);
    case ValueKind::kAny:
      if (v.IsString() || v.IsNumber() || v.IsBool()) return ScalarText(v);
      return ToYamlFlow(v);
    default:
      return ScalarText(v);
  }
}

}  // namespace

// Keeps a reference to the spec, which must outlive the flag. A constructor cannot return a
// status, so a default that fails to parse is remembered for PreParse to report, and default_
// stays at the kind's empty value. Inner flags receive a raw pointer to this object, which is one
// reason a Flag must not be copied.
Flag::Flag(const cli::FlagSpec& decl) : decl_(decl), default_(EmptyValue(decl.kind)) {
  if (decl.has_default) {
    if (auto v = ParseCliArg(decl.kind, decl.default_value)) {
      default_ = std::move(*v);
    } else {
      default_error_ = v.error();
    }
  }
  for (const cli::InnerFlagSpec& inner : decl.inner_flags) {
    inner_flags_.push_back(std::make_unique<InnerFlag>(inner, this));
  }
}

std::vector<std::string_view> Flag::Names() const {
  std::vector<std::string_view> names{decl_.name};
  names.insert(names.end(), decl_.aliases.begin(), decl_.aliases.end());
  return names;
}

base::Status Flag::Validate() const {
  if (decl_.validator == nullptr) return {};
  return decl_.validator(Get());
}

base::Status Flag::PreParse() {
  // A default that does not parse is a fault of the command tables; say so rather than
  // silently sending an empty value.
  if (default_error_) {
    return base::Fail(
        base::Error::Wrap("invalid default of flag " + std::string(decl_.name), *default_error_));
  }
  holder_ = default_;
  KIV_RETURN_IF_ERROR(Validate());
  // Marked only after validation, so when the default is refused a later Set runs PreParse again
  // and meets the same error.
  applied_ = true;
  return {};
}

const Value& Flag::Get() const { return holder_ ? *holder_ : default_; }

// An any-typed flag behaves like the type of its default. The test reads default_ and not the
// holder, so the answer stays the same while values arrive.
bool Flag::IsBoolFlag() const {
  if (decl_.kind == ValueKind::kBool) return true;
  return decl_.kind == ValueKind::kAny && default_.IsBool();
}

bool Flag::IsMultiValueFlag() const {
  if (IsListKind(decl_.kind)) return true;
  return decl_.kind == ValueKind::kAny && default_.IsList();
}

std::string_view Flag::TypeName() const {
  if (decl_.kind != ValueKind::kAny) return KindTypeName(decl_.kind);
  if (default_.IsBool()) return "boolean";
  if (default_.IsInt()) return "int";
  if (default_.IsDouble()) return "float";
  if (default_.IsString()) return "string";
  if (default_.IsObject()) return "'{key: value}'";
  if (default_.IsList()) return "any";
  return "";
}

std::string Flag::GetValue() const {
  if (!holder_) return "";
  return HolderString(decl_.kind, *holder_);
}

bool Flag::HasRequestDestination() const {
  return !decl_.body_path.empty() || !decl_.path_param.empty() || !decl_.query_path.empty() ||
         !decl_.header_path.empty() || decl_.body_root;
}

// A flag that feeds the request is not demanded at this point because piped data may still supply
// it; GetMissingRequiredFlags checks it later. Global flags skip that exception.
bool Flag::IsRequired() const {
  if (decl_.global) return decl_.required;
  return decl_.required && !decl_.constant && !HasRequestDestination();
}

// Parses before storing, so a text that fails leaves the current value in place. Lists grow by one
// item per call, and everything else is overwritten.
base::Status Flag::HolderSet(std::string_view text) {
  Value& holder = MutableValue();
  bool is_list = IsListKind(decl_.kind) || (decl_.kind == ValueKind::kAny && holder.IsList());
  if (!is_list) {
    KIV_ASSIGN_OR_RETURN(auto v, ParseCliArg(decl_.kind, text));
    holder = std::move(v);
    return {};
  }
  ValueKind list_kind = decl_.kind == ValueKind::kAny ? ValueKind::kAnyList : decl_.kind;
  KIV_ASSIGN_OR_RETURN(auto item, ParseListItem(list_kind, text));
  if (!holder.IsList()) holder = Value(List{});
  holder.AsList().push_back(std::move(item));
  return {};
}

// For nullable lists, where one text may be a whole list or a single item. A text that does not
// decode as the list target is handed to HolderSet as one item.
base::Status Flag::HolderSetArrayOrItem(std::string_view text) {
  YamlTarget target = decl_.kind == ValueKind::kObjectList ? YamlTarget::kObjectList
                      : decl_.kind == ValueKind::kTextList ? YamlTarget::kTextList
                                                           : YamlTarget::kAnyList;
  auto decoded = DecodeYaml(text, target);
  if (!decoded) return HolderSet(text);
  Value& holder = MutableValue();
  // Items are appended, so giving [a, b] and then [c] yields [a, b, c].
  if (decoded->IsList() && !decoded->AsList().empty()) {
    if (!holder.IsList()) holder = Value(List{});
    for (Value& item : decoded->AsList()) holder.AsList().push_back(std::move(item));
  } else {
    holder = std::move(*decoded);  // [] stays an empty list; null makes the list absent
  }
  return {};
}

base::Status Flag::Set(std::string_view text) {
  if (!applied_) {
    KIV_RETURN_IF_ERROR(PreParse());
  }
  // Counted before parsing, so a failed attempt counts too. Piped data relies on this count to
  // tell whether the flag was given as a whole.
  ++count_;
  bool resets = IsListKind(decl_.kind) || (decl_.kind == ValueKind::kAny && default_.IsList());
  // Values given on the command line replace a list default rather than extend it.
  if (count_ == 1 && resets && !(decl_.nullable && has_been_set_)) holder_ = Value(List{});
  KIV_RETURN_IF_ERROR(decl_.nullable && IsListKind(decl_.kind) ? HolderSetArrayOrItem(text)
                                                               : HolderSet(text));
  // Set before validation, so a value the validator refuses stays in the holder and the flag still
  // counts as set.
  has_been_set_ = true;
  return Validate();
}

// The first variable that exists decides, even when it is empty; later ones are not consulted.
base::Status Flag::PostParse(const EnvLookup& env) {
  if (has_been_set_) return {};
  for (std::string_view var : decl_.env_vars) {
    std::optional<std::string> text = env(var);
    if (!text) continue;
    if (!text->empty() || decl_.kind == ValueKind::kText) {
      if (auto s = Set(*text); !s) {
        return base::Fail("could not parse " + base::Quote(*text) + " as " +
                          std::string(ExpectedKindName(decl_.kind)) +
                          " from environment variable " + base::Quote(var) + " for flag " +
                          std::string(decl_.name) + ": " + s.error().message());
      }
    } else if (decl_.kind == ValueKind::kBool) {
      (void)Set("false");
    }
    // An empty variable for a kind other than text or bool leaves the value alone but still marks
    // the flag as set: an int holding its default 5 stays 5, and IsSet turns true.
    has_been_set_ = true;
    return {};
  }
  return {};
}

void Flag::SeedInnerCollection() {
  Value& holder = MutableValue();
  if (decl_.kind == ValueKind::kAny && holder.IsNone()) holder = Value(Object{});
}

// Leaves count_ untouched, so a flag built only from inner fields is set with a count of zero.
// ApplyStdinDataToFlags uses that to complete such an object from piped data.
void Flag::SetInnerField(std::string_view key, Value value) {
  if (!holder_) holder_ = EmptyValue(decl_.kind);
  HolderSetInnerField(decl_.kind, *holder_, key, std::move(value));
  has_been_set_ = true;
}

Value& Flag::MutableValue() {
  if (!holder_) holder_ = default_;
  return *holder_;
}

std::vector<std::string_view> InnerFlag::Names() const {
  std::vector<std::string_view> names{decl_.name};
  names.insert(names.end(), decl_.aliases.begin(), decl_.aliases.end());
  return names;
}

std::string_view InnerFlag::TypeName() const { return KindTypeName(decl_.kind); }

// The text is parsed first, so a bad one leaves the outer flag untouched. Seeding must come before
// storing: it creates the holder from the default, keeping the default's fields, and gives an
// any-typed flag without a value an object to receive the field. The outer validator does not run
// here.
base::Status InnerFlag::Set(std::string_view text) {
  KIV_ASSIGN_OR_RETURN(auto v, ParseCliArg(decl_.kind, text));
  if (outer_ == nullptr) return base::Fail("Cannot set inner field on <nil>");
  outer_->SeedInnerCollection();
  outer_->SetInnerField(decl_.inner_field, std::move(v));
  has_been_set_ = true;
  return {};
}

// The flags sit behind unique_ptr, so the raw pointers in entries_ stay valid when the vectors
// grow. Each entry has exactly one of its two pointers filled.
FlagSet::FlagSet(std::span<const cli::FlagSpec> specs) {
  flags_.reserve(specs.size());
  for (const cli::FlagSpec& decl : specs) {
    flags_.push_back(std::make_unique<Flag>(decl));
    Flag* flag = flags_.back().get();
    entries_.push_back({flag, nullptr});
    for (auto& inner : flag->inner_flags()) entries_.push_back({nullptr, inner.get()});
  }
}

base::Status FlagSet::PreParse() {
  for (const auto& flag : flags_) {
    KIV_RETURN_IF_ERROR(flag->PreParse());
  }
  return {};
}

base::Status FlagSet::PostParse(const EnvLookup& env) {
  for (const auto& flag : flags_) {
    KIV_RETURN_IF_ERROR(flag->PostParse(env));
  }
  return {};
}

// Searches names and aliases of outer flags only; the first match in declaration order wins.
Flag* FlagSet::Find(std::string_view name) const {
  for (const auto& flag : flags_) {
    for (std::string_view n : flag->Names()) {
      if (n == name) return flag.get();
    }
  }
  return nullptr;
}

}  // namespace kiv::requestflag
