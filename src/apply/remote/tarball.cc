/*
 * Unpacks a gzip-compressed tar stream through a chain of pulls: libarchive asks ReadFeed, which
 * asks the inflater, which asks a wrapper that counts compressed bytes. The extraction loop checks
 * each entry's name and hands folders and file contents to a writer opened on the destination. The
 * first failure ends the work and leaves what was already written in place.
 */
#include "apply/remote/tarball.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/quote.h>
#include <kiv/base/unexpected_eof.h>

#include "apply/remote/gunzip.h"
#include "unpack/confined_writer.h"

namespace kiv::apply::remote {
namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

// The shift rounds down to whole MiB: 67108864 bytes print as 64.
base::Error MiBLimit(int64_t bytes) {
  return base::Error(fmt::format("archive exceeds the {} MiB limit", bytes >> 20));
}

// What libarchive pulls: the inflated tar stream. A failure of ours is kept here, so the
// caller reports it rather than libarchive's generic text.
struct Feed {
  // Borrowed from ExtractTarGz, where it is declared before the archive handle and so outlives it.
  GunzipReader* gunzip = nullptr;
  std::vector<char> buf = std::vector<char>(65536);
  std::optional<base::Error> error;
};

la_ssize_t ReadFeed(struct archive* a, void* opaque, const void** out) {
  auto* feed = static_cast<Feed*>(opaque);
  auto n = feed->gunzip->Read(feed->buf.data(), feed->buf.size());
  if (!n) {
    // libarchive sees only -1, so the real cause is stored for ReadError. A result of 0 tells it
    // that the stream has ended.
    feed->error = n.error();
    archive_set_error(a, EINVAL, "%s", n.error().message().c_str());
    return -1;
  }
  *out = feed->buf.data();
  return static_cast<la_ssize_t>(*n);
}

// A tar stream that ends before its end-of-archive blocks is cut short, as a limited download is.
base::Error ReadError(struct archive* a, const Feed& feed) {
  if (feed.error) return *feed.error;
  const char* text = archive_error_string(a);
  // Leaving out the first letter matches both "Truncated" and "truncated".
  if (text != nullptr && std::string_view(text).find("runcated") != std::string_view::npos) {
    return base::ErrUnexpectedEof();
  }
  return unpack::ArchiveError(a);
}

}  // namespace

base::Status ExtractTarGz(const StreamReader& stream, const std::string& dest_in,
                          const TarballLimits& limits) {
  int64_t compressed = 0;
  StreamReader bounded = [&](char* buf, size_t len) -> base::Result<size_t> {
    const int64_t left = limits.compressed_bytes - compressed;
    // At the limit the stream simply appears to end. With the default of 64 MiB, a 70 MiB download
    // is cut there, and the inflater then reports an unexpected EOF.
    if (left <= 0) return size_t{0};
    auto n = stream(buf, static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(len))));
    if (n) compressed += static_cast<int64_t>(*n);
    return n;
  };
  GunzipReader gunzip(bounded, limits.decompressed_bytes,
                      base::Error(fmt::format("archive exceeds the {} MiB limit when decompressed",
                                              limits.decompressed_bytes >> 20)));
  // Run before the destination is opened and before libarchive reads, so a reply that is not gzip
  // fails with its own message.
  KIV_RETURN_IF_ERROR(gunzip.Start());

  std::error_code ec;
  const std::string dest = base::path::Clean(std::filesystem::absolute(dest_in, ec).string());
  if (ec) return base::Fail(base::PathError("abs", dest_in, ec.value()));
  KIV_ASSIGN_OR_RETURN(auto writer, unpack::ConfinedWriter::Open(dest));

  Feed feed;
  feed.gunzip = &gunzip;
  unpack::ArchivePtr a(archive_read_new());
  if (a == nullptr) return base::Fail("archive reader could not be made");
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  if (archive_read_open(a.get(), &feed, nullptr, ReadFeed, nullptr) != ARCHIVE_OK) {
    return base::Fail(ReadError(a.get(), feed));
  }

  int64_t entries = 0;
  int64_t written = 0;
  for (;;) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) return {};
    // Warnings are tolerated; the codes below ARCHIVE_WARN mean that the entry or the whole
    // archive failed.
    if (rc < ARCHIVE_WARN) return base::Fail(ReadError(a.get(), feed));
    if (++entries > limits.entries) {
      return base::Fail(fmt::format("archive exceeds the {} entry limit", limits.entries));
    }
    const std::string name = unpack::EntryName(e);
    const std::string target = base::path::Join({dest, name});
    // The added slash keeps siblings out: with "/tmp/x" as the destination, "/tmp/xy/f" shares the
    // prefix but not "/tmp/x/". The root already ends in a slash.
    if (target != dest && !target.starts_with(dest == "/" ? dest : dest + "/")) {
      return base::Fail(
          fmt::format("archive entry {} escapes the extraction directory", base::Quote(name)));
    }
    // Skipped entries come this far on purpose: they have been counted, and a name that escapes
    // fails the archive even when nothing would be written for it.
    if (!unpack::IsPlainEntry(e)) continue;
    KIV_ASSIGN_OR_RETURN(auto rel, base::path::Rel(dest, target));
    std::vector<std::string> segments = unpack::CleanSegments(rel);
    if (archive_entry_filetype(e) == AE_IFDIR) {
      KIV_RETURN_IF_ERROR(writer.Folders(segments, segments.size(), kDirMode, target));
      continue;
    }
    KIV_ASSIGN_OR_RETURN(auto out, writer.CreateFile(segments, kDirMode, kFileMode, target));
    auto copied = unpack::CopyMemberData(a.get(), out.get(), limits.file_bytes - written, target);
    // A failure of the inflater surfaces here as a generic copy error, so the stored cause takes
    // precedence.
    if (!copied) return base::Fail(feed.error ? *feed.error : copied.error());
    written += *copied;
    // The budget is shared by the files of the archive, and meeting it exactly is already a
    // failure: 40 MiB followed by 24 MiB fails under a limit of 64 MiB.
    if (written >= limits.file_bytes) return base::Fail(MiBLimit(limits.file_bytes));
  }
}

}  // namespace kiv::apply::remote
