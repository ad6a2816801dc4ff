// The media type of a file name's extension, from a small built-in table and the system's
// registry (the shared-mime-info globs, else the mime.types files), as uploads label their
// parts.
#ifndef KIV_CLI_REQENC_MIME_TYPES_H_
#define KIV_CLI_REQENC_MIME_TYPES_H_

#include <string>
#include <string_view>

namespace kiv::reqenc {

// `ext` with its leading point (".pdf"); matched as written, then in lower case. Text types
// carry "; charset=utf-8". Empty when nothing is known.
std::string TypeByExtension(std::string_view ext);

}  // namespace kiv::reqenc

#endif  // KIV_CLI_REQENC_MIME_TYPES_H_
