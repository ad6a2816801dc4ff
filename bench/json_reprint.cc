// Reads a JSON file and prints it indented by two spaces with a final newline, the layout of
// `jq .`, so scripts/bench can time the two on the same file.
//   json_reprint FILE
#include <cstdio>
#include <string>

#include <kiv/json/document.h>
#include <kiv/json/indent.h>

namespace {

bool ReadFile(const char* path, std::string& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    (void)std::fclose(f);
    return false;
  }
  out.resize(static_cast<size_t>(size));
  size_t got = std::fread(out.data(), 1, out.size(), f);
  const bool read_all = got == out.size() && std::ferror(f) == 0;
  (void)std::fclose(f);
  return read_all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: json_reprint FILE\n", stderr);
    return 2;
  }
  std::string bytes;
  if (!ReadFile(argv[1], bytes)) {
    std::perror(argv[1]);
    return 1;
  }
  kiv::json::Document doc = kiv::json::Document::Parse(std::move(bytes));
  std::string out;
  out.reserve(doc.bytes().size() * 2);
  kiv::json::AppendIndented(doc.root(), "", "  ", out);
  out += '\n';
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}
