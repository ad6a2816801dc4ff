// A fresh folder under the system's temporary folder for one test, removed afterwards.
#ifndef KIV_TESTS_APPLY_TEMP_DIR_H_
#define KIV_TESTS_APPLY_TEMP_DIR_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kiv::apply {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "apply-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string Join(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes `text` to `rel`, making its folders.
  std::string Write(const std::string& rel, const std::string& text) const {
    std::string p = Join(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(Join(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

}  // namespace kiv::apply

#endif  // KIV_TESTS_APPLY_TEMP_DIR_H_
