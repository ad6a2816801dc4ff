// Capture of one shell command's two output streams: each is split at the command's sentinel
// line, which carries the exit status; the text before it is cleaned and kept, a head in memory
// and the rest in an unlinked spill file. When the command ends the streams are joined, escape
// sequences removed, and the text cut for the model, the full copy saved to a file.
#ifndef KIV_AGENTTOOLS_BASH_OUTPUT_H_
#define KIV_AGENTTOOLS_BASH_OUTPUT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::agenttools {

inline constexpr size_t kBashHeadBytes = 120'000;
inline constexpr int64_t kBashSpillBytes = 33'554'432;
inline constexpr size_t kBashShownUnits = 30'000;
inline constexpr int64_t kBashSavedBytes = 33'554'432;

class BashStream {
 public:
  // The rest past the head spills into an unlinked file made in `spill_dir`.
  explicit BashStream(std::string spill_dir) : spill_dir_(std::move(spill_dir)) {}
  BashStream(const BashStream&) = delete;
  BashStream& operator=(const BashStream&) = delete;
  ~BashStream();

  // Adds a chunk; sets ended() once the sentinel line has come, with its status.
  void Feed(std::string_view chunk, std::string_view sentinel);
  // Commits what is pending (at the end of the command).
  void CommitPending();
  void AppendPending(std::string_view text) { pending_.append(text); }

  bool ended() const { return ended_; }
  int status() const { return status_; }
  const std::string& start() const { return start_; }
  int64_t line_breaks() const { return line_breaks_; }
  bool failed() const { return rest_err_.has_value(); }
  // Appends the spilled bytes to `out` through `write`; false on a read failure.
  bool CopySpill(const std::function<bool(std::string_view)>& write) const;
  void CloseSpill();

 private:
  void Keep(std::string_view bytes);

  std::string spill_dir_;
  bool ended_ = false;
  int status_ = -1;
  std::string pending_;
  std::string start_;
  int64_t line_breaks_ = 0;
  int rest_fd_ = -1;
  int64_t rest_bytes_ = 0;
  std::optional<base::Error> rest_err_;
};

// Where the full output goes: a new, empty file (its descriptor and path) or a failure.
struct SavedFile {
  int fd = -1;
  std::string path;
};
using SavedFileSource = std::function<base::Result<SavedFile>()>;

// The text for the model at the end of a command with `status`; `note` goes at the end of the
// error stream. Closes both spill files.
std::string BashOutput(BashStream& out, BashStream& err, int status, std::string_view note,
                       const SavedFileSource& source);

// `text` without terminal escape sequences (CSI).
std::string StripAnsi(std::string_view text);

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_BASH_OUTPUT_H_
