// The recording's naming rules and its choice of frames.
#include "app/record/record_options.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

std::string record_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

bool record_kind_from_name(const std::string& path, RecordKind& kind) {
    const std::string ext = record_extension(path);
    if (ext == ".mkv") {
        kind = RecordKind::Archive;
        return true;
    }
    if (ext == ".mp4" || ext == ".m4v" || ext == ".mov") {
        kind = RecordKind::Share;
        return true;
    }
    return false;
}

bool record_kind_fits_name(RecordKind kind, const std::string& path) {
    const std::string ext = record_extension(path);
    if (kind == RecordKind::Archive) return ext == ".mkv";
    return ext == ".mkv" || ext == ".mp4" || ext == ".m4v" || ext == ".mov";
}

// Deviation: Recording at 60 fps
bool record_keeps_refresh(uint64_t k, int fps) { return fps != 60 || k % 7 != 6; }
