// Fails one chosen allocation of the calling thread, as when memory runs out there, so that a
// test can walk the failure paths of code one allocation at a time. Unarmed, the test program's
// global allocation functions are plain malloc and free.
#ifndef KIV_TESTS_BASE_FAIL_ALLOCATIONS_H_
#define KIV_TESTS_BASE_FAIL_ALLOCATIONS_H_

namespace kiv::testing {

// The calling thread's next `allowed` allocations go ahead and the one after throws
// std::bad_alloc; the failure is then spent.
void FailAllocationAfter(long allowed);

// Disarms the calling thread; true when the armed failure never came, that is when the work
// since FailAllocationAfter needed no more than it allowed.
bool StopFailingAllocations();

}  // namespace kiv::testing

#endif  // KIV_TESTS_BASE_FAIL_ALLOCATIONS_H_
