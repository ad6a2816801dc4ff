#include "kiv/json/indent.h"

#include <vector>

namespace kiv::json {
namespace {

// Walks a value's subtree in document order without recursion, so depth costs no native stack.
// `Layout` decides the spacing: Open, Separator and Close.
template <class Layout>
void Print(View value, Layout& layout, std::string& out) {
  if (!value.exists()) return;
  const DocumentData& data = *value.data();
  const char* bytes = data.bytes.data();

  struct Frame {
    uint32_t container;
    uint32_t next_child;
    uint32_t end;
    bool object;
  };
  std::vector<Frame> stack;

  auto emit = [&](uint32_t index, bool with_key) {
    if (with_key) {
      uint32_t key = data.key_begin(index);
      out.append(bytes + key, data.key_end(index) - key);
      layout.Colon(out);
    }
    Kind kind = data.kind(index);
    uint32_t begin = data.begin(index);
    if (kind == Kind::kObject || kind == Kind::kArray) {
      bool object = kind == Kind::kObject;
      uint32_t end = data.next(index);
      if (end == data.following(index)) {
        out += object ? "{}" : "[]";
        return;
      }
      out += object ? '{' : '[';
      stack.push_back(Frame{index, data.following(index), end, object});
      return;
    }
    out.append(bytes + begin, data.end(index) - begin);
  };

  emit(value.index(), false);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next_child >= top.end) {
      bool object = top.object;
      stack.pop_back();
      layout.Newline(out, stack.size());
      out += object ? '}' : ']';
      continue;
    }
    uint32_t child = top.next_child;
    bool first = child == data.following(top.container);
    bool object = top.object;
    top.next_child = data.next(child);
    if (!first) out += ',';
    layout.Newline(out, stack.size());
    emit(child, object);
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

}  // namespace kiv::json
