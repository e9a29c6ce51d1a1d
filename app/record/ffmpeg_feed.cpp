// The ffmpeg child of a recording: two non-blocking pipes served together with poll(), so the
// encoder takes pictures and sound in whatever order it wants them, and its messages kept in an
// unnamed temporary file for the one-line report of a failure.
#include "app/record/ffmpeg_feed.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace {

// ffmpeg reads the pictures from this descriptor and the sound from the next.
constexpr int kVideoFd = 3;
constexpr int kSoundFd = 4;
// A frame is 192000 bytes: a pipe that holds several lets both sides run without waking for
// every 64 KiB.
constexpr int kPipeBytes = 1 << 20;
// ffmpeg that takes nothing for this long is taken to be stuck.
constexpr auto kStallLimit = std::chrono::seconds(60);
// With -loglevel error whatever ffmpeg prints is an error: one that has printed and then takes
// nothing for this long has stopped (a full disk leaves it waiting on its inputs).
constexpr auto kErrorStallLimit = std::chrono::seconds(1);
// How often a wait looks at ffmpeg itself: whether it has ended or printed an error.
constexpr int kWaitSliceMs = 100;
// How long ffmpeg that stopped taking the recording is given to end on its own.
constexpr auto kEndGrace = std::chrono::seconds(1);

// Moves fd above the descriptors the child is given, so that its dup2 cannot clobber one of them.
int high_fd(int fd) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

FfmpegFeed::~FfmpegFeed() { abort(); }

