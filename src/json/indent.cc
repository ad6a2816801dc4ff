#include "json/indent.h"

#include <vector>

namespace json {
namespace {

// Walks a value's subtree in document order without recursion, so depth costs no native stack.
// `Layout` decides the spacing: Open, Separator and Close.
template <class Layout>
void Print(View value, Layout& layout, std::string& out) {
  if (!value.exists()) return;
  const DocumentData& data = *value.data();
  const std::vector<Node>& nodes = data.nodes;
  const char* bytes = data.bytes.data();

  struct Frame {
    uint32_t container;
    uint32_t next_child;
    uint32_t end;
  };
  std::vector<Frame> stack;

  auto emit = [&](uint32_t index, bool with_key) {
    const Node& n = nodes[index];
    if (with_key) {
      out.append(bytes + n.key_begin, n.key_end - n.key_begin);
      layout.Colon(out);
    }
    if (n.kind == Kind::kObject || n.kind == Kind::kArray) {
      bool object = n.kind == Kind::kObject;
      if (n.size == 0) {
        out += object ? "{}" : "[]";
        return;
      }
      out += object ? '{' : '[';
      stack.push_back(Frame{index, index + 1, n.next});
      return;
    }
    out.append(bytes + n.begin, n.end - n.begin);
  };

  emit(value.index(), false);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Node& container = nodes[top.container];
    if (top.next_child >= top.end) {
      bool object = container.kind == Kind::kObject;
      stack.pop_back();
      layout.Newline(out, stack.size());
      out += object ? '}' : ']';
      continue;
    }
    uint32_t child = top.next_child;
    bool first = child == top.container + 1;
    top.next_child = nodes[child].next;
    if (!first) out += ',';
    layout.Newline(out, stack.size());
    emit(child, container.kind == Kind::kObject);
  }
}

class IndentLayout {
 public:
  IndentLayout(std::string_view prefix, std::string_view indent) : indent_(indent) {
    line_ = "\n";
    line_ += prefix;
    base_ = line_.size();
  }
  void Colon(std::string& out) { out += ": "; }
  void Newline(std::string& out, size_t depth) {
    size_t want = base_ + depth * indent_.size();
    while (line_.size() < want) line_ += indent_;
    out.append(line_.data(), want);
  }

 private:
  std::string_view indent_;
  std::string line_;  // a newline, the prefix and as many indents as the deepest line so far
  size_t base_;
};

struct CompactLayout {
  void Colon(std::string& out) { out += ':'; }
  void Newline(std::string&, size_t) {}
};

}  // namespace

void AppendIndented(View value, std::string_view prefix, std::string_view indent,
                    std::string& out) {
  IndentLayout layout(prefix, indent);
  Print(value, layout, out);
}

void AppendCompacted(View value, std::string& out) {
  CompactLayout layout;
  Print(value, layout, out);
}

}  // namespace json
