/*
 * Turns a skill folder into what an upload needs: a small body of names and a bundle of files.
 * LoadSkillDir reads the manifest, cuts out its frontmatter and parses that as YAML before it
 * walks the folder, so a broken manifest fails before any directory is listed. The bundle keeps
 * paths and sizes, not contents. Fingerprint opens the files again when asked, so it hashes the
 * bytes on disk at that moment.
 */
#include "apply/skill_dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <kiv/base/ascii.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/sha256.h>

#include "apply/source_file.h"
#include "apply/yaml_reader.h"

namespace kiv::apply {
namespace {

// A value equal to its limit passes. The messages in CollectSkillFiles spell out 16 MiB, 32 MiB
// and 1000 as text, so they must change along with these constants.
constexpr int64_t kFileLimit = int64_t{16} << 20;
constexpr int64_t kTotalLimit = int64_t{32} << 20;
constexpr size_t kFileCountLimit = 1000;
constexpr size_t kFrontmatterLimit = 256000;

// The order of `keys` is the order of preference. A missing, blank or non-string value is passed
// over: for {"display_name": " ", "title": " PDF "}, asking for both keys in that order gives
// "PDF".
std::string FirstString(const Object& o, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    auto it = o.find(k);
    if (it != o.end() && it->second.IsString() && !base::TrimSpace(it->second.AsString()).empty()) {
      return std::string(base::TrimSpace(it->second.AsString()));
    }
  }
  return "";
}

}  // namespace

std::string SkillFile::UploadName(const std::string& upload_dir) const {
  return base::path::Clean(upload_dir + "/" + rel_path);
}

std::string SkillFile::ContentType() const {
  static const std::map<std::string, std::string> kTypes = {
      {".md", "text/markdown; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".py", "text/x-python; charset=utf-8"},
      {".json", "application/json"},
      {".yaml", "application/yaml"},
      {".yml", "application/yaml"},
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".sh", "application/x-sh"},
      {".csv", "text/csv; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".zip", "application/zip"},
      {".gz", "application/gzip"},
  };
  std::string ext(base::path::Ext(rel_path));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string SkillBundle::Describe() const {
  return files.size() == 1 ? "1 file" : std::to_string(files.size()) + " files";
}

// Hashes in the order of `files`, so the same files in another order give another value. One file
// that cannot be opened or read fails the whole call. The result is half of the digest's hex
// digits.
base::Result<std::string> SkillBundle::Fingerprint() const {
  base::Sha256 h;
  // A zero byte ends each field, so "ab" then "c" cannot hash like "a" then "bc". It is built as a
  // string because a "\0" literal would append nothing.
  const std::string zero(1, '\0');
  h.Update("dir:" + upload_dir + zero + "title:" + display_name + zero);
  for (const SkillFile& f : files) {
    h.Update("path:" + f.rel_path + zero + "size:" + std::to_string(f.size) + zero);
    std::ifstream in(f.abs_path, std::ios::binary);
    if (!in) return base::Fail(base::PathError("open", f.abs_path, errno));
    char buf[65536];
    // The last, short read fails the stream but still leaves bytes in the buffer, hence the gcount
    // test. A file of 70000 bytes gives 65536, then 4464, then a read of 0 that ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      h.Update(std::string_view(buf, static_cast<size_t>(in.gcount())));
    }
    if (in.bad()) return base::Fail(base::PathError("read", f.abs_path, EIO));
    h.Update(zero);
  }
  return base::HexLower(h.Finish()).substr(0, 32);
}

std::string HumanSize(int64_t n) {
  char buf[64];
  if (n > 1048575) {
    (void)std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(n) / 1048576);
  } else if (n < 1024) {
    (void)std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
  } else {
    (void)std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(n) / 1024);
  }
  return buf;
}

base::Result<std::string> SkillFrontmatter(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return base::Fail(
        "starts with a byte-order mark, which hides its frontmatter from the API; save it as "
        "UTF-8 without a BOM");
  }
  // Blank lines first: spaces, tabs, carriage returns, vertical tabs and form feeds only.
  size_t start = 0;
  while (true) {
    size_t eol = bytes.find('\n', start);
    if (eol == std::string_view::npos) break;
    std::string_view line = bytes.substr(start, eol - start);
    if (line.find_first_not_of(" \t\r\v\f") != std::string_view::npos) break;
    start = eol + 1;
  }
  std::string_view rest = bytes.substr(start);
  size_t open_len = rest.starts_with("---\n") ? 4 : rest.starts_with("---\r\n") ? 5 : 0;
  if (open_len == 0) {
    return base::Fail("has no frontmatter: it must open with a line of exactly \"---\"");
  }
  // The newline that ends the opening line can also be the one before the closing dashes:
  // "---\n---\n" matches at 3 and is reported as empty, not as never closed.
  size_t from = 3;  // just behind the opening dashes
  size_t close = rest.find("\n---\n", from);
  if (close == std::string_view::npos) close = rest.find("\n---\r\n", from);
  if (close == std::string_view::npos) {
    return base::Fail(
        "frontmatter is never closed: it needs a line of exactly \"---\", with no trailing "
        "spaces and a newline after it");
  }
  if (close <= from + 1) return base::Fail("frontmatter is empty; it must at least declare `name`");
  // `close` counts from the opening dashes, so the opening line uses up part of the limit.
  if (close > kFrontmatterLimit) {
    return base::Fail("frontmatter is longer than the " + std::to_string(kFrontmatterLimit) +
                      " bytes the API reads");
  }
  // Offset 4 is just behind "---\n". After "---\r\n" it is the line feed itself, so the result
  // then starts with a blank line: "---\r\nname: x\r\n---\r\n" gives "\nname: x\n".
  std::string_view inner = rest.substr(4, close > 4 ? close - 4 : 0);
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\r') {
      out += '\n';
      if (i + 1 < inner.size() && inner[i + 1] == '\n') ++i;
    } else {
      out += inner[i];
    }
  }
  return out;
}

