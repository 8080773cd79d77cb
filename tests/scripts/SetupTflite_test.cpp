// scripts/tflite/setup-tflite against a stand-in apt on PATH: which chromium source
// version it takes, what it keeps in its cache, and what a second run downloads.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// Runs the real script through a shell in a scratch folder whose bin/ holds fake apt-get,
// apt-cache and builder programs. The fakes and the tests share plain files there: "versions" says
// what is on offer, "offline" and "build-fails" switch failures on, and "calls" records what the
// fakes did. A test writes the list, runs the script once or twice, then compares the calls, the
// output and the cache. The cache lives through the runs of one test, while the calls are those of
// the last run only.
const std::string kScript = std::string(VELQON_SOURCE_DIR) + "/scripts/tflite/setup-tflite";

// apt-get and apt-cache as the script calls them. The source indexes list the versions of
// "versions" ("<version> <ok|404> <TensorFlow Lite version>"); a download of an "ok"
// version writes a small .orig tarball with the folders the script extracts. Every
// download and refusal is appended to "calls".
const char* kAptGet = R"SH(#!/bin/bash
stub="$(dirname "$0")/.."
args=()
while [ $# -gt 0 ]; do
  case "$1" in -o) shift 2 ;; -q) shift ;; *) args+=("$1"); shift ;; esac
done
case "${args[0]}" in
  indextargets)
    echo "http://archive.invalid/debian/ bookworm"
    echo "http://archive.invalid/debian-security/ bookworm-security" ;;
  update)
    [ -e "$stub/offline" ] && { echo "update failed" >&2; exit 100; }
    echo update >>"$stub/calls" ;;
  source)
    want="${args[2]#chromium=}"
    while read -r version state tfl; do
      [ "$version" = "$want" ] || continue
      if [ "$state" != ok ]; then echo "refused $version" >>"$stub/calls"; echo "404  Not Found" >&2; exit 100; fi
      up="${version#*:}"; up="${up%-*}"
      t="$(mktemp -d)"
      for p in tflite abseil-cpp eigen3 farmhash fft2d flatbuffers gemmlowp ml_dtypes neon_2_sse ruy \
               cpuinfo fp16 fxdiv xnnpack pthreadpool angle; do
        mkdir -p "$t/chromium-$up/third_party/$p/src"
      done
      h="$t/chromium-$up/third_party/tflite/src/tensorflow/lite/version.h"
      mkdir -p "$(dirname "$h")"
      IFS=. read -r ma mi pa <<<"$tfl"
      printf '#define TF_MAJOR_VERSION %s\n#define TF_MINOR_VERSION %s\n#define TF_PATCH_VERSION %s\n' "$ma" "$mi" "$pa" >"$h"
      tar -cJf "chromium_$up.orig.tar.xz" -C "$t" "chromium-$up"
      echo "debian part" >"chromium_$version.debian.tar.xz"
      rm -rf "$t"
      echo "download $version" >>"$stub/calls"
      exit 0
    done <"$stub/versions"
    exit 100 ;;
  *) echo "apt-get stub: unexpected ${args[*]}" >&2; exit 2 ;;
esac
)SH";

// Prints one record for each line of "versions", the 404 ones included, so the script learns that
// a version cannot be had only when apt-get refuses it.
const char* kAptCache = R"SH(#!/bin/bash
stub="$(dirname "$0")/.."
while read -r version state tfl; do
  printf 'Package: chromium\nVersion: %s\n\n' "$version"
done <"$stub/versions"
)SH";

// Stands in for the real build: checks the tree it was given and leaves an archive. With
// "build-fails" present, the next build fails.
const char* kBuilder = R"SH(#!/bin/bash
stub="$(dirname "$0")/.."
[ -f "$1/tflite/src/tensorflow/lite/version.h" ] || exit 3
[ -d "$1/angle" ] && exit 4
echo build >>"$stub/calls"
if [ -e "$stub/build-fails" ]; then rm "$stub/build-fails"; exit 1; fi
mkdir -p "$2/lib" && echo archive >"$2/lib/libtensorflow-lite.a"
)SH";

// kNew must stay the higher version of the two, as the fall-back tests expect it to be tried
// first. The apt-get stub cuts the part after the last dash for its folder and tarball names, here
// leaving 156.0.8078.149.
constexpr const char* kNew = "156.0.8078.149-1~deb12u1";
constexpr const char* kOld = "150.0.7871.100-1~deb12u1";

