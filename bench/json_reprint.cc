// Reads a JSON file and prints it indented by two spaces with a final newline, the layout of
// `jq .`, so scripts/bench can time the two on the same file.
//   json_reprint FILE
#include <cstdio>
#include <string>

#include "json/document.h"
#include "json/indent.h"

namespace {

bool ReadFile(const char* path, std::string& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (size < 0) {
    std::fclose(f);
    return false;
  }
  out.resize(static_cast<size_t>(size));
  size_t got = std::fread(out.data(), 1, out.size(), f);
  std::fclose(f);
  out.resize(got);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: json_reprint FILE\n");
    return 2;
  }
  std::string bytes;
  if (!ReadFile(argv[1], bytes)) {
    std::perror(argv[1]);
    return 1;
  }
  json::Document doc = json::Document::Parse(std::move(bytes));
  std::string out;
  out.reserve(doc.bytes().size() * 2);
  json::AppendIndented(doc.root(), "", "  ", out);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
