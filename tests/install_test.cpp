// Installing: cmake --install into a prefix and under a DESTDIR, and the Debian package that
// CPack makes. Wherever the files land, the installed program finds its data from any folder and
// comes with its copyright file, changelog and manual page; the package passes lintian.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kBinaryDir = SARVEL_BINARY_DIR;
const std::vector<std::string> kDummyDrivers = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
constexpr int kLimitMs = 60000;
const std::string kDpkgDeb = "/usr/bin/dpkg-deb";

std::string gunzip(const fs::path& path) {
    const ProcessResult r =
        run_process(path.parent_path().string(), "/bin/gzip", {"-dc", path.string()}, {}, kLimitMs);
    EXPECT_EQ(r.exit_code, 0) << path << ": " << r.output;
    return r.output;
}

// Roff as the reader sees it: escaped hyphens as hyphens, font changes and other escapes gone.
std::string roff_to_text(const std::string& roff) {
    std::string text;
    for (std::size_t i = 0; i < roff.size(); ++i) {
        if (roff[i] != '\\' || i + 1 == roff.size()) {
            text += roff[i];
        } else if (roff[i + 1] == '-') {
            text += '-';
            ++i;
        } else {
            i += roff[i + 1] == 'f' ? 2 : 1;
        }
    }
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The option entries of --help, in order: each indented line that starts with a dash, up to the
// two spaces before its description ("--quality archive", "--help").
std::vector<std::string> help_options(const std::string& help) {
    std::vector<std::string> options;
    for (const std::string& line : lines_of(help)) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == 0 || start > 10 || line[start] != '-') continue;
        options.push_back(line.substr(start, line.find("  ", start) - start));
    }
    return options;
}

// The option entries of a manual page, in order: the tag line of each tagged paragraph.
std::vector<std::string> man_options(const std::string& page) {
    const std::vector<std::string> lines = lines_of(page);
    std::vector<std::string> options;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if ((lines[i] == ".TP" || lines[i] == ".HP") && lines[i + 1].rfind('-', 0) == 0) {
            options.push_back(lines[i + 1]);
        }
    }
    return options;
}

// The copyright file names the MIT licence by its Debian name, with the text of LICENSE.
void expect_copyright(const std::string& copyright) {
    EXPECT_EQ(
        copyright.rfind(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
        0u)
        << copyright;
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 The Sarvel developers\nLicense: Expat\n"),
              std::string::npos)
        << copyright;
    const std::string stanza = "\n\nLicense: Expat\n";
    const std::size_t at = copyright.find(stanza);
    ASSERT_NE(at, std::string::npos) << copyright;
    // The stanza's lines less their leading space, a lone dot standing for an empty line.
    std::istringstream lines(copyright.substr(at + stanza.size()));
    std::string body;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.rfind(' ', 0), 0u) << "not a continuation line: '" << line << "'";
        body += (line == " ." ? "" : line.substr(1)) + "\n";
    }
    const std::string license = read_text(SARVEL_SOURCE_DIR "/LICENSE");
    EXPECT_NE(license.find("\nCopyright (c) 2026 The Sarvel developers\n"), std::string::npos);
    const std::size_t notice = license.find("Permission is hereby granted");
    ASSERT_NE(notice, std::string::npos) << license;
    EXPECT_EQ(body, license.substr(notice));
}

// The copyright file, the changelog whose latest entry is the program's version, and the manual
// page made from the program's --help: the same options, none left out and none stale.
void expect_documented(const fs::path& prefix) {
    const fs::path program = prefix / SARVEL_INSTALL_BINDIR / "sarvel";
    const fs::path doc = prefix / SARVEL_INSTALL_DATADIR / "doc" / "sarvel";
    expect_copyright(read_text(doc / "copyright"));

    ProcessResult r = run_process(prefix.string(), program.string(), {"--version"}, {}, kLimitMs);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string version = r.output.substr(0, r.output.find('\n'));
    ASSERT_EQ(version.rfind("sarvel ", 0), 0u) << r.output;
    const std::string changelog = gunzip(doc / "changelog.gz");
    EXPECT_EQ(changelog.rfind("sarvel (" + version.substr(7) + ") ", 0), 0u) << changelog;

    const fs::path man = prefix / SARVEL_INSTALL_DATADIR / "man" / "man6" / "sarvel.6.gz";
    ASSERT_TRUE(fs::exists(man)) << man << " (is help2man installed?)";
    const std::string page = roff_to_text(gunzip(man));
    EXPECT_NE(page.find("\n.TH SARVEL \"6\" "), std::string::npos) << page;
    EXPECT_NE(page.find(" \"" + version + "\" "), std::string::npos) << page;
    r = run_process(prefix.string(), program.string(), {"--help"}, {}, kLimitMs);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(help_options(r.output).empty()) << r.output;
    EXPECT_EQ(man_options(page), help_options(r.output)) << page;
}

