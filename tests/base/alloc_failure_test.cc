// Allocation failure at every allocation of making a temporary file or folder: whichever one
// fails, no name is left behind. The global allocation functions of this test binary fail the
// Nth allocation of the thread that armed them; unarmed, they are plain malloc and free.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/scratch_folder.h>
#include <kiv/base/staged_file.h>

namespace {

thread_local long t_allocations_left = -1;  // -1: never fail

void* Allocate(std::size_t size) {
  if (t_allocations_left == 0) {
    t_allocations_left = -1;
    throw std::bad_alloc();
  }
  if (t_allocations_left > 0) --t_allocations_left;
  if (void* p = ::malloc(size == 0 ? 1 : size)) return p;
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
void operator delete(void* p) noexcept { ::free(p); }
void operator delete[](void* p) noexcept { ::free(p); }
void operator delete(void* p, std::size_t) noexcept { ::free(p); }
void operator delete[](void* p, std::size_t) noexcept { ::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::free(p); }

namespace kiv::base {
namespace {

namespace fs = std::filesystem;

class AllocationFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kiv-alloc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

TEST_F(AllocationFailureTest, NoNameIsLeftWhicheverAllocationFails) {
  // Each case arms the failure just before the call and disarms it once the call is back,
  // before anything it made is dropped; true when the call made no more allocations than
  // allowed.
  struct Case {
    const char* name;
    std::function<bool(const std::string& dir, int dir_fd, long allowed)> make;
  } cases[] = {
      {"staged file",
       [](const std::string& dir, int dir_fd, long allowed) {
         const std::string shown = dir + "/a/folder/named/at/length/so/its/text/is/on/the/heap";
         StagedFile::NameMaker name = [] {
           return std::string(".kiv-staged-name-long-enough-for-the-heap");
         };
         t_allocations_left = allowed;
         auto staged = StagedFile::Create(dir_fd, name, 0600, shown);
         const bool completed = t_allocations_left != -1;
         t_allocations_left = -1;
         EXPECT_TRUE(staged) << staged.error().message();
         return completed;
       }},
      {"scratch folder",
       [](const std::string& dir, int, long allowed) {
         t_allocations_left = allowed;
         auto scratch = ScratchFolder::Create(dir, ".kiv-scratch-prefix-long-enough-for-the-heap-",
                                              /*follow_link=*/false);
         const bool completed = t_allocations_left != -1;
         t_allocations_left = -1;
         EXPECT_TRUE(scratch) << scratch.error().message();
         return completed;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = OpenFolder(dir_, /*follow_link=*/false);
    ASSERT_TRUE(folder);
    // The Nth allocation fails, for each N until a call needs no more than N.
    bool completed = false;
    for (long n = 0; !completed && n < 1000; ++n) {
      SCOPED_TRACE(n);
      try {
        completed = c.make(dir_, folder->get(), n);
      } catch (const std::bad_alloc&) {
        t_allocations_left = -1;
      }
      ASSERT_EQ(Names(), std::vector<std::string>{});
    }
    EXPECT_TRUE(completed);
  }
}

}  // namespace
}  // namespace kiv::base