class SetupTflite : public testing::Test {
protected:
    void SetUp() override {
        // The stubs find their shared files through the parent of their own folder, so bin/ has to
        // sit directly under the scratch folder.
        fs::create_directories(m_dir / "bin");
        fs::create_directories(m_dir / "cache");
        fs::create_directories(m_dir / "work");
        writeExecutable("bin/apt-get", kAptGet);
        writeExecutable("bin/apt-cache", kAptCache);
        writeExecutable("bin/builder", kBuilder);
    }

    void writeExecutable(const std::string& name, const char* text) {
        m_dir.write(name, text);
        // The file needs its execute bit, or the shell could not run it as a command found on
        // PATH.
        fs::permissions(m_dir / name, fs::perms::owner_all);
    }

    // The source indexes' lines, in the order given (the script must sort them).
    void list(const std::vector<std::string>& lines) {
        std::string text;
        // Each line needs its newline: the stubs use "while read", which skips the body for a last
        // line without one.
        for (const auto& line : lines) text += line + "\n";
        m_dir.write("versions", text);
    }

    // Runs the script; its exit status. Its output goes to `output`.
    int run() {
        // Forgets the previous run's record, so calls() after a second run shows that run alone.
        fs::remove(m_dir / "calls");
        // The stubs' folder comes first on PATH and hides any real apt-get and apt-cache, while
        // bash, tar and the like still come from the system folders. The single quotes keep a path
        // with spaces in one piece.
        const std::string command = "env PATH='" + (m_dir / "bin") + ":/usr/bin:/bin' VELQON_TFLITE_CACHE='" +
                                    (m_dir / "cache") + "' VELQON_TFLITE_WORK='" + (m_dir / "work") +
                                    "' VELQON_TFLITE_BUILDER='" + (m_dir / "bin/builder") + "' bash '" + kScript +
                                    "' >'" + (m_dir / "output") + "' 2>&1";
        const int status = std::system(command.c_str());
        output = read("output");
        // std::system returns a wait status, not the exit code: on Linux an exit with 1 arrives as
        // 256. A shell ended by a signal gives -1, which no test takes for success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A missing file reads as empty, so calls() gives an empty list when the stubs recorded
    // nothing.
    std::string read(const std::string& name) {
        std::ifstream in(m_dir / name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::vector<std::string> calls() {
        std::vector<std::string> lines;
        std::istringstream in(read("calls"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The version folder that "current" names, or "" without one.
    std::string current() {
        // The error_code form returns instead of throwing when the link is missing. The target is
        // taken as written in the link, so the tests expect a bare version name there, not a full
        // path.
        std::error_code error;
        const fs::path target = fs::read_symlink(m_dir.path() / "cache/current", error);
        return error ? "" : target.string();
    }

    // The text comes back with its final newline, which the expected values must include.
    std::string cached(const std::string& version, const std::string& file) {
        return read("cache/" + version + "/" + file);
    }

    // is_empty throws when the folder itself is missing, so the script must clear the work folder
    // without removing it.
    bool workLeftEmpty() { return fs::is_empty(m_dir.path() / "work"); }

    ScratchDir m_dir;
    std::string output;
};

// The older version is listed first, so the refusal of kNew ahead of the download of kOld shows
// that the script sorts and does not follow the file.
TEST_F(SetupTflite, NewestVersionThatWillNotDownloadFallsBackToTheNext) {
    list({std::string(kOld) + " ok 2.19.0", std::string(kNew) + " 404 2.19.0"});
    ASSERT_EQ(run(), 0) << output;
    EXPECT_EQ(calls(), (std::vector<std::string>{"update", std::string("refused ") + kNew,
                                                 std::string("download ") + kOld, "build"}))
        << output;
    EXPECT_EQ(current(), kOld);
    EXPECT_EQ(cached(kOld, "TFLITE_VERSION"), "2.19.0\n");
    EXPECT_EQ(cached(kOld, "SOURCE_VERSION"), std::string(kOld) + "\n");
    // The download and the extracted tree are gone.
    EXPECT_TRUE(workLeftEmpty());
}

TEST_F(SetupTflite, SecondRunWithTheCacheInPlaceDownloadsNothing) {
    list({std::string(kNew) + " 404 2.19.0", std::string(kOld) + " ok 2.19.0"});
    ASSERT_EQ(run(), 0) << output;
    ASSERT_EQ(run(), 0) << output;
    // kNew is asked for again, since it may have become available, and is refused again. The
    // script then reaches kOld, finds it cached, and neither "download" nor "build" appears.
    EXPECT_EQ(calls(), (std::vector<std::string>{"update", std::string("refused ") + kNew})) << output;
    EXPECT_EQ(current(), kOld);
    EXPECT_TRUE(workLeftEmpty());
}

TEST_F(SetupTflite, ANewerVersionThatDownloadsLaterIsBuiltAndTaken) {
    list({std::string(kNew) + " 404 2.19.0", std::string(kOld) + " ok 2.19.0"});
    ASSERT_EQ(run(), 0) << output;
    list({std::string(kNew) + " ok 2.20.0", std::string(kOld) + " ok 2.19.0"});
    ASSERT_EQ(run(), 0) << output;
    // kNew is tried first and now succeeds, so the run ends without another call for kOld.
    EXPECT_EQ(calls(), (std::vector<std::string>{"update", std::string("download ") + kNew, "build"}));
    EXPECT_EQ(current(), kNew);
    EXPECT_EQ(cached(kNew, "TFLITE_VERSION"), "2.20.0\n");
    // The older build stays for a later fall-back.
    EXPECT_EQ(cached(kOld, "TFLITE_VERSION"), "2.19.0\n");
}

TEST_F(SetupTflite, TensorFlowLiteOlderThan217IsRefusedWithoutBuilding) {
    list({std::string(kNew) + " ok 2.16.1", std::string(kOld) + " ok 2.17.0"});
    ASSERT_EQ(run(), 0) << output;
    // The TensorFlow Lite version is read from the downloaded tree, so both versions show a
    // download but only one a build. 2.16.1 is refused, and 2.17.0, exactly on the bound, is
    // accepted.
    EXPECT_EQ(calls(), (std::vector<std::string>{"update", std::string("download ") + kNew,
                                                 std::string("download ") + kOld, "build"}));
    EXPECT_NE(output.find("TensorFlow Lite '2.16.1', older than 2.17: refused"), std::string::npos) << output;
    EXPECT_EQ(current(), kOld);
    EXPECT_FALSE(fs::exists(m_dir.path() / "cache" / kNew));
}

TEST_F(SetupTflite, ABuildThatFailsFallsBackAndLeavesNoHalfCache) {
    list({std::string(kNew) + " ok 2.19.0", std::string(kOld) + " ok 2.19.0"});
    // The builder removes this marker as it fails, so only kNew's build fails and kOld's goes
    // through. It records "build" before looking at the marker, hence two such lines below.
    m_dir.write("build-fails", "");
    ASSERT_EQ(run(), 0) << output;
    EXPECT_EQ(calls(), (std::vector<std::string>{"update", std::string("download ") + kNew, "build",
                                                 std::string("download ") + kOld, "build"}));
    EXPECT_EQ(current(), kOld);
    EXPECT_FALSE(fs::exists(m_dir.path() / "cache" / kNew));
    EXPECT_FALSE(fs::exists(m_dir.path() / "cache" / (std::string(kNew) + ".partial")));
    EXPECT_TRUE(workLeftEmpty());
}

TEST_F(SetupTflite, NothingFetchableKeepsTheNewestCachedBuildWithAWarning) {
    list({std::string(kNew) + " ok 2.19.0", std::string(kOld) + " ok 2.19.0"});
    ASSERT_EQ(run(), 0) << output;
    // Without the link the second run has to find the build among the cached version folders and
    // set "current" again.
    fs::remove(m_dir.path() / "cache/current");
    m_dir.write("offline", "");
    ASSERT_EQ(run(), 0) << output;
    // The offline stub exits before it records its update, so an empty list means no update,
    // download or build took place.
    EXPECT_TRUE(calls().empty());
    EXPECT_NE(output.find("WARNING"), std::string::npos) << output;
    EXPECT_EQ(current(), kNew);
}

// With both versions refused and an empty cache there is nothing to fall back on: the run must
// fail, and "current" must not be created.
TEST_F(SetupTflite, NothingFetchableAndNothingCachedFailsNamingTheVersions) {
    list({std::string(kNew) + " 404 2.19.0", std::string(kOld) + " 404 2.19.0"});
    EXPECT_NE(run(), 0);
    EXPECT_NE(output.find("none of the listed chromium versions"), std::string::npos) << output;
    EXPECT_NE(output.find(kOld), std::string::npos) << output;
    EXPECT_EQ(current(), "");
}

}  // namespace
