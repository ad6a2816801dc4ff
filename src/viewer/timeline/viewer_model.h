// The terminal viewer of one session as a pure model: connection updates, keys, window sizes,
// spinner ticks and wheel notches go in as messages; the screen comes out of View; sends,
// interrupts and verdicts go out as commands that call the Session on a task of their own.
//
// Driving it (term::Program's loop, extended by its caller):
//   - Init gives the first update reader; every UpdatesMsg handled gives the next one.
//   - The loop sends SpinnerTick every kSpinnerInterval, WheelMsg for mouse wheel notches, and
//     term::KeyMsg / term::WindowSizeMsg as usual.
//   - A Quit command ends the program; afterwards ExitError tells whether the connection had
//     failed (the caller then reports it once the screen is restored and exits non-zero).
#ifndef KIV_VIEWER_TIMELINE_VIEWER_MODEL_H_
#define KIV_VIEWER_TIMELINE_VIEWER_MODEL_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kiv/api/sessions.h>
#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/base/time.h>
#include <kiv/sdk/owned.h>

#include "term/program.h"
#include "term/viewport.h"
#include "viewer/timeline/composer.h"
#include "viewer/timeline/event.h"
#include "viewer/timeline/fold.h"
#include "viewer/timeline/screen_lines.h"
#include "viewer/timeline/transcript.h"

namespace kiv::viewer::timeline {

using SessionRecord = sdk::Owned<api::BetaManagedAgentsSession>;

// One piece of news from the live connection, in the order the connection emitted it.
enum class UpdateKind : int { kEvent = 0, kSession = 1, kConn = 2, kThreads = 3 };
struct SessionUpdate {
  UpdateKind kind = UpdateKind::kEvent;
  Event event;             // kEvent: added or replaced; empty in a bare reorder notice
  bool reordered = false;  // the stored order changed: the viewer reads Snapshot again
  std::optional<SessionRecord> session;  // kSession
  bool connected = false;                // kConn
  std::optional<base::Error> err;        // kConn: what broke the connection
  bool backfilled = false;               // kConn: the first connected update
};

// What the viewer needs of the live connection. The send operations are called from command
// tasks, the others from the model's loop.
class Session {
 public:
  virtual ~Session() = default;
  virtual base::Status Confirm(const base::Context& ctx, const std::string& tool_use_id, bool allow,
                               const std::string& deny_message) = 0;
  virtual base::Status Interrupt(const base::Context& ctx) = 0;
  virtual base::Status SendMessage(const base::Context& ctx, const std::string& text) = 0;
  virtual SessionRecord CurrentSession() = 0;
  virtual std::vector<Event> Snapshot() = 0;

  // The update queue. WaitUpdate blocks for the next update and gives none once the queue is
  // closed; TryUpdate takes one only when it is ready.
  enum class Poll { kUpdate, kEmpty, kClosed };
  virtual std::optional<SessionUpdate> WaitUpdate() = 0;
  virtual Poll TryUpdate(SessionUpdate* out) = 0;
};

// Messages of the model besides keys and window sizes (carried in term::Msg's std::any).
struct UpdatesMsg {
  std::vector<SessionUpdate> batch;
  bool closed = false;
};
struct SendFailedMsg {
  base::Error err;
  std::string draft;  // the text to give back; empty for interrupts and verdicts
};
struct SpinnerTick {};
struct WheelMsg {
  bool up = false;  // one notch: three lines
};

inline constexpr std::chrono::nanoseconds kSpinnerInterval{83'333'333};

struct ViewerOptions {
  bool verbose = false;
  std::string console_link;  // may be empty
  std::function<base::Time()> now = [] { return base::Time::Now(); };
};

class ViewerModel final : public term::Model {
 public:
  ViewerModel(base::Context ctx, std::shared_ptr<Session> session, ViewerOptions options);

  term::Cmd Init() override;
  term::Cmd Update(const term::Msg& msg) override;
  std::string View() const override;

  // The connection's failure once the update queue closed after it; none otherwise.
  const std::optional<base::Error>& ExitError() const { return fatal_; }

  Mode mode() const { return mode_; }
  const std::string& conn_state() const { return conn_state_; }
  const Status& status() const { return status_; }
  bool follow() const { return follow_; }
  bool verbose() const { return verbose_; }
  std::string ComposerValue() const { return composer_.Value(); }
  const std::string& draft() const { return draft_; }
  int selected() const { return selected_; }
  const Fold& fold() const { return fold_; }

 private:
  term::Cmd WaitUpdates() const;
  void ApplyUpdates(const std::vector<SessionUpdate>& batch);
  void SetSession(const SessionRecord& record);
  void Refresh();
  void Render();
  void Layout();
  void Scrolled();
  std::string InputStrip() const;
  std::string ApprovalBox() const;
  std::string SpinnerFrame() const;

  term::Cmd HandleKey(const term::KeyMsg& msg);
  term::Cmd HandleComposeKey(const term::KeyMsg& msg);
  term::Cmd HandleApprovalKey(const std::string& key);
  term::Cmd HandleDenyReasonKey(const term::KeyMsg& msg);
  // A key or a paste for the composer.
  term::Cmd ForwardToComposer(const term::KeyMsg& msg);
  void ClearComposer(std::string placeholder);
  void FitComposer();

  bool IsPending(const std::string& id) const;
  void ShowApproval();
  void ShowComposer();
  term::Cmd ChooseOption(int choice);
  term::Cmd SendVerdict(const std::string& id, bool allow, const std::string& message);
  term::Cmd ResolvedElsewhere() const;
  term::Cmd RunSender(std::string draft,
                      std::function<base::Status(Session&, const base::Context&)> op) const;

  base::Context ctx_;
  std::shared_ptr<Session> session_;
  Fold fold_;
  term::Viewport viewport_;
  Composer composer_;
  int spinner_frame_ = 0;
  Transcript transcript_;
  std::string title_;
  std::string agent_;
  std::string session_id_;
  std::string console_url_;
  Status status_;
  std::string conn_state_;
  std::optional<base::Error> last_err_;
  std::optional<base::Error> fatal_;
  bool backfilled_ = false;
  int event_count_ = 0;
  Mode mode_ = Mode::kCompose;
  int selected_ = 0;
  std::string approval_for_;
  base::Time approval_shown_at_;
  std::string draft_;
  bool verbose_ = false;
  bool follow_ = true;
  std::string flash_;
  base::Time flash_until_;
  int width_ = 0;
  int height_ = 0;
  int composer_rows_ = 0;
  std::string content_;
  bool animating_ = false;
  std::function<base::Time()> now_;
};

}  // namespace kiv::viewer::timeline

#endif  // KIV_VIEWER_TIMELINE_VIEWER_MODEL_H_
