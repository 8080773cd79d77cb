#pragma once

// Real media for stream tests: ffmpeg makes a short H.264 + AAC sample (Annex B with
// access-unit delimiters, ADTS), which is cut here into the frames a camera stream
// delivers; ffprobe and ffmpeg judge what the test decoder exports. The tools run from
// fixed argument lists, without a shell.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace streamtest {

// Runs `program args...` (found on PATH); standard output into `out`, standard error into
// `err` when given. The exit status, or -1 when it could not run.
inline int runProgram(const std::string& program, const std::vector<std::string>& args, std::string* out = nullptr,
                      std::string* err = nullptr) {
    std::vector<std::string> copies;
    copies.push_back(program);
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return -1;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    // Standard error is read after standard output; the tools here write little to it.
    auto drain = [](int fd) {
        std::string text;
        char chunk[4096];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
        close(fd);
        return text;
    };
    std::string outText = drain(outPipe[0]);
    std::string errText = drain(errPipe[0]);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (out) *out = outText;
    if (err) *err = errText;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes `folder`/in.h264 and `folder`/in.aac: `seconds` of 320x240 test pattern at 25 fps
// (Annex B with access-unit delimiters, a key frame every `gop` frames, no B-frames) and
// mono AAC in ADTS at `audioRate` Hz (16 kHz unless given). ffmpeg's exit status; its errors into `err`.
inline int makeH264AacSample(const std::string& folder, int seconds, int gop, std::string* err,
                             int audioRate = 16000, int audioChannels = 1) {
    const std::string duration = std::to_string(seconds);
    return runProgram("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                 "testsrc2=size=320x240:rate=25:duration=" + duration, "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=" + std::to_string(audioRate) + ":duration=" + duration, "-map", "0:v", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-g", std::to_string(gop), "-bf", "0",
                                 "-x264-params", "aud=1:scenecut=0", "-f", "h264", folder + "/in.h264", "-map", "1:a",
                                 "-c:a", "aac", "-ac", std::to_string(audioChannels), "-b:a", "32k", "-f", "adts",
                                 folder + "/in.aac"},
                      nullptr, err);
}

struct AnnexBSample {
    std::string config;                 // the SPS and PPS units with their start codes
    std::vector<std::string> frames;    // access units, each from its delimiter on
    std::vector<bool> keyFrames;        // the unit holds an IDR slice
};

// Cuts an Annex B stream written with access-unit delimiters into its access units.
inline AnnexBSample splitAnnexB(const std::string& bytes) {
    AnnexBSample sample;
    // Every NAL unit start: position of its start code and of its first byte.
    std::vector<std::pair<size_t, size_t>> units;
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            size_t start = i > 0 && bytes[i - 1] == 0 ? i - 1 : i;
            units.emplace_back(start, i + 3);
            i += 2;
        }
    }
    for (size_t u = 0; u < units.size(); ++u) {
        size_t end = u + 1 < units.size() ? units[u + 1].first : bytes.size();
        std::string unit = bytes.substr(units[u].first, end - units[u].first);
        int type = static_cast<uint8_t>(bytes[units[u].second]) & 0x1F;
        if (type == 9) {
            sample.frames.emplace_back();
            sample.keyFrames.push_back(false);
        }
        if ((type == 7 || type == 8) && sample.frames.size() <= 1) sample.config += unit;
        if (sample.frames.empty()) continue;
        sample.frames.back() += unit;
        if (type == 5) sample.keyFrames.back() = true;
    }
    return sample;
}

struct AdtsSample {
    std::string audioSpecificConfig;   // 2 bytes, from the first header
    std::vector<std::string> frames;   // raw access units without their headers
};

inline AdtsSample splitAdts(const std::string& bytes) {
    AdtsSample sample;
    size_t pos = 0;
    while (pos + 7 <= bytes.size()) {
        auto b = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(bytes[pos + i])); };
        if (b(0) != 0xFF || (b(1) & 0xF0) != 0xF0) break;
        size_t headerBytes = (b(1) & 1) ? 7 : 9;
        size_t length = (b(3) & 3) << 11 | b(4) << 3 | b(5) >> 5;
        if (length < headerBytes || pos + length > bytes.size()) break;
        if (sample.audioSpecificConfig.empty()) {
            unsigned objectType = (b(2) >> 6) + 1, frequency = (b(2) >> 2) & 0xF;
            unsigned channels = (b(2) & 1) << 2 | b(3) >> 6;
            sample.audioSpecificConfig += static_cast<char>(objectType << 3 | frequency >> 1);
            sample.audioSpecificConfig += static_cast<char>((frequency & 1) << 7 | channels << 3);
        }
        sample.frames.push_back(bytes.substr(pos + headerBytes, length - headerBytes));
        pos += length;
    }
    return sample;
}

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes `bytes` to `file` and lets ffprobe decode its first stream: the frames it decoded,
// -1 when it reported any error.
inline int decodedFrames(const std::string& file, const std::string& bytes) {
    writeWholeFile(file, bytes);
    std::string out, err;
    if (runProgram("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "0", "-show_entries",
                               "stream=nb_read_frames", "-of", "csv=p=0", file},
                   &out, &err) != 0 ||
        !err.empty() || out.empty()) {
        // The test shows -1; what ffprobe said is the reason.
        std::fprintf(stderr, "ffprobe on %s: %s\n", file.c_str(), err.empty() ? "no frame count" : err.c_str());
        return -1;
    }
    return std::stoi(out);
}

// An access unit as the board's encoder delivers it: no delimiter (a key frame begins with
// its SPS) and every NAL unit behind a four-byte start code (x264 writes three-byte ones
// inside a unit).
inline std::string withoutDelimiter(const std::string& unit) {
    const std::string code3("\0\0\x01", 3);
    std::string out;
    size_t i = 0;
    for (;;) {
        const size_t code = unit.find(code3, i);
        if (code == std::string::npos) break;
        const size_t start = code + 3;
        size_t next = unit.find(code3, start);
        if (next == std::string::npos) next = unit.size();
        size_t end = next;
        if (next < unit.size() && end > start && unit[end - 1] == '\0') --end;  // a four-byte code's first zero
        if (start < unit.size() && (static_cast<uint8_t>(unit[start]) & 0x1F) != 9)
            out += std::string("\0\0\0\x01", 4) + unit.substr(start, end - start);
        i = next;
    }
    return out;
}

}  // namespace streamtest
