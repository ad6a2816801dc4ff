// libcurl, loaded at run time. Commands that send nothing must not pay for loading libcurl and
// the TLS library under it, so the process is not linked against it: the library is opened with
// dlopen on the first request and every function is called through the pointers below. The
// header is included only for its types and constants.
#ifndef KIV_HTTP_CURL_API_H_
#define KIV_HTTP_CURL_API_H_

#include <curl/curl.h>

#include <kiv/base/error.h>

namespace kiv::http {

struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_pause)(CURL*, int bitmask);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int* running);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int timeout_ms, int* numfds);
  CURLMcode (*multi_wakeup)(CURLM*);
  CURLMsg* (*multi_info_read)(CURLM*, int* queued);
  const char* (*multi_strerror)(CURLMcode);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Loads and initialises libcurl once per process; later calls return the same table, or the same
// failure, which carries a TransportUnavailablePayload. Thread-safe.
base::Result<const CurlApi*> LoadCurl();

}  // namespace kiv::http

#endif  // KIV_HTTP_CURL_API_H_
