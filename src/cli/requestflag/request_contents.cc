/*
 * Carries values between a command's flags and its request. ApplyStdinDataToFlags passes piped
 * values through the flags' own Set, so they meet the same syntax and validators as typed ones,
 * and strips the keys that do not belong in the body. ExtractRequestContents then reads the set
 * flags into query, headers and body, and GetMissingRequiredFlags compares the required flags with
 * a body. Piped data must be applied before extraction, or the values it supplies to flags will
 * not appear in the result.
 */
#include "cli/requestflag/request_contents.h"

#include <set>

#include <kiv/base/float_format.h>
#include <kiv/base/quote.h>

namespace kiv::requestflag {
namespace {

// Formats the item and hands it to the setter; both failures name the flag and keep the original
// error as their cause.
base::Status SetFromText(std::string_view flag_name, const Value& item,
                         const std::function<base::Status(std::string_view)>& set) {
  auto text = FormatForFlagSet(item);
  if (!text) {
    return base::Fail(base::Error::WithCause("cannot format piped value for flag " +
                                                 base::Quote(flag_name) + ": " +
                                                 text.error().message(),
                                             text.error()));
  }
  if (auto s = set(*text); !s) {
    return base::Fail(base::Error::WithCause("cannot set flag " + base::Quote(flag_name) + " to " +
                                                 base::Quote(*text) +
                                                 " from piped data: " + s.error().message(),
                                             s.error()));
  }
  return {};
}

// A list given to a multi-value flag becomes one Set per item: [1, 2] calls Set with 1 and then 2,
// so the first call also clears a list default. For other flags the whole list travels as a single
// JSON text. An error stops the loop with the earlier items already stored.
base::Status SetFromPiped(Flag& flag, const Value& value) {
  auto set = [&flag](std::string_view text) { return flag.Set(text); };
  if (value.IsList() && flag.IsMultiValueFlag()) {
    for (const Value& item : value.AsList()) {
      KIV_RETURN_IF_ERROR(SetFromText(flag.name(), item, set));
    }
    return {};
  }
  return SetFromText(flag.name(), value, set);
}

// Returns a pointer into the object, valid only while that entry stays in it, or null when the key
// is absent.
const Value* Member(const Object& o, std::string_view key) {
  auto it = o.find(std::string(key));
  return it == o.end() ? nullptr : &it->second;
}

// Looks for the inner flag's field inside the object piped under the outer flag's body key.
// Nothing is removed from the piped data, as that object belongs to the body.
base::Status FillInner(InnerFlag& inner, const Object& piped) {
  Flag* outer = inner.outer();
  // Once the outer flag was given as a whole, its fields are not mixed with piped ones.
  if (outer == nullptr || outer->decl().body_path.empty() || outer->Count() != 0) return {};
  const Value* container = Member(piped, outer->decl().body_path);
  if (container == nullptr || !container->IsObject()) return {};
  const Object& object = container->AsObject();
  std::string_view field = inner.decl().inner_field;
  // Aliases are tried only when the field's own name is absent; a null stored under that name
  // still counts as found.
  const Value* value = Member(object, field);
  for (size_t i = 0; value == nullptr && i < inner.decl().data_aliases.size(); ++i) {
    std::string_view alias = inner.decl().data_aliases[i];
    if (!alias.empty() && alias != field) value = Member(object, alias);
  }
  if (value == nullptr) return {};
  auto set = [&inner](std::string_view text) { return inner.Set(text); };
  return SetFromText(inner.name(), *value, set);
}

// Tries the query, header and path names in that order and stops at the first that yields a value.
// The data aliases are candidates for each of them.
base::Status FillFlag(Flag& flag, Object& piped, const std::set<std::string>& body_paths) {
  const cli::FlagSpec& decl = flag.decl();
  for (std::string_view destination : {decl.query_path, decl.header_path, decl.path_param}) {
    if (destination.empty()) continue;
    std::vector<std::string_view> candidates{destination};
    candidates.insert(candidates.end(), decl.data_aliases.begin(), decl.data_aliases.end());
    std::optional<Value> found;
    for (std::string_view key : candidates) {
      std::string k(key);
      // A key that some flag uses in the body stays there, neither read nor removed.
      if (body_paths.contains(k)) continue;
      auto it = piped.find(k);
      if (it == piped.end()) continue;
      // The first candidate supplies the value, but the others are erased as well. With
      // destination user-id and alias user both piped, user-id is used and neither remains to leak
      // into the body.
      if (!found) found = std::move(it->second);
      piped.erase(it);
    }
    if (!found) continue;
    bool empty_list = found->IsList() && found->AsList().empty();
    // A null or empty list is consumed without setting the flag, so a required flag is still
    // reported as missing.
    if (found->IsNull() || empty_list) return {};
    return SetFromPiped(flag, *found);
  }
  return {};
}

}  // namespace

// Path parameters are not part of the result. Unset flags are skipped, so a default alone is not
// sent.
RequestContents ExtractRequestContents(const FlagSet& flags) {
  RequestContents out;
  Object body_object;
  std::optional<Value> body_root;
  for (const auto& flag : flags.flags()) {
    if (!flag->IsSet()) continue;
    const cli::FlagSpec& decl = flag->decl();
    const Value& value = flag->Get();
    if (!decl.query_path.empty()) out.query[std::string(decl.query_path)] = value;
    if (!decl.header_path.empty()) out.headers[std::string(decl.header_path)] = value;
    if (decl.body_root) {
      body_root = value;
    } else if (!decl.body_path.empty()) {
      body_object[std::string(decl.body_path)] = value;
    }
  }
  // A body-root value displaces every collected body key. Without any body flag the result is an
  // empty object, not an absent value.
  out.body = body_root ? std::move(*body_root) : Value(std::move(body_object));
  return out;
}

base::Status ApplyStdinDataToFlags(FlagSet& flags, Object& piped) {
  // Collected from all flags before any is filled, because a key may be one flag's query name and
  // another's body key.
  std::set<std::string> body_paths;
  for (const auto& flag : flags.flags()) {
    if (!flag->decl().body_path.empty()) body_paths.emplace(flag->decl().body_path);
  }
  for (const FlagSet::Entry& entry : flags.entries()) {
    if (entry.inner != nullptr) {
      if (entry.inner->IsSet()) continue;
      KIV_RETURN_IF_ERROR(FillInner(*entry.inner, piped));
    } else if (!entry.flag->IsSet()) {
      KIV_RETURN_IF_ERROR(FillFlag(*entry.flag, piped, body_paths));
    }
  }
  // A piped object completes an object flag that was not given as a whole.
  for (const auto& flag : flags.flags()) {
    // A count of zero with an object value means the object came from inner flags or from the
    // default.
    if (flag->Count() != 0 || !flag->Get().IsObject()) continue;
    const Value* piped_object = Member(piped, flag->decl().body_path);
    if (piped_object == nullptr || !piped_object->IsObject()) continue;
    Object& own = flag->MutableValue().AsObject();
    // emplace does not replace existing keys: own {a: 1} with piped {a: 9, b: 2} becomes {a: 1, b:
    // 2}.
    for (const auto& [key, value] : piped_object->AsObject()) own.emplace(key, value);
  }
  // Piped copies of values given on the command line are dropped.
  for (const auto& flag : flags.flags()) {
    const cli::FlagSpec& decl = flag->decl();
    if (!flag->IsSet()) continue;
    if (decl.query_path.empty() && decl.header_path.empty() && decl.path_param.empty()) continue;
    std::vector<std::string_view> keys{decl.query_path, decl.header_path, decl.path_param};
    keys.insert(keys.end(), decl.data_aliases.begin(), decl.data_aliases.end());
    for (std::string_view key : keys) {
      std::string k(key);
      // Flags filled above have already lost their keys, so this matters for flags set before the
      // piped data was applied.
      if (!body_paths.contains(k)) piped.erase(k);
    }
  }
  return {};
}

base::Result<std::string> FormatForFlagSet(const Value& value) {
  if (value.IsBool()) return std::string(value.AsBool() ? "true" : "false");
  if (value.IsInt()) return std::to_string(value.AsInt());
  if (value.IsString()) return value.AsString();
  // Runs ahead of the floating-point case so that a number JSON cannot represent is reported as an
  // error instead of being formatted.
  auto json = ToJson(value, /*escape_html=*/true);
  if (!json) {
    return base::Fail(base::Error::WithCause("cannot format " + std::string(json::KindName(value)) +
                                                 " for flag.Set: " + json.error().message(),
                                             json.error()));
  }
  if (value.IsDouble()) return base::FormatFloatG(value.AsDouble());
  return json;
}

// Judges each unset flag by where its value goes. A root flag is satisfied by any body that is
// present, and a body-key flag by the key alone, even with a null value.
std::vector<const Flag*> GetMissingRequiredFlags(const FlagSet& flags, const Value& body) {
  std::vector<const Flag*> missing;
  for (const auto& flag : flags.flags()) {
    if (flag->IsSet()) continue;
    if (flag->IsRequired()) {
      missing.push_back(flag.get());
      continue;
    }
    if (!flag->IsRequiredAsFlagOrStdin()) continue;
    const cli::FlagSpec& decl = flag->decl();
    if (decl.body_root) {
      if (body.IsNone()) missing.push_back(flag.get());
    } else if (decl.body_path.empty()) {
      // A query, header or path value cannot come from the body, so being unset is enough to be
      // missing.
      missing.push_back(flag.get());
    } else if (!body.IsObject() || !body.AsObject().contains(std::string(decl.body_path))) {
      missing.push_back(flag.get());
    }
  }
  return missing;
}

}  // namespace kiv::requestflag
