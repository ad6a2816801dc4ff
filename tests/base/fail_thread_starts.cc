#include "fail_thread_starts.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> g_failing{false};
std::atomic<int> g_let_through{0};
std::atomic<int> g_one_in{1};
std::atomic<int> g_after{0};  // starts past the let-through
std::atomic<int> g_refused{0};

}  // namespace

// The test program's own pthread_create comes before the C library's for every caller,
// std::thread included; it passes each call on unless starts are being refused.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  if (g_failing.load() && g_let_through.fetch_sub(1) <= 0 &&
      g_after.fetch_add(1) % g_one_in.load() == g_one_in.load() - 1) {
    g_refused.fetch_add(1);
    return EAGAIN;
  }
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, arg);
}

namespace kiv::testing {

FailThreadStarts::FailThreadStarts(int let_through, int one_in) {
  g_refused = 0;
  g_let_through = let_through;
  g_one_in = one_in;
  g_after = 0;
  g_failing = true;
}
FailThreadStarts::~FailThreadStarts() { g_failing = false; }
int FailThreadStarts::refused() const { return g_refused.load(); }

}  // namespace kiv::testing
