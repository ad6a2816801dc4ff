/*
 * Generates the page in memory from the running program's own command tree, then writes it in the
 * forms the flags ask for. GenerateManpages does the work as the command's action, and both forms
 * go to disk through WriteWhole. The first write that fails ends the command with its error.
 */
#include "cli/manpage/manpages_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/staged_file.h>

#include "cli/manpage/gzip.h"
#include "cli/manpage/manpage.h"
#include "cli/version.h"

namespace kiv::cli::manpage {
namespace {

constexpr std::string_view kOutputAliases[] = {"o"};
constexpr std::string_view kGzipAliases[] = {"z"};

// As gzip defaults to true and text has no default, a run without flags writes only the .gz file.
constexpr FlagSpec kManpagesFlags[] = {
    {.name = "output",
     .usage = "write manpages to the given folder",
     .aliases = kOutputAliases,
     .default_value = "man",
     .has_default = true,
     .default_text = "man"},
    {.name = "gzip",
     .kind = ValueKind::kBool,
     .usage = "output gzipped manpage files to .gz",
     .aliases = kGzipAliases,
     .default_value = "true",
     .has_default = true,
     .default_text = "true"},
    {.name = "text", .kind = ValueKind::kBool, .usage = "output uncompressed text files"},
};

// Replaces the contents of `path` (created 0666 before the umask when missing). The page is
// written beside it and renamed into place, so that a page cut short, by a full disk or a
// signal, never stands in for the old one.
base::Status WriteWhole(const std::string& path, std::string_view data) {
  auto temp_name = [&] { return base::DotTmpName(base::path::Base(path)); };
  if (std::optional<base::StagedBeside> staged = base::StageBeside(path, temp_name, 0666)) {
    KIV_RETURN_IF_ERROR(base::WriteAll(staged->file.fd(), data, path));
    // Closed before the rename, so that an error reported on closing leaves the old page in place.
    KIV_RETURN_IF_ERROR(staged->file.Close());
    return staged->file.Replace(staged->name, path);
  }
  // Reached when StageBeside gives no staged file: the target itself is then truncated and
  // written.
  base::Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return base::Fail(base::PathError("open", path, errno));
  return base::WriteAll(fd.get(), data, path);
}

}  // namespace

// A constexpr object has internal linkage by default; the extern declaration in the header, seen
// first, makes this one visible to other sources.
constexpr CommandSpec kManpagesCommand = {
    .name = "@manpages",
    .usage = "Generate documentation for 'man'",
    .usage_text = "kiv @manpages [-o kiv.1] [--gzip]",
    .hidden = true,
    .hide_help_command = true,
    .flags = kManpagesFlags,
    .action = &GenerateManpages,
};

base::Status GenerateManpages(CommandRun& run) {
  const CommandSpec& root = run.root();
  std::vector<EnvironmentVariable> environment = EnvironmentVariables(root.help_footer);
  // The section number has to agree with the man1 folder and the .1 suffix below.
  std::string page = ManPage(root, 1, kReleaseDate, environment);

  std::string folder = run.String("output");
  std::string man1 = folder + "/man1";
  // A failure shows when the files cannot be opened.
  (void)base::CreateDirectories(man1, 0755);
  std::string base_name = man1 + "/" + std::string(root.name) + ".1";

  if (run.Bool("text")) {
    KIV_RETURN_IF_ERROR(WriteWhole(base_name, page));
  }
  // Independent of the text flag: both files may be written, or neither, and the closing message
  // appears in either case.
  if (run.Bool("gzip")) {
    KIV_ASSIGN_OR_RETURN(std::string compressed, Gzip(page));
    KIV_RETURN_IF_ERROR(WriteWhole(base_name + ".gz", compressed));
  }
  run.io().out("Wrote manpages to " + folder + "\n");
  return {};
}

}  // namespace kiv::cli::manpage
