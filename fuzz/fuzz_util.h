// Helpers shared by the fuzz targets.
#ifndef KIV_FUZZ_FUZZ_UTIL_H_
#define KIV_FUZZ_FUZZ_UTIL_H_

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace kiv::fuzz {

// A broken invariant is a crash libFuzzer reports with the input that caused it.
inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant failed: %s\n", what);
  std::abort();
}

// Runs `work` on a thread with a small stack, so that recursion as deep as the input is found
// at a depth a fuzzer reaches, not only near the main thread's megabytes.
inline void RunOnSmallStack(const std::function<void()>& work, size_t stack_bytes = 256 * 1024) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  Check(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work)) == 0,
        "pthread_create");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace kiv::fuzz

#endif  // KIV_FUZZ_FUZZ_UTIL_H_
