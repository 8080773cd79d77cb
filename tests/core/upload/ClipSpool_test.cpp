// The spool of clips not yet stored: files of mode 0600, kept across a restart in hand-over
// order, a half-written or damaged file discarded, the oldest dropped (and logged) when full.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "core/upload/ClipSpool.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a scratch directory and settings of its own, since UserDefault and
// SYSTEM_WRITABLE_PATH are shared by the whole process.
class Spool : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefault::destroy();
        // The global points into m_writable's own buffer, so that string must not change or go
        // away until TearDown() restores the old pointer.
        SYSTEM_WRITABLE_PATH = m_writable.data();
    }
    void TearDown() override {
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_saved;
    }
    // The times fit together: the clip lasts 60 s, its event is 1 s after the start, and it
    // expires 604,800,000 ms, or 7 days, after the start. The filler letter comes from the name's
    // length: "a.fm" has 4 characters, giving 'e'.
    static ClipSpool::Clip clip(uint32_t camera, const std::string& name, size_t bytes) {
        ClipSpool::Clip c;
        c.cameraId = camera;
        c.fileName = "7d/" + name;
        c.startTime = 1700000000000;
        c.endTime = 1700000060000;
        c.expiredTime = 1700604800000;
        c.eventTime = 1700000001000;
        c.bytes = std::string(bytes, static_cast<char>('a' + name.size() % 26));
        return c;
    }
    std::string folder() const { return m_scratch.path().string() + "/clip_spool"; }

    ScratchDir m_scratch;
    // Initialised from m_scratch, so it must stay declared after it.
    std::string m_writable = m_scratch.path().string() + "/";
    char* m_saved = SYSTEM_WRITABLE_PATH;
};

TEST_F(Spool, KeepsClipsInOrderAcrossARestartAndDiscardsHalfWrittenOnes) {
    std::string lastName;
    {
        ClipSpool spool(folder());
        spool.put(clip(5, "a.fm", 1000));
        // A clip of another camera between the two shows that oldest(5) and has(5) look at one
        // camera only.
        spool.put(clip(6, "other-camera.fm", 10));
        spool.put(clip(5, "b.fm", 2000));
        // The files are looked at only after flush(), which makes sure the clips handed to put()
        // are on disk.
        spool.flush();
        ASSERT_EQ(spool.fileNames().size(), 3u);
        for (const std::string& name : spool.fileNames()) {
            struct stat st {};
            ASSERT_EQ(::stat((folder() + "/" + name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        }
        struct stat st {};
        ASSERT_EQ(::stat(folder().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        lastName = spool.fileNames().back();
    }
    // A crash mid-write leaves a ".part"; a file cut short still carries its final name.
    std::ofstream(folder() + "/0000000000000009_5.clip.part") << "half";
    // A copy of a real clip under ordinal 8, cut to 100 bytes: its name and beginning are right,
    // so only a check of the whole content can find the damage.
    fs::copy_file(folder() + "/" + lastName, folder() + "/0000000000000008_5.clip");
    fs::resize_file(folder() + "/0000000000000008_5.clip", 100);

    ClipSpool spool(folder());
    EXPECT_FALSE(fs::exists(folder() + "/0000000000000009_5.clip.part"));
    // The next number has to lie beyond the 8 already seen in a file name, or a new clip could
    // sort among, or collide with, older ones.
    EXPECT_GT(spool.nextOrdinal(), 8u);
    ClipSpool::Clip got;
    ASSERT_TRUE(spool.oldest(5, got));
    const ClipSpool::Clip a = clip(5, "a.fm", 1000);
    EXPECT_EQ(got.fileName, a.fileName);
    EXPECT_EQ(got.bytes, a.bytes);
    EXPECT_EQ(got.startTime, a.startTime);
    EXPECT_EQ(got.endTime, a.endTime);
    EXPECT_EQ(got.expiredTime, a.expiredTime);
    EXPECT_EQ(got.eventTime, a.eventTime);
    // oldest() leaves the clip in the spool, so it must be removed before the next one can be
    // seen.
    spool.remove(got);
    ASSERT_TRUE(spool.oldest(5, got));
    EXPECT_EQ(got.fileName, "7d/b.fm");
    spool.remove(got);
    EXPECT_FALSE(spool.oldest(5, got)) << "the damaged copy is dropped, not sent";
    EXPECT_FALSE(spool.has(5));
    EXPECT_TRUE(spool.has(6));
    EXPECT_EQ(spool.fileNames().size(), 1u);
}

TEST_F(Spool, AFullSpoolDropsTheOldestWithALogLineNeverTheNewest) {
    // The limit is 3900 bytes and has to be set before the spool is built. Three clips of 1000
    // bytes fit with their headers; a fourth cannot, as four bodies alone take 4000. Five clips
    // therefore cost the two oldest.
    UserDefault::getInstance()->setIntegerForKey("clipSpoolBytes", 3 * 1300);
    LogCapture logs;
    ClipSpool spool(folder());
    for (const char* name : {"1.fm", "2.fm", "3.fm", "4.fm", "5.fm"}) spool.put(clip(5, name, 1000));
    spool.flush();
    EXPECT_LE(spool.diskBytes(), 3u * 1300);
    std::vector<std::string> kept;
    ClipSpool::Clip got;
    while (spool.oldest(5, got)) {
        kept.push_back(got.fileName);
        spool.remove(got);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"7d/3.fm", "7d/4.fm", "7d/5.fm"}));
    int dropped = 0;
    // Adds 1 for each line that holds the text, as the comparison converts to 0 or 1.
    for (const std::string& line : logs.lines()) dropped += line.find("oldest in a full spool") != std::string::npos;
    EXPECT_EQ(dropped, 2);
}

TEST(SpoolFiles, OnlyAWholeFileDecodes) {
    ClipSpool::Clip c;
    c.cameraId = 3;
    c.fileName = "4h/3_1700000000000.fm";
    // The explicit length 4 keeps the zero byte, which would otherwise end the literal. Zero bytes
    // and line feeds in the content show that decoding does not rely on either to find the end.
    c.bytes = std::string("\xF2\x00\n\x01", 4) + std::string(800, '\n');
    const std::string text = ClipSpool::encode(c);
    ClipSpool::Clip back;
    ASSERT_TRUE(ClipSpool::decode(text, back));
    EXPECT_EQ(back.bytes, c.bytes);
    EXPECT_EQ(back.fileName, c.fileName);
    // One byte missing, one byte too many, a different six-byte beginning and an empty text must
    // all be refused.
    EXPECT_FALSE(ClipSpool::decode(text.substr(0, text.size() - 1), back));
    EXPECT_FALSE(ClipSpool::decode(text + "x", back));
    EXPECT_FALSE(ClipSpool::decode("VCLIP2" + text.substr(6), back));
    EXPECT_FALSE(ClipSpool::decode("", back));
    // The literal is split because 'f' is a hex digit and would be read as part of the \xD1
    // escape.
    c.fileName = "4h/3_1\xD1" "fm";
    EXPECT_FALSE(ClipSpool::decode(ClipSpool::encode(c), back)) << "no object name of the cache's";
}

}  // namespace
