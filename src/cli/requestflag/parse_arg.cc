/*
 * Turns the text of one flag into a JSON value according to the flag's kind. ParseCliArg settles
 * the word null first, then lets ParseScalar choose a fixed reader or pass objects, lists and
 * any-typed values to ParseStructured, and finally shortens number and boolean errors.
 * ParseListItem builds on it for single list items. The functions keep no state, and the remaining
 * ones answer questions about a kind, such as its empty value or its name in messages.
 */
#include "cli/requestflag/parse_arg.h"

#include <utf8proc.h>

#include <kiv/base/quote.h>

#include "cli/requestflag/dates.h"
#include "cli/requestflag/scalar.h"
#include "cli/requestflag/yaml_value.h"

namespace kiv::requestflag {
namespace {

using cli::ValueKind;

bool IsOptional(ValueKind kind) {
  return kind == ValueKind::kOptText || kind == ValueKind::kOptInt || kind == ValueKind::kOptBool;
}

// Numbers and booleans report short texts; an out-of-range number says so whatever its kind.
base::Error PlainParseError(ValueKind kind, const base::Error& error) {
  // Tested before the kind, so a number too large is not reported as something that is no number.
  if (error.Is<OutOfRangeError>()) return base::Error("number out of range");
  switch (kind) {
    case ValueKind::kInt:
    case ValueKind::kOptInt:
      return base::Error("expected a whole number");
    case ValueKind::kBool:
    case ValueKind::kOptBool:
      return base::Error("expected true or false");
    default:
      return error;
  }
}

YamlTarget TargetOf(ValueKind kind) {
  switch (kind) {
    case ValueKind::kObject:
      return YamlTarget::kObject;
    case ValueKind::kObjectList:
      return YamlTarget::kObjectList;
    case ValueKind::kTextList:
      return YamlTarget::kTextList;
    case ValueKind::kAnyList:
      return YamlTarget::kAnyList;
    default:
      return YamlTarget::kAny;
  }
}

// The fixed name of a structured kind that a literal text cannot stand for, as the type check
// reports it; any JSON value takes the text, so it has none.
std::string_view StructuredTypeName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kObjectList:
      return "list of objects";
    case ValueKind::kTextList:
      return "list of texts";
    case ValueKind::kAnyList:
      return "list of values of any JSON type";
    default:
      return "object";
  }
}

// Ends in one of three ways: a decoded document, a literal text, or an error. Only the any kind
// can hold a literal; for the others it becomes a conversion error. So abc, when it does not fit
// an object flag, reports that it could not be converted, while {a: 1 contains characters outside
// the plain-word set and reports the YAML failure.
base::Result<Value> ParseStructured(ValueKind kind, std::string_view text) {
  bool literal = false;
  Value decoded;
  // YAML reserves @ as the first character of a plain scalar, so such a reference must be caught
  // before decoding.
  if (!text.empty() && text[0] == '@') {
    literal = true;
  } else if (auto v = DecodeYaml(text, TargetOf(kind))) {
    decoded = std::move(*v);
  } else if (AllowAsLiteralString(text)) {
    literal = true;
  } else {
    // v was declared in an earlier branch condition and is still in scope here, holding the
    // decoding error.
    return base::Fail(
        base::Error::WithCause("failed to parse as YAML: " + v.error().message(), v.error()));
  }
  if (!literal) return decoded;
  if (kind == ValueKind::kAny) return Value(std::string(text));
  return base::Fail("Couldn't convert " + base::Quote(text) + " (" + std::string(text) +
                    ") to expected type " + std::string(StructuredTypeName(kind)));
}

base::Result<Value> ParseScalar(ValueKind kind, std::string_view text) {
  switch (kind) {
    case ValueKind::kText:
    case ValueKind::kOptText:
      return Value(std::string(text));
    case ValueKind::kInt:
    case ValueKind::kOptInt: {
      KIV_ASSIGN_OR_RETURN(auto i, ParseInt(text));
      return Value(i);
    }
    case ValueKind::kBool:
    case ValueKind::kOptBool: {
      KIV_ASSIGN_OR_RETURN(auto b, ParseBool(text));
      return Value(b);
    }
    case ValueKind::kDate:
    case ValueKind::kDateTime:
    case ValueKind::kTime: {
      // Dates and times are stored as text in normalised form, so later code sees one layout
      // whichever was typed.
      KIV_ASSIGN_OR_RETURN(auto s, kind == ValueKind::kDate       ? NormalizeDate(text)
                                   : kind == ValueKind::kDateTime ? NormalizeDateTime(text)
                                                                  : NormalizeTime(text));
      return Value(std::move(s));
    }
    default:
      return ParseStructured(kind, text);
  }
}

}  // namespace

