// The parser's own allocations failing one by one: each failure point of a read ends in the read
// as it is without the failure or in the refusal for memory, never in a crash or another answer,
// but for the points inside the making of the parser's input, which libfyaml 0.7 writes through
// when they fail (yaml/parser.h): there it may crash, in the dependency alone.
//
// This program's malloc, calloc and realloc come before the C library's; while a count is armed
// they number each call and refuse the chosen ones. The parser's function that makes its input
// is wrapped by the linker (tests/yaml/CMakeLists.txt), so that the calls made inside it are
// known. Each failure point runs in a child of its own.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

#include "yaml/events.h"
#include "yaml/tab_after_colon.h"

// The refusing allocator needs the parser linked in and no sanitizer, which has an allocator of
// its own.
#if defined(KIV_PARSER_LINKED_IN) && !defined(__SANITIZE_ADDRESS__)
#define KIV_REFUSABLE_ALLOCATIONS
#endif

namespace {

// Which calls the armed count refuses: the chosen one only, or it and every one after it.
enum class Refuse { kOne, kFromThenOn };

bool g_armed = false;
int g_calls = 0;
int g_refused_call = 0;  // 0: none
Refuse g_refuse = Refuse::kOne;
bool g_in_input = false;
// Whether the last call refused was made inside the making of the input: in memory shared with
// the parent, which reads it when its child has crashed.
volatile bool* g_last_refused_in_input = nullptr;

[[maybe_unused]] bool Refused() {
  if (!g_armed) return false;
  ++g_calls;
  if (g_refused_call == 0) return false;
  bool refused = g_refuse == Refuse::kOne ? g_calls == g_refused_call : g_calls >= g_refused_call;
  if (refused) *g_last_refused_in_input = g_in_input;
  return refused;
}

}  // namespace

#ifdef KIV_REFUSABLE_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* old, size_t size);

void* malloc(size_t size) {
  if (Refused()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  if (Refused()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}
void* realloc(void* old, size_t size) {
  if (Refused()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(old, size);
}

void* __real_fy_input_create(const void* cfg);
void* __wrap_fy_input_create(const void* cfg) {
  g_in_input = true;
  void* input = __real_fy_input_create(cfg);
  g_in_input = false;
  return input;
}
}  // extern "C"
#endif

namespace {

using kiv::yaml::Event;
using kiv::yaml::EventType;

// A read as the document reader makes it through the parser: the tab check, then the events.
// An allocation failure outside the parser throws, which the reader turns into the same refusal.
enum Outcome { kRead = 0, kOutOfMemory = 1, kReadOtherwise = 2, kRefusedOtherwise = 3 };

kiv::base::Result<std::string> Events(std::string_view text) {
  // The check's refusal is told apart from the parser's of the same tab: a text with it that
  // reached the parser would have a key freed twice (yaml/tab_after_colon.h).
  if (kiv::base::Status checked = kiv::yaml::CheckTabsAfterColons(text); !checked) {
    if (checked.error().Is<kiv::yaml::OutOfMemory>()) return std::unexpected(checked.error());
    return kiv::base::Fail("the check: " + checked.error().message());
  }
  kiv::yaml::EventReader events(text);
  std::string out;
  for (;;) {
    Event e;
    KIV_RETURN_IF_ERROR(events.Next(e));
    out += std::to_string(static_cast<int>(e.type)) + ":" + std::string(e.text) + " ";
    if (e.type == EventType::kStreamEnd) return out;
  }
}

// What the read gives; a refusal other than for memory as its message.
kiv::base::Result<std::string> Read(std::string_view text) {
  try {
    return Events(text);
  } catch (const std::bad_alloc&) {
    return kiv::base::Fail(kiv::yaml::OutOfMemoryError());
  }
}

Outcome Judge(const kiv::base::Result<std::string>& read,
              const kiv::base::Result<std::string>& whole) {
  if (read) return whole && *read == *whole ? kRead : kReadOtherwise;
  if (read.error().Is<kiv::yaml::OutOfMemory>()) return kOutOfMemory;
  return !whole && read.error().message() == whole.error().message() ? kRead : kRefusedOtherwise;
}

// A child's end: its outcome as exit status, or the signal it died of, negated.
[[maybe_unused]] int InChild(std::string_view text, int call, Refuse refuse,
                             const kiv::base::Result<std::string>& whole) {
  *g_last_refused_in_input = false;
  pid_t child = fork();
  if (child == 0) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // a crash of the dependency's leaves no core file
    g_calls = 0;
    g_refused_call = call;
    g_refuse = refuse;
    g_armed = true;
    Outcome outcome = kOutOfMemory;
    try {
      kiv::base::Result<std::string> read = Read(text);
      g_armed = false;
      outcome = Judge(read, whole);
    } catch (const std::bad_alloc&) {
      // Past the reader (as it made its refusal): the run's own boundary gives the same one.
    }
    _exit(outcome);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(ParserMemory, EveryFailurePointEndsInTheReadOrTheRefusalForMemory) {
#ifndef KIV_REFUSABLE_ALLOCATIONS
  GTEST_SKIP() << "allocations cannot be refused here: the parser is a shared library";
#else
  const std::string_view texts[] = {
      "a: &x !t [1, 2]\nb: {c: *x, d: \"e\"}\n'q''s': |\n  text\n",
      // A tab that the check refuses before the parser, which would crash on it.
      "? x:\t:",
  };
  void* shared =
      mmap(nullptr, sizeof(bool), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  g_last_refused_in_input = static_cast<volatile bool*>(shared);
  for (std::string_view text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    // Once before counting, so that whatever the first read makes once for good is made
    // before the count, as it is before each child's.
    const kiv::base::Result<std::string> whole = Read(text);
    g_calls = 0;
    g_refused_call = 0;
    g_armed = true;
    (void)Read(text);
    g_armed = false;
    const int calls = g_calls;
    ASSERT_GT(calls, 0);
    for (Refuse refuse : {Refuse::kOne, Refuse::kFromThenOn}) {
      for (int call = 1; call <= calls; ++call) {
        int end = InChild(text, call, refuse, whole);
        if (end == -SIGSEGV && *g_last_refused_in_input) continue;
        EXPECT_TRUE(end == kRead || end == kOutOfMemory)
            << "allocation " << call << " of " << calls
            << (refuse == Refuse::kOne ? " refused" : " and every later one refused")
            << ": ended with " << end;
      }
    }
  }
  munmap(shared, sizeof(bool));
#endif
}

}  // namespace
