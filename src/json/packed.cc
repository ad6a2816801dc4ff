#include "kiv/json/packed.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kiv::json {
namespace {

enum Tag : uint8_t {
  kNoneTag,
  kNullTag,
  kFalseTag,
  kTrueTag,
  kIntTag,
  kUintTag,
  kDoubleTag,
  kLiteralTag,
  kStringTag,
  kListTag,
  kObjectTag,
};

constexpr size_t kHeader = 5;  // tag, content length
// A member's keys are compared one by one while few, then through a set.
constexpr size_t kFewKeys = 8;

void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

void PutText(std::string& out, uint8_t tag, std::string_view text) {
  out += static_cast<char>(tag);
  PutVarint(out, text.size());
  out += text;
}

void PutU32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t GetU32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(in[at + i])} << (8 * i);
  return v;
}

uint32_t ContentEnd(const std::string& in, size_t at) {
  return static_cast<uint32_t>(at + kHeader + GetU32(in, at + 1));
}

// Reads packed bytes that this file wrote: no check of their form.
struct Reader {
  const std::string& in;
  size_t at;

  uint8_t Tag() { return static_cast<uint8_t>(in[at++]); }
  uint64_t Varint() {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      auto b = static_cast<uint8_t>(in[at++]);
      v |= uint64_t{b & 0x7fu} << shift;
      if ((b & 0x80) == 0) return v;
    }
  }
  std::string_view Text() {
    size_t n = Varint();
    std::string_view text(in.data() + at, n);
    at += n;
    return text;
  }
  struct Member {
    std::string_view key;
    size_t at;  // the value's
  };
  // The member at `at`, and past it.
  Member NextMember() {
    size_t value = at;
    Skip();
    return {Text(), value};
  }
  // Past the value at `at`.
  void Skip() {
    switch (Tag()) {
      case kIntTag:
      case kUintTag:
        Varint();
        return;
      case kDoubleTag:
        at += 8;
        return;
      case kLiteralTag:
      case kStringTag:
        Text();
        return;
      case kListTag:
      case kObjectTag:
        at += kHeader - 1 + GetU32(in, at);
        return;
      default:
        return;
    }
  }
};

size_t EncodedSize(const std::string& in, size_t at) {
  Reader r{in, at};
  r.Skip();
  return r.at - at;
}

bool IsCollectionAt(const std::string& in, size_t at) {
  auto tag = static_cast<uint8_t>(in[at]);
  return tag == kListTag || tag == kObjectTag;
}

// The scalar at `at`.
Value DecodeScalar(const std::string& in, size_t at) {
  Reader r{in, at};
  switch (r.Tag()) {
    case kNullTag:
      return Value(nullptr);
    case kFalseTag:
      return Value(false);
    case kTrueTag:
      return Value(true);
    case kIntTag: {
      uint64_t z = r.Varint();
      return Value(Number::Int(static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1))));
    }
    case kUintTag:
      return Value(Number::Uint(r.Varint()));
    case kDoubleTag: {
      double d;
      std::memcpy(&d, in.data() + r.at, sizeof d);
      return Value(Number::Double(d));
    }
    case kLiteralTag:
      return Value(Number::Literal(std::string(r.Text())));
    case kStringTag:
      return Value(std::string(r.Text()));
    default:
      return Value();
  }
}

// The value at `at`: a scalar as itself, a collection as a value sharing the store.
Value Decode(const std::shared_ptr<const PackedStore>& store, size_t at) {
  const std::string& in = store->bytes;
  if (!IsCollectionAt(in, at)) return DecodeScalar(in, at);
  bool object = static_cast<uint8_t>(in[at]) == kObjectTag;
  return Value(Value::Packed{store, static_cast<uint32_t>(at), object});
}

// The members of the object at `at` in byte order of their keys.
std::vector<Reader::Member> SortedMembers(const std::string& in, size_t at) {
  std::vector<Reader::Member> members;
  Reader r{in, at + kHeader};
  for (uint32_t end = ContentEnd(in, at); r.at < end;) members.push_back(r.NextMember());
  std::sort(members.begin(), members.end(),
            [](const Reader::Member& a, const Reader::Member& b) { return a.key < b.key; });
  return members;
}

