#include "kiv/agenttools/skill_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include <kiv/agenttools/paths.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/quote.h>
#include <kiv/base/scratch_folder.h>

#include "unpack/confined_writer.h"

namespace kiv::agenttools {
namespace {

enum class Format { kZip, kTar };
enum class Filter { kNone, kGzip, kBzip2 };

base::Error MembersError() {
  return base::Error("skill archive exceeds " + std::to_string(kMaxSkillArchiveMembers) +
                     " members");
}
base::Error BytesError() {
  return base::Error("skill archive exceeds " + std::to_string(kMaxSkillArchiveBytes) +
                     " bytes decompressed");
}

base::Result<std::string> Magic(const std::string& path) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return base::Fail(base::PathError("open", path, errno));
  char buf[4];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n < 0) return base::Fail(base::PathError("read", path, errno));
  return std::string(buf, static_cast<size_t>(n));
}

base::Result<unpack::ArchivePtr> OpenArchive(const std::string& path, Format format,
                                             Filter filter) {
  unpack::ArchivePtr a(archive_read_new());
  if (a == nullptr) return base::Fail("archive reader could not be made");
  if (format == Format::kZip) {
    archive_read_support_format_zip_seekable(a.get());
  } else {
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
  }
  switch (filter) {
    case Filter::kGzip:
      archive_read_support_filter_gzip(a.get());
      break;
    case Filter::kBzip2:
      archive_read_support_filter_bzip2(a.get());
      break;
    case Filter::kNone:
      archive_read_support_filter_none(a.get());
      break;
  }
  if (archive_read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK) {
    return base::Fail(unpack::ArchiveError(a.get()));
  }
  return a;
}

struct Extractor {
  std::string target;
  unpack::ConfinedWriter* writer = nullptr;
  std::optional<std::string> top;
  int64_t budget = kMaxSkillArchiveBytes;
  int64_t members = 0;

  base::Status Member(struct archive* a, struct archive_entry* e) {
    std::string name = StripTopDir(unpack::EntryName(e), top);
    if (name.empty()) return {};
    if (++members > kMaxSkillArchiveMembers) return base::Fail(MembersError());
    KIV_ASSIGN_OR_RETURN(auto dest, SafeJoin(target, name));
    KIV_ASSIGN_OR_RETURN(auto rel, base::path::Rel(target, dest));
    std::vector<std::string> segments = unpack::CleanSegments(rel);
    if (segments.empty()) return {};  // the target folder itself
    if (archive_entry_filetype(e) == AE_IFDIR) {
      KIV_RETURN_IF_ERROR(writer->Folders(segments, segments.size(), 0755, dest));
      return {};
    }
    KIV_ASSIGN_OR_RETURN(auto out, writer->CreateFile(segments, 0755, 0600, dest));
    const mode_t mode = (archive_entry_perm(e) & 0111) != 0 ? 0755 : 0644;
    KIV_ASSIGN_OR_RETURN(auto copied, unpack::CopyMemberData(a, out.get(), budget + 1, dest));
    if (copied > budget) return base::Fail(BytesError());
    budget -= copied;
    if (::fchmod(out.get(), mode) != 0) {
      return base::Fail(base::PathError("chmod", dest, errno));
    }
    return {};
  }
};

base::Status Extract(const std::string& archive, const std::string& target,
                     unpack::ConfinedWriter& writer) {
  auto magic = Magic(archive);
  if (!magic) return std::unexpected(magic.error());
  const Format format = *magic == std::string("PK\x03\x04", 4) ? Format::kZip : Format::kTar;
  Filter filter = Filter::kNone;
  if (format == Format::kTar) {
    if (magic->size() >= 2 && (*magic)[0] == '\x1f' && (*magic)[1] == '\x8b') {
      filter = Filter::kGzip;
    } else if (magic->starts_with("BZh")) {
      filter = Filter::kBzip2;
    }
  }

  // First pass: count, add up the declared sizes (tar), and find the wrapping folder.
  std::vector<std::string> names;
  {
    KIV_ASSIGN_OR_RETURN(auto a, OpenArchive(archive, format, filter));
    int64_t count = 0, declared = 0;
    for (;;) {
      struct archive_entry* e = nullptr;
      int rc = archive_read_next_header(a.get(), &e);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return base::Fail(unpack::ArchiveError(a.get()));
      if (format == Format::kZip) {
        if (++count > kMaxSkillArchiveMembers) return base::Fail(MembersError());
        // No passphrase is ever given, so such a member could not be read: say so before
        // anything is written (and before any decryption library is needed).
        if (archive_entry_is_encrypted(e)) {
          return base::Fail("skill archive member " + base::Quote(unpack::EntryName(e)) +
                            " is encrypted");
        }
        if (unpack::IsPlainEntry(e)) names.push_back(unpack::EntryName(e));
        continue;
      }
      if (!unpack::IsPlainEntry(e)) continue;
      if (++count > kMaxSkillArchiveMembers) return base::Fail(MembersError());
      declared += archive_entry_size(e);
      if (declared > kMaxSkillArchiveBytes) return base::Fail(BytesError());
      names.push_back(unpack::EntryName(e));
    }
  }

  Extractor x;
  x.target = target;
  x.writer = &writer;
  x.top = ArchiveTopDir(names);
  KIV_ASSIGN_OR_RETURN(auto a, OpenArchive(archive, format, filter));
  for (;;) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return base::Fail(unpack::ArchiveError(a.get()));
    if (!unpack::IsPlainEntry(e)) continue;
    KIV_RETURN_IF_ERROR(x.Member(a.get(), e));
  }
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // does not follow links
}

}  // namespace

