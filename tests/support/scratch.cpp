// Scratch folders and file copies for tests that run the show on files of their own.
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

// Tests may make scratch folders from several threads at once (recordings run side by side).
std::mutex scratch_mutex;
std::vector<std::string> scratch_dirs;

class RemoveScratchDirs : public ::testing::Environment {
public:
    void TearDown() override {
        if (::testing::UnitTest::GetInstance()->failed_test_count() != 0) return;
        std::error_code ignored;
        const std::lock_guard<std::mutex> lock(scratch_mutex);
        for (const std::string& dir : scratch_dirs) std::filesystem::remove_all(dir, ignored);
    }
};
const auto* const kRemoveScratchDirs = ::testing::AddGlobalTestEnvironment(new RemoveScratchDirs);

}  // namespace

std::string make_scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sarvel-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    return pattern;
}

void copy_file(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    ASSERT_FALSE(error) << from << " -> " << to << ": " << error.message();
}

std::string scratch_dir() {
    std::string dir = make_scratch_dir();
    const std::lock_guard<std::mutex> lock(scratch_mutex);
    scratch_dirs.push_back(dir);
    return dir;
}
