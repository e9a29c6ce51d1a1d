// The sync flash: only value 66 shows the flash picture, at the start of a retrace.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/driver.h"
#include "platform/backend.h"
#include "platform/virtual/virtual_backend.h"

namespace {

class FlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        VirtualOptions options;
        options.echo_console = false;
        virtual_backend_install(std::move(options));
        set_video_mode(kModeGraphics);
        static uint8_t flash[kScreenBytes];
        for (std::size_t i = 0; i < kScreenBytes; ++i) flash[i] = static_cast<uint8_t>(i % 251);
        FlashPicture = flash;
        std::memset(Screen, 3, kScreenBytes);
        virtual_advance_to(picture_start_ns(5) + 1000);
    }
};

TEST_F(FlashTest, OtherValuesShowNothingAndDoNotWait) {
    const uint64_t before = platform_now_ns();
    for (uint32_t value : {0u, 7u, 65u, 67u, 255u}) flash_on_sync(value, 3, 12);
    EXPECT_EQ(platform_now_ns(), before);
    for (std::size_t i = 0; i < kScreenBytes; ++i) ASSERT_EQ(Screen[i], 3);
}

TEST_F(FlashTest, SixtySixCopiesThePictureAtTheNextRetrace) {
    flash_on_sync(66, 3, 12);
    EXPECT_EQ(std::memcmp(Screen, FlashPicture, kScreenBytes), 0);
    const uint64_t t = platform_now_ns();
    EXPECT_TRUE(in_retrace_at(t));
    EXPECT_GE(t, retrace_start_ns(5));
    EXPECT_LT(t, retrace_start_ns(5) + kRetraceNs / 4);
}

TEST_F(FlashTest, TwoFlashesInARowWaitForTwoRetraces) {
    flash_on_sync(66, 3, 12);
    std::memset(Screen, 3, kScreenBytes);
    flash_on_sync(66, 3, 13);
    EXPECT_EQ(std::memcmp(Screen, FlashPicture, kScreenBytes), 0);
    EXPECT_GE(platform_now_ns(), retrace_start_ns(6));
}

}  // namespace