uint32_t CountAt(const std::string& in, size_t at) {
  bool object = static_cast<uint8_t>(in[at]) == kObjectTag;
  uint32_t count = 0;
  Reader r{in, at + kHeader};
  for (uint32_t end = ContentEnd(in, at); r.at < end; ++count) {
    if (object) {
      r.NextMember();
    } else {
      r.Skip();
    }
  }
  return count;
}

// The value at `at` as a tree.
Value ThawAt(const std::string& in, size_t at) {
  if (!IsCollectionAt(in, at)) return DecodeScalar(in, at);
  const uint32_t end = ContentEnd(in, at);
  Reader r{in, at + kHeader};
  if (static_cast<uint8_t>(in[at]) == kListTag) {
    List list;
    list.reserve(CountAt(in, at));
    while (r.at < end) {
      list.push_back(ThawAt(in, r.at));
      r.Skip();
    }
    return Value(std::move(list));
  }
  Object object;
  while (r.at < end) {
    Reader::Member m = r.NextMember();
    object.try_emplace(std::string(m.key), ThawAt(in, m.at));
  }
  return Value(std::move(object));
}

}  // namespace

PackedStore::PackedStore() = default;
PackedStore::~PackedStore() = default;

const Value& PackedStore::Thawed(uint32_t at) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::unique_ptr<Value>& slot = thawed_[at];
  if (slot == nullptr) slot = std::make_unique<Value>(ThawAt(bytes, at));
  return *slot;
}

Value Thaw(const Value::Packed& p) { return ThawAt(p.store->bytes, p.at); }

uint32_t PackedCount(const Value::Packed& p) { return CountAt(p.store->bytes, p.at); }

bool PackedEmpty(const Value::Packed& p) { return GetU32(p.store->bytes, p.at + 1) == 0; }

namespace packed_internal {

base::Status ForEachItem(const Value::Packed& p,
                         const std::function<base::Status(const Value& item)>& visit) {
  const std::string& in = p.store->bytes;
  Reader r{in, p.at + kHeader};
  for (uint32_t end = ContentEnd(in, p.at); r.at < end;) {
    KIV_RETURN_IF_ERROR(visit(Decode(p.store, r.at)));
    r.Skip();
  }
  return {};
}

base::Status ForEachMember(
    const Value::Packed& p,
    const std::function<base::Status(std::string_view key, const Value& member)>& visit) {
  const std::string& in = p.store->bytes;
  const uint32_t end = ContentEnd(in, p.at);
  // A document often gives its keys in byte order already (one key, or a writer that sorts):
  // then they are visited as they stand, with no list made.
  bool in_order = true;
  std::string_view last;
  Reader scan{in, p.at + kHeader};
  for (bool first = true; in_order && scan.at < end; first = false) {
    std::string_view key = scan.NextMember().key;
    in_order = first || last < key;
    last = key;
  }
  if (in_order) {
    for (Reader r{in, p.at + kHeader}; r.at < end;) {
      Reader::Member m = r.NextMember();
      KIV_RETURN_IF_ERROR(visit(m.key, Decode(p.store, m.at)));
    }
    return {};
  }
  for (const Reader::Member& m : SortedMembers(in, p.at)) {
    KIV_RETURN_IF_ERROR(visit(m.key, Decode(p.store, m.at)));
  }
  return {};
}

}  // namespace packed_internal

void PackedBuilder::Reset() {
  store_ = std::make_shared<PackedStore>();
  open_.clear();
}

Value PackedBuilder::OpenList() { return OpenCollection(false); }
Value PackedBuilder::OpenObject() { return OpenCollection(true); }

Value PackedBuilder::OpenCollection(bool object) {
  if (store_ == nullptr) Reset();
  std::string& out = store_->bytes;
  // Offsets are 4 bytes; texts this large are refused for their size long before.
  if (out.size() > (uint32_t{1} << 31)) throw std::bad_alloc();
  auto at = static_cast<uint32_t>(out.size());
  out += static_cast<char>(object ? kObjectTag : kListTag);
  out.append(kHeader - 1, '\0');
  open_.push_back({at, {}, {}});
  return Value(Value::Packed{store_, at, object});
}

