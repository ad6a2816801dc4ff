// Media types with parameters as MIME writes them (Content-Type, Content-Disposition),
// including RFC 2231 continuations ("name*0", "name*1") and character-set encodings
// ("name*=utf-8''%e2%82%ac").
#ifndef KIV_CLI_OUTPUT_MEDIA_TYPE_H_
#define KIV_CLI_OUTPUT_MEDIA_TYPE_H_

#include <map>
#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::cli::output {

struct MediaType {
  std::string type;                           // lower case: "attachment", "text/plain"
  std::map<std::string, std::string> params;  // names lower case, values decoded
};

base::Result<MediaType> ParseMediaType(std::string_view text);

}  // namespace kiv::cli::output

#endif  // KIV_CLI_OUTPUT_MEDIA_TYPE_H_
