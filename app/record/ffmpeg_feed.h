// A child ffmpeg fed through two pipes, pictures on its descriptor 3 and sound on 4, started
// without a shell; what it prints is kept so that a failure can be told in one line.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FfmpegFeed {
public:
    FfmpegFeed() = default;
    FfmpegFeed(const FfmpegFeed&) = delete;
    FfmpegFeed& operator=(const FfmpegFeed&) = delete;
    ~FfmpegFeed();

    // Starts `program` (found on PATH) with these arguments. False with one line in error when
    // it cannot be started.
    bool start(const std::string& program, const std::vector<std::string>& args,
               std::string& error);
    // Writes one picture, waiting for room in the pipe and passing queued sound on meanwhile,
    // so that ffmpeg never waits for one stream while this side waits on the other. False once
    // ffmpeg has stopped reading.
    bool write_video(const void* data, std::size_t bytes);
    // Queues sound; it is written whenever ffmpeg takes it.
    void queue_sound(const void* data, std::size_t bytes);
    // Passes the rest of the sound on, closes both pipes and waits for ffmpeg to end. False with
    // one line in error (with the first line ffmpeg printed) unless it ended with code 0.
    bool finish(std::string& error);
    // After it stopped taking the recording: closes both pipes, gives ffmpeg a moment to end
    // on its own (else ends it) and says in one line why it stopped, in its own words when it
    // printed any.
    std::string give_up();
    // Ends ffmpeg at once (the recording is given up).
    void abort();
    // A flag that ends any wait for ffmpeg as soon as it is set (a signal to stop).
    void set_stop_flag(const volatile std::sig_atomic_t* flag) { stop_flag_ = flag; }
    bool running() const { return pid_ > 0; }

private:
    bool flush_sound();
    bool wait_writable(bool video);
    std::string first_message() const;
    bool printed_message() const;
    bool stopped() const { return stop_flag_ != nullptr && *stop_flag_ != 0; }
    std::string ended_how(int status, bool fed) const;

    pid_t pid_ = -1;
    bool reaped_ = false;  // ended while a write waited; its status is kept here
    int reaped_status_ = 0;
    int video_fd_ = -1;
    int sound_fd_ = -1;
    int messages_fd_ = -1;
    std::vector<uint8_t> sound_;
    std::size_t sound_sent_ = 0;
    bool broken_ = false;
    const volatile std::sig_atomic_t* stop_flag_ = nullptr;
};
