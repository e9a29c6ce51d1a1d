// Where the show finds sarvel.dat and sarvel.xm: the current folder first, as the original did,
// then the folders the entry point adds (beside the executable, the installed data folder).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "driver/driver.h"

std::vector<std::string> DataFolders;

namespace {

std::string current_folder() {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? std::string("the current folder") : here.string();
}

// The same folder twice (the executable run from its own folder) is searched once.
bool same_folder(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

// Deviation: Data files
bool find_data_file(const char* name, std::string& path, std::string& error) {
    std::vector<std::string> looked = {current_folder()};
    std::vector<std::string> candidates = {name};
    for (const std::string& folder : DataFolders) {
        if (folder.empty()) continue;
        bool seen = false;
        for (const std::string& earlier : looked) seen = seen || same_folder(folder, earlier);
        if (seen) continue;
        looked.push_back(folder);
        candidates.push_back((std::filesystem::path(folder) / name).string());
    }
    for (const std::string& candidate : candidates) {
        std::FILE* file = std::fopen(candidate.c_str(), "rb");
        if (file != nullptr) {
            std::fclose(file);
            path = candidate;
            return true;
        }
        // A file that is there but cannot be read is reported, not passed over for another.
        if (errno != ENOENT && errno != ENOTDIR) {
            error = candidate + ": cannot be opened (" + std::strerror(errno) + ")";
            return false;
        }
    }
    error = std::string(name) + ": not found; looked in ";
    for (std::size_t i = 0; i < looked.size(); ++i) {
        if (i > 0) error += i + 1 == looked.size() ? " and " : ", ";
        error += looked[i];
    }
    return false;
}
