// Lines of a reply body, each handed over as soon as its line feed arrives. A carriage return
// before the line feed is dropped. A line with its ending must fit in `max_line` bytes.
#ifndef KIV_SDK_LINE_SCANNER_H_
#define KIV_SDK_LINE_SCANNER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/http/transport.h>

namespace kiv::sdk {

inline constexpr size_t kMaxStreamLine = 32 * 1024 * 1024;

class LineScanner {
 public:
  explicit LineScanner(http::Body* body, size_t max_line = kMaxStreamLine)
      : body_(body), max_line_(max_line) {}

  // The next line, valid until the next call. False at the end of the input or after a failure.
  // At a clean end a last line without its line feed is still delivered; after a read failure
  // it is not.
  bool Scan(std::string_view* line);
  // The failure that ended the scan; none at a clean end.
  const std::optional<base::Error>& err() const { return err_; }

 private:
  http::Body* body_;
  size_t max_line_;
  std::string buf_;
  size_t start_ = 0;     // first unconsumed byte of buf_
  size_t searched_ = 0;  // bytes after start_ already known to hold no line feed
  bool eof_ = false;
  std::optional<base::Error> err_;
};

}  // namespace kiv::sdk

#endif  // KIV_SDK_LINE_SCANNER_H_
