// One YAML document to the caller's own values. The reader checks what every reader here needs:
// the syntax (by the parser), one document per text, mapping keys that are scalars and appear
// once, aliases to anchors that are complete, a bound on what alias copies add and on nesting.
// How a scalar resolves, and what shapes are acceptable, the caller's Traits decide:
//
//   struct Traits {
//     using Value = ...;
//     Value Scalar(const Event& scalar, int depth);  // depth 0 is the root
//     Value Mapping(int depth);
//     Value Sequence(int depth);
//     void Append(Value& sequence, Value item);
//     bool Insert(Value& mapping, std::string& key, Value&& value);  // false: the key is there,
//                                                                   // and `key` is kept
//     base::Status Check(const Node& node, int depth);  // before a value is built
//     void Begin();  // optional: a read starts (a text may be read again on another road)
//   };
#ifndef KIV_YAML_DOCUMENT_H_
#define KIV_YAML_DOCUMENT_H_

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <kiv/base/error.h>

#include "yaml/events.h"
#include "yaml/flow_depth.h"
#include "yaml/json_events.h"
#include "yaml/tab_after_colon.h"

namespace kiv::yaml {

// What alias copies may add to a document, in the memory the copies take (64 MiB), and how deep
// mappings and sequences may nest.
inline constexpr uint64_t kAliasBudget = uint64_t{64} << 20;
inline constexpr int kMaxDepth = 512;

enum class NodeKind { kScalar, kMapping, kSequence };

// A node as Check sees it: for an alias, the node its anchor names.
struct Node {
  NodeKind kind = NodeKind::kScalar;
  Mark mark;
  std::string_view text;  // a scalar's
  bool resolve = false;   // see Event
};

// The plain words for null: "null" in three spellings, "~" and nothing at all.
bool IsNullWord(std::string_view text);

// A document's value, and how many documents the text holds: an empty one (nothing but
// comments, or a bare marker) is not counted.
template <class Value>
struct Document {
  Value value;
  int count = 0;
  Mark second;  // where the second counted document begins
};

// "yaml: line L, column C: a second document starts here; give one document only".
base::Error SecondDocument(Mark mark);

// The names that aliases in the text refer to (empty when the text holds no alias).
base::Result<std::unordered_set<std::string>> AliasedNames(std::string_view utf8);

template <class Traits>
class DocumentReader {
 public:
  using Value = typename Traits::Value;

  DocumentReader(std::string_view utf8, Traits& traits) : text_(utf8), traits_(traits) {}

  // Through the parser.
  base::Result<Document<Value>> Read() {
    // Before the parser, which would hold a deep run of brackets in memory many times over.
    KIV_RETURN_IF_ERROR(CheckFlowDepth(text_, kMaxDepth));
    KIV_RETURN_IF_ERROR(CheckTabsAfterColons(text_));
    if (text_.find('*') != std::string_view::npos) {
      KIV_ASSIGN_OR_RETURN(auto names, AliasedNames(text_));
      aliased_ = std::move(names);
    }
    EventReader events(text_);
    return Read(events);
  }

  // Through any source of the text's events: EventReader or JsonEvents.
  template <class Events>
  base::Result<Document<Value>> Read(Events& events) {
    if constexpr (requires { traits_.Begin(); }) traits_.Begin();
    Document<Value> doc;
    bool first_node = false;
    bool building = false;
    for (;;) {
      Event e;
      KIV_RETURN_IF_ERROR(events.Next(e));
      switch (e.type) {
        case EventType::kStreamEnd:
          if (doc.count == 0) {
            Event empty;
            empty.type = EventType::kScalar;
            empty.resolve = true;
            empty.empty = true;
            doc.value = traits_.Scalar(empty, 0);
          } else {
            doc.value = std::move(root_);
          }
          return doc;
        case EventType::kDocumentStart:
          first_node = true;
          continue;
        case EventType::kDocumentEnd:
          building = false;
          continue;
        default:
          break;
      }
      if (first_node) {
        first_node = false;
        if (e.type == EventType::kScalar && e.empty) continue;
        if (++doc.count == 2) doc.second = e.mark;
        building = doc.count == 1;
      }
      if (!building) continue;
      KIV_RETURN_IF_ERROR(Handle(e));
    }
  }

