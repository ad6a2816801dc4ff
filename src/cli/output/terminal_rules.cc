/*
 * Gathers the inputs of the colour decision, an atomic flag and a mutex-guarded copy of a few
 * environment variables, and asks the term layer for the answer. The setters must run before
 * SetStyleColorProfile, which fixes the profile from what they hold at that moment.
 * CountTerminalLines stands apart and uses none of this state.
 */
#include "cli/output/terminal_rules.h"

#include <unistd.h>
#include <utf8proc.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "term/color.h"
#include "term/terminal.h"
#include "term/width.h"

namespace kiv::cli::output {
namespace {

// 0: not given, 1: --no-color, 2: --color.
std::atomic<int> color_flag{0};

std::mutex color_environment_mu;
// Call this with color_environment_mu held. The slot is never freed, so it stays usable while
// other static objects are destroyed.
std::shared_ptr<const base::Environment>& ColorEnvironmentSlot() {
  static auto* slot =
      new std::shared_ptr<const base::Environment>(std::make_shared<const base::Environment>());
  return *slot;
}

// Returns its own reference, so a reader's environment stays alive even if SetColorEnvironment
// swaps in another meanwhile.
std::shared_ptr<const base::Environment> ColorEnvironment() {
  std::lock_guard lock(color_environment_mu);
  return ColorEnvironmentSlot();
}

bool IsWrapSpace(int32_t rune) {
  return rune == ' ' || rune == '\t' || rune == '\v' || rune == '\f' || rune == '\r' ||
         rune == 0x85 || rune == 0xA0 || utf8proc_category(rune) == UTF8PROC_CATEGORY_ZS;
}

}  // namespace

bool IsTerminal(const Writer* w) { return w != nullptr && term::IsTerminal(w->fd()); }

bool RendersToTerminal(const Writer* w) { return IsTerminal(w) || term::IsTerminal(STDOUT_FILENO); }

void SetColorFlag(std::optional<bool> value) { color_flag.store(!value ? 0 : (*value ? 2 : 1)); }

std::optional<bool> ColorFlag() {
  int v = color_flag.load();
  if (v == 0) return std::nullopt;
  return v == 2;
}

void SetColorEnvironment(const base::Environment& env) {
  auto kept = std::make_shared<base::Environment>();
  for (std::string_view name : {"FORCE_COLOR", "NO_COLOR", "TERM", "COLORTERM"}) {
    if (std::optional<std::string> value = env.Get(name)) kept->Set(name, *value);
  }
  std::lock_guard lock(color_environment_mu);
  ColorEnvironmentSlot() = std::move(kept);
}

bool ShouldUseColors(const Writer* w) {
  return term::ShouldUseColors(w == nullptr ? -1 : w->fd(), ColorFlag(), *ColorEnvironment());
}

bool UseColors(const ShowJSONOpts& opts) {
  if (opts.pager_terminal != nullptr) return ShouldUseColors(opts.pager_terminal);
  return ShouldUseColors(opts.stdout_writer != nullptr ? opts.stdout_writer : &ProcessStdout());
}

void SetStyleColorProfile() {
  term::ColorProfile profile = term::ColorProfile::kNone;
  if (ShouldUseColors(&ProcessStdout())) {
    profile = term::DetectColorProfile(STDOUT_FILENO, *ColorEnvironment());
    // Colours can be forced on where detection finds no support; without this fallback the styled
    // text would still come out plain.
    if (profile == term::ColorProfile::kNone) profile = term::ColorProfile::kAnsi16;
  }
  term::SetDefaultColorProfile(profile);
}

int64_t CountTerminalLines(std::string_view text, int width) {
  std::string expanded;
  expanded.reserve(text.size());
  for (char c : text) {
    if (c == '\t') {
      expanded += "    ";
    } else {
      expanded += c;
    }
  }
  std::string_view s = expanded;
  int64_t breaks = 0;
  // Width is measured after tabs are widened. When nothing needs wrapping, only the real line
  // breaks count.
  if (width <= 0 || term::DisplayWidth(s) <= width) {
    for (char c : s) breaks += c == '\n';
    return breaks;
  }
  int line = 0;
  bool fresh_wrapped_line = false;  // the current line was started by an inserted break
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\x1b') {
      i += term::EscapeSequenceLength(s.substr(i));
      continue;
    }
    if (s[i] == '\n') {
      ++breaks;
      line = 0;
      fresh_wrapped_line = false;
      ++i;
      continue;
    }
    utf8proc_int32_t rune = -1;
    utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                          static_cast<utf8proc_ssize_t>(s.size() - i), &rune);
    // A malformed byte advances by one and takes one cell, so the loop always moves on.
    size_t len = n > 0 ? static_cast<size_t>(n) : 1;
    int w = rune >= 0 ? term::RuneWidth(static_cast<char32_t>(rune)) : 1;
    if (line + w > width) {
      ++breaks;
      line = 0;
      fresh_wrapped_line = true;
    }
    // At width 3, "abc def" counts one break: the space overflows, opens a new line and is
    // dropped, and "def" fills that line. White space after a real line break is kept, because the
    // flag is cleared there.
    if (fresh_wrapped_line && line == 0 && rune >= 0 && IsWrapSpace(rune)) {
      i += len;  // white space that would open a wrapped line is dropped
      continue;
    }
    line += w;
    i += len;
  }
  return breaks;
}

}  // namespace kiv::cli::output
