// The real program, started as a user would, with SDL's dummy video and audio drivers.
#include <gtest/gtest.h>

#include "tests/support/fixture_song.h"
#include "tests/support/run_process.h"

namespace {

const std::string kBinaryDir = SARVEL_BINARY_DIR;
const std::string kSarvel = kBinaryDir + "/sarvel";
const std::vector<std::string> kDummyDrivers = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

TEST(Binary, HelpAndVersion) {
    const std::string dir = make_scratch_dir();
    ProcessResult r = run_process(dir, kSarvel, {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("Usage: sarvel"), std::string::npos);
    r = run_process(dir, kSarvel, {"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.rfind("sarvel ", 0), 0u);
    r = run_process(dir, kSarvel, {"--bogus"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.output.find("unknown option '--bogus'"), std::string::npos);
}

TEST(Binary, MissingMusicEndsWithTheKitsMessage) {
    const std::string dir = make_scratch_dir();
    copy_file(kBinaryDir + "/sarvel.dat", dir + "/sarvel.dat");
    const ProcessResult r = run_process(dir, kSarvel, {}, kDummyDrivers);
    EXPECT_EQ(r.exit_code, 255) << r.output;
    const std::string tail = "Loading music...\nMIDAS error: File does not exist\n";
    ASSERT_GE(r.output.size(), tail.size()) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail) << r.output;
}

TEST(Binary, WholeFixtureShowWithDummyDrivers) {
    const std::string dir = make_scratch_dir();
    copy_file(kBinaryDir + "/sarvel.dat", dir + "/sarvel.dat");
    write_fixture_song(dir + "/sarvel.xm", {});
    const ProcessResult r = run_process(dir, kSarvel, {}, kDummyDrivers);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.rfind("-- Sarvel --\n", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("\nThank you for watching this demo...see ya! \n"), std::string::npos)
        << r.output;
}

}  // namespace
