/*
 * Turns messages into state, and state into one string for the terminal. Connection updates go
 * through ApplyUpdates into fold_, Refresh picks the input mode from the fold's status, Render
 * draws the transcript and Layout fits it above the input strip. Keys are routed by mode_, so the
 * one composer serves both messages and denial reasons, while draft_ keeps an unfinished message
 * until the composer returns. WaitUpdate and the send operations run inside returned commands,
 * which capture shared copies instead of the model, and their failures come back as messages.
 */
#include "viewer/timeline/viewer_model.h"

#include <algorithm>
#include <any>
#include <array>
#include <cctype>
#include <cstdio>
#include <utility>

#include <kiv/base/ascii.h>

#include "term/width.h"
#include "term/wrap.h"
#include "viewer/timeline/format.h"
#include "viewer/timeline/sanitize.h"
#include "viewer/timeline/styles.h"
#include "viewer/timeline/tool_display.h"

namespace kiv::viewer::timeline {
namespace {

// Caps the updates carried by one UpdatesMsg: 300 ready updates arrive as 256 and then 44, with a
// Refresh after each batch.
constexpr size_t kBatchLimit = 256;
constexpr int kMaxComposerRows = 6;
// In nanoseconds: a failure notice shows for 4 seconds, and an approval box accepts a choice only
// 0.6 seconds after it appeared.
constexpr int64_t kFlashNanos = 4'000'000'000;
constexpr int64_t kApprovalGuardNanos = 600'000'000;
constexpr std::array<std::string_view, 10> kSpinnerFrames = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                             "⠴", "⠦", "⠧", "⠇", "⠏"};

int CountBreaks(std::string_view s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

base::Time After(const base::Time& t, int64_t nanos) {
  return base::Time::FromUnixNanos(t.UnixNanos() + nanos);
}

// An error text from outside, made safe for one row.
std::string ErrorText(const base::Error& err) { return OneLine(Sanitize(err.message())); }

}  // namespace

ViewerModel::ViewerModel(base::Context ctx, std::shared_ptr<Session> session, ViewerOptions options)
    : ctx_(std::move(ctx)),
      session_(std::move(session)),
      console_url_(std::move(options.console_link)),
      verbose_(options.verbose),
      now_(std::move(options.now)) {
  composer_.SetHeight(1);
  SessionRecord record = session_->CurrentSession();
  session_id_ = Name(record->ID().value);
  conn_state_ = "connecting…";
  SetSession(record);
  // Stands in until the first Refresh takes the status from the fold.
  status_.state = record->Status().value;
}

term::Cmd ViewerModel::Init() { return WaitUpdates(); }

// Blocks for one update, then takes whatever else is ready without waiting, so a burst costs one
// redraw instead of one per update. One reader runs at a time: Init starts the first, and Update
// starts the next only after handling a batch that did not end in closure.
term::Cmd ViewerModel::WaitUpdates() const {
  std::shared_ptr<Session> session = session_;
  return term::Cmd::Run([session]() -> std::optional<term::Msg> {
    UpdatesMsg msg;
    std::optional<SessionUpdate> first = session->WaitUpdate();
    if (!first) {
      msg.closed = true;
      return term::Msg(std::any(std::move(msg)));
    }
    msg.batch.push_back(std::move(*first));
    while (msg.batch.size() < kBatchLimit) {
      SessionUpdate next;
      Session::Poll poll = session->TryUpdate(&next);
      if (poll != Session::Poll::kUpdate) {
        // Updates gathered before the closure travel in the same message, so they are still
        // applied. When the loop ends at the limit instead, closed stays false and the next reader
        // meets the rest.
        msg.closed = poll == Session::Poll::kClosed;
        break;
      }
      msg.batch.push_back(std::move(next));
    }
    return term::Msg(std::any(std::move(msg)));
  });
}

term::Cmd ViewerModel::Update(const term::Msg& msg) {
  if (const auto* key = std::get_if<term::KeyMsg>(&msg)) return HandleKey(*key);
  if (const auto* size = std::get_if<term::WindowSizeMsg>(&msg)) {
    width_ = size->columns;
    height_ = size->rows;
    // Keeps the composer between 4 and 500 columns, whatever size the terminal reports.
    composer_.SetWidth(std::min(500, std::max(4, width_ - 1)));
    FitComposer();
    // FitComposer lays out only when the row count changes, so a new width needs this full redraw
    // as well.
    Render();
    return {};
  }
  const std::any& any = std::get<std::any>(msg);
  if (const auto* updates = std::any_cast<UpdatesMsg>(&any)) {
    ApplyUpdates(updates->batch);
    if (!updates->closed) {
      Refresh();
      return WaitUpdates();
    }
    if (!last_err_) return term::Cmd::Quit();  // the connection finished in order
    // No new reader is started from here on. The program stays up with the error on screen until
    // the user quits, and ExitError then returns it.
    fatal_ = last_err_;
    conn_state_ = "disconnected";
    Refresh();
    return {};
  }
  if (const auto* failed = std::any_cast<SendFailedMsg>(&any)) {
    flash_ = ErrorText(failed->err);
    flash_until_ = After(now_(), kFlashNanos);
    // A message that failed to send goes back to the user, but never over newer text. Outside
    // compose mode the composer is hidden or holds a denial reason, so the text waits in draft_
    // for ShowComposer.
    if (!failed->draft.empty()) {
      if (mode_ != Mode::kCompose) {
        if (draft_.empty()) draft_ = failed->draft;
      } else if (composer_.Value().empty()) {
        composer_.SetValue(failed->draft);
        FitComposer();
      }
    }
    return {};
  }
  if (std::any_cast<SpinnerTick>(&any) != nullptr) {
    spinner_frame_ = (spinner_frame_ + 1) % static_cast<int>(kSpinnerFrames.size());
    // The status line takes its frame directly in View, so the transcript is redrawn only when one
    // of its nodes animates.
    if (animating_) Render();
    return {};
  }
  if (const auto* wheel = std::any_cast<WheelMsg>(&any)) {
    viewport_.ScrollBy(wheel->up ? -3 : 3);
    Scrolled();
    return {};
  }
  return {};
}

void ViewerModel::ApplyUpdates(const std::vector<SessionUpdate>& batch) {
  bool reorder = false;
  for (const SessionUpdate& u : batch) {
    // Stays true for the rest of the batch: if the second of three events is reordered, only the
    // first is upserted, and the rebuild at the end replaces the fold's contents from the
    // snapshot.
    reorder = reorder || u.reordered;
    switch (u.kind) {
      case UpdateKind::kEvent:
        if (!reorder) fold_.Upsert(u.event);
        ++event_count_;
        if (!backfilled_) {
          conn_state_ = "loading history… " + std::to_string(event_count_) + " events";
        }
        break;
      case UpdateKind::kSession:
        if (u.session) SetSession(*u.session);
        break;
      case UpdateKind::kConn:
        conn_state_ = "live";
        // An update without an error clears the earlier one, so a connection that recovered and
        // then closes leads to a normal quit rather than to the disconnected screen.
        last_err_ = u.err;
        if (!u.connected) conn_state_ = "reconnecting…";
        if (u.backfilled) {
          backfilled_ = true;
          follow_ = true;
        }
        break;
      case UpdateKind::kThreads:
        break;
    }
  }
  // Events before the first reorder were folded one by one; the rebuild covers them too.
  if (reorder) fold_.Reset(session_->Snapshot());
}

void ViewerModel::SetSession(const SessionRecord& record) {
  title_ = Name(record->Title().value);
  agent_ = Name(record->Agent().value.Name().value);
  // An untitled session is shown under its ID.
  if (title_.empty()) title_ = Name(record->ID().value);
}

void ViewerModel::Refresh() {
  status_ = fold_.GetStatus();
  if (status_.state.empty()) status_.state = session_->CurrentSession()->Status().value;
  // The call whose denial reason is being typed may be settled meanwhile. The reason is then
  // dropped and the mode set to approval, from which the branches below go on to the next pending
  // call, the composer or the closed state.
  if (mode_ == Mode::kDenyReason && !IsPending(approval_for_)) {
    ClearComposer("");
    ShowApproval();
  }
  bool closed = fatal_ || status_.state == "terminated" || status_.state == "deleted";
  // Closed is final: once entered, no later status leads back to another mode.
  if (closed || mode_ == Mode::kClosed) {
    mode_ = Mode::kClosed;
  } else if (!status_.pending.empty()) {
    // A half-typed denial reason is left alone when other calls become pending.
    if (mode_ != Mode::kDenyReason) ShowApproval();
  } else if (mode_ == Mode::kApproval) {
    ShowComposer();
  }
  // Until the history is loaded the status line counts events; the transcript waits.
  if (backfilled_ || fatal_) {
    Render();
  } else {
    Layout();
  }
}

std::string ViewerModel::SpinnerFrame() const {
  if (spinner_frame_ < 0 || spinner_frame_ >= static_cast<int>(kSpinnerFrames.size())) {
    return "(error)";
  }
  return kPlainStyle.Render(kSpinnerFrames[spinner_frame_]);
}

// Passes the fold's first changed node to the transcript, so unchanged rows before it can come
// from its cache. Layout must follow, because the padding depends on the number of rows in
// content_.
void ViewerModel::Render() {
  int first = fold_.TakeDirty();
  RenderOpts opts{width_, verbose_, agent_, SpinnerFrame(), now_()};
  auto [content, animating] = transcript_.Render(fold_.Nodes(), first, opts);
  content_ = std::move(content);
  animating_ = animating;
  Layout();
}

void ViewerModel::Layout() {
  int n = CountBreaks(InputStrip());
  // View needs n + 6 rows besides the viewport: the status line, two rules, the hint and meta
  // lines, and the n + 1 rows of the input strip. On 24 rows, a one-row composer leaves 18 for the
  // transcript and the four-row approval box leaves 15.
  int height = height_ - (n + 6);
  if (height <= 0) height = 1;
  viewport_.SetSize(width_, height);
  // Text with k line breaks has k + 1 rows. With a height of 18 and 5 rows of content, 13 breaks
  // go in front.
  int pad = height - CountBreaks(content_) - 1;
  // A short transcript sits at the bottom of the view, next to the composer.
  viewport_.SetContent(pad > 0 ? std::string(static_cast<size_t>(pad), '\n') + content_ : content_);
  if (follow_) viewport_.GotoBottom();
}

// Scrolling up stops the view from following new rows; reaching the bottom by any scroll key or
// the wheel resumes it.
void ViewerModel::Scrolled() { follow_ = viewport_.AtBottom(); }

std::string ViewerModel::View() const {
  std::optional<Usage> usage;
  if (verbose_) usage = fold_.TotalUsage();
  bool approving = mode_ == Mode::kApproval || mode_ == Mode::kDenyReason;
  std::string rule = (approving ? kYellowStyle : kMutedStyle).Render(Repeat("─", width_));
  // No timer removes the notice; it is simply left out of the first screen drawn after its time is
  // up.
  std::string flash = now_().UnixNanos() < flash_until_.UnixNanos() ? flash_ : "";
  std::string out = StatusLine(title_, agent_, conn_state_, usage, SpinnerFrame(), status_.state,
                               status_.stop_reason, status_.pending, width_);
  out += '\n';
  out += viewport_.View();
  out += '\n';
  out += rule;
  out += '\n';
  out += InputStrip();
  out += '\n';
  out += rule;
  out += '\n';
  out += HintLine(mode_, verbose_, status_.state == "running", flash, width_);
  out += '\n';
  out += MetaLine(session_id_, console_url_, width_);
  return out;
}

// Layout counts the rows of this same string that View prints, so both agree on its height. The
// check for a pending call protects ApprovalBox, which reads the first one unconditionally.
std::string ViewerModel::InputStrip() const {
  if (mode_ == Mode::kApproval && !status_.pending.empty()) return ApprovalBox();
  if (mode_ == Mode::kClosed) {
    if (fatal_) {
      return " " + kRedStyle.Render("Disconnected: " + ErrorText(*fatal_) + " — Ctrl-C to exit");
    }
    return " " + kMutedStyle.Render("Session " + Name(status_.state) + " — Ctrl-C to exit");
  }
  return composer_.View();
}

std::string ViewerModel::ApprovalBox() const {
  const ToolCall& call = status_.pending.front();
  std::string head = " " + kYellowBoldStyle.Render("Allow tool call?") + "  " +
                     kMutedStyle.Render(ToolGlyph(ToolKind(call.use))) + " " +
                     kBoldStyle.Render(ToolDisplayName(call.use)) + "  ";
  std::string counter = kMutedStyle.Render("1 of " + std::to_string(status_.pending.size()));
  // The preview gets the columns left by the head and the counter, less 6, and at least one: at
  // width 80 with a head of 30 and a counter of 6, that is 38.
  std::string preview =
      Clip(ToolPayloadPreview(call.use),
           std::max(1, width_ - term::DisplayWidth(head) - term::DisplayWidth(counter) - 6));
  std::string out = Spread(head + preview, counter, width_ - 3);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kOptions = {{
      {"Yes", "y"},
      {"No", "n"},
      {"No, and tell the agent why…", "m"},
  }};
  for (int i = 0; i < 3; ++i) {
    std::string text = std::to_string(i + 1) + ". " + std::string(kOptions[i].first);
    std::string row = i == selected_ ? " " + kGreenStyle.Render("❯ " + text) : "   " + text;
    out += '\n';
    out += Spread(row, kMutedStyle.Render(kOptions[i].second), 45);
  }
  return out;
}

// Scrolling, quitting and the detail toggle come before the mode switch, so they work in every
// mode, including the closed one, where all other keys are ignored.
term::Cmd ViewerModel::HandleKey(const term::KeyMsg& msg) {
  const std::string& key = msg.key;
  int half = viewport_.height() / 2;
  if (key == "pgup") {
    if (!viewport_.AtTop()) viewport_.ScrollBy(-half);
    Scrolled();
    return {};
  }
  if (key == "pgdown") {
    if (!viewport_.AtBottom()) viewport_.ScrollBy(half);
    Scrolled();
    return {};
  }
  if (key == "end") {
    viewport_.GotoBottom();
    Scrolled();
    return {};
  }
  if (key == "ctrl+c") return term::Cmd::Quit();
  if (key == "ctrl+o") {
    verbose_ = !verbose_;
    Render();
    return {};
  }
  switch (mode_) {
    case Mode::kCompose:
      return HandleComposeKey(msg);
    case Mode::kApproval:
      return HandleApprovalKey(key);
    case Mode::kDenyReason:
      return HandleDenyReasonKey(msg);
    case Mode::kClosed:
      return {};
  }
  return {};
}

term::Cmd ViewerModel::HandleComposeKey(const term::KeyMsg& msg) {
  const std::string& key = msg.key;
  if (key == "enter") {
    std::string text(TrimWhiteSpace(composer_.Value()));
    if (text.empty()) return {};
    // The composer is emptied before the send has succeeded; the copy passed to RunSender as the
    // draft is what a failure gives back.
    ClearComposer("");
    follow_ = true;
    return RunSender(
        text, [text](Session& s, const base::Context& ctx) { return s.SendMessage(ctx, text); });
  }
  if (key == "esc") {
    // While the agent runs, Esc interrupts it and leaves the typed text in place; otherwise it
    // clears the text.
    if (status_.state == "running") {
      return RunSender("", [](Session& s, const base::Context& ctx) { return s.Interrupt(ctx); });
    }
    ClearComposer("");
    return {};
  }
  if (key == "ctrl+d" && composer_.Value().empty()) return term::Cmd::Quit();
  return ForwardToComposer(msg);
}

term::Cmd ViewerModel::HandleApprovalKey(const std::string& raw_key) {
  std::string key = base::AsciiLower(raw_key);
  int choice = -1;
  if (key == "y" || key == "1") {
    choice = 0;
  } else if (key == "n" || key == "2") {
    choice = 1;
  } else if (key == "m" || key == "3") {
    choice = 2;
  } else if (key == "up") {
    // Adding 2 modulo 3 steps back by one without going negative: from 0 to 2, from 2 to 1.
    selected_ = (selected_ + 2) % 3;
  } else if (key == "down") {
    selected_ = (selected_ + 1) % 3;
  } else if (key == "enter") {
    choice = selected_;
  }
  // Moving the selection ends here, so the arrows work at once and only a real choice is subject
  // to the delay below.
  if (choice < 0) return {};
  // A key pressed just as the box appears was meant for something else.
  if (now_().UnixNanos() - approval_shown_at_.UnixNanos() < kApprovalGuardNanos) return {};
  return ChooseOption(choice);
}

term::Cmd ViewerModel::HandleDenyReasonKey(const term::KeyMsg& msg) {
  const std::string& key = msg.key;
  // Goes back to the three options. The message set aside earlier stays in draft_, since
  // ShowApproval saves the composer's text only when coming from compose mode.
  if (key == "esc") {
    ClearComposer("");
    ShowApproval();
    return {};
  }
  if (key == "enter")
    return SendVerdict(approval_for_, false, std::string(TrimWhiteSpace(composer_.Value())));
  return ForwardToComposer(msg);
}

term::Cmd ViewerModel::ForwardToComposer(const term::KeyMsg& msg) {
  if (mode_ == Mode::kApproval || mode_ == Mode::kClosed) return {};
  // The key is handled at the full height of six rows; FitComposer then shrinks the box to what
  // the text needs.
  composer_.SetHeight(kMaxComposerRows);
  if (msg.key == "paste") {
    composer_.Paste(msg.text);
  } else {
    composer_.HandleKey(msg.key);
  }
  FitComposer();
  return {};
}

void ViewerModel::ClearComposer(std::string placeholder) {
  composer_.Reset();
  composer_.SetPlaceholder(std::move(placeholder));
  FitComposer();
  Layout();
}

void ViewerModel::FitComposer() {
  int text_width = composer_.TextWidth();
  int rows = 0;
  const std::string value = composer_.Value();  // the lines below point into it
  for (std::string_view line : term::SplitLines(value)) {
    int w = term::DisplayWidth(line);
    // Rounds up, with at least one row for an empty line: at a text width of 10, a line of 10
    // columns takes one row and one of 11 takes two.
    rows += (text_width > 0 ? std::max(w - 1, 0) / text_width : 0) + 1;
  }
  rows = std::clamp(rows, 1, kMaxComposerRows);
  composer_.SetHeight(rows);
  if (rows != composer_rows_) {
    composer_rows_ = rows;
    Layout();
  }
}

// Looks at the status of the last Refresh, not at the live session.
bool ViewerModel::IsPending(const std::string& id) const {
  for (const ToolCall& call : status_.pending) {
    if (EventID(call.use) == id) return true;
  }
  return false;
}

void ViewerModel::ShowApproval() {
  std::string id = status_.pending.empty() ? "" : EventID(status_.pending.front().use);
  if (mode_ == Mode::kCompose) {
    draft_ = composer_.Value();
    ClearComposer("");
  }
  // Restarts the delay only for a newly opened box or another call. Refresh comes here on every
  // batch while a call is pending, and restarting each time could keep the box from ever accepting
  // a key.
  if (mode_ != Mode::kApproval || approval_for_ != id) approval_shown_at_ = now_();
  mode_ = Mode::kApproval;
  approval_for_ = id;
}

void ViewerModel::ShowComposer() {
  mode_ = Mode::kCompose;
  ClearComposer("");
  composer_.SetValue(draft_);
  draft_.clear();
  FitComposer();
}

term::Cmd ViewerModel::ChooseOption(int choice) {
  if (choice == 0 || choice == 1) return SendVerdict(approval_for_, choice == 0, "");
  if (IsPending(approval_for_)) {
    // The mode changes first because ClearComposer lays out the screen, and the strip must by then
    // be the composer rather than the box.
    mode_ = Mode::kDenyReason;
    ClearComposer("reason for denying…");
    return {};
  }
  ShowApproval();
  return ResolvedElsewhere();
}

term::Cmd ViewerModel::SendVerdict(const std::string& id, bool allow, const std::string& message) {
  bool found = IsPending(id);
  // The next box starts at "Yes" again.
  selected_ = 0;
  ClearComposer("");
  ShowApproval();
  if (!found) return ResolvedElsewhere();
  return RunSender("", [id, allow, message](Session& s, const base::Context& ctx) {
    return s.Confirm(ctx, id, allow, message);
  });
}

// Reports through the same message as a failed send, so the notice is shown and timed in one
// place.
term::Cmd ViewerModel::ResolvedElsewhere() const {
  return term::Cmd::Run([]() -> std::optional<term::Msg> {
    return term::Msg(std::any(SendFailedMsg{base::Error("approval resolved elsewhere"), ""}));
  });
}

// Captures the session pointer and the context by value, so the command holds no reference to the
// model and keeps the session alive while it runs. Success posts no message; a failure brings back
// the error and the draft.
term::Cmd ViewerModel::RunSender(
    std::string draft, std::function<base::Status(Session&, const base::Context&)> op) const {
  std::shared_ptr<Session> session = session_;
  base::Context ctx = ctx_;
  return term::Cmd::Run(
      [session, ctx, draft = std::move(draft), op = std::move(op)]() -> std::optional<term::Msg> {
        base::Status status = op(*session, ctx);
        if (status) return std::nullopt;
        return term::Msg(std::any(SendFailedMsg{status.error(), draft}));
      });
}

}  // namespace kiv::viewer::timeline
