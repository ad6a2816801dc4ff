// The viewer page, built into the program gzip-compressed, and the small page that a reloaded
// tab gets, which trades the tab's token for a fresh boot code.
#ifndef KIV_VIEWER_WEB_PAGE_H_
#define KIV_VIEWER_WEB_PAGE_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::viewer::web {

// The marker the server replaces with the configuration element and the token script.
inline constexpr std::string_view kConfigMarker = "<!--SESSION_VIEWER_CONFIG-->";
// Stands for the nonce of every style and script element; replaced in every response.
inline constexpr std::string_view kNoncePlaceholder = "__CSP_NONCE__";

// The whole viewer page, decompressed.
base::Result<std::string> LoadViewerPage();

// The page served for "/" without a valid boot code.
extern const std::string_view kReconnectPage;

}  // namespace kiv::viewer::web

#endif  // KIV_VIEWER_WEB_PAGE_H_
