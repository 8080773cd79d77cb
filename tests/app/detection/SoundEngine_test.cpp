// The sound classifier on the built-in model: a tone, silence, fewer samples than its
// input, a short label list; and the averaging of its score rows from scripted outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/detection/TensorFlowAudioEngine.h"
#include "tests/app/detection/SoundSamples.h"
#include "tests/support/ScratchDir.h"

namespace {

// The number of score columns in a row, which the label list must match line for line.
constexpr size_t kClasses = 521;

// Each name carries its own index, so a record can be traced to its score column after sorting.
std::vector<std::string> numberedLabels(size_t n) {
    std::vector<std::string> labels;
    for (size_t i = 0; i < n; ++i) labels.push_back("class " + std::to_string(i));
    return labels;
}

TEST(SoundScores, AreTheMeanOfTheFirstSixRowsBestFirst) {
    // Column 7 averages 4 * 0.6 / 6 = 0.4 and column 9 averages 0.3 / 6 = 0.05. If the seventh row
    // were read, column 11 would rank above column 9.
    std::vector<float> rows(7 * kClasses, 0.0f);
    for (size_t row = 0; row < 4; ++row) rows[row * kClasses + 7] = 0.6f;  // then 0, 0
    rows[2 * kClasses + 9] = 0.3f;
    rows[6 * kClasses + 11] = 0.9f;  // a seventh row is not read
    const auto records = TensorFlowAudioEngine::averageScores(rows.data(), 7, numberedLabels(kClasses));
    ASSERT_EQ(records.size(), kClasses);
    EXPECT_EQ(records[0].label, "class 7");
    EXPECT_NEAR(records[0].score, 0.4f, 1e-6);
    EXPECT_EQ(records[1].label, "class 9");
    EXPECT_NEAR(records[1].score, 0.05f, 1e-6);
    EXPECT_EQ(records[2].score, 0.0f);

    // Fewer than six rows, or a label list that is one short, gives no records rather than a
    // partial mean.
    EXPECT_TRUE(TensorFlowAudioEngine::averageScores(rows.data(), 5, numberedLabels(kClasses)).empty());
    EXPECT_TRUE(TensorFlowAudioEngine::averageScores(rows.data(), 7, numberedLabels(kClasses - 1)).empty());
}

class SoundModel : public testing::Test {
protected:
    // The model is loaded once for the suite. release() hands ownership to the static pointer, and
    // TearDownTestSuite deletes it. It is null when loading failed, so each test checks it first.
    static void SetUpTestSuite() { engine = soundtest::classifier().release(); }
    static void TearDownTestSuite() {
        delete engine;
        engine = nullptr;
    }
    static TensorFlowAudioEngine* engine;
};
TensorFlowAudioEngine* SoundModel::engine = nullptr;

// Ordering by > asks for falling scores and lets equal ones stand next to each other.
void expectSortedRecords(const std::vector<SoundResult>& records) {
    ASSERT_EQ(records.size(), kClasses);
    EXPECT_TRUE(std::is_sorted(records.begin(), records.end(),
                               [](const SoundResult& a, const SoundResult& b) { return a.score > b.score; }));
}

TEST_F(SoundModel, AToneIsABeepAndSilenceIsSilence) {
    ASSERT_NE(engine, nullptr);
    ScratchDir dir;
    const std::vector<float> tone = soundtest::toneSamples(dir.path().string(), 3);
    // Three seconds at 16000 samples each. toneSamples returns an empty vector when ffmpeg fails,
    // so this check catches that too.
    ASSERT_EQ(tone.size(), 48000u);
    const auto beep = engine->infer(tone.data(), tone.size());
    expectSortedRecords(beep);
    EXPECT_EQ(beep[0].label, "Beep, bleep");
    EXPECT_NEAR(beep[0].score, 0.935f, 0.03f);

    const std::vector<float> silence(48000, 0.0f);
    const auto quiet = engine->infer(silence.data(), silence.size());
    expectSortedRecords(quiet);
    EXPECT_EQ(quiet[0].label, "Silence");
    EXPECT_NEAR(quiet[0].score, 1.0f, 1e-3);
}

TEST_F(SoundModel, FewerSamplesLeaveSilenceNotTheLastCallsSound) {
    ASSERT_NE(engine, nullptr);
    ScratchDir dir;
    const std::vector<float> tone = soundtest::toneSamples(dir.path().string(), 3);
    ASSERT_EQ(engine->infer(tone.data(), tone.size())[0].label, "Beep, bleep");
    // The 100 samples fill only the start of the 48000-sample input. If the rest still held the
    // tone of the call before, the answer would be a beep again.
    const std::vector<float> little(100, 0.0f);
    const auto records = engine->infer(little.data(), little.size());
    expectSortedRecords(records);
    EXPECT_EQ(records[0].label, "Silence");
    // A null pointer is accepted together with a count of zero.
    EXPECT_EQ(engine->infer(nullptr, 0)[0].label, "Silence");
}

TEST(SoundModelLabels, AShortListGivesNoRecords) {
    const std::string dir = VELQON_TEST_MODELS_DIR;
    std::string labels = soundtest::readFile(dir + VELQON_AUDIO_LABEL_FILE);
    // The search starts before the final newline and finds the one that ends the last line but
    // one: "a\nb\n" becomes "a\n".
    labels = labels.substr(0, labels.rfind('\n', labels.size() - 2) + 1);  // the last line gone
    auto engine = TensorFlowAudioEngine::create(soundtest::readFile(dir + VELQON_AUDIO_MODEL_FILE), labels);
    ASSERT_NE(engine, nullptr);
    // create accepts a list of 520 names; the mismatch shows only in infer, which then returns
    // nothing.
    ASSERT_EQ(engine->labels().size(), kClasses - 1);
    const std::vector<float> silence(48000, 0.0f);
    EXPECT_TRUE(engine->infer(silence.data(), silence.size()).empty());
}

}  // namespace