bool IsListKind(ValueKind kind) {
  return kind == ValueKind::kObjectList || kind == ValueKind::kTextList ||
         kind == ValueKind::kAnyList;
}

// Optional, object, list and any kinds start with no value, not with an empty container. Code that
// adds items or fields must therefore create the container first.
Value EmptyValue(ValueKind kind) {
  switch (kind) {
    case ValueKind::kText:
    case ValueKind::kDate:
    case ValueKind::kDateTime:
    case ValueKind::kTime:
      return Value(std::string());
    case ValueKind::kInt:
      return Value(int64_t{0});
    case ValueKind::kBool:
      return Value(false);
    default:
      return Value();
  }
}

base::Result<Value> ParseCliArg(ValueKind kind, std::string_view text) {
  // Must come before the readers: an optional text would otherwise keep null as a four-letter
  // word, which is what a plain text flag does. The match is exact, so NULL goes on to the reader.
  if (text == "null" && (IsOptional(kind) || kind == ValueKind::kObject)) return Value();
  auto v = ParseScalar(kind, text);
  if (!v) return base::Fail(PlainParseError(kind, v.error()));
  return v;
}

// Text items are taken verbatim, so a,b remains one item and null remains a word.
base::Result<Value> ParseListItem(ValueKind list_kind, std::string_view text) {
  switch (list_kind) {
    case ValueKind::kTextList:
      return Value(std::string(text));
    case ValueKind::kObjectList: {
      auto v = ParseCliArg(ValueKind::kObject, text);
      // ParseCliArg returns the absent value for null, but a list item has to be an explicit null
      // to stand in the list.
      if (v && v->IsNone()) return Value(nullptr);
      return v;
    }
    default:
      return ParseCliArg(ValueKind::kAny, text);
  }
}

// Decides whether a text that failed as YAML may count as a plain word. An empty text passes,
// since there is no character to refuse.
bool AllowAsLiteralString(std::string_view text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // A malformed byte is treated as U+FFFD, which is neither letter nor digit, so the text is
    // refused below. Setting n to 1 also keeps a negative result from moving the pointer
    // backwards.
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    p += n;
    left -= n;
    if (cp == '-' || cp == '.' || cp == '=' || cp == '_') continue;
    utf8proc_category_t cat = utf8proc_category(cp);
    // Letters of every script pass, but combining marks do not: a precomposed é is accepted, while
    // e followed by a separate accent is refused.
    bool letter = cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL ||
                  cat == UTF8PROC_CATEGORY_LT || cat == UTF8PROC_CATEGORY_LM ||
                  cat == UTF8PROC_CATEGORY_LO;
    if (!letter && cat != UTF8PROC_CATEGORY_ND) return false;
  }
  return true;
}

std::string_view ExpectedKindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kInt:
    case ValueKind::kOptInt:
      return "an integer";
    case ValueKind::kBool:
    case ValueKind::kOptBool:
      return "a boolean";
    case ValueKind::kObject:
      return "an object";
    case ValueKind::kObjectList:
      return "a list of objects";
    case ValueKind::kTextList:
      return "a list of strings";
    case ValueKind::kAny:
      return "a value";
    case ValueKind::kAnyList:
      return "a list";
    case ValueKind::kDate:
      return "a date";
    case ValueKind::kDateTime:
      return "a date and time";
    case ValueKind::kTime:
      return "a time";
    default:
      return "a string";
  }
}

// The any kind has an empty name here; Flag::TypeName fills it in from the default's type. A text
// list shows as string, because one occurrence normally takes one text.
std::string_view KindTypeName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kInt:
    case ValueKind::kOptInt:
      return "int";
    case ValueKind::kBool:
    case ValueKind::kOptBool:
      return "boolean";
    case ValueKind::kObject:
    case ValueKind::kObjectList:
      return "'{key: value}'";
    case ValueKind::kAnyList:
      return "any";
    case ValueKind::kAny:
      return "";
    case ValueKind::kDate:
      return "date";
    case ValueKind::kDateTime:
      return "datetime";
    case ValueKind::kTime:
      return "time";
    default:
      return "string";
  }
}

}  // namespace kiv::requestflag
