#include "http/curl_api.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace http {

namespace {

struct Loaded {
  CurlApi api{};
  std::string error;
};

template <class F>
bool Resolve(void* lib, const char* name, F& fn, std::string& error) {
  void* sym = dlsym(lib, name);
  if (sym == nullptr) {
    error = std::string("http: libcurl lacks ") + name;
    return false;
  }
  fn = reinterpret_cast<F>(sym);
  return true;
}

Loaded Load() {
  Loaded out;
  // RTLD_LOCAL keeps curl's symbols (and OpenSSL's) out of the global namespace of the process.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    out.error = std::string("http: cannot load libcurl.so.4: ") + (why ? why : "unknown error");
    return out;
  }
  CurlApi& a = out.api;
  std::string& e = out.error;
  bool ok = Resolve(lib, "curl_global_init", a.global_init, e) &&
            Resolve(lib, "curl_easy_init", a.easy_init, e) &&
            Resolve(lib, "curl_easy_cleanup", a.easy_cleanup, e) &&
            Resolve(lib, "curl_easy_setopt", a.easy_setopt, e) &&
            Resolve(lib, "curl_easy_getinfo", a.easy_getinfo, e) &&
            Resolve(lib, "curl_easy_pause", a.easy_pause, e) &&
            Resolve(lib, "curl_easy_strerror", a.easy_strerror, e) &&
            Resolve(lib, "curl_multi_init", a.multi_init, e) &&
            Resolve(lib, "curl_multi_cleanup", a.multi_cleanup, e) &&
            Resolve(lib, "curl_multi_add_handle", a.multi_add_handle, e) &&
            Resolve(lib, "curl_multi_remove_handle", a.multi_remove_handle, e) &&
            Resolve(lib, "curl_multi_perform", a.multi_perform, e) &&
            Resolve(lib, "curl_multi_poll", a.multi_poll, e) &&
            Resolve(lib, "curl_multi_wakeup", a.multi_wakeup, e) &&
            Resolve(lib, "curl_multi_info_read", a.multi_info_read, e) &&
            Resolve(lib, "curl_multi_strerror", a.multi_strerror, e) &&
            Resolve(lib, "curl_share_init", a.share_init, e) &&
            Resolve(lib, "curl_share_setopt", a.share_setopt, e) &&
            Resolve(lib, "curl_slist_append", a.slist_append, e) &&
            Resolve(lib, "curl_slist_free_all", a.slist_free_all, e);
  if (!ok) return out;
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
  std::call_once(once, [] { loaded = new Loaded(Load()); });
  if (!loaded->error.empty()) return base::Fail(loaded->error);
  return &loaded->api;
}

}  // namespace http
