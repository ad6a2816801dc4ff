// A scratch working folder with a tool context rooted in it, and helpers that run a tool and
// read back its text or its refusal.
#ifndef KIV_TESTS_AGENTTOOLS_TOOL_FIXTURE_H_
#define KIV_TESTS_AGENTTOOLS_TOOL_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <kiv/agenttools/tool.h>
#include <kiv/agenttools/tool_context.h>
#include <kiv/agenttools/toolset.h>
#include <kiv/base/context.h>

namespace kiv::agenttools {

// What a tool call gave: the text of its one text block, or the refusal text.
struct CallResult {
  bool is_error = false;
  std::string text;
  ContentBlocks blocks;
};

inline CallResult Call(Tool& tool, std::string_view input,
                       const base::Context& ctx = base::Context::Background()) {
  CallResult r;
  auto out = tool.Execute(ctx, input);
  if (!out) {
    r.is_error = true;
    r.text = out.error().message();
    return r;
  }
  r.blocks = *out;
  if (out->size() == 1 && (*out)[0].of_text) r.text = (*out)[0].of_text->text;
  return r;
}

class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/kivtools-XXXXXX";
    path_ = ::mkdtemp(pattern.data()) ? pattern : "";
    // The canonical form, so that results compare with it textually.
    path_ = std::filesystem::canonical(path_).string();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, std::string_view data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A working folder, its tool context and the six tools.
class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() {
    env_.workdir = dir_.path();
    tools_ = BetaAgentToolset20260401(&env_);
  }
  ~ToolsTest() override { CloseAll(tools_); }

  Tool& tool(std::string_view name) {
    for (auto& t : tools_) {
      if (t->Name() == name) return *t;
    }
    std::abort();
  }
  CallResult Run(std::string_view name, std::string_view input) { return Call(tool(name), input); }

  ScratchDir dir_;
  AgentToolContext env_;
  ToolList tools_;
};

}  // namespace kiv::agenttools

#endif  // KIV_TESTS_AGENTTOOLS_TOOL_FIXTURE_H_