bool FfmpegFeed::start(const std::string& program, const std::vector<std::string>& args,
                       std::string& error) {
    int video[2] = {-1, -1};
    int sound[2] = {-1, -1};
    if (pipe2(video, O_CLOEXEC) != 0 || pipe2(sound, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe for ffmpeg: ") + std::strerror(errno);
        for (int fd : {video[0], video[1], sound[0], sound[1]}) {
            if (fd >= 0) close(fd);
        }
        return false;
    }
    int video_read = high_fd(video[0]);
    int sound_read = high_fd(sound[0]);
    video_fd_ = video[1];
    sound_fd_ = sound[1];
    fcntl(video_fd_, F_SETPIPE_SZ, kPipeBytes);
    fcntl(sound_fd_, F_SETPIPE_SZ, kPipeBytes);

    std::error_code ec;
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "sarvel-ffmpeg-XXXXXX").string();
    if (ec) pattern = "/tmp/sarvel-ffmpeg-XXXXXX";
    messages_fd_ = mkstemp(pattern.data());
    if (messages_fd_ >= 0) {
        unlink(pattern.c_str());
        messages_fd_ = high_fd(messages_fd_);
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (messages_fd_ >= 0) posix_spawn_file_actions_adddup2(&actions, messages_fd_, 2);
    posix_spawn_file_actions_adddup2(&actions, video_read, kVideoFd);
    posix_spawn_file_actions_adddup2(&actions, sound_read, kSoundFd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group: Ctrl-C on the terminal reaches sarvel, which ends the recording
    // and removes what it began. Signals sarvel ignores (SIGPIPE) are ffmpeg's own again.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawnp(&pid_, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(video_read);
    close(sound_read);
    if (rc != 0) {
        pid_ = -1;
        error = "cannot start " + program + ": " + std::strerror(rc);
        close_fd(video_fd_);
        close_fd(sound_fd_);
        close_fd(messages_fd_);
        return false;
    }
    fcntl(video_fd_, F_SETFL, fcntl(video_fd_, F_GETFL) | O_NONBLOCK);
    fcntl(sound_fd_, F_SETFL, fcntl(sound_fd_, F_GETFL) | O_NONBLOCK);
    return true;
}

bool FfmpegFeed::flush_sound() {
    while (sound_fd_ >= 0 && sound_sent_ < sound_.size()) {
        const ssize_t n =
            write(sound_fd_, sound_.data() + sound_sent_, sound_.size() - sound_sent_);
        if (n > 0) {
            sound_sent_ += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            break;
        } else {
            broken_ = true;
            return false;
        }
    }
    if (sound_sent_ == sound_.size()) {
        sound_.clear();
        sound_sent_ = 0;
    } else if (sound_sent_ > kPipeBytes) {
        sound_.erase(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(sound_sent_));
        sound_sent_ = 0;
    }
    return true;
}

// Waits until the video pipe (video) or the sound pipe (not video) has room, passing sound on
// while it waits. False when ffmpeg has gone, has printed an error and takes nothing, takes
// nothing for a long time, or the recording is asked to stop.
bool FfmpegFeed::wait_writable(bool video) {
    const auto since = std::chrono::steady_clock::now();
    for (;;) {
        if (stopped()) return false;
        pollfd fds[2] = {{video ? video_fd_ : sound_fd_, POLLOUT, 0}, {sound_fd_, POLLOUT, 0}};
        const bool sound_waits = video && sound_sent_ < sound_.size() && sound_fd_ >= 0;
        const int rc = poll(fds, sound_waits ? 2 : 1, kWaitSliceMs);
        if (rc < 0 && errno != EINTR) return false;
        if (rc > 0) {
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
            if (sound_waits && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
            if (sound_waits && (fds[1].revents & POLLOUT) && !flush_sound()) return false;
            if (fds[0].revents & POLLOUT) return true;
            continue;
        }
        if (!reaped_ && waitpid(pid_, &reaped_status_, WNOHANG) == pid_) reaped_ = true;
        if (reaped_) return false;
        const auto waited = std::chrono::steady_clock::now() - since;
        if (waited > kStallLimit) return false;
        if (waited > kErrorStallLimit && printed_message()) return false;
    }
}

bool FfmpegFeed::write_video(const void* data, std::size_t bytes) {
    if (broken_ || video_fd_ < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        if (!flush_sound()) return false;
        const ssize_t n = write(video_fd_, p, bytes);
        if (n > 0) {
            p += n;
            bytes -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!wait_writable(true)) {
                broken_ = true;
                return false;
            }
        } else {
            broken_ = true;
            return false;
        }
    }
    return true;
}

void FfmpegFeed::queue_sound(const void* data, std::size_t bytes) {
    if (broken_ || bytes == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    sound_.insert(sound_.end(), p, p + bytes);
}

bool FfmpegFeed::printed_message() const {
    struct stat st {};
    return messages_fd_ >= 0 && fstat(messages_fd_, &st) == 0 && st.st_size > 0;
}

std::string FfmpegFeed::first_message() const {
    if (messages_fd_ < 0) return "";
    std::string all;
    char buffer[4096];
    ssize_t n = 0;
    off_t at = 0;
    while ((n = pread(messages_fd_, buffer, sizeof buffer, at)) > 0) {
        all.append(buffer, static_cast<std::size_t>(n));
        at += n;
        if (all.size() > 4096) break;
    }
    // ffmpeg names the cause first and its consequences after it.
    const std::size_t start = all.find_first_not_of("\r\n ");
    if (start == std::string::npos) return "";
    std::string first = all.substr(start, all.find_first_of("\r\n", start) - start);
    if (first.size() > 300) first = first.substr(0, 300) + "...";
    return first;
}

std::string FfmpegFeed::ended_how(int status, bool fed) const {
    std::string how;
    if (WIFSIGNALED(status)) {
        how = "ffmpeg was ended by signal " + std::to_string(WTERMSIG(status));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        how = "ffmpeg failed (exit code " + std::to_string(WEXITSTATUS(status)) + ")";
    } else if (!fed) {
        how = "ffmpeg stopped before taking the whole recording";
    }
    const std::string message = first_message();
    if (!how.empty() && !message.empty()) how += ": " + message;
    return how;
}

bool FfmpegFeed::finish(std::string& error) {
    if (pid_ <= 0) {
        error = "ffmpeg is not running";
        return false;
    }
    close_fd(video_fd_);
    bool fed = !broken_;
    while (fed && sound_sent_ < sound_.size()) {
        if (!flush_sound()) fed = false;
        if (fed && sound_sent_ < sound_.size() && !wait_writable(false)) fed = false;
    }
    close_fd(sound_fd_);
    if (!fed) {
        error = give_up();
        return false;
    }
    // ffmpeg writes the rest of the file now; a signal to stop still ends the wait.
    int status = reaped_status_;
    while (!reaped_) {
        const pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_ || (got < 0 && errno != EINTR)) break;
        if (stopped()) {
            abort();
            error = "ffmpeg was stopped";
            return false;
        }
        poll(nullptr, 0, 20);
    }
    pid_ = -1;
    reaped_ = false;
    const bool ok = status == 0;
    if (!ok) error = ended_how(status, true);
    close_fd(messages_fd_);
    return ok;
}

std::string FfmpegFeed::give_up() {
    close_fd(video_fd_);
    close_fd(sound_fd_);
    if (pid_ <= 0) return "ffmpeg is not running";
    int status = reaped_status_;
    bool ended = reaped_;
    const auto since = std::chrono::steady_clock::now();
    while (!ended && std::chrono::steady_clock::now() - since < kEndGrace) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended = true;
        } else {
            poll(nullptr, 0, 10);
        }
    }
    if (!ended) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    reaped_ = false;
    std::string why;
    if (ended) why = ended_how(status, false);
    if (why.empty()) {
        const std::string message = first_message();
        why = "ffmpeg stopped taking the recording";
        if (!message.empty()) why += ": " + message;
    }
    close_fd(messages_fd_);
    sound_.clear();
    sound_sent_ = 0;
    return why;
}

void FfmpegFeed::abort() {
    close_fd(video_fd_);
    close_fd(sound_fd_);
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    reaped_ = false;
    close_fd(messages_fd_);
    sound_.clear();
    sound_sent_ = 0;
}
