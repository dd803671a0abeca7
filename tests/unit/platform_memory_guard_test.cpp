// Out of memory in the platform layer, allocation by allocation: this test
// binary's operator new can be told to fail the n-th allocation from now, as
// malloc does when memory is gone. For every n the open and the reads give
// ERROR_NOT_ENOUGH_MEMORY or succeed, and a failed open leaves no handle and
// no lock behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/sectors.h"
#include "platform/os/memory_guard.h"
#include "platform_test_support.h"

using namespace platform_test;

namespace {

long failAfter = 0;   // > 0: the allocation that brings this to 0 fails
bool failed = false;  // an allocation was made to fail since the last arm

void failAllocation(long n) {
  failAfter = n;
  failed = false;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer keeps operator new to itself (a block from malloc freed by
// operator delete is a fault to it), so failures cannot be injected here.
constexpr bool CAN_INJECT = false;
#else
constexpr bool CAN_INJECT = true;

// The standard operator new, with the failure on demand: a failed allocation
// calls the new handler if there is one, else throws. It takes from malloc,
// as the library's own does, so the library's operator delete frees it. Kept
// out of line, so that the compiler pairs its callers' deletes with it as
// with the library's.
__attribute__((noinline)) void* operator new(std::size_t size) {
  for (;;) {
    const bool fail = failAfter > 0 && --failAfter == 0;
    if (!fail) {
      if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    }
    failed = failed || fail;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
#endif

namespace {

class OutOfMemory : public ::testing::Test {
 protected:
  void TearDown() override {
    failAllocation(0);
    closeEveryHandle();
  }
  TempFolder dir;
};

TEST_F(OutOfMemory, EveryAllocationOfTheOpenFailsCleanly) {
  if (!CAN_INJECT) GTEST_SKIP() << "allocation failures cannot be injected under the sanitizer";
  std::string text = "tracks = 600 300:data 900\nfirst_track = 2\nsilence = 5 10-20 100\njitter = 400\n"
                     "byte_errors = 100\nbad_sectors = 7\nmodel_seed = 3\n# a drive described at length\n";
  DriveAssignment d('D', dir.write("long-named-drive-description.vdrive", text));
  int failures = 0;
  for (long n = 1; n < 10000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    HFile handle = 0;
    ::testing::internal::CaptureStderr();
    failAllocation(n);
    const ApiRet rc = openDrive("D:", &handle);
    const bool hit = failed;
    failAllocation(0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (!hit) {
      EXPECT_EQ(rc, NO_ERROR);
      EXPECT_EQ(DosClose(handle), NO_ERROR);
      break;  // past the open's last allocation
    }
    ++failures;
    if (rc == NO_ERROR) {
      // An allocation that only saves time (none in the open today) may fail without failing the open.
      EXPECT_EQ(DosClose(handle), NO_ERROR);
      continue;
    }
    EXPECT_EQ(rc, ERROR_NOT_ENOUGH_MEMORY);
    // One line says why, as for every other failed open.
    EXPECT_EQ(err.rfind("Err: ", 0), 0u) << err;
    EXPECT_NE(err.find("out of memory\n"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    // Nothing held: the same drive opens at once, exclusively.
    HFile again = 0;
    ASSERT_EQ(openDrive("D:", &again), NO_ERROR);
    EXPECT_EQ(DosClose(again), NO_ERROR);
  }
  EXPECT_GT(failures, 5);  // the open allocates: the loop reached its allocations
}

TEST_F(OutOfMemory, AReadThatRunsOutFailsAndTheNextReadsWork) {
  if (!CAN_INJECT) GTEST_SKIP() << "allocation failures cannot be injected under the sanitizer";
  // More than a few byte errors are placed with a bitmap, taken per read.
  const HFile h = installVirtualDrive(parsed("tracks = 600\nbyte_errors = 100\n"));
  ASSERT_NE(h, 0u);
  std::vector<uint8_t> chunk(CHUNK_BYTES);
  failAllocation(1);
  EXPECT_EQ(readLong(h, 0, CHUNK_SECTORS, chunk.data()), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_TRUE(failed);
  failAllocation(0);
  EXPECT_EQ(readLong(h, 0, CHUNK_SECTORS, chunk.data()), NO_ERROR);
  EXPECT_EQ(readLong(h, 27, CHUNK_SECTORS, chunk.data()), NO_ERROR);
}

TEST(MemoryGuard, TheGuardNestsAndRestoresTheHandlerBeforeIt) {
  const std::new_handler before = std::get_new_handler();
  EXPECT_EQ(guardMemory([] { return guardMemory([] { return uint32_t{7}; }); }), 7u);
  EXPECT_EQ(std::get_new_handler(), before);
  if (!CAN_INJECT) GTEST_SKIP() << "allocation failures cannot be injected under the sanitizer";
  failAllocation(1);
  const uint32_t rc = guardMemory([] {
    std::string grown(1000, 'x');  // the allocation that fails
    return uint32_t{0};
  });
  failAllocation(0);
  EXPECT_EQ(rc, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(std::get_new_handler(), before);
}

}  // namespace
