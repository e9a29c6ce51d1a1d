// A canonical 44-byte RIFF header, then the samples as they come; the sizes are written last.
#include "app/record/wav_writer.h"

#include <cerrno>
#include <cstring>

namespace {

// Streams 16-bit samples to disk behind a header that is written twice. Opening puts down a header
// with a zero data size to reserve its bytes, writing appends samples and counts their bytes, and
// finishing goes back to rewrite the header from that count and the format. The format may
// therefore be set after opening, but must be set before finishing.
constexpr std::size_t kHeaderBytes = 44;
// RIFF sizes are 32 bits: the data may not grow past what the header can count.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);

// Low byte first, as RIFF stores numbers, whatever the host's byte order.
void put_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool WavWriter::open(const std::string& path, std::string& error) {
    close();
    path_ = path;
    data_bytes_ = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr || !write_header()) {
        // The reason is read before close(), whose fclose may change errno.
        error = "cannot write " + path + ": " + std::strerror(errno);
        close();
        return false;
    }
    return true;
}

void WavWriter::set_format(int rate_hz, int channels) {
    rate_hz_ = rate_hz;
    channels_ = channels;
}

bool WavWriter::write(const int16_t* samples, std::size_t count) {
    if (file_ == nullptr) return false;
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(int16_t);
    // Checked before writing, so a refused block leaves both the file and the count as they were.
    if (data_bytes_ + bytes > kMaxDataBytes) return false;
    if (std::fwrite(samples, sizeof(int16_t), count, file_) != count) return false;
    data_bytes_ += bytes;
    return true;
}

bool WavWriter::write_header() {
    uint8_t h[kHeaderBytes] = {'R', 'I', 'F', 'F', 0,   0,  0, 0, 'W', 'A', 'V',
                               'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,   1,   0};
    const auto size = static_cast<uint32_t>(data_bytes_);
    put_u32(h + 4, static_cast<uint32_t>(kHeaderBytes - 8) + size);
    put_u16(h + 22, static_cast<uint32_t>(channels_));
    put_u32(h + 24, static_cast<uint32_t>(rate_hz_));
    // Bytes per second, then bytes per sample frame: 48000 Hz stereo gives 192000 and 4.
    put_u32(h + 28, static_cast<uint32_t>(rate_hz_ * channels_ * 2));
    put_u16(h + 32, static_cast<uint32_t>(channels_ * 2));
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, size);
    // Ending at the file's end lets the first samples land at byte 44.
    return std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h &&
           std::fseek(file_, 0, SEEK_END) == 0;
}

bool WavWriter::finish() {
    if (file_ == nullptr) return false;
    const bool written = write_header();
    // Closed even if the header failed; fclose flushes buffered data, so its result can reveal a
    // late write error.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return written && closed;
}

void WavWriter::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}
