// sarvel-transfer: writes the transfer form of a data file, for the web page to fetch.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/transfer/transfer.h"

namespace {

// Converts one file per run: main checks the arguments, reads the input whole, has the parser for
// its kind find the word runs, and writes what pack makes of both. Errors travel as exceptions up
// to main, which prints them and returns 1; wrong arguments return 2.
const char* kUsage =
    "usage: sarvel-transfer xm|archive IN OUT\n"
    "  writes OUT, the transfer form of IN (an XM module or a data archive), which the web page\n"
    "  unpacks into IN's bytes\n";

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open");
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    if (in.bad()) throw std::runtime_error(path + ": read failed");
    return bytes;
}

// The bytes go to path.part first and take the final name last, so a failure thrown before the
// rename leaves a file already at path as it was.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string temp = path + ".part";
    {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error(path + ": cannot write");
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error(path + ": write failed");
    }
    std::filesystem::rename(temp, path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Stays empty unless there are three arguments, so argv[2] and argv[3] are read only when they
    // exist.
    const std::string kind = argc == 4 ? argv[1] : "";
    if (kind != "xm" && kind != "archive") {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string in = argv[2];
    try {
        const std::vector<uint8_t> plain = read_file(in);
        std::vector<transfer::WordRun> runs;
        // The parsers get no file name, so it is added here; read_file's messages carry their own.
        try {
            runs =
                kind == "xm" ? transfer::xm_word_runs(plain) : transfer::archive_word_runs(plain);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(in + ": " + e.what());
        }
        write_file(argv[3], transfer::pack(plain, runs));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sarvel-transfer: %s\n", e.what());
        return 1;
    }
    return 0;
}
