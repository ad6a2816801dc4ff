// The glob and grep tools.
#ifndef KIV_AGENTTOOLS_SEARCH_TOOLS_H_
#define KIV_AGENTTOOLS_SEARCH_TOOLS_H_

#include <string>
#include <string_view>
#include <utility>

#include <kiv/agenttools/tool.h>
#include <kiv/base/context.h>

namespace kiv::agenttools {

inline constexpr int kGlobMaxEntries = 50'000;
inline constexpr size_t kGlobMaxResults = 200;
inline constexpr int kGrepMaxFiles = 50'000;
inline constexpr int64_t kGrepMaxFileBytes = 8'388'608;
inline constexpr size_t kGrepMaxOutput = 102'400;
// What is kept of the search program's error stream: enough to explain a failure, never
// unbounded.
inline constexpr size_t kGrepMaxErrorOutput = 16'384;

TextResult ExecGlob(const base::Context& ctx, std::string_view input, const AgentToolContext& env);
TextResult ExecGrep(const base::Context& ctx, std::string_view input, const AgentToolContext& env);

// Whether the "/"-separated relative path matches the pattern, "**" standing for any number
// of whole folders.
bool GlobMatch(std::string_view pattern, std::string_view path);

// The candidate program's canonical path, and whether it lies outside every folder the file
// tools can reach (only such a program may run).
std::pair<std::string, bool> OutsidePermittedRoots(const AgentToolContext& env,
                                                   const std::string& candidate);

// An output buffer that keeps at most `cap` bytes and notes that it dropped some.
class CappedBuffer {
 public:
  explicit CappedBuffer(size_t cap) : cap_(cap) {}
  void Write(std::string_view data);
  const std::string& String() const { return buf_; }
  bool truncated() const { return truncated_; }

 private:
  std::string buf_;
  size_t cap_;
  bool truncated_ = false;
};

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_SEARCH_TOOLS_H_
