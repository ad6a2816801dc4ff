// Content-type sniffing by the WHATWG MIME Sniffing rules for a resource of unknown type: the
// first 512 bytes decide between HTML, XML, PDF, PostScript, text with a byte-order mark,
// images, audio and video, archives, plain text and binary.
#ifndef KIV_CLI_OUTPUT_SNIFF_H_
#define KIV_CLI_OUTPUT_SNIFF_H_

#include <string>
#include <string_view>

namespace kiv::cli::output {

// "image/png", "text/plain; charset=utf-8", "application/octet-stream"...
std::string SniffContentType(std::string_view body);

// Whether a body is text: its sniffed type is textual (text/, JSON, XML, JavaScript,
// ECMAScript) and the whole body is valid UTF-8.
bool IsUTF8TextFile(std::string_view body);

}  // namespace kiv::cli::output

#endif  // KIV_CLI_OUTPUT_SNIFF_H_
