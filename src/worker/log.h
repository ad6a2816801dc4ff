// Structured log records of the worker, its poller and its leases: a message, a level and
// key-value attributes, written one record per line to a sink as key=value pairs or as a JSON
// object. A Logger is a cheap handle; With() gives one that adds attributes to every record.
#ifndef KIV_WORKER_LOG_H_
#define KIV_WORKER_LOG_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kiv::worker {

enum class Level { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

struct Attr {
  std::string key;
  std::variant<std::string, int64_t, bool, std::chrono::nanoseconds> value;

  Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, int64_t v) : key(std::move(k)), value(v) {}
  Attr(std::string k, int v) : key(std::move(k)), value(static_cast<int64_t>(v)) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v) {}
  Attr(std::string k, std::chrono::nanoseconds v) : key(std::move(k)), value(v) {}
};

enum class LogFormat { kText, kJSON };

class Logger {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // Drops every record.
  Logger() = default;
  // Records from `min_level` up, each written to `sink` as one line ending in "\n".
  Logger(LogFormat format, Level min_level, Sink sink);

  Logger With(std::vector<Attr> attrs) const;

  void Log(Level level, std::string_view message, std::vector<Attr> attrs = {}) const;
  void Debug(std::string_view message, std::vector<Attr> attrs = {}) const {
    Log(Level::kDebug, message, std::move(attrs));
  }
  void Info(std::string_view message, std::vector<Attr> attrs = {}) const {
    Log(Level::kInfo, message, std::move(attrs));
  }
  void Warn(std::string_view message, std::vector<Attr> attrs = {}) const {
    Log(Level::kWarn, message, std::move(attrs));
  }
  void Error(std::string_view message, std::vector<Attr> attrs = {}) const {
    Log(Level::kError, message, std::move(attrs));
  }

 private:
  struct Output;
  std::shared_ptr<const Output> output_;
  std::vector<Attr> attrs_;
};

// One record as the sink receives it, without the line feed; `time` is the local time with
// milliseconds ("2006-01-02T15:04:05.000-07:00").
std::string FormatRecord(LogFormat format, std::string_view time, Level level,
                         std::string_view message, const std::vector<Attr>& attrs);

}  // namespace kiv::worker

#endif  // KIV_WORKER_LOG_H_
