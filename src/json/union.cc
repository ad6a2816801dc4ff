/*
 * Scores how well a JSON node decodes into a described type, and picks a union's variant from
 * those scores. ChooseVariant goes by the registered key if there is one, else by a key derived
 * from the variants' constants, else by trying the variants and keeping the best fit. ScoreValue,
 * ScoreRecord and ChooseVariant call each other down through nested types and add to the Exactness
 * they are handed. Trials run on counters of their own, so a losing variant leaves nothing in the
 * caller's.
 */
#include "kiv/json/union.h"

#include <algorithm>
#include <map>
#include <string>

#include <kiv/json/convert.h>

namespace kiv::json {
namespace {

constexpr std::string_view kNoVariant = "apijson: was not able to find discriminated union variant";
constexpr std::string_view kNoFit = "apijson: was not able to coerce type as union";
constexpr std::string_view kNoStrictFit = "apijson: was not able to coerce type as union strictly";

bool IsContainer(View v) { return v.IsObject() || v.IsArray(); }

// What one value's decode reports: whether it failed, after counting its leniencies.
bool ScoreValue(ValueKind kind, ValueKind element, const TypeDesc* type, View node, bool strict,
                Exactness* fit);

template <class T>
bool Counted(Converted<T> c, bool strict, Exactness* fit) {
  // A strict coercion fails without being counted here; ScoreRecord then books it as a member
  // error.
  if (c.fit == Fit::kFailed) return false;
  if (c.fit == Fit::kCoerced) {
    if (strict) return false;
    ++fit->coercions;
  }
  return true;
}

bool IsNumberKind(ValueKind k) {
  return k == ValueKind::kInt || k == ValueKind::kUint || k == ValueKind::kFloat;
}

// An optional request value reads its JSON by the standard rules: the kinds must agree, and a
// kind that does not suit the value counts one coercion first.
bool ScoreOptional(ValueKind kind, View node, Exactness* fit) {
  bool suits = true;
  switch (node.kind()) {
    // Null suits every optional kind and costs nothing.
    case Kind::kNull:
      return true;
    case Kind::kTrue:
    case Kind::kFalse:
      suits = kind == ValueKind::kBool;
      break;
    case Kind::kNumber:
      suits = IsNumberKind(kind);
      break;
    case Kind::kString:
      suits = kind == ValueKind::kString || kind == ValueKind::kTime || kind == ValueKind::kDate;
      break;
    case Kind::kArray:
    case Kind::kObject:
      suits = false;
      break;
  }
  // The result is false even when scoring is not strict. For a record member this costs twice: one
  // coercion here and one field error in ScoreRecord. For a union variant it means the variant
  // does not fit.
  if (!suits) {
    ++fit->coercions;
    return false;
  }
  // The kind agrees at this point, but the number may still have no reading as this integer type;
  // that fails without a coercion.
  if (kind == ValueKind::kInt) return node.Int().has_value();
  if (kind == ValueKind::kUint) return node.Uint().has_value();
  return true;
}

bool ScoreValue(ValueKind kind, ValueKind element, const TypeDesc* type, View node, bool strict,
                Exactness* fit) {
  switch (kind) {
    case ValueKind::kString:
      return Counted(ToText(node), strict, fit);
    case ValueKind::kTime:
    case ValueKind::kDate:
      // Times arrive as strings; any other kind has no reading.
      if (node.IsString()) return true;
      // Both ways fail; scoring that is not strict also counts a coercion, which weighs when
      // variants are compared.
      if (strict) return false;
      ++fit->coercions;
      return false;
    case ValueKind::kBool:
      return Counted(ToBool(node), strict, fit);
    case ValueKind::kInt:
      return Counted(ToInt(node), strict, fit);
    case ValueKind::kUint:
      return Counted(ToUint(node), strict, fit);
    case ValueKind::kFloat:
      return Counted(ToFloat(node), strict, fit);
    case ValueKind::kRecord:
      // Always a success: what goes wrong inside the record shows only in the counters, so a
      // caller must look at those as well as at the result.
      if (type != nullptr) ScoreRecord(*type, node, strict, fit);
      return true;
    case ValueKind::kUnion:
      // The nested choice adds its winner's counters to the same fit; when no variant can be
      // chosen, the whole value fails.
      return type == nullptr || ChooseVariant(*type, node, strict, fit).has_value();
    case ValueKind::kList:
      if (!node.IsArray()) return false;
      // Scoring stops at the first item that fails, and what the items before it counted stays in
      // fit. Only one element kind is handed down, so items of an inner list or map are scored as
      // text.
      for (View item : node) {
        if (!ScoreValue(element, ValueKind::kString, type, item, strict, fit)) return false;
      }
      return true;
    case ValueKind::kMap:
      // A value that is no object passes only when it has no raw text at all.
      if (!node.IsObject()) return node.RawJSON().empty();
      for (View item : node) {
        if (!ScoreValue(element, ValueKind::kString, type, item, strict, fit)) return false;
      }
      return true;
    case ValueKind::kAny:
    case ValueKind::kRaw:
      return true;
  }
  return true;
}

// One trial decode of a variant, on its own counters.
struct Trial {
  bool ok = false;
  Exactness fit;
};

// Tries one variant without touching the caller's counters. An optional variant must first pass
// the kind check of ScoreOptional; null ends there as a fit, since ScoreValue could count it as
// something else.
Trial TryVariant(const VariantDesc& variant, View node, bool strict) {
  Trial t;
  if (variant.optional) {
    t.ok = ScoreOptional(variant.kind, node, &t.fit);
    if (t.ok && !node.IsNull())
      t.ok = ScoreValue(variant.kind, variant.element, variant.type, node, strict, &t.fit);
    return t;
  }
  t.ok = ScoreValue(variant.kind, variant.element, variant.type, node, strict, &t.fit);
  return t;
}

}  // namespace

void ScoreRecord(const TypeDesc& desc, View node, bool strict, Exactness* fit) {
  if (!node.IsObject()) return;  // a record takes no members from other values, and never fails
  // Only request parameter records count missing members; for other forms the required flags have
  // no effect on the score.
  bool counts_required = desc.form == TypeForm::kParams;
  // The last duplicate of a key is the one decoded.
  std::map<std::string, View> members;
  for (View m : node) members[m.key()] = m;
  uint32_t seen = 0;
  for (const auto& [key, value] : members) {
    const FieldDesc* f = desc.Find(key);
    if (f == nullptr) {
      // Set, not added to: ten unknown keys weigh the same as one.
      fit->extras = 1;
      continue;
    }
    if (value.IsNull()) {
      // A null fills a required member only if that member is optional too, that is, able to hold
      // null. Otherwise a required member stays unseen and counts as missing below. Null skips the
      // constant and legal text checks.
      if (f->optional && f->required) ++seen;
      continue;
    }
    bool ok;
    if (f->optional) {
      ok = ScoreOptional(f->kind, value, fit) &&
           ScoreValue(f->kind, f->element, f->type, value, strict, fit);
    } else {
      ok = ScoreValue(f->kind, f->element, f->type, value, strict, fit);
    }
    if (!ok) {
      // The member is not marked as seen either, so in a parameter record a required member that
      // fails also adds to required_missing.
      ++fit->field_errors;
      continue;
    }
    if (f->required) ++seen;
    // A text outside the set counts as a coercion even in strict scoring, but does not fail the
    // member.
    if (!f->legal_values.empty() && f->kind == ValueKind::kString) {
      std::string text = ToText(value).value;
      if (std::find(f->legal_values.begin(), f->legal_values.end(), text) ==
          f->legal_values.end()) {
        ++fit->coercions;
      }
    }
    if (!f->constant.empty()) {
      if (ToText(value).value == f->constant) {
        ++fit->const_match;
      } else {
        ++fit->const_mismatch;
      }
    }
  }
  if (counts_required) {
    uint32_t required = 0;
    for (const FieldDesc& f : desc.fields) required += f.required ? 1 : 0;
    // With three required members and one seen, 2 is added.
    if (seen < required) fit->required_missing += required - seen;
  }
}

// Finds the key whose constants tell the most variants apart. The views in the result point into
// the descriptor's texts, so those must outlive it. Example: variants 0 and 1 both have the
// constant "a" under "type" and variant 2 has "b"; the table is a: -1, b: 2, which scores 1, and
// only "b" names a variant.
DerivedDiscriminator DeriveDiscriminator(const TypeDesc& union_desc) {
  // key -> value -> variant index, or -1 once two variants share the value.
  std::map<std::string_view, std::map<std::string_view, int>> tables;
  auto name = [](std::map<std::string_view, int>* table, std::string_view value, int variant) {
    auto [it, inserted] = table->emplace(value, variant);
    // A value repeated by the same variant keeps its index. Once it is -1 it stays so, because no
    // variant index equals -1.
    if (!inserted && it->second != variant) it->second = -1;
  };
  for (size_t i = 0; i < union_desc.variants.size(); ++i) {
    const TypeDesc* t = union_desc.variants[i].type;
    if (t == nullptr || union_desc.variants[i].kind != ValueKind::kRecord) continue;
    for (const FieldDesc& f : t->fields) {
      if (!f.constant.empty()) name(&tables[f.key], f.constant, static_cast<int>(i));
    }
  }
  DerivedDiscriminator d;
  size_t best = 0;
  for (const auto& [key, values] : tables) {  // in key order, so ties keep the smaller key
    size_t score =
        std::count_if(values.begin(), values.end(), [](const auto& kv) { return kv.second >= 0; });
    if (score > best) {
      best = score;
      d.key = key;
    }
  }
  if (best == 0) return d;
  // A variant whose member under the key is no constant but may hold only a closed set of texts
  // is named by each of them as surely as by a constant. The key itself stays the constants'.
  std::map<std::string_view, int>& chosen = tables[d.key];
  for (size_t i = 0; i < union_desc.variants.size(); ++i) {
    const TypeDesc* t = union_desc.variants[i].type;
    if (t == nullptr || union_desc.variants[i].kind != ValueKind::kRecord) continue;
    const FieldDesc* f = t->Find(d.key);
    // Variants with a constant under the key are in the table already.
    if (f == nullptr || !f->constant.empty()) continue;
    // A legal text that another variant also claims, even as its constant, becomes -1 here and
    // then names neither.
    for (std::string_view value : f->legal_values) name(&chosen, value, static_cast<int>(i));
  }
  for (const auto& [value, index] : chosen) {
    // Leaving out shared values makes a lookup miss, which sends ChooseVariant on to the best fit.
    if (index >= 0) d.variants.emplace(value, index);
  }
  return d;
}

// Returns the index of the chosen variant and adds that variant's counters to fit. A scalar node
// skips both keys and goes straight to the trials.
base::Result<int> ChooseVariant(const TypeDesc& union_desc, View node, bool strict,
                                Exactness* fit) {
  const auto& variants = union_desc.variants;
  // Registered key: its value must name a variant; nothing else is tried.
  if (!union_desc.discriminator.empty() && IsContainer(node)) {
    // An array has no members to look in, so with a registered key it ends in the failure below.
    View tag = node.IsObject() ? node.Get(union_desc.discriminator) : View();
    if (tag.IsString()) {
      std::string value = tag.String();
      for (size_t i = 0; i < variants.size(); ++i) {
        if (variants[i].value == value && variants[i].type != nullptr) {
          // The tag alone decides: misfits in the record are added to fit, but do not make the
          // choice fail, even when strict.
          ScoreRecord(*variants[i].type, node, strict, fit);
          return static_cast<int>(i);
        }
      }
    }
    return base::Fail(std::string(kNoVariant));
  }
  bool derived_mode = false;
  if (union_desc.discriminator.empty() && IsContainer(node)) {
    // Declared outside the conditional so that a key derived on the spot lives as long as the
    // reference to it.
    DerivedDiscriminator made_now;
    const DerivedDiscriminator& derived = union_desc.derived != nullptr
                                              ? union_desc.derived()
                                              : (made_now = DeriveDiscriminator(union_desc));
    if (!derived.key.empty()) {
      View tag = node.IsObject() ? node.Get(derived.key) : View();
      std::string value = tag.exists() ? ToText(tag).value : std::string();
      auto named = derived.variants.find(value);
      if (named != derived.variants.end()) {
        // A variant named by the derived key is final. If its decode fails, no other is tried, and
        // its counters have already been added to fit.
        Trial t = TryVariant(variants[named->second], node, strict);
        fit->Absorb(t.fit);
        if (!t.ok) return base::Fail(std::string(kNoFit));
        return named->second;
      }
      // The key exists but its value names no variant, so every variant competes; this also
      // loosens the early stop below.
      derived_mode = true;
    }
  }
  int best = -1;
  Exactness best_fit;
  for (size_t i = 0; i < variants.size(); ++i) {
    bool is_record = variants[i].kind == ValueKind::kRecord;
    // Records never fail, so without this test a scalar would seem to fit each of them.
    if (!IsContainer(node) && is_record) continue;
    Trial t = TryVariant(variants[i], node, strict);
    // A failed trial is dropped only if it counted no member errors; with some, it remains a
    // candidate and is ranked by its counters.
    if (!t.ok && t.fit.field_errors == 0) continue;
    if (best < 0 || t.fit.BetterThan(best_fit)) {
      best = static_cast<int>(i);
      best_fit = t.fit;
      // A perfect fit ends the search only if a derived key exists or a constant matched;
      // otherwise a later variant may still prove better.
      if (best_fit.Perfect() && (derived_mode || best_fit.ConstHit())) break;
    }
  }
  if (best < 0) return base::Fail(std::string(kNoFit));
  // Checked before Absorb, so this failure leaves the caller's counters as they were.
  if (strict && !best_fit.Perfect()) return base::Fail(std::string(kNoStrictFit));
  fit->Absorb(best_fit);
  return best;
}

}  // namespace kiv::json
