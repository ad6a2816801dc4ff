#include "cli/manpage/manpages_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files.h"
#include "cli/manpage/gzip.h"
#include "cli/manpage/manpage.h"
#include "cli/version.h"

namespace kiv::cli::manpage {
namespace {

constexpr std::string_view kOutputAliases[] = {"o"};
constexpr std::string_view kGzipAliases[] = {"z"};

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

// Replaces the contents of `path` (created 0666 before the umask when missing).
base::Status WriteWhole(const std::string& path, std::string_view data) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      close(fd);
      return base::Fail(base::PathError("write", path, code));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  close(fd);
  return {};
}

}  // namespace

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
  std::string page = ManPage(root, 1, kReleaseDate, environment);

  std::string folder = run.String("output");
  std::string man1 = folder + "/man1";
  // A failure shows when the files cannot be opened.
  (void)base::CreateDirectories(man1, 0755);
  std::string base_name = man1 + "/" + std::string(root.name) + ".1";

  if (run.Bool("text")) {
    KIV_RETURN_IF_ERROR(WriteWhole(base_name, page));
  }
  if (run.Bool("gzip")) {
    KIV_ASSIGN_OR_RETURN(std::string compressed, Gzip(page));
    KIV_RETURN_IF_ERROR(WriteWhole(base_name + ".gz", compressed));
  }
  run.io().out("Wrote manpages to " + folder + "\n");
  return {};
}

}  // namespace kiv::cli::manpage
