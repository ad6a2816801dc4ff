// Scratch folders and gzip-compressed tarballs for the remote-source tests. Tarballs are built
// by a short script with the interpreter's tarfile module: add(kind, name, data, mode, link).
#ifndef KIV_TESTS_APPLY_REMOTE_FIXTURES_H_
#define KIV_TESTS_APPLY_REMOTE_FIXTURES_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace kiv::apply::remote {

// Owns a fresh folder and everything put in it, and deletes the lot when it goes out of scope.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/kivremote-XXXXXX";
    // The call rewrites the trailing Xs in place, so the pattern then holds the real name.
    // Resolving symbolic links gives the path one fixed form, so that tests can compare paths as
    // text.
    path_ = ::mkdtemp(pattern.data()) ? std::filesystem::canonical(pattern).string() : "";
  }
  ~ScratchDir() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

// A file that cannot be opened reads as empty.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Looks at a symbolic link itself, not its target. The mask drops the file type but keeps the
// set-id and sticky bits; a missing path gives 0.
inline unsigned ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The names directly in `dir`, sorted.
inline std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  // With the error code, a missing folder lists as empty, the same as a folder with nothing in it.
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Names go into the archive exactly as given, so a test can add an entry such as "../evil".
// Entries are written in the order of the calls.
constexpr std::string_view kTarPrelude = R"PY(
import io, sys, tarfile
out = sys.argv[1]
t = tarfile.open(out, "w:gz", compresslevel=1, format=tarfile.PAX_FORMAT,
                 pax_headers={"comment": "0123456789abcdef0123456789abcdef01234567"})
def add(kind, name, data=b"", mode=0o644, link=""):
    ti = tarfile.TarInfo(name)
    ti.mode = mode
    if kind == "dir":
        ti.type = tarfile.DIRTYPE
        t.addfile(ti)
    elif kind == "file":
        ti.size = len(data)
        t.addfile(ti, io.BytesIO(data))
    elif kind == "symlink":
        ti.type, ti.linkname = tarfile.SYMTYPE, link
        t.addfile(ti)
    elif kind == "hardlink":
        ti.type, ti.linkname = tarfile.LNKTYPE, link
        t.addfile(ti)
    elif kind == "fifo":
        ti.type = tarfile.FIFOTYPE
        t.addfile(ti)
)PY";

// The bytes of a .tar.gz (with a pax global header, as the code host writes) built by `body`.
inline std::string BuildTarGz(const ScratchDir& scratch, std::string_view body) {
  // The counter gives each archive its own script and output name within one test program, so
  // several can be built in the same folder.
  static int count = 0;
  const std::string script = scratch / ("make-" + std::to_string(++count) + ".py");
  const std::string out = scratch / ("archive-" + std::to_string(count) + ".tar.gz");
  // The stream is a temporary, closed at the end of this statement, so the whole script is on disk
  // before the interpreter runs. The closing call is added here, so the body must leave the
  // archive open.
  std::ofstream(script) << kTarPrelude << body << "\nt.close()\n";
  const std::string command = std::string(KIV_PYTHON) + " " + script + " " + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadAll(out);
}

}  // namespace kiv::apply::remote

#endif  // KIV_TESTS_APPLY_REMOTE_FIXTURES_H_
