/*
 * Replaces global allocation functions with ones over malloc and free that can fail on demand. The
 * forms of new here end in Allocate, which counts down a number that FailAllocationAfter sets; the
 * number belongs to one thread, so arming it leaves other threads' allocations alone.
 */
#include "fail_allocations.h"

#include <cstdlib>
#include <new>

namespace {

thread_local long t_allocations_left = -1;  // -1: never fail

void* Allocate(std::size_t size) {
  // Disarmed before the throw, so that handling the failure can allocate. With 2 allowed the count
  // goes 2, 1, 0 and the third call throws.
  if (t_allocations_left == 0) {
    t_allocations_left = -1;
    throw std::bad_alloc();
  }
  if (t_allocations_left > 0) --t_allocations_left;
  // malloc(0) may return null, which would look like exhausted memory.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every form that pairs with these is replaced too, so that a checking allocator sees malloc
// matched with free.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace kiv::testing {

void FailAllocationAfter(long allowed) { t_allocations_left = allowed; }

bool StopFailingAllocations() {
  // A spent failure has already put the count back to -1.
  const bool never_came = t_allocations_left != -1;
  t_allocations_left = -1;
  return never_came;
}

}  // namespace kiv::testing