std::optional<std::string> ArchiveTopDir(const std::vector<std::string>& names) {
  std::optional<std::string> first;
  bool nested = false;
  for (const std::string& name : names) {
    std::vector<std::string> parts = unpack::CleanSegments(name);
    if (parts.empty()) continue;
    if (!first) {
      first = parts[0];
    } else if (*first != parts[0]) {
      return std::nullopt;
    }
    nested = nested || parts.size() > 1;
  }
  if (!nested) return std::nullopt;
  return first;
}

std::string StripTopDir(std::string_view name, const std::optional<std::string>& top) {
  if (!top) return std::string(name);
  std::vector<std::string> parts = unpack::CleanSegments(name);
  if (parts.empty() || parts[0] != *top) return std::string(name);
  std::string rest;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (i > 1) rest += "/";
    rest += parts[i];
  }
  return rest;
}

base::Result<std::string> SafeJoin(const std::string& target, std::string_view name) {
  std::string joined = base::path::Join({target, base::path::Clean("/" + std::string(name))});
  if (joined != target && !joined.starts_with(target + "/")) {
    return base::Fail("refusing archive member " + base::Quote(name));
  }
  return joined;
}

base::Status ExtractSkillArchive(const std::string& archive, const std::string& target_in) {
  const std::string target = AbsOrSelf(target_in);
  KIV_RETURN_IF_ERROR(base::CreateDirectories(target, 0700));
  auto writer = unpack::ConfinedWriter::Open(target);
  base::Status extracted =
      writer ? Extract(archive, target, *writer) : base::Status(std::unexpected(writer.error()));
  if (!extracted) RemoveTree(target);
  return extracted;
}

base::Status ExtractAndReplace(const std::string& archive, const std::string& skill_dir) {
  const std::string parent = base::path::Dir(skill_dir);
  KIV_RETURN_IF_ERROR(base::CreateDirectories(parent, 0700));
  // A skills folder that is a link would send the old folder's removal wherever it points.
  struct stat st;
  if (::lstat(parent.c_str(), &st) != 0) return base::Fail(base::PathError("lstat", parent, errno));
  if (S_ISLNK(st.st_mode)) {
    return base::Fail("refusing skills folder " + parent + ": it is a symbolic link");
  }
  // Gone on every way out, and if a signal ends the run part way, with whatever it holds by
  // then; the next session that needs the skill downloads it again.
  KIV_ASSIGN_OR_RETURN(base::ScratchFolder scratch,
                       base::ScratchFolder::Create(parent, ".skill-", /*follow_link=*/false));
  const std::string& staging = scratch.path();
  const std::string stage = base::path::Join({staging, "stage"});
  KIV_RETURN_IF_ERROR(ExtractSkillArchive(archive, stage));
  const std::string replaced = base::path::Join({staging, "replaced"});
  if (::rename(skill_dir.c_str(), replaced.c_str()) != 0) {
    int code = errno;
    if (code == EXDEV) {
      RemoveTree(skill_dir);
    } else if (code != ENOENT) {
      return base::Fail(base::PathError("rename", skill_dir, code));
    }
  }
  if (::rename(stage.c_str(), skill_dir.c_str()) != 0) {
    return base::Fail(base::PathError("rename", stage, errno));
  }
  return {};
}

}  // namespace kiv::agenttools