bool PackedBuilder::HoldsOpen(const Value& v) const {
  const Value::Packed* p = v.packed();
  if (p == nullptr || p->store != store_) return false;
  for (const Open& o : open_) {
    if (o.at == p->at) return true;
  }
  return false;
}

bool PackedBuilder::IsInnermost(const Value& v) const {
  const Value::Packed* p = v.packed();
  return p != nullptr && p->store == store_ && !open_.empty() && open_.back().at == p->at;
}

void PackedBuilder::CloseInnermost() {
  Open& o = open_.back();
  std::string& out = store_->bytes;
  PutU32(out, o.at + 1, static_cast<uint32_t>(out.size() - o.at - kHeader));
  open_.pop_back();
}

Value PackedBuilder::Close(Value v) {
  if (IsInnermost(v)) CloseInnermost();
  return v;
}

// Writes `item` at the end of the store.
void PackedBuilder::Put(const Value& item) {
  std::string& out = store_->bytes;
  if (const Value::Packed* p = item.packed()) {
    // An alias's copy of an earlier collection.
    const std::string& from = p->store->bytes;
    size_t n = EncodedSize(from, p->at);
    size_t end = out.size();
    out.resize(end + n);
    std::memcpy(out.data() + end, from.data() + p->at, n);
    return;
  }
  switch (item.type()) {
    case Value::Type::kNull:
      out += static_cast<char>(item.IsNone() ? kNoneTag : kNullTag);
      return;
    case Value::Type::kBool:
      out += static_cast<char>(item.AsBool() ? kTrueTag : kFalseTag);
      return;
    case Value::Type::kNumber: {
      const Number& n = item.AsNumber();
      switch (n.form()) {
        case Number::Form::kInt: {
          out += static_cast<char>(kIntTag);
          auto u = static_cast<uint64_t>(n.i());
          PutVarint(out, (u << 1) ^ (n.i() < 0 ? ~uint64_t{0} : 0));
          return;
        }
        case Number::Form::kUint:
          out += static_cast<char>(kUintTag);
          PutVarint(out, n.u());
          return;
        case Number::Form::kDouble: {
          out += static_cast<char>(kDoubleTag);
          double d = n.d();
          char b[sizeof d];
          std::memcpy(b, &d, sizeof d);
          out.append(b, sizeof b);
          return;
        }
        case Number::Form::kLiteral:
          PutText(out, kLiteralTag, n.literal());
          return;
      }
      return;
    }
    case Value::Type::kString:
      PutText(out, kStringTag, item.AsString());
      return;
    case Value::Type::kList:
    case Value::Type::kObject: {
      // A collection held as a tree (not one a reader builds here): packed as it stands.
      bool object = item.IsObject();
      Value open = OpenCollection(object);
      if (object) {
        for (const auto& [key, member] : item.AsObject()) Insert(open, key, member);
      } else {
        for (const Value& element : item.AsList()) Append(open, element);
      }
      CloseInnermost();
      return;
    }
  }
}

// The innermost open collection is a finished item of its parent: it is in place already.
void PackedBuilder::Append(Value& /*list*/, Value item) {
  if (IsInnermost(item)) {
    CloseInnermost();
  } else {
    Put(item);
  }
}

bool PackedBuilder::Insert(Value& /*object*/, const std::string& key, Value value) {
  bool in_place = IsInnermost(value);
  if (in_place) CloseInnermost();
  Open& o = open_.back();
  std::string& out = store_->bytes;
  if (o.key_set.empty()) {
    for (uint32_t at : o.keys) {
      if (Reader{out, at}.Text() == key) return false;
    }
  } else if (o.key_set.contains(key)) {
    return false;
  }
  if (!in_place) Put(value);  // which may open (and close) collections of its own
  Open& top = open_.back();
  if (top.key_set.empty() && top.keys.size() < kFewKeys) {
    top.keys.push_back(static_cast<uint32_t>(out.size()));
  } else {
    if (top.key_set.empty()) {
      for (uint32_t at : top.keys) top.key_set.emplace(Reader{out, at}.Text());
      top.keys.clear();
    }
    top.key_set.insert(key);
  }
  PutVarint(out, key.size());
  out += key;
  return true;
}

}  // namespace kiv::json
