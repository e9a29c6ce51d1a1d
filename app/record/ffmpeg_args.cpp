// The ffmpeg command line of a recording: pictures on descriptor 3 and sound on 4 as the show
// makes them, encoded as an archive or a copy for sharing.
#include "app/record/ffmpeg_args.h"

namespace {

// Deviation: Recording to share
// The copy for sharing: every show pixel a 4x6 block, so that each 2x2 chroma sample of yuv420p
// lies inside one pixel (no colour fringes at pixel edges); 1280x1200 with pixels 5:4 is 4:3.
// Still 1200 lines, with a third fewer samples to encode than 6x6 blocks (1920x1200).
constexpr int kShareBlockWidth = 4;
constexpr int kShareBlockHeight = 6;
// Fixed encoder threads: x264's output depends on their number, and this way the same show
// gives the same file on every machine. Measured here, 4 (archive) and 6 (share) were the
// fastest of the counts tried: more frame threads spend their time waiting on one another's
// rows, the more so when other work shares the machine (12 took up to twice as long). For sharing,
// ultrafast takes half the CPU time of superfast for about the same size at this quality; crf 14
// keeps every frame of the show above 33 dB PSNR.
constexpr const char* kArchiveThreads = "4";
constexpr const char* kShareThreads = "6";
constexpr const char* kShareCrf = "14";
// An animation for a forum post: 640x480 is 4:3 with square pixels, a size that forums show as
// it is. Each show pixel is 2 columns wide and 2 or 3 lines tall (5 show rows to 12 lines): no
// 4:3 size with whole blocks is smaller than 1600x1200. Nearest-neighbour scaling adds no colour.
// Each line shows the show row under its centre.
constexpr const char* kAnimationSize = "640:480";

}  // namespace

std::vector<std::string> record_ffmpeg_arguments(const RecordOptions& record,
                                                 const AudioFormat& sound,
                                                 const std::string& output) {
    const std::string fps = std::to_string(record_output_fps(record));
    const bool sound_kept = record_kind_has_sound(record.kind);
    std::vector<std::string> args = {
        "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        // A fault in writing the file (a full disk) ends ffmpeg, which would otherwise stop
        // taking input and wait for its inputs to close.
        "-xerror",
        // Pictures as the show presents them, at a constant rate: frame n is at n / fps exactly.
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
        std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight), "-framerate", fps,
        // The formats are given in full: nothing is probed, so ffmpeg opens the sound input
        // after a single picture instead of waiting for seconds of both.
        "-thread_queue_size", "64", "-probesize", "32", "-analyzeduration", "0", "-i", "pipe:3"};
    if (sound_kept) {
        args.insert(args.end(), {"-f", "s16le", "-ar", std::to_string(sound.rate_hz), "-ac",
                                 std::to_string(sound.channels), "-thread_queue_size", "1024",
                                 "-probesize", "32", "-analyzeduration", "0", "-i", "pipe:4",
                                 "-map", "0:v:0", "-map", "1:a:0"});
    }
    const std::string ext = record_extension(record.video_path);
    if (record.kind == RecordKind::Webp) {
        // Lossless from 8-bit BGRA: every frame decodes to the show's own colours; frame times
        // in milliseconds, each frame 14 or 15 ms so that 70 take a second.
        args.insert(
            args.end(),
            {"-vf", std::string("scale=") + kAnimationSize + ":flags=neighbor,setsar=1,format=bgra",
             "-c:v", "libwebp_anim", "-lossless", "1", "-compression_level", "1", "-loop", "0",
             "-fflags", "+bitexact", "-f", "webp", "file:" + output});
        return args;
    }
    if (record.kind == RecordKind::Gif) {
        // One palette for the whole clip, from every colour its frames show, used without
        // dithering: a clip of at most 256 colours is exact. The frames are scaled first (the
        // scaler cannot give paletted frames) and wait in memory until the palette is known.
        args.insert(args.end(),
                    {"-filter_complex",
                     std::string("[0:v]scale=") + kAnimationSize +
                         ":flags=neighbor,setsar=1,split[frames][stats];"
                         "[stats]palettegen=max_colors=256:reserve_transparent=0:"
                         "stats_mode=full[palette];"
                         "[frames][palette]paletteuse=dither=none",
                     "-loop", "0", "-fflags", "+bitexact", "-f", "gif", "file:" + output});
        return args;
    }
    if (record.kind == RecordKind::Archive) {
        // Lossless RGB: every decoded frame is the presented frame. The display aspect is
        // stored (pixels 5:6, 4:3 in all), and the colours are tagged as what they are.
        args.insert(args.end(), {"-c:v",
                                 "libx264rgb",
                                 "-preset",
                                 "ultrafast",
                                 "-qp",
                                 "0",
                                 "-threads",
                                 kArchiveThreads,
                                 "-aspect",
                                 "4:3",
                                 "-color_primaries",
                                 "bt709",
                                 "-color_trc",
                                 "bt709",
                                 "-colorspace",
                                 "rgb",
                                 "-color_range",
                                 "pc",
                                 "-c:a",
                                 "flac"});
    } else {
        const std::string size = std::to_string(kScreenWidth * kShareBlockWidth) + ":" +
                                 std::to_string(kScreenHeight * kShareBlockHeight);
        // The scaler works in slices (the same pixels): ffmpeg's main thread, which paces the
        // encoder, then spends a quarter of the time on it.
        const std::string filter = "scale=" + size +
                                   ":flags=neighbor:out_color_matrix=bt709:out_range=tv:threads=4,"
                                   "format=yuv420p,setsar=5/4";
        args.insert(args.end(), {"-vf",
                                 filter,
                                 "-c:v",
                                 "libx264",
                                 "-preset",
                                 "ultrafast",
                                 "-crf",
                                 kShareCrf,
                                 "-threads",
                                 kShareThreads,
                                 "-colorspace",
                                 "bt709",
                                 "-color_primaries",
                                 "bt709",
                                 "-color_trc",
                                 "bt709",
                                 "-color_range",
                                 "tv",
                                 "-c:a",
                                 "aac",
                                 "-b:a",
                                 "256k"});
        if (ext != ".mkv") {
            // Upload sites want the index first; frame times in 1/(fps * 1000) s stay exact.
            args.insert(args.end(), {"-movflags", "+faststart", "-video_track_timescale",
                                     std::to_string(record_output_fps(record) * 1000)});
        }
    }
    // The file's bytes depend on the show alone: no dates or tool versions in the container.
    args.insert(args.end(), {"-fflags", "+bitexact", "-f",
                             ext == ".mkv" ? "matroska" : (ext == ".mov" ? "mov" : "mp4"),
                             // "file:" so that no name is taken for an option or a protocol.
                             "file:" + output});
    return args;
}