base::Result<std::vector<SkillFile>> CollectSkillFiles(const std::string& folder) {
  static const std::set<std::string> kSkip = {".git",  "node_modules", "vendor", "__pycache__",
                                              ".venv", "venv",         "dist",   "build"};
  std::vector<SkillFile> files;
  int64_t total = 0;
  std::function<base::Status(const std::string&, const std::string&)> walk =
      [&](const std::string& dir, const std::string& rel) -> base::Status {
    KIV_ASSIGN_OR_RETURN(std::vector<std::string> names, base::ReadDirNames(dir));
    for (const std::string& name : names) {
      // Names with a leading dot are left out at every depth, files and folders alike. kSkip
      // applies to folders only: a file named "build" is kept.
      if (name.starts_with(".")) continue;
      std::string path = base::path::Join({dir, name});
      std::string rel_path = rel.empty() ? name : rel + "/" + name;
      struct stat st;
      // lstat does not follow links, so a link is neither a folder nor a regular file here and is
      // dropped; one that points back to a parent cannot make the walk loop.
      if (::lstat(path.c_str(), &st) != 0) return base::Fail(base::PathError("lstat", path, errno));
      if (S_ISDIR(st.st_mode)) {
        if (kSkip.contains(name)) continue;
        KIV_RETURN_IF_ERROR(walk(path, rel_path));
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;  // links, devices, pipes, sockets
      if (st.st_size > kFileLimit) {
        return base::Fail(path + " is " + HumanSize(st.st_size) +
                          ", over the 16 MiB per-file limit");
      }
      total += st.st_size;
      if (total > kTotalLimit) {
        return base::Fail("skill directory " + folder + " exceeds the 32 MiB total limit");
      }
      files.push_back({rel_path, path, st.st_size});
      if (files.size() > kFileCountLimit) {
        return base::Fail("skill directory " + folder + " holds more than 1000 files");
      }
    }
    return {};
  };
  KIV_RETURN_IF_ERROR(walk(folder, ""));
  // Fingerprint hashes in this order, so its result does not depend on the order in which
  // directories were listed.
  std::sort(files.begin(), files.end(),
            [](const SkillFile& a, const SkillFile& b) { return a.rel_path < b.rel_path; });
  // Only a root file has no slash in its relative path, so a manifest in a subfolder never
  // matches. Folding case lets "Skill.md" reach the spelling error below instead of being reported
  // as missing.
  auto manifest = std::find_if(files.begin(), files.end(), [](const SkillFile& f) {
    if (f.rel_path.size() != 8) return false;
    std::string lower = f.rel_path;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "skill.md";
  });
  if (manifest == files.end()) return base::Fail(folder + " has no SKILL.md at its root");
  if (manifest->rel_path != "SKILL.md") {
    return base::Fail(folder + ": the manifest must be spelled SKILL.md, in capitals; found " +
                      manifest->rel_path);
  }
  return files;
}

base::Result<LoadedSkill> LoadSkillDir(const std::string& folder) {
  std::string manifest_path = base::path::Join({folder, "SKILL.md"});
  KIV_ASSIGN_OR_RETURN(auto manifest, ReadSourceFile(manifest_path));
  auto frontmatter = SkillFrontmatter(manifest);
  if (!frontmatter) {
    return base::Fail(base::Error::WithCause(manifest_path + " " + frontmatter.error().message(),
                                             frontmatter.error()));
  }
  KIV_ASSIGN_OR_RETURN(auto fields, ParseYAMLMap(*frontmatter, manifest_path + " frontmatter"));
  KIV_ASSIGN_OR_RETURN(auto files, CollectSkillFiles(folder));
  std::string own = base::path::Base(folder);
  std::string name = FirstString(fields, {"name"});
  std::string title = FirstString(fields, {"display_name", "display_title", "title"});
  // A folder "skills/pdf" whose frontmatter has only `title: PDF tools` is displayed as "PDF
  // tools", uploads under "pdf" and sends no `name` in the body.
  std::string display = !title.empty() ? title : !name.empty() ? name : own;
  Object body{{"display_name", Value(display)}};
  if (!name.empty()) body["name"] = Value(name);
  return LoadedSkill{std::move(body), std::make_shared<SkillBundle>(name.empty() ? own : name,
                                                                    display, std::move(files))};
}

}  // namespace kiv::apply
