/*
 * Turns a log call into one finished line and hands it to the sink. Copies of a Logger share one
 * Output through a shared pointer, and with it the mutex, while each copy carries its own
 * attributes. Log filters by level, joins the handle's attributes with those of the call and lets
 * FormatRecord build the text before it takes the mutex, which is held just for the sink call.
 */
#include "kiv/worker/log.h"

#include <time.h>

#include <mutex>

#include <kiv/base/duration.h>
#include <kiv/base/quote.h>
#include <kiv/json/writer.h>

namespace kiv::worker {

struct Logger::Output {
  LogFormat format;
  Level min_level;
  Sink sink;
  std::mutex mu;  // one record at a time, so lines of concurrent tasks never interleave
};

Logger::Logger(LogFormat format, Level min_level, Sink sink)
    : output_(std::make_shared<Output>(format, min_level, std::move(sink))) {}

// Works on a copy, so the handle it is called on keeps its attributes. New ones go after the
// inherited ones, and a repeated key appears twice rather than being replaced.
Logger Logger::With(std::vector<Attr> attrs) const {
  Logger out = *this;
  for (Attr& a : attrs) out.attrs_.push_back(std::move(a));
  return out;
}

namespace {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

std::string Now() {
  auto now = std::chrono::system_clock::now();
  time_t secs = std::chrono::system_clock::to_time_t(now);
  int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  struct tm local;
  localtime_r(&secs, &local);
  char head[32], zone[40];
  (void)strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &local);
  // The offset is in seconds east of UTC, cut here to whole minutes: 19800 gives 330 and prints
  // "+05:30", -12600 gives -210 and prints "-03:30". The sign is printed on its own, so both parts
  // go through labs.
  long off = local.tm_gmtoff / 60;
  if (off == 0) {
    (void)snprintf(zone, sizeof zone, "Z");
  } else {
    (void)snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', labs(off) / 60,
                   labs(off) % 60);
  }
  char out[96];
  (void)snprintf(out, sizeof out, "%s.%03d%s", head, millis, zone);
  return out;
}

// Text values are quoted when they are empty or hold a space, "=", a quote or anything that is
// not printable ASCII, so a line always splits back into its pairs.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (unsigned char c : s) {
    // The loop variable is unsigned so that the bytes of a UTF-8 sequence compare as 0x80 and up;
    // the first test also catches tabs and line feeds.
    if (c <= ' ' || c == '=' || c == '"' || c >= 0x7f) return true;
  }
  return false;
}

void AppendText(std::string& out, std::string_view s) {
  out += NeedsQuoting(s) ? base::Quote(s) : std::string(s);
}

}  // namespace

std::string FormatRecord(LogFormat format, std::string_view time, Level level,
                         std::string_view message, const std::vector<Attr>& attrs) {
  std::string out;
  if (format == LogFormat::kJSON) {
    out += "{\"time\":";
    json::AppendString(out, time, false);
    out += ",\"level\":";
    json::AppendString(out, LevelName(level), false);
    out += ",\"msg\":";
    json::AppendString(out, message, false);
    for (const Attr& a : attrs) {
      out += ",";
      json::AppendString(out, a.key, false);
      out += ":";
      std::visit(
          [&out](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
              json::AppendString(out, v, false);
            } else if constexpr (std::is_same_v<V, bool>) {
              out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<V, int64_t>) {
              out += std::to_string(v);
            } else {
              // A duration is a bare count of nanoseconds in JSON, 1500000000 for 1.5 s, while the
              // text form goes through FormatDuration.
              out += std::to_string(v.count());
            }
          },
          a.value);
    }
    out += "}";
    return out;
  }
  out += "time=";
  out += time;
  out += " level=";
  out += LevelName(level);
  out += " msg=";
  AppendText(out, message);
  for (const Attr& a : attrs) {
    out += " ";
    AppendText(out, a.key);
    out += "=";
    std::visit(
        [&out](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) {
            AppendText(out, v);
          } else if constexpr (std::is_same_v<V, bool>) {
            out += v ? "true" : "false";
          } else if constexpr (std::is_same_v<V, int64_t>) {
            out += std::to_string(v);
          } else {
            out += base::FormatDuration(v);
          }
        },
        a.value);
  }
  return out;
}

void Logger::Log(Level level, std::string_view message, std::vector<Attr> attrs) const {
  // A default-constructed Logger has no Output and leaves here, before any formatting.
  if (!output_ || level < output_->min_level) return;
  std::vector<Attr> all = attrs_;
  for (Attr& a : attrs) all.push_back(std::move(a));
  std::string line = FormatRecord(output_->format, Now(), level, message, all);
  line += "\n";
  // Locking changes the mutex, but the handle points to a const Output. The object itself was
  // created non-const, so the cast is well defined.
  auto* out = const_cast<Output*>(output_.get());
  std::lock_guard lock(out->mu);
  if (out->sink) out->sink(line);
}

}  // namespace kiv::worker
