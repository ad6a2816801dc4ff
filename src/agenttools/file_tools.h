// The read, write and edit tools, and the bounded reads and atomic replacement they share with
// the search tools.
#ifndef KIV_AGENTTOOLS_FILE_TOOLS_H_
#define KIV_AGENTTOOLS_FILE_TOOLS_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/agenttools/tool.h>
#include <kiv/base/context.h>
#include <kiv/base/error.h>

namespace kiv::agenttools {

inline constexpr int64_t kDefaultReadTextBytes = 110'000;
inline constexpr int64_t kDefaultEditBytes = 262'144;
inline constexpr int64_t kDefaultImageBase64Bytes = 5'242'880;
inline constexpr int64_t kDefaultPDFBytes = 20'971'520;

base::Result<ContentBlocks> ExecRead(const base::Context& ctx, std::string_view input,
                                     const AgentToolContext& env);
TextResult ExecWrite(const base::Context& ctx, std::string_view input, const AgentToolContext& env);
TextResult ExecEdit(const base::Context& ctx, std::string_view input, const AgentToolContext& env);

// What a bounded read gave: the bytes, and whether there were more than the limit.
struct BoundedRead {
  std::string data;
  bool over_limit = false;
};
// Reads at most limit + 1 bytes from `fd`, into a buffer first sized by the smaller of
// `size_hint` and the limit.
base::Result<BoundedRead> ReadAtMost(int fd, int64_t size_hint, int64_t limit,
                                     const std::string& path);
// The whole file, or at most limit + 1 bytes of it when `limited`.
base::Result<BoundedRead> ReadFileAtMost(const std::string& path, int64_t size, int64_t limit,
                                         bool limited);

// Replaces `path` by `data` through a temporary file beside it that gets the old file's
// permission bits (0600 for a new file). The data and then the folder are flushed to disk, so
// a crash leaves the old file or the new one.
base::Status AtomicWriteFile(const std::string& path, std::string_view data);

// "image/png", "image/jpeg", "image/gif", "image/webp", "application/pdf", or "" for content
// of any other kind, from the first bytes of a file.
std::string_view SniffMediaType(std::string_view head);

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_FILE_TOOLS_H_
