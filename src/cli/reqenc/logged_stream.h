// The --debug log of a streamed reply: an event stream or JSON lines never ends on its own, so
// its body is written to the log piece by piece as the caller reads it, instead of being held
// until the end.
#ifndef KIV_CLI_REQENC_LOGGED_STREAM_H_
#define KIV_CLI_REQENC_LOGGED_STREAM_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/http/transport.h>

#include "cli/reqenc/secret_redact.h"

namespace kiv::reqenc {

// A line of a text stream is held until it is whole, so that the log shows whole lines, but
// only up to this many bytes: past that, they are written, followed by the line
// kLineCutMarker, and holding starts again. The redaction carries over the cut.
inline constexpr size_t kMaxHeldLineBytes = size_t{1} << 20;
inline constexpr std::string_view kLineCutMarker = "[line cut for the log]";

// Whether a reply of this Content-Type is a stream: server-sent events, JSON lines, or the
// binary event stream of AWS.
bool IsStreamMediaType(std::string_view content_type);

// How the text of a stream of this Content-Type is laid out, for its redaction.
TextFraming StreamFraming(std::string_view content_type);

// A body that hands `inner`'s bytes on unchanged and writes each piece that has arrived to
// `log` as one record, "Response Body (<label>):\n<piece>\n", with `piece` passed through
// `redact`, which sees every byte once, in order. A piece of a text stream holds whole lines
// (up to kMaxHeldLineBytes); what is left when the body ends, fails or is dropped is written
// then. The binary stream of AWS is written read by read.
std::unique_ptr<http::Body> NewLoggedStreamBody(
    std::unique_ptr<http::Body> inner, std::string_view content_type, std::string label,
    std::function<void(std::string_view)> log, std::function<std::string(std::string_view)> redact);

}  // namespace kiv::reqenc

#endif  // KIV_CLI_REQENC_LOGGED_STREAM_H_
