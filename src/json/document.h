// A JSON text parsed once: the bytes plus a flat index of its values. Everything that reads a
// reply reads it through Views into this index, so the bytes are never copied or re-encoded:
// a value's raw text is its span, numbers stay as written, key order and duplicate keys are kept.
#ifndef KIV_JSON_DOCUMENT_H_
#define KIV_JSON_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/error.h>

namespace kiv::json {

enum class Kind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

// One slot of the index, 8 bytes. A scalar takes one slot; a container takes two, the second
// holding what only a container needs, except an empty one inside another, which takes one
// (replies are full of empty arrays and objects). Slots are stored in document order (a value
// before its children), so a container's children follow its two slots. What can be found again
// cheaply from the bytes is not stored: a scalar's end, an empty container's end, a member key's
// end and a container's child count.
struct Node {
  uint32_t begin;  // first slot: offset of the value's first byte; second slot: the end offset
  uint32_t tag;    // first slot: kind, flags and key gap (document.cc); second slot: `next`
};

// The bytes and the index of one Document. It lives on the heap, so moving a Document keeps its
// Views valid. The accessors take the index of a value's first slot.
struct DocumentData {
  std::string bytes;
  std::vector<Node> nodes;
  // Set by Parse and ParseValid when the bytes are exactly one valid JSON value, so that every
  // value in them is valid on its own and readers need not check it again.
  bool checked = false;

  // Set in the first slot of an empty container that has no second slot (on a scalar the same
  // bit marks an empty span: node_tag.h).
  static constexpr uint32_t kOneSlotContainer = 8;

  Kind kind(uint32_t i) const { return static_cast<Kind>(nodes[i].tag & 7); }
  bool container(uint32_t i) const { return kind(i) >= Kind::kArray; }
  // The byte span of the value's raw text.
  uint32_t begin(uint32_t i) const { return nodes[i].begin; }
  uint32_t end(uint32_t i) const {
    return two_slots(i) ? nodes[i + 1].begin : container(i) ? EmptyEnd(i) : ScalarEnd(i);
  }
  // The byte span of the member key's raw text (quotes included); 0,0 outside objects.
  uint32_t key_begin(uint32_t i) const;
  uint32_t key_end(uint32_t i) const;
  // The index of the next sibling, or the end of the parent's subtree.
  uint32_t next(uint32_t i) const { return two_slots(i) ? nodes[i + 1].tag : i + 1; }
  // The value after this one in document order: a container's first child, else `next`.
  uint32_t following(uint32_t i) const { return two_slots(i) ? i + 2 : i + 1; }
  // The number of direct children (arrays, objects); counted on each call.
  size_t size(uint32_t i) const;

 private:
  bool two_slots(uint32_t i) const { return container(i) && !(nodes[i].tag & kOneSlotContainer); }
  uint32_t ScalarEnd(uint32_t i) const;
  uint32_t EmptyEnd(uint32_t i) const;
};

// A value inside a Document, or "missing". Cheap to copy; valid as long as its Document lives.
class View {
 public:
  View() = default;  // a missing value

  bool exists() const { return data_ != nullptr; }
  Kind kind() const;  // kNull when missing
  bool IsNull() const { return exists() && kind() == Kind::kNull; }
  bool IsObject() const { return exists() && kind() == Kind::kObject; }
  bool IsArray() const { return exists() && kind() == Kind::kArray; }
  bool IsString() const { return exists() && kind() == Kind::kString; }
  bool IsNumber() const { return exists() && kind() == Kind::kNumber; }
  bool IsBool() const { return exists() && (kind() == Kind::kTrue || kind() == Kind::kFalse); }

  // The value's text exactly as it stands in the document ("" when missing).
  std::string_view RawJSON() const;
  // For a member of an object: its key as written (with quotes) and decoded.
  std::string_view raw_key() const;
  std::string key() const;

  // Object members by key: the last member with that key, as a decoder that keeps the last
  // duplicate does. Missing when absent or when this is not an object.
  View Get(std::string_view key) const;
  // Children of an array or object in document order.
  size_t size() const;
  View operator[](size_t index) const;  // O(index); prefer iteration

  class Iterator {
   public:
    // A forward iterator yielding Views by value, so standard algorithms and containers take it.
    using iterator_category = std::forward_iterator_tag;
    using value_type = View;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = View;

    Iterator() = default;
    View operator*() const { return View(data_, index_); }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& o) const { return index_ == o.index_; }

   private:
    friend class View;
    Iterator(const DocumentData* data, uint32_t index) : data_(data), index_(index) {}
    const DocumentData* data_ = nullptr;
    uint32_t index_ = 0;
  };
  Iterator begin() const;  // children; empty for scalars and missing values
  Iterator end() const;

  // Scalar reads. String() unescapes a string (invalid escapes and UTF-8 become U+FFFD); the
  // number reads parse the raw text and are empty when it does not fit the type.
  // All are empty (String() is "") for values of another kind. Double() reads a number beyond
  // the double range as an infinity and one below it as zero; Int() and Uint() also read whole
  // numbers written with a fraction or exponent (2.0, 1e3), exactly when they fit.
  std::string String() const;
  std::optional<double> Double() const;
  std::optional<int64_t> Int() const;
  std::optional<uint64_t> Uint() const;
  std::optional<bool> Bool() const;

  const DocumentData* data() const { return data_; }
  uint32_t index() const { return index_; }
  View(const DocumentData* data, uint32_t index) : data_(data), index_(index) {}

 private:
  const DocumentData* data_ = nullptr;
  uint32_t index_ = 0;
};

// The parsed text. Move-only; moving keeps Views valid.
class Document {
 public:
  // Parses leniently the way the reply decoder needs: leading white space is skipped; empty or
  // blank input gives a null root with empty raw text; trailing bytes after the root are kept
  // in the root container's raw text. Use Validate (scanner.h) first where strictness matters.
  // Text that is not JSON never fails: indexing stops at the first fault and containers still
  // open end at the end of the input, so readers see every value before the fault. Words are
  // read by their first letter (t, f, n) and numbers as written, unchecked. Texts of 4 GiB or
  // more are not indexed (a null root): offsets are 32 bits.
  static Document Parse(std::string bytes);

  // Validate (scanner.h) and Parse in one pass over the bytes: text that is not exactly one
  // JSON value (white space around it allowed) gives the SyntaxError Validate gives, else the
  // Document is the one Parse gives. With `trim_space` that white space is dropped after the
  // check, as Parse of the trimmed text; error offsets still count from the first byte given.
  static base::Result<Document> ParseValid(std::string bytes, bool trim_space = false);

  Document(Document&&) = default;
  Document& operator=(Document&&) = default;

  View root() const { return View(data_.get(), 0); }
  std::string_view bytes() const { return data_->bytes; }
  const std::vector<Node>& nodes() const { return data_->nodes; }

 private:
  Document() : data_(std::make_unique<DocumentData>()) {}
  std::unique_ptr<DocumentData> data_;
};

}  // namespace kiv::json

#endif  // KIV_JSON_DOCUMENT_H_
