// Installing: cmake --install into a prefix and under a DESTDIR, and the Debian package that
// CPack makes. Wherever the files land, the installed program finds its data from any folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/files.h"
#include "tests/support/run_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kBinaryDir = SARVEL_BINARY_DIR;
const std::vector<std::string> kDummyDrivers = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
constexpr int kLimitMs = 60000;

// The program, its data and its desktop entry under root/prefix, the data as the build made it.
void expect_installed(const fs::path& prefix) {
    const fs::path program = prefix / SARVEL_INSTALL_BINDIR / "sarvel";
    const fs::path data = prefix / SARVEL_INSTALL_DATADIR / "sarvel";
    ASSERT_TRUE(fs::exists(program)) << program;
    EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none);
    EXPECT_EQ(read_text(data / "sarvel.dat"), read_text(kBinaryDir + "/sarvel.dat"));
    EXPECT_EQ(read_text(data / "sarvel.xm"), read_text(kBinaryDir + "/sarvel.xm"));
    const std::string desktop =
        read_text(prefix / SARVEL_INSTALL_DATADIR / "applications" / "sarvel.desktop");
    EXPECT_EQ(desktop.rfind("[Desktop Entry]\n", 0), 0u) << desktop;
    EXPECT_NE(desktop.find("\nExec=sarvel\n"), std::string::npos) << desktop;
    // The setup screen is in the terminal.
    EXPECT_NE(desktop.find("\nTerminal=true\n"), std::string::npos) << desktop;
    // The entry's icon, where the desktop's icon theme looks for it.
    EXPECT_NE(desktop.find("\nIcon=sarvel\n"), std::string::npos) << desktop;
    const fs::path icons = prefix / SARVEL_INSTALL_DATADIR / "icons" / "hicolor";
    EXPECT_EQ(read_text(icons / "48x48" / "apps" / "sarvel.png"),
              read_text(kBinaryDir + "/icons/48x48/sarvel.png"));
    EXPECT_EQ(read_text(icons / "scalable" / "apps" / "sarvel.svg"),
              read_text(kBinaryDir + "/icons/scalable/sarvel.svg"));
    EXPECT_GT(read_text(icons / "48x48" / "apps" / "sarvel.png").size(), 1000u);
    const std::string validate = "/usr/bin/desktop-file-validate";
    if (fs::exists(validate)) {
        const ProcessResult r = run_process(
            prefix.string(), validate,
            {(prefix / SARVEL_INSTALL_DATADIR / "applications" / "sarvel.desktop").string()});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output, "");
    }
}

// Run from an empty folder, the installed program takes both files from its data folder: with
// the installed song emptied, it gets past the archive and stops at the music, naming the song
// by the path it found.
void expect_finds_its_data(const fs::path& prefix) {
    const fs::path data = prefix / SARVEL_INSTALL_DATADIR / "sarvel";
    std::ofstream(data / "sarvel.xm", std::ios::trunc).close();
    const std::string empty = scratch_dir();
    const ProcessResult r = run_process(empty, (prefix / SARVEL_INSTALL_BINDIR / "sarvel").string(),
                                        {}, kDummyDrivers, kLimitMs);
    EXPECT_EQ(r.exit_code, 255) << r.output;
    EXPECT_NE(r.output.find("Loading music...\nMIDAS error: " +
                            fs::canonical(data / "sarvel.xm").string() + ": "),
              std::string::npos)
        << r.output;
}

TEST(Install, IntoAPrefix) {
    const fs::path prefix = fs::path(scratch_dir()) / "prefix";
    const ProcessResult r =
        run_process(kBinaryDir, SARVEL_CMAKE,
                    {"--install", kBinaryDir, "--prefix", prefix.string()}, {}, kLimitMs);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    expect_installed(prefix);
    expect_finds_its_data(prefix);
}

TEST(Install, UnderADestdir) {
    const fs::path stage = fs::path(scratch_dir()) / "stage";
    const ProcessResult r = run_process(kBinaryDir, SARVEL_CMAKE, {"--install", kBinaryDir},
                                        {"DESTDIR=" + stage.string()}, kLimitMs);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const fs::path prefix = stage / fs::path(SARVEL_INSTALL_PREFIX).relative_path();
    expect_installed(prefix);
    // Moved elsewhere, as a package manager does with a staged tree, it still finds its data.
    expect_finds_its_data(prefix);
}

TEST(Install, DebianPackage) {
    const std::string dpkg_deb = "/usr/bin/dpkg-deb";
    if (!fs::exists(dpkg_deb)) GTEST_SKIP() << "dpkg-deb is not installed";
    const fs::path dir = scratch_dir();
    ProcessResult r = run_process(
        dir.string(), SARVEL_CPACK,
        {"-G", "DEB", "--config", kBinaryDir + "/CPackConfig.cmake", "-B", (dir / "out").string()},
        {}, kLimitMs);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    fs::path package;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        if (entry.path().extension() == ".deb") package = entry.path();
    }
    ASSERT_FALSE(package.empty()) << r.output;
    r = run_process(dir.string(), dpkg_deb, {"-f", package.string(), "Package", "Depends"}, {},
                    kLimitMs);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.rfind("Package: sarvel\n", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("libsdl2"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("libopenmpt"), std::string::npos) << r.output;
    // Unpacked as dpkg would, under /usr.
    r = run_process(dir.string(), dpkg_deb, {"-x", package.string(), (dir / "root").string()}, {},
                    kLimitMs);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    expect_installed(dir / "root" / "usr");
    expect_finds_its_data(dir / "root" / "usr");
}

}  // namespace