// The program, its data, its desktop entry and its documentation under root/prefix, the data as
// the build made it.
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
    expect_documented(prefix);
}

// Run from an empty folder, the installed program takes both files from its data folder: with
// the installed song emptied, it gets past the archive and stops at the song's check, naming the
// song by the path it found.
void expect_finds_its_data(const fs::path& prefix) {
    const fs::path data = prefix / SARVEL_INSTALL_DATADIR / "sarvel";
    std::ofstream(data / "sarvel.xm", std::ios::trunc).close();
    const std::string empty = scratch_dir();
    const ProcessResult r = run_process(empty, (prefix / SARVEL_INSTALL_BINDIR / "sarvel").string(),
                                        {}, kDummyDrivers, kLimitMs);
    EXPECT_EQ(r.exit_code, 255) << r.output;
    EXPECT_EQ(
        r.output.rfind("MIDAS error: " + fs::canonical(data / "sarvel.xm").string() + ": ", 0), 0u)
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

// The Debian package CPack makes from the build, in its own folder under dir.
fs::path make_package(const fs::path& dir) {
    const ProcessResult r = run_process(
        dir.string(), SARVEL_CPACK,
        {"-G", "DEB", "--config", kBinaryDir + "/CPackConfig.cmake", "-B", (dir / "out").string()},
        {}, kLimitMs);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    fs::path package;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        if (entry.path().extension() == ".deb") package = entry.path();
    }
    EXPECT_FALSE(package.empty()) << r.output;
    return package;
}

TEST(Install, DebianPackage) {
    if (!fs::exists(kDpkgDeb)) GTEST_SKIP() << "dpkg-deb is not installed";
    const fs::path dir = scratch_dir();
    const fs::path package = make_package(dir);
    ASSERT_FALSE(package.empty());
    ProcessResult r =
        run_process(dir.string(), kDpkgDeb,
                    {"-f", package.string(), "Package", "Section", "Depends"}, {}, kLimitMs);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.rfind("Package: sarvel\nSection: video\n", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("libsdl2"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("libopenmpt"), std::string::npos) << r.output;
    // Unpacked as dpkg would, under /usr.
    r = run_process(dir.string(), kDpkgDeb, {"-x", package.string(), (dir / "root").string()}, {},
                    kLimitMs);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    expect_installed(dir / "root" / "usr");
    expect_finds_its_data(dir / "root" / "usr");
}

// Debian's own checks find no error and nothing to warn of. Lintian rates some hardening tags as
// information only, so those are shown too and, in a hardened build, none may appear: every
// hardening flag is there.
TEST(Install, DebianPackagePassesLintian) {
    const std::string lintian = "/usr/bin/lintian";
    if (!fs::exists(kDpkgDeb)) GTEST_SKIP() << "dpkg-deb is not installed";
    if (!fs::exists(lintian)) GTEST_SKIP() << "lintian is not installed";
    const fs::path dir = scratch_dir();
    const fs::path package = make_package(dir);
    ASSERT_FALSE(package.empty());
    const ProcessResult r =
        run_process(dir.string(), lintian,
                    {"--tag-display-limit", "0", "--display-info", package.string()}, {}, 300000);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(r.timed_out);
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
        // A sanitizer or debug build goes without the hardening flags on purpose.
        if (SARVEL_HARDENED) {
            EXPECT_EQ(line.find(": hardening-"), std::string::npos) << line;
        }
    }
}

}  // namespace
