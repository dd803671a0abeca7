// The libcdio backend against the one device every machine has: /dev/null
// opens, as libcdio lets it, and then fails every request without a crash.
// And libcdio's own messages: never on standard output, never an exit, on
// standard error only when shown.
#include <cdio/logging.h>
#include <gtest/gtest.h>

#include "platform/device/driver_messages.h"
#include "null_device.h"
#include "platform_test_support.h"

using namespace platform_test;

namespace {

class NullDevice : public ::testing::Test {
 protected:
  void TearDown() override {
    closeEveryHandle();
    showDriverMessages(false);
    unlink(device.c_str());
  }
  TempFolder dir;
  const std::string device = nullDeviceIn(dir.path);
};

TEST_F(NullDevice, OpensAndThenFailsEveryRequest) {
  DriveAssignment d('D', device);
  HFile h = 0;
  ASSERT_EQ(openDrive("D:", &h), NO_ERROR);
  uint32_t word = 0;
  EXPECT_EQ(wordRequest(h, CDROMDISK_GETDRIVER, &word), ERROR_INVALID_FUNCTION);
  // The status answers: nothing is known of the device, and no disc can be read.
  ASSERT_EQ(wordRequest(h, CDROMDISK_DEVICESTATUS, &word), NO_ERROR);
  EXPECT_EQ(word, 0x800u);
  EXPECT_EQ(wordRequest(h, CDROMDISK_GETVOLUMESIZE, &word), ERROR_NOT_READY);
  std::vector<uint8_t> buffer(27 * 2352, 0xEE);
  EXPECT_EQ(readLong(h, 0, 27, buffer.data()), ERROR_NOT_READY);
  EXPECT_EQ(readLong(h, 0, 0, buffer.data()), NO_ERROR);
  uint8_t disc[8] = {};
  EXPECT_EQ(audioDisk(h, disc), ERROR_NOT_READY);
  uint32_t msf = 0;
  uint8_t control = 0;
  EXPECT_EQ(audioTrack(h, 1, &msf, &control), ERROR_NOT_READY);
  EXPECT_EQ(DosClose(h), NO_ERROR);
}

TEST_F(NullDevice, LibraryMessagesAreOneLineOnStandardErrorWhenShown) {
  DriveAssignment d('D', device);
  HFile h = 0;
  ASSERT_EQ(openDrive("D:", &h), NO_ERROR);  // installs the handler
  for (bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "kept back");
    showDriverMessages(shown);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    cdio_warn("a warning\nover two lines\n");
    cdio_error("an error that would end the process");  // the default handler exits here
    uint32_t size = 0;
    wordRequest(h, CDROMDISK_GETVOLUMESIZE, &size);  // libcdio complains about the device
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    if (!shown) {
      EXPECT_EQ(err, "");
    } else {
      const std::string ours =
          "libcdio: a warning over two lines\nlibcdio: an error that would end the process\n";
      EXPECT_EQ(err.compare(0, ours.size(), ours), 0) << err;
      EXPECT_GT(err.size(), ours.size());  // the device's own complaint follows
      EXPECT_EQ(err.back(), '\n');
      EXPECT_EQ(err.find("\n\n"), std::string::npos);
    }
  }
  EXPECT_EQ(DosClose(h), NO_ERROR);
}

}  // namespace
