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
    if (ext == ".webp" || ext == ".gif") {
        kind = ext == ".webp" ? RecordKind::Webp : RecordKind::Gif;
        return true;
    }
    return false;
}

bool record_kind_fits_name(RecordKind kind, const std::string& path) {
    const std::string ext = record_extension(path);
    switch (kind) {
        case RecordKind::Archive:
            return ext == ".mkv";
        case RecordKind::Share:
            return ext == ".mkv" || ext == ".mp4" || ext == ".m4v" || ext == ".mov";
        case RecordKind::Webp:
            return ext == ".webp";
        case RecordKind::Gif:
            return ext == ".gif";
    }
    return false;
}

bool record_kind_has_sound(RecordKind kind) {
    return kind == RecordKind::Archive || kind == RecordKind::Share;
}

int record_output_fps(const RecordOptions& record) {
    return record.kind == RecordKind::Gif ? 50 : record.fps;
}

// Deviation: Recording at 60 fps
bool record_keeps_refresh(uint64_t k, int fps) {
    // Frame j starts at j / fps s and shows refresh floor(70 j / fps); refresh k is one of them
    // when the first frame at or after its start begins before the next refresh.
    const uint64_t rate = static_cast<uint64_t>(fps);
    const uint64_t j = (k * rate + 69) / 70;
    return j * 70 < (k + 1) * rate;
}
