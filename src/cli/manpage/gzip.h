// gzip compression of a whole text, at zlib's default level.
#ifndef KIV_CLI_MANPAGE_GZIP_H_
#define KIV_CLI_MANPAGE_GZIP_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::cli::manpage {

// `data` as one gzip member, header and trailer included.
base::Result<std::string> Gzip(std::string_view data);

}  // namespace kiv::cli::manpage

#endif  // KIV_CLI_MANPAGE_GZIP_H_
