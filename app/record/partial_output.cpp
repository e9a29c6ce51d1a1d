// Renames within one folder, so that the complete name appears at once or not at all.
#include "app/record/partial_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Files a recording writes into its folder: frame-NNNNNN.png and sound.wav.
bool is_recording_file(const fs::path& name) {
    const std::string n = name.string();
    if (n == "sound.wav") return true;
    // The size test comes first so that the compares at 6 and 12 stay inside the string:
    // frame-000042.png is 6 + 6 + 4 = 16 characters, with its digits at 6 to 11.
    if (n.size() != 16 || n.compare(0, 6, "frame-") != 0 || n.compare(12, 4, ".png") != 0) {
        return false;
    }
    for (std::size_t i = 6; i < 12; ++i) {
        if (n[i] < '0' || n[i] > '9') return false;
    }
    return true;
}

// The folder's name without trailing separators, and "." or ".." as the folder they name, so
// that DIR.part lies beside DIR.
std::string folder_name(const std::string& dir) {
    // A path such as clips/ ends in an empty filename, so its parent, clips, is taken; the root
    // has no relative part and ends the loop.
    fs::path p = fs::path(dir);
    while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    // Adding .part to "." would give "..part" inside the folder itself. The absolute path of "."
    // normalizes to something like /home/show/, whose trailing separator the second loop strips,
    // giving /home/show.part.
    if (p.filename() == "." || p.filename() == "..") {
        std::error_code ec;
        const fs::path absolute = fs::absolute(p, ec);
        if (!ec) p = absolute.lexically_normal();
        while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    }
    return p.string();
}

}  // namespace

bool PartialFile::claim(const std::string& path, std::string& error) {
    path_ = path;
    partial_ = path + ".part";
    // O_TRUNC empties a partial file left from before; a finished file at path_ stays untouched
    // until commit().
    const int fd = open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        // An empty partial_ means nothing is claimed, so commit() and discard() leave the disk
        // alone.
        partial_.clear();
        return false;
    }
    close(fd);
    return true;
}

bool PartialFile::commit(std::string& error) {
    if (partial_.empty()) return false;
    // An existing file at path_ is replaced in one step. On failure partial_ stays set, so
    // discard() can still find the file.
    if (std::rename(partial_.c_str(), path_.c_str()) != 0) {
        error = "cannot name the recording " + path_ + ": " + std::strerror(errno);
        return false;
    }
    partial_.clear();
    return true;
}

void PartialFile::discard() {
    if (!partial_.empty()) std::remove(partial_.c_str());
    partial_.clear();
}

bool PartialFolder::claim(const std::string& dir, std::string& error) {
    dir_ = folder_name(dir);
    partial_ = dir_ + ".part";
    std::error_code ec;
    if (fs::exists(dir_, ec) && !fs::is_directory(dir_, ec)) {
        error = "cannot make the folder " + dir + ": a file of that name is there";
        partial_.clear();
        return false;
    }
    if (fs::is_directory(partial_, ec)) {
        // Every entry is checked before the second loop removes any, so a refused folder keeps all
        // its files.
        for (const auto& entry : fs::directory_iterator(partial_, ec)) {
            if (!entry.is_regular_file(ec) || !is_recording_file(entry.path().filename())) {
                error = partial_ + " holds other files than a recording's: move it or remove it";
                partial_.clear();
                return false;
            }
        }
        for (const auto& entry : fs::directory_iterator(partial_, ec)) fs::remove(entry.path(), ec);
    }
    // A folder that already exists is no error here, and missing parents are made too; ec then
    // tells of this call alone.
    fs::create_directories(partial_, ec);
    if (ec) {
        error = "cannot make the folder " + partial_ + ": " + ec.message();
        partial_.clear();
        return false;
    }
    return true;
}

bool PartialFolder::commit(std::string& error) {
    if (partial_.empty()) return false;
    std::error_code ec;
    // A folder can be renamed onto an absent or empty one, but not onto one that holds files.
    const bool fresh =
        !fs::exists(dir_, ec) || (fs::is_directory(dir_, ec) && fs::is_empty(dir_, ec));
    if (fresh) {
        fs::rename(partial_, dir_, ec);
    } else {
        // The frames first and the sound last, each replacing a file of its name.
        std::vector<fs::path> files;
        // The names are gathered before any file moves, since renaming entries away during the
        // iteration could disturb it.
        for (const auto& entry : fs::directory_iterator(partial_, ec))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        // The first failure ends the moves: files already moved stay in dir_, the others in
        // partial_.
        for (const fs::path& file : files) {
            if (ec) break;
            fs::rename(file, fs::path(dir_) / file.filename(), ec);
        }
        if (!ec) fs::remove(partial_, ec);
    }
    if (ec) {
        error = "cannot name the recording " + dir_ + ": " + ec.message();
        return false;
    }
    partial_.clear();
    return true;
}

void PartialFolder::discard() {
    if (partial_.empty()) return;
    std::error_code ec;
    fs::remove_all(partial_, ec);
    partial_.clear();
}