 private:
  // A rough cost of one node besides its text: the value, its place in a list or map.
  static constexpr uint64_t kNodeCost = 64;

  struct Frame {
    Value value;
    bool mapping = false;
    bool has_key = false;
    std::string key;
    Mark key_mark;
    int anchor = -1;
    uint64_t cost = kNodeCost;
  };
  struct Anchor {
    Value value;
    NodeKind kind = NodeKind::kScalar;
    std::string text;  // a scalar's, which also makes its key
    bool resolve = false;
    bool done = false;
    uint64_t cost = 0;
  };

  bool ExpectsKey() const {
    return !stack_.empty() && stack_.back().mapping && !stack_.back().has_key;
  }
  int depth() const { return static_cast<int>(stack_.size()); }

  static std::string KeyText(std::string_view text, bool resolve) {
    return resolve && IsNullWord(text) ? std::string() : std::string(text);
  }

  // A slot for the node that starts with `e`, when an alias names its anchor.
  int NewAnchor(const Event& e, NodeKind kind) {
    if (e.anchor.empty() || !aliased_.contains(std::string(e.anchor))) return -1;
    by_name_[std::string(e.anchor)] = static_cast<int>(anchors_.size());
    Anchor& a = anchors_.emplace_back();
    a.kind = kind;
    a.text = e.text;
    a.resolve = e.resolve;
    return static_cast<int>(anchors_.size()) - 1;
  }

  base::Status Spend(Mark mark, uint64_t cost) {
    spent_ += cost;
    if (spent_ > kAliasBudget) {
      return base::Fail(ErrorAt(mark, "aliases expand the document beyond " +
                                          std::to_string(kAliasBudget >> 20) + " MiB"));
    }
    return {};
  }

  // Keeps a copy of a finished anchored node for its aliases; the copy counts as theirs.
  base::Status Keep(int slot, const Value& value, uint64_t cost, Mark mark) {
    if (slot < 0) return {};
    KIV_RETURN_IF_ERROR(Spend(mark, cost));
    anchors_[slot].value = value;
    anchors_[slot].cost = cost;
    anchors_[slot].done = true;
    return {};
  }

  base::Status Handle(const Event& e) {
    switch (e.type) {
      case EventType::kScalar: {
        uint64_t cost = kNodeCost + e.text.size();
        if (ExpectsKey()) {
          Frame& top = stack_.back();
          top.key = KeyText(e.text, e.resolve);
          top.has_key = true;
          top.key_mark = e.mark;
          top.cost += cost;
          int slot = NewAnchor(e, NodeKind::kScalar);
          if (slot < 0) return {};
          return Keep(slot, traits_.Scalar(e, depth()), cost, e.mark);
        }
        Node node{NodeKind::kScalar, e.mark, e.text, e.resolve};
        KIV_RETURN_IF_ERROR(traits_.Check(node, depth()));
        Value v = traits_.Scalar(e, depth());
        int slot = NewAnchor(e, NodeKind::kScalar);
        KIV_RETURN_IF_ERROR(Keep(slot, v, cost, e.mark));
        return Complete(std::move(v), cost);
      }
      case EventType::kMappingStart:
      case EventType::kSequenceStart: {
        bool mapping = e.type == EventType::kMappingStart;
        if (ExpectsKey()) return base::Fail(ErrorAt(e.mark, "a mapping key must be a scalar"));
        Node node{mapping ? NodeKind::kMapping : NodeKind::kSequence, e.mark, {}, false};
        KIV_RETURN_IF_ERROR(traits_.Check(node, depth()));
        if (depth() >= kMaxDepth) return base::Fail(NestsTooDeep(e.mark, kMaxDepth));
        int at = depth();
        Frame& f = stack_.emplace_back();
        f.value = mapping ? traits_.Mapping(at) : traits_.Sequence(at);
        f.mapping = mapping;
        f.anchor = NewAnchor(e, node.kind);
        return {};
      }
      case EventType::kMappingEnd:
      case EventType::kSequenceEnd: {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        KIV_RETURN_IF_ERROR(Keep(f.anchor, f.value, f.cost, e.mark));
        return Complete(std::move(f.value), f.cost);
      }
      case EventType::kAlias:
        return Alias(e);
      default:
        return {};
    }
  }

