#include "json/param_encode.h"

#include <charconv>
#include <cmath>

#include "json/scanner.h"

namespace json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t Utf8Length(std::string_view s, size_t i) {
  unsigned char c = s[i];
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = s[i + k];
    if ((cc & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3f);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
  if ((cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return 0;
  return n;
}

}  // namespace

void AppendQuoted(std::string* out, std::string_view s) {
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          out->append("\\\"");
          break;
        case '\\':
          out->append("\\\\");
          break;
        case '\n':
          out->append("\\n");
          break;
        case '\r':
          out->append("\\r");
          break;
        case '\t':
          out->append("\\t");
          break;
        case '\b':
          out->append("\\b");
          break;
        case '\f':
          out->append("\\f");
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out->append("\\u00");
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 0xf]);
          } else {
            out->push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t n = Utf8Length(s, i);
    if (n == 0) {
      out->append("\\ufffd");
      ++i;
      continue;
    }
    std::string_view seq = s.substr(i, n);
    if (seq == "\xe2\x80\xa8") {
      out->append("\\u2028");
    } else if (seq == "\xe2\x80\xa9") {
      out->append("\\u2029");
    } else {
      out->append(seq);
    }
    i += n;
  }
  out->push_back('"');
}

void AppendNumber(std::string* out, double d) {
  char buf[64];
  double a = std::fabs(d);
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, d,
                         exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, r.ptr - buf);
  // e-07 is written e-7, as the other clients write it.
  if (exponent && text.size() >= 4 && text[text.size() - 4] == 'e' &&
      text[text.size() - 3] == '-' && text[text.size() - 2] == '0') {
    out->append(text.substr(0, text.size() - 2));
    out->push_back(text.back());
    return;
  }
  out->append(text);
}

base::Error MarshalerError(std::string_view type_name, base::Error cause) {
  return base::Error::Wrap("json: error calling MarshalJSON for type " + std::string(type_name),
                           std::move(cause));
}

ObjectEncoder::ObjectEncoder(std::string* out, const ParamMeta& meta, const ExtraFields* extras)
    : out_(out) {
  if (meta.IsNull()) {
    out_->append("null");
    decided_ = true;
    return;
  }
  extras_ = extras != nullptr ? extras : meta.extra_fields();
  if (extras_ != nullptr && extras_->empty()) extras_ = nullptr;
  if (extras_ == nullptr) {
    if (auto text = meta.Override()) {
      // An override is written as compact JSON; text that is not JSON is written as it is,
      // since the caller vouched for it.
      if (!AppendCompact(*out_, *text, true)) out_->append(*text);
      decided_ = true;
      return;
    }
  }
  out_->push_back('{');
}

bool ObjectEncoder::Key(std::string_view key) {
  if (!first_) out_->push_back(',');
  if (extras_ != nullptr) {
    auto it = extras_->find(std::string(key));
    if (it != extras_->end()) {
      written_.insert(it->first);
      if (it->second.omit()) {
        if (!first_) out_->pop_back();
        return false;
      }
      first_ = false;
      AppendQuoted(out_, key);
      out_->push_back(':');
      if (auto s = AppendCompact(*out_, it->second.raw(), true); !s && pending_) pending_ = s;
      return false;
    }
  }
  first_ = false;
  AppendQuoted(out_, key);
  out_->push_back(':');
  return true;
}

base::Status ObjectEncoder::Finish() {
  if (decided_) return {};
  if (!pending_) return pending_;
  if (extras_ != nullptr) {
    for (const auto& [name, value] : *extras_) {
      if (value.omit() || written_.count(name) > 0) continue;
      if (name.empty()) return base::Fail("path cannot be empty");
      if (!first_) out_->push_back(',');
      first_ = false;
      AppendQuoted(out_, name);
      out_->push_back(':');
      if (auto s = AppendCompact(*out_, value.raw(), true); !s) return s;
    }
  }
  out_->push_back('}');
  return {};
}

base::Status UnionEncoder::Finish(std::string* out) {
  if (present_ > 1) {
    return base::Fail(MarshalerError(
        type_name_, base::Error("expected union to have only one present variant, got " +
                                std::to_string(present_))));
  }
  if (present_ == 1) return write_(out);
  if (!meta_.IsNull()) {
    if (auto text = meta_.Override()) {
      if (!AppendCompact(*out, *text, true)) out->append(*text);
      return {};
    }
  }
  out->append("null");
  return {};
}

}  // namespace json
