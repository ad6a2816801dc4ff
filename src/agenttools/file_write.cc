// The write and edit tools and the atomic replacement of a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <kiv/agenttools/file_tools.h>
#include <kiv/agenttools/limits.h>
#include <kiv/agenttools/paths.h>
#include <kiv/agenttools/tool_context.h>
#include <kiv/agenttools/toolset_definitions.h>
#include <kiv/base/ascii.h>
#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/staged_file.h>
#include <kiv/base/work_lease.h>

namespace kiv::agenttools {
namespace {

// ".agenttoolset-" and six random letters or digits, in the target's own folder.
std::string TempName() { return ".agenttoolset-" + base::RandomSuffix(6); }

// Empty on success, else the whole refusal.
std::optional<std::string> WriteText(const base::Context& ctx, std::string_view verb,
                                     const std::string& path, const std::string& abs,
                                     std::optional<std::string_view> previous,
                                     std::string_view content) {
  const std::string v(verb);
  if (auto lease = base::worklease::FromContext(ctx); lease && lease->write_memory_file) {
    base::Result<bool> handled = lease->write_memory_file(ctx, abs, content, previous);
    if (!handled) {
      if (handled.error().Is<base::OsError>()) {
        return v + " " + path + ": " + FsErrorMessage(handled.error());
      }
      return v + ": " + path + ": " + handled.error().message();
    }
    if (*handled) return std::nullopt;
  }
  if (auto made = base::CreateDirectories(base::path::Dir(abs), 0700); !made) {
    return v + " " + path + ": mkdir: " + FsErrorMessage(made.error());
  }
  if (auto written = AtomicWriteFile(abs, content); !written) {
    return v + " " + path + ": " + FsErrorMessage(written.error());
  }
  return std::nullopt;
}

size_t CountOccurrences(std::string_view text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace

base::Status AtomicWriteFile(const std::string& path, std::string_view data) {
  mode_t mode = 0600;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;
  const std::string dir = base::path::Dir(path);
  KIV_ASSIGN_OR_RETURN(base::Fd folder, base::OpenFolder(dir, /*follow_link=*/true));
  return base::ReplaceFileAt(folder.get(), base::path::Base(path), data, mode, TempName, dir);
}

TextResult ExecWrite(const base::Context& ctx, std::string_view raw, const AgentToolContext& env) {
  auto in = ParseInput(kWriteTool, raw);
  if (!in) return Refuse(in.error().message());
  const std::string& file_path = in->file_path;
  const std::string& content = in->content;
  auto abs = ResolveWritablePath(env, file_path);
  if (!abs) return Refuse("write: " + abs.error().message());
  if (auto refused = WriteText(ctx, "write", file_path, *abs, std::nullopt, content)) {
    return Refuse(std::move(*refused));
  }
  return TextResult{"wrote " + std::to_string(content.size()) + " bytes to " + file_path, false};
}

TextResult ExecEdit(const base::Context& ctx, std::string_view raw, const AgentToolContext& env) {
  auto in = ParseInput(kEditTool, raw);
  if (!in) return Refuse(in.error().message());
  const std::string& file_path = in->file_path;
  const std::string& old_string = in->old_string;
  const std::string& new_string = in->new_string;
  auto abs = ResolveWritablePath(env, file_path);
  if (!abs) return Refuse("edit: " + abs.error().message());
  struct stat st;
  if (::stat(abs->c_str(), &st) != 0) {
    return Refuse("edit " + file_path + ": " +
                  FsErrorMessage(base::PathError("stat", *abs, errno)));
  }
  if (!S_ISREG(st.st_mode)) return Refuse("edit: " + file_path + " is not a regular file");
  std::optional<int64_t> limit = EffectiveLimit(env.max_file_bytes, kDefaultEditBytes);
  if (limit && st.st_size > *limit) {
    return Refuse("edit: " + file_path + " is " + std::to_string(st.st_size) + " bytes, exceeds " +
                  std::to_string(*limit) +
                  "-byte limit. The edit tool loads the whole file and cannot modify a file "
                  "this large.");
  }
  auto loaded = ReadFileAtMost(*abs, st.st_size, limit.value_or(0), limit.has_value());
  if (!loaded) return Refuse("edit " + file_path + ": " + FsErrorMessage(loaded.error()));
  if (loaded->over_limit) {
    return Refuse("edit: " + file_path + " holds more than the " + std::to_string(*limit) +
                  "-byte limit. The edit tool loads the whole file and cannot modify a file "
                  "this large.");
  }
  const std::string& old_text = loaded->data;
  const size_t count = CountOccurrences(old_text, old_string);
  if (count == 0) return Refuse("edit: old_string not found in " + file_path);
  std::string updated;
  if (in->replace_all) {
    if (limit && count > 1) {
      const int64_t size = static_cast<int64_t>(old_text.size()) +
                           static_cast<int64_t>(count) * (static_cast<int64_t>(new_string.size()) -
                                                          static_cast<int64_t>(old_string.size()));
      if (size > *limit) {
        return Refuse("edit: " + std::to_string(count) + " replacements would make " + file_path +
                      " " + std::to_string(size) + " bytes, exceeds " + std::to_string(*limit) +
                      "-byte limit.");
      }
    }
    updated = base::ReplaceAll(old_text, old_string, new_string);
  } else {
    if (count > 1) {
      return Refuse("edit: old_string appears " + std::to_string(count) + " times in " + file_path +
                    " (must be unique)");
    }
    // Unique here, so replacing every occurrence replaces the one.
    updated = base::ReplaceAll(old_text, old_string, new_string);
  }
  if (auto refused = WriteText(ctx, "edit", file_path, *abs, old_text, updated)) {
    return Refuse(std::move(*refused));
  }
  return TextResult{"edited " + file_path + " (" + std::to_string(count) + " replacement(s))",
                    false};
}

}  // namespace kiv::agenttools
