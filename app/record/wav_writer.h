// The recording's sound as a 16-bit PCM WAV file, its sizes filled in when it is finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter() { close(); }

    // Creates the file with room for its header. False with the reason in error.
    bool open(const std::string& path, std::string& error);
    // The format of the samples to come.
    void set_format(int rate_hz, int channels);
    // Appends interleaved samples. False once the file cannot take them.
    bool write(const int16_t* samples, std::size_t count);
    // Writes the header with the final sizes and closes the file. False when that fails.
    bool finish();
    // Closes the file as it stands (it is being given up).
    void close();
    bool is_open() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

private:
    bool write_header();

    std::FILE* file_ = nullptr;
    std::string path_;
    int rate_hz_ = 0;
    int channels_ = 0;
    uint64_t data_bytes_ = 0;
};
