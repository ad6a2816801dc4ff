#include "viewer/web/page.h"

namespace kiv::viewer::web {

// Reads the token the viewer left in the tab's session storage and trades it at /reboot for a
// new boot code; a tab without one (a new tab, another browser) is told to run the command again.
const std::string_view kReconnectPage =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>Session viewer</title>\n"
    "<style nonce=\"__CSP_NONCE__\">body{font:14px system-ui;margin:2rem}</style>\n"
    "</head>\n"
    "<body>\n"
    "<p>Reconnecting\u2026</p>\n"
    "<script nonce=\"__CSP_NONCE__\">\n"
    "(async()=>{const x=()=>{document.querySelector(\"p\").textContent=\"This viewer link has"
    " expired. Run the kiv command again for a new one.\"};let t=null;try{t=sessionStorage.ge"
    "tItem(\"session-viewer-token\")}catch{}if(!t){x();return}try{const r=await fetch(\"/rebo"
    "ot\",{method:\"POST\",headers:{Authorization:\"Bearer \"+t}});const b=r.ok&&(await r.jso"
    "n()).boot;if(!b)throw 0;location.replace(\"/?boot=\"+encodeURIComponent(b))}catch{x()}})"
    "()\n"
    "</script>\n"
    "</body>\n"
    "</html>\n";

}  // namespace kiv::viewer::web
