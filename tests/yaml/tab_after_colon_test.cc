// The check of tabs behind a ":" against the parser itself, over every short text of a few
// characters: whatever passes the check, the parser reads without the fault that crashed it,
// and the check refuses only what the parser refuses too, or a tab it cannot see past.
//
// The fault is a simple key freed twice. This program stands in for the parser's two functions
// that free and allocate those keys (tests/yaml/CMakeLists.txt): it notes a key freed twice and
// skips the second free, so that a run goes on.
#include "yaml/tab_after_colon.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/events.h"

namespace {

std::vector<void*> freed_keys;  // freed since their last allocation
bool freed_twice = false;
int allocations = 0;

}  // namespace

// The parser's own functions: behind the linker's wrapping, or the next definitions after this
// program's.
#ifdef KIV_PARSER_LINKED_IN
#define STAND_IN(name) __wrap_##name
extern "C" void __real_fy_parse_simple_key_recycle(void* parser, void* key);
extern "C" void* __real_fy_parse_simple_key_alloc(void* parser);
#define REAL(name) __real_##name
#else
#define STAND_IN(name) name
#define REAL(name) reinterpret_cast<decltype(&name)>(dlsym(RTLD_NEXT, #name))
#endif

extern "C" void STAND_IN(fy_parse_simple_key_recycle)(void* parser, void* key) {
  static auto real = REAL(fy_parse_simple_key_recycle);
  if (key != nullptr) {
    if (std::find(freed_keys.begin(), freed_keys.end(), key) != freed_keys.end()) {
      freed_twice = true;
      return;
    }
    freed_keys.push_back(key);
  }
  real(parser, key);
}

extern "C" void* STAND_IN(fy_parse_simple_key_alloc)(void* parser) {
  static auto real = REAL(fy_parse_simple_key_alloc);
  void* key = real(parser);
  std::erase(freed_keys, key);
  ++allocations;
  return key;
}

namespace {

// Whether the parser reads the whole text; freed_twice tells whether it met the fault.
bool ParserReads(std::string_view text) {
  kiv::yaml::EventReader events(text);
  for (;;) {
    kiv::yaml::Event e;
    if (!events.Next(e)) return false;
    if (e.type == kiv::yaml::EventType::kStreamEnd) return true;
  }
}

// A tab behind a ":" before a "?" or "-": past it the check cannot follow the parser.
bool HoldsTabBeforeIndicator(std::string_view t) {
  for (size_t colon = t.find(':'); colon != std::string_view::npos;
       colon = t.find(':', colon + 1)) {
    size_t k = colon + 1;
    bool tab = false;
    for (; k < t.size() && (t[k] == ' ' || t[k] == '\t'); ++k) tab = tab || t[k] == '\t';
    if (tab && k < t.size() && (t[k] == '?' || t[k] == '-')) return true;
  }
  return false;
}

void Check(const std::string& text) {
  freed_keys.clear();
  freed_twice = false;
  kiv::base::Status checked = kiv::yaml::CheckTabsAfterColons(text);
  ASSERT_FALSE(freed_twice) << "the check's own reading: " << testing::PrintToString(text);
  freed_keys.clear();
  bool read = ParserReads(text);
  if (checked) {
    ASSERT_FALSE(freed_twice) << "passed to the parser: " << testing::PrintToString(text);
  } else {
    ASSERT_TRUE(!read || HoldsTabBeforeIndicator(text))
        << checked.error().message() << ": " << testing::PrintToString(text);
  }
}

// Every text of up to `length` characters of `alphabet` that holds a tab right behind a ":" or
// behind ": ".
void CheckAll(std::string_view alphabet, size_t length) {
  for (size_t n = 1; n <= length; ++n) {
    std::vector<size_t> digits(n, 0);
    std::string text(n, ' ');
    for (;;) {
      for (size_t i = 0; i < n; ++i) text[i] = alphabet[digits[i]];
      if (text.find(":\t") != std::string::npos || text.find(": \t") != std::string::npos) {
        Check(text);
        if (testing::Test::HasFatalFailure()) return;
      }
      size_t i = n;
      while (i > 0 && ++digits[i - 1] == alphabet.size()) digits[--i] = 0;
      if (i == 0) break;
    }
  }
}

TEST(TabAfterColon, NoTextThatPassesMeetsTheParserFault) {
  ParserReads("? x: y");
  if (allocations == 0) GTEST_SKIP() << "the parser does not call the functions stood in for";
  // The shapes of the fault: a "?" opens a key, a key and its ":" follow, then a tab and an
  // indicator, over lines, in block and flow context.
  CheckAll("?:- \tx\n|", 7);
  // Scalars, comments and flow collections around them.
  CheckAll("?:-\t x\n'#[]{},", 5);
}

}  // namespace
