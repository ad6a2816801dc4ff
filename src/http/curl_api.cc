/*
 * Opens libcurl at run time and fills a table of function pointers that the rest of the process
 * calls through. The work is done once, on the first request for the table, and its outcome, good
 * or bad, is kept for every later caller.
 */
#include "kiv/http/curl_api.h"

#include <mutex>
#include <string>

#include <kiv/base/shared_library.h>
#include <kiv/http/transport.h>

namespace kiv::http {

namespace {

// An empty error means that every pointer in the table is bound and libcurl is initialised; with
// an error set, the table must not be used.
struct Loaded {
  CurlApi api{};
  std::string error;
};

Loaded Load() {
  Loaded out;
  auto lib = base::SharedLibrary::Open("libcurl.so.4", "http", "libcurl");
  if (!lib) {
    out.error = lib.error().message();
    return out;
  }
  CurlApi& a = out.api;
  // Every function is looked up; the first that is missing is named.
  for (const base::Status& s : {lib->Bind("curl_global_init", a.global_init),
                                lib->Bind("curl_easy_init", a.easy_init),
                                lib->Bind("curl_easy_cleanup", a.easy_cleanup),
                                lib->Bind("curl_easy_setopt", a.easy_setopt),
                                lib->Bind("curl_easy_getinfo", a.easy_getinfo),
                                lib->Bind("curl_easy_pause", a.easy_pause),
                                lib->Bind("curl_easy_strerror", a.easy_strerror),
                                lib->Bind("curl_multi_init", a.multi_init),
                                lib->Bind("curl_multi_cleanup", a.multi_cleanup),
                                lib->Bind("curl_multi_add_handle", a.multi_add_handle),
                                lib->Bind("curl_multi_remove_handle", a.multi_remove_handle),
                                lib->Bind("curl_multi_perform", a.multi_perform),
                                lib->Bind("curl_multi_poll", a.multi_poll),
                                lib->Bind("curl_multi_wakeup", a.multi_wakeup),
                                lib->Bind("curl_multi_info_read", a.multi_info_read),
                                lib->Bind("curl_multi_strerror", a.multi_strerror),
                                lib->Bind("curl_share_init", a.share_init),
                                lib->Bind("curl_share_setopt", a.share_setopt),
                                lib->Bind("curl_slist_append", a.slist_append),
                                lib->Bind("curl_slist_free_all", a.slist_free_all)}) {
    if (!s) {
      out.error = s.error().message();
      return out;
    }
  }
  // Runs only after the loop has found every function bound, since both this call and the error
  // text go through the table.
  if (CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    out.error = std::string("http: cannot initialise libcurl: ") + a.easy_strerror(rc);
  }
  // The library stays loaded for the life of the process: its handles may outlive any caller.
  return out;
}

}  // namespace

base::Result<const CurlApi*> LoadCurl() {
  static const Loaded* loaded = nullptr;
  static std::once_flag once;
  // Threads that arrive during the first load wait for it to finish. A failed load is not tried
  // again. The object is never deleted, so pointers into the table stay valid until the process
  // ends, even while static objects are being destroyed.
  std::call_once(once, [] { loaded = new Loaded(Load()); });
  if (!loaded->error.empty()) {
    return base::Fail(base::Error(loaded->error, std::make_shared<TransportUnavailablePayload>()));
  }
  return &loaded->api;
}

}  // namespace kiv::http