  base::Status Alias(const Event& e) {
    auto it = by_name_.find(std::string(e.anchor));
    if (it == by_name_.end()) {
      return base::Fail(ErrorAt(e.mark, "unknown anchor \"" + std::string(e.anchor) + "\""));
    }
    const Anchor& a = anchors_[it->second];
    if (!a.done) return base::Fail(ErrorAt(e.mark, "an alias refers to the node that holds it"));
    KIV_RETURN_IF_ERROR(Spend(e.mark, a.cost));
    if (ExpectsKey()) {
      if (a.kind != NodeKind::kScalar) {
        return base::Fail(ErrorAt(e.mark, "a mapping key must be a scalar"));
      }
      Frame& top = stack_.back();
      top.key = KeyText(a.text, a.resolve);
      top.has_key = true;
      top.key_mark = e.mark;
      top.cost += a.cost;
      return {};
    }
    Node node{a.kind, e.mark, a.text, a.resolve};
    KIV_RETURN_IF_ERROR(traits_.Check(node, depth()));
    return Complete(Value(a.value), a.cost);
  }

  base::Status Complete(Value v, uint64_t cost) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return {};
    }
    Frame& top = stack_.back();
    top.cost += cost;
    if (!top.mapping) {
      traits_.Append(top.value, std::move(v));
      return {};
    }
    top.has_key = false;
    if (!traits_.Insert(top.value, top.key, std::move(v))) {
      return base::Fail(ErrorAt(top.key_mark, "mapping key \"" + top.key + "\" already defined"));
    }
    return {};
  }

  std::string_view text_;
  Traits& traits_;
  std::unordered_set<std::string> aliased_;
  std::vector<Frame> stack_;
  std::vector<Anchor> anchors_;
  std::unordered_map<std::string, int> by_name_;
  uint64_t spent_ = 0;
  Value root_;
};

// Whether the text's first line opens a flow collection: "{" or "[", after spaces only.
bool OpensFlowCollection(std::string_view utf8);

// How ReadDocument takes a text.
enum class Road {
  // A text that is JSON with an object or an array at the top through JsonEvents, in memory of
  // the values it holds; another text that opens with a flow collection through the parser as
  // the node of a "---" line (see ReadDocument); any other text, and one that a reader refuses
  // on those roads, through the parser as it stands, which names the place of a fault.
  kFitting,
  // Every text through the parser, which reads a JSON text alike, but for the marks and a number
  // in exponent form, which it hands on as a plain scalar.
  kParser,
};

// Reads the one document of a UTF-8 text (see ReaderText for other input). When memory runs out
// on the way, fails with OutOfMemory; when the parser refuses the text at no place in it, with
// Unreadable. A road may read a copy of the text, so the Traits' values hold no view of it;
// memory running out on it ends the read, any other failure leaves the next road to say why.
template <class Traits>
base::Result<Document<typename Traits::Value>> ReadDocument(std::string_view utf8, Traits& traits,
                                                            Road road = Road::kFitting) {
  try {
    if (road == Road::kFitting && OpensJsonContainer(utf8)) {
      JsonEvents json(utf8);
      auto read = DocumentReader<Traits>(utf8, traits).Read(json);
      if (read || read.error().template Is<OutOfMemory>()) return read;
    }
    // A text nested too deep is refused below before it is copied.
    if (road == Road::kFitting && OpensFlowCollection(utf8) && CheckFlowDepth(utf8, kMaxDepth)) {
      // The parser holds every token of a flow collection that could still turn out to be a
      // mapping key, which a root collection can until its end: many times the text's size. A
      // node on the line of a "---" is never a key, and the document is the same one; its marks
      // on the first line are not, so a fault, or a second document, is read again as given.
      std::string marked = "--- ";
      marked += utf8;
      auto read = DocumentReader<Traits>(marked, traits).Read();
      if (read ? read->count <= 1 : read.error().template Is<OutOfMemory>()) return read;
    }
    return DocumentReader<Traits>(utf8, traits).Read();
  } catch (const std::bad_alloc&) {
    return base::Fail(OutOfMemoryError());
  }
}

}  // namespace kiv::yaml

#endif  // KIV_YAML_DOCUMENT_H_
