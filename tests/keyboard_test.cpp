// The Esc test of the scene gates and the keyboard drain of the shutdown.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "platform/backend.h"
#include "platform/virtual/virtual_backend.h"

namespace {

// Each test gets a newly installed virtual backend and a cleared Esc flag. The flag latches, so an
// Esc found by one test would otherwise be reported in the next.
class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        VirtualOptions options;
        options.echo_console = false;
        virtual_backend_install(std::move(options));
        clear_escape();
    }
};

TEST_F(KeyboardTest, EmptyBufferReturnsTheFlagAtOnce) {
    const uint64_t before = platform_now_ns();
    EXPECT_EQ(poll_escape(), 0);
    EXPECT_LT(platform_now_ns() - before, 1000000u);
}

TEST_F(KeyboardTest, EscAmongSeveralKeysIsFoundAndAllAreConsumed) {
    key_buffer_push(make_key_code(0x1E, 'a'));
    key_buffer_push(kKeyEsc);
    key_buffer_push(make_key_code(0x48, 0));  // an arrow: no character
    EXPECT_EQ(poll_escape(), 1);
    EXPECT_FALSE(key_available());
}

TEST_F(KeyboardTest, OnlyTheCharacterCodeCounts) {
    struct Case {
        uint16_t code;
        int32_t escape;
    };
    // The character is the low byte: 0x001B counts as Esc, while 27 passed as the first argument
    // of make_key_code with character 0 does not.
    for (const Case c :
         {Case{make_key_code(0x01, 27), 1}, Case{make_key_code(0x33, 27), 1},
          Case{make_key_code(0x00, 27), 1}, Case{0x001B, 1}, Case{make_key_code(0x1B, 0), 0},
          Case{make_key_code(0x1C, 13), 0}, Case{make_key_code(0x3B, 0), 0}}) {
        // Without this, the first case's Esc would still be set and the cases that expect 0 would
        // fail.
        clear_escape();
        key_buffer_push(c.code);
        EXPECT_EQ(poll_escape(), c.escape) << std::hex << c.code;
    }
}

TEST_F(KeyboardTest, EscStaysSetForTheRestOfTheRun) {
    key_buffer_push(kKeyEsc);
    ASSERT_EQ(poll_escape(), 1);
    key_buffer_push(make_key_code(0x1E, 'a'));
    EXPECT_EQ(poll_escape(), 1);
    // By now the buffer is empty, so the 1 comes from the flag alone.
    EXPECT_EQ(poll_escape(), 1);
}

TEST_F(KeyboardTest, FlushLeavesTheBufferEmpty) {
    // Esc keys are used so that a flush which went through poll_escape() would show up in the
    // flag.
    for (int i = 0; i < 5; ++i) key_buffer_push(kKeyEsc);
    flush_keyboard();
    EXPECT_FALSE(key_available());
    EXPECT_EQ(EscapeFlag, 0);  // flushed keys are not Esc presses
}

}  // namespace
