// Descriptions of the API's records and unions as constant data. The generator writes one
// TypeDesc per record, union and request record of the API description; the generic routines
// (extra members, fit scoring, variant choice, debug printing) read them, so no per-type code
// repeats those rules. Every table is constexpr: nothing is built at start-up.
#ifndef KIV_JSON_TYPE_DESC_H_
#define KIV_JSON_TYPE_DESC_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace kiv::json {

enum class ValueKind : uint8_t {
  kString,
  kBool,
  kInt,
  kUint,
  kFloat,
  kTime,    // RFC 3339 date-time text
  kDate,    // calendar date text
  kRecord,  // `type` describes it
  kUnion,   // `type` describes it
  kList,    // of `element` (and `type` for records and unions)
  kMap,     // text keys to `element`
  kAny,     // any JSON value, kept as it came
  kRaw,     // raw JSON text, kept unparsed
};

struct TypeDesc;
struct DerivedDiscriminator;  // union.h

struct FieldDesc {
  std::string_view key;   // the JSON key
  std::string_view name;  // the member's own name, for printing
  ValueKind kind = ValueKind::kString;
  ValueKind element = ValueKind::kString;  // of lists and maps
  const TypeDesc* type = nullptr;          // of records and unions, or of their elements
  std::string_view constant;               // wire value of a constant member; empty otherwise
  bool required = false;
  bool nullable = false;
  bool optional = false;  // a request member held in an Opt: omitted, null or set
  bool secret = false;    // printed as "REDACTED"
  // The closed set of legal texts of a text member, if it has one: a text outside it still
  // decodes, but counts as a coercion when variants are compared.
  std::span<const std::string_view> legal_values = {};
  // An inline member has no key: it reads the record's whole value, strictly, so that one value
  // can fill several typed forms. It is no key of the object (Find passes it over).
  bool inline_member = false;
};

struct VariantDesc {
  std::string_view value;          // discriminator value that selects the variant
  const TypeDesc* type = nullptr;  // record variants; null for the scalar kinds below
  std::string_view accessor;       // e.g. "AsScanFailed", or the member name "OfString"
  // Variants of request unions that are not records: an optional scalar, a list, a constant.
  ValueKind kind = ValueKind::kRecord;
  ValueKind element = ValueKind::kString;
  bool optional = false;
};

enum class TypeForm : uint8_t {
  kRecord,  // a reply record
  kUnion,   // a reply union: one flat record of every variant's members
  kParams,  // a request parameter record
  kParamUnion,
};

struct TypeDesc {
  std::string_view name;
  TypeForm form = TypeForm::kRecord;
  std::span<const FieldDesc> fields;
  std::span<const VariantDesc> variants;
  // The registered discriminator key of a union; empty when the variants are told apart by a
  // derived key or by best fit.
  std::string_view discriminator;
  bool redacted = false;  // the record's metadata (and raw text) print as "REDACTED"
  // The union's derived key, built on first use and kept (DerivedOnce, union.h), so that no read
  // analyses the variants again. Null for a descriptor made at run time: its key is derived on
  // each read.
  const DerivedDiscriminator& (*derived)() = nullptr;

  const FieldDesc* Find(std::string_view key) const {
    const FieldDesc* found = nullptr;
    for (const FieldDesc& f : fields) {
      if (!f.inline_member && f.key == key) found = &f;  // a later member with the same key wins
    }
    return found;
  }
};

}  // namespace kiv::json

#endif  // KIV_JSON_TYPE_DESC_H_
