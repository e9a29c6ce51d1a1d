// Photosensitivity check: the general and red flashes of the show (run on the virtual backend,
// every 70 Hz refresh) or of a recording (decoded by ffmpeg), per second, against WCAG 2.3.1.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/backend.h"
#include "platform/gentle_flashes.h"
#include "platform/virtual/virtual_backend.h"
#include "tools/measure/child_output.h"
#include "tools/measure/flash_analysis.h"

namespace {

// Feeds RGB frames, from a run of the show or from a decoded recording, through one add_frame into
// a FlashAnalysis, then prints its report and turns it into the exit code. The source functions
// share the analysis pointer and the softening counters with main, and return -1 to let main go on
// to the report or 2 when there is nothing valid to judge. The pointer has to be set before the
// first frame arrives, and finish() is called once the source has ended.
[[noreturn]] void usage() {
    std::fputs(
        "usage: sarvel_flash_check [FILE] [--every-second] [--gentle]\n"
        "  Without FILE: plays the show on the virtual platform, from sarvel.dat and sarvel.xm in\n"
        "  the current folder, and checks every refresh. With FILE: checks a recording.\n"
        "  Counts general and red flashes (WCAG 2.3.1) in every 107x67 field of the 320x200\n"
        "  picture; exit code 0 when no one-second period has more than three, 1 otherwise.\n"
        "  --gentle: checks the frames as the \"gentle flashes\" choice presents them (a "
        "recording\n"
        "  made with --flashes gentle is so already: check it without --gentle).\n",
        stderr);
    std::exit(2);
}

// Frames per second from ffprobe's "num/den"; 0 when it is no whole, sensible rate.
int whole_rate(const std::string& rate) {
    const std::size_t slash = rate.find('/');
    const long num = std::atol(rate.c_str());
    const long den = slash == std::string::npos ? 1 : std::atol(rate.c_str() + slash + 1);
    // The analysis measures its one-second period in whole frames, so "60/1" gives 60 while
    // "30000/1001" leaves a remainder of 971 and gives 0, which check_file refuses.
    if (num <= 0 || den <= 0 || num % den != 0 || num / den > 1000) return 0;
    return static_cast<int>(num / den);
}

// Points at a static object inside whichever check ran, so it is still valid when main asks for
// the report.
FlashAnalysis* analysis = nullptr;
bool gentle = false;
GentleFlashes softening;
uint64_t softened_frames = 0;  // frames the softening changed
uint64_t softened_run = 0, longest_softened_run = 0;

// Each frame as the display is handed it.
void add_frame(uint8_t* rgb) {
    // Softening comes before the analysis, so the flashes counted are those left in the buffer.
    // Its state carries over from frame to frame, so frames must arrive in display order.
    if (gentle) {
        gentle_flashes_apply(softening, rgb);
        // A settled frame ends the run: two unsettled frames, a settled one and another unsettled
        // one make 3 softened frames, at most 2 in a row.
        softened_run = softening.settled ? 0 : softened_run + 1;
        softened_frames += softening.settled ? 0 : 1;
        longest_softened_run = std::max(longest_softened_run, softened_run);
    }
    analysis->add_frame(rgb);
}

int check_show() {
    for (const char* name : {"sarvel.dat", "sarvel.xm"}) {
        if (!std::ifstream(name, std::ios::binary)) {
            std::fprintf(stderr,
                         "sarvel_flash_check: %s not found in the current folder; run it where "
                         "sarvel.dat and sarvel.xm are, or name a recording\n",
                         name);
            return 2;
        }
    }
    static FlashAnalysis show_analysis(70);
    // Set before the show runs, because the present callback reaches the analysis through this
    // pointer.
    analysis = &show_analysis;
    VirtualOptions options;
    options.echo_console = false;
    // 1200 seconds, or 20 minutes, in nanoseconds.
    options.time_limit_ns = 1200ull * 1000000000ull;
    options.on_present = [](uint64_t) {
        // One buffer, three bytes a pixel, is kept for the whole run instead of being allocated at
        // every refresh.
        static std::vector<uint8_t> rgb(kScreenBytes * 3);
        render_rgb_frame(rgb.data());
        add_frame(rgb.data());
    };
    virtual_backend_install(std::move(options));
    const int code = run_show();
    if (code != 0) {
        std::fprintf(stderr, "sarvel_flash_check: the show ended with exit code %d\n", code);
        return 2;
    }
    // Not an exit code: main takes a negative value as leave to print the report.
    return -1;
}

int check_file(const std::string& file) {
    // The prefix makes the ffmpeg tools take the name as a local file, even when it has a colon
    // that would read as a protocol.
    const std::string input = "file:" + file;
    const std::string probe =
        read_all({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=width,height,r_frame_rate", "-of", "default=noprint_wrappers=1", input});
    // A missing key gives "", which atoi turns into 0, so a failed probe ends at the size check
    // below.
    const int width = std::atoi(probe_value(probe, "width").c_str());
    const int height = std::atoi(probe_value(probe, "height").c_str());
    const int fps = whole_rate(probe_value(probe, "r_frame_rate"));
    if (width <= 0 || height <= 0 || fps <= 0) {
        std::fprintf(stderr, "sarvel_flash_check: %s: no video stream with a whole frame rate\n",
                     file.c_str());
        return 2;
    }
    // A copy to share (whole blocks per show pixel) is brought back to 320x200 by averaging.
    std::vector<std::string> decode = {"ffmpeg", "-v",  "error", "-nostdin",
                                       "-i",     input, "-map",  "0:v:0"};
    if (width != kScreenWidth || height != kScreenHeight) {
        decode.insert(decode.end(), {"-vf", "scale=320:200:flags=area"});
    }
    // Raw rgb24 has no headers or row padding, so each 320x200 frame is exactly 192000 bytes and
    // the stream can be cut by size alone.
    decode.insert(decode.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    Reader video = spawn_reader(decode);
    if (video.out == nullptr) {
        std::fprintf(stderr, "sarvel_flash_check: cannot run ffmpeg\n");
        return 2;
    }
    static FlashAnalysis file_analysis(fps);
    analysis = &file_analysis;
    // The loop stops at the first short read, so an incomplete last frame is not counted.
    std::vector<uint8_t> rgb(kScreenBytes * 3);
    while (std::fread(rgb.data(), 1, rgb.size(), video.out) == rgb.size()) add_frame(rgb.data());
    // The exit status is known only after the stream ends; a decode that broke off halfway is
    // refused here, although its frames were already counted.
    if (!finish_reader(video)) {
        std::fprintf(stderr, "sarvel_flash_check: %s: ffmpeg could not decode it\n", file.c_str());
        return 2;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    bool every_second = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--every-second") == 0) {
            every_second = true;
        } else if (std::strcmp(argv[i], "--gentle") == 0) {
            gentle = true;
        } else if (argv[i][0] == '-' || !file.empty()) {
            // Reached by an unknown option or a second file name; usage() exits with 2.
            usage();
        } else {
            file = argv[i];
        }
    }
    const int early = file.empty() ? check_show() : check_file(file);
    if (early >= 0) return early;
    const FlashReport r = analysis->finish();
    // An empty report has no failing seconds and would count as a pass, so it is turned away
    // first.
    if (r.frames == 0) {
        std::fprintf(stderr, "sarvel_flash_check: no frames to check\n");
        return 2;
    }
    std::printf("%s%s: %llu frames at %d a second, %zu seconds\n",
                file.empty() ? "the show" : file.c_str(), gentle ? " with gentle flashes" : "",
                static_cast<unsigned long long>(r.frames), r.fps, r.seconds.size());
    for (const FlashSecond& s : r.seconds) {
        // Without --every-second only the seconds above the limit are listed: 3 flashes are
        // skipped, 4 are printed.
        if (!every_second && s.general <= 3 && s.red <= 3) continue;
        std::printf("%4d s  %d general flash%s (field at %d,%d), %d red%s\n", s.second, s.general,
                    s.general == 1 ? "" : "es", s.general_field_x, s.general_field_y, s.red,
                    s.general > 3 || s.red > 3 ? "  more than three" : "");
    }
    if (gentle) {
        std::printf("softened: %llu frames, at most %llu in a row\n",
                    static_cast<unsigned long long>(softened_frames),
                    static_cast<unsigned long long>(longest_softened_run));
    }
    int with_flash = 0;
    // A second with both kinds of flash adds 1, not 2.
    for (const FlashSecond& s : r.seconds) with_flash += s.general > 0 || s.red > 0 ? 1 : 0;
    std::printf(
        "most in one second: %d general, %d red flashes; %d seconds with a flash; %zu seconds with "
        "more than three: %s\n",
        r.worst_general, r.worst_red, with_flash, r.failing_seconds.size(),
        r.passes() ? "passes WCAG 2.3.1 (general and red flash thresholds)" : "FAILS WCAG 2.3.1");
    // 1 is kept for a failed check, apart from the 2 used when no check could be made.
    return r.passes() ? 0 : 1;
}
