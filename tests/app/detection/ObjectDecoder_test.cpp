// The object detector's arithmetic without a model: where a picture lands on the canvas,
// and which rows of scripted post-processing outputs become which records.
#include "app/detection/ObjectDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/detection/BuiltinModels.h"
#include "core/foundation/FileUtils.h"

namespace {

// ---- letterbox ----

struct LetterboxCase {
    const char* name;
    int width, height;
    float scale;
    int resizedWidth, resizedHeight, left, top;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so a failing case shows its name instead
// of the raw bytes of the struct.
void PrintTo(const LetterboxCase& c, std::ostream* os) { *os << c.name; }

class LetterboxTable : public testing::TestWithParam<LetterboxCase> {};

TEST_P(LetterboxTable, PlacesThePictureOnTheCanvas) {
    const LetterboxCase& c = GetParam();
    // The scale is the smaller of canvas width over picture width and canvas height over picture
    // height, so the longer side fills the canvas and only the other direction gets bands.
    const Letterbox box = ObjectDecoder::letterbox(c.width, c.height, 320, 320);
    EXPECT_FLOAT_EQ(box.scale, c.scale);
    EXPECT_EQ(box.width, c.resizedWidth);
    EXPECT_EQ(box.height, c.resizedHeight);
    EXPECT_EQ(box.left, c.left);
    EXPECT_EQ(box.top, c.top);
    // The picture and its bands fill the canvas.
    EXPECT_LE(box.left + box.width, 320);
    // Only the upper bound is checked, because a margin halved by integer division can leave the
    // far band one row or column thicker than the near one.
    EXPECT_LE(box.top + box.height, 320);
}

// Sizes are cut to their integer part and margins are halved by integer division. For 180 x 360
// the scale is 320/360, so 160 columns are used and (320 - 160) / 2 = 80 stay on the left. For 320
// x 319 the single spare row gives 1 / 2 = 0, so the top is 0. The 4000 x 1 sliver keeps one row,
// and (320 - 1) / 2 = 159.
INSTANTIATE_TEST_SUITE_P(
    Pictures, LetterboxTable,
    testing::Values(LetterboxCase{"Square320_ScaleOneNoBand", 320, 320, 1.0f, 320, 320, 0, 0},
                    LetterboxCase{"Wide640x360_70GreyRowsAboveAndBelow", 640, 360, 0.5f, 320, 180, 0, 70},
                    LetterboxCase{"Portrait360x640_70GreyColumnsEachSide", 360, 640, 0.5f, 180, 320, 70, 0},
                    LetterboxCase{"OddMargin_IntegerDivision", 320, 319, 1.0f, 320, 319, 0, 0},
                    LetterboxCase{"Portrait180x360_80ColumnsEachSide", 180, 360, 320.0f / 360, 160, 320, 80, 0},
                    LetterboxCase{"OnePixel_Scaled320", 1, 1, 320.0f, 320, 320, 0, 0},
                    LetterboxCase{"FullHd", 1920, 1080, 1.0f / 6, 320, 180, 0, 70},
                    // The product's integer part would be 0 rows: one row is kept.
                    LetterboxCase{"Sliver4000x1_KeepsOneRow", 4000, 1, 0.08f, 320, 1, 0, 159}),
    [](const auto& info) { return std::string(info.param.name); });

// The scale is 300/640 = 0.46875, and 360 rows times that is 168.75, cut to 168. The 132 rows left
// over are halved to a top of 66.
TEST(Letterbox, TakesTheCanvasOfTheModel) {
    const Letterbox box = ObjectDecoder::letterbox(640, 360, 300, 300);
    EXPECT_FLOAT_EQ(box.scale, 300.0f / 640);
    EXPECT_EQ(box.width, 300);
    EXPECT_EQ(box.height, 168);
    EXPECT_EQ(box.top, 66);
}

// ---- decoding ----

const std::vector<std::string>& cocoLabels() {
    // The static is filled on the first call and lives to the end of the process, so the pointer
    // that DetectionRules takes to it stays valid.
    static const std::vector<std::string> labels = BuiltinModels::splitLabels(
        FileUtils::getInstance()->getStringFromFile(std::string(VELQON_TEST_MODELS_DIR) + VELQON_IMAGE_LABEL_FILE));
    return labels;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// This marker is compared with == in Outputs. That is exact because the constant is passed through
// unchanged, and a case whose count is NaN compares unequal and keeps its NaN.
constexpr float kRows = -12345.0f;  // the count column: as many as the rows
// One bit for each category, so a case can combine them: kPerson | kAnimal is 5 and leaves
// vehicles off.
enum : unsigned { kPerson = 1, kVehicle = 2, kAnimal = 4, kAll = 7 };
constexpr int kPersonId = 0, kCarId = 2, kCatId = 16, kTvId = 72;

// Edges are fractions of the canvas, in the order of the boxes output: top before left, bottom
// before right. Expected lists x before y.
struct Row {
    float top, left, bottom, right, classId, score;
};

struct Expected {
    const char* label;
    float score;
    // A case that gives only label and score leaves these four at NaN, and the test then skips the
    // edges.
    float x0 = kNaN, y0 = kNaN, x1 = kNaN, y1 = kNaN;  // NaN: not checked
};

struct DecodeCase {
    const char* name;
    std::vector<Row> rows;
    float count;
    unsigned categories;
    int width, height;  // the picture
    std::vector<Expected> expected;
    // Stands last with a default so that only the case without float scores has to name it; false
    // hands the decoder an empty span.
    bool floatScores = true;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// The four outputs the post-processing would hold for the rows, with room for ten.
struct Outputs {
    std::vector<float> boxes = std::vector<float>(40, 0.0f);
    std::vector<float> classes = std::vector<float>(10, 0.0f);
    std::vector<float> scores = std::vector<float>(10, 0.0f);
    std::vector<float> count = {0.0f};

    // Rows are written by index without a check, so a case may hold at most ten. The count is
    // given apart from the rows so that a case can report fewer, more, a negative number or NaN.
    Outputs(const std::vector<Row>& rows, float reported) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            boxes[i * 4] = r.top, boxes[i * 4 + 1] = r.left, boxes[i * 4 + 2] = r.bottom, boxes[i * 4 + 3] = r.right;
            classes[i] = r.classId;
            scores[i] = r.score;
        }
        count[0] = reported == kRows ? static_cast<float>(rows.size()) : reported;
    }
};

// Every label of the three categories gets an entry, true or false, from its category's bit. A
// label such as the tv's has no entry at all, and the table expects it never to be reported.
std::map<std::string, bool> switches(unsigned categories) {
    std::map<std::string, bool> on;
    for (const char* l : {"person"}) on[l] = categories & kPerson;
    for (const char* l : {"car", "truck", "bus", "motorcycle", "bicycle"}) on[l] = categories & kVehicle;
    for (const char* l : {"dog", "cat", "horse", "sheep", "cow", "bear", "bird"}) on[l] = categories & kAnimal;
    return on;
}

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, KeepsMapsAndRanks) {
    const DecodeCase& c = GetParam();
    ASSERT_EQ(cocoLabels().size(), 91u);
    Outputs out(c.rows, c.count);
    // The outputs are views of the vectors in `out`, and the rules below hold pointers to `on` and
    // the labels, so all of them must outlive the call to keep.
    DetectionOutputs outputs{out.boxes, out.classes, c.floatScores ? std::span<const float>(out.scores) : std::span<const float>(),
                             out.count};
    const std::map<std::string, bool> on = switches(c.categories);
    const DetectionRules rules{&cocoLabels(), &on, ObjectDecoder::letterbox(c.width, c.height, 320, 320)};

    // keep returns the surviving rows in output order, and ranked puts the best score first. The
    // expected records are therefore listed by rank, not by row.
    const std::vector<DetectionResult> got = ObjectDecoder::ranked(ObjectDecoder::keep(outputs, rules));
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Expected& e = c.expected[i];
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(got[i].label, e.label);
        // The score is compared exactly because it must pass through unchanged; the edges go
        // through arithmetic and get a float tolerance.
        EXPECT_EQ(got[i].score, e.score);
        if (!std::isnan(e.x0)) {
            EXPECT_FLOAT_EQ(got[i].x0, e.x0);
        }
        if (!std::isnan(e.y0)) {
            EXPECT_FLOAT_EQ(got[i].y0, e.y0);
        }
        if (!std::isnan(e.x1)) {
            EXPECT_FLOAT_EQ(got[i].x1, e.x1);
        }
        if (!std::isnan(e.y1)) {
            EXPECT_FLOAT_EQ(got[i].y1, e.y1);
        }
    }
}

// On the 320 canvas at scale 1 this becomes x0 160, y0 80, x1 320 and y1 240.
const Row kBox{0.25f, 0.5f, 0.75f, 1.0f, kPersonId, 0.9f};

// For cases that look only at label and score. The rows of such a case share one box and are still
// all expected back, so the decoder must not merge overlapping boxes.
Row row(int classId, float score) { return {0.1f, 0.1f, 0.2f, 0.2f, static_cast<float>(classId), score}; }

// Edges go from canvas fraction to canvas pixels, lose the band and are divided by the scale. In
// the 640 x 360 case the top is 0.5 * 320 = 160, less 70 is 90, over 0.5 is 180. Right and bottom
// are cut at the picture: 0.9 * 320 - 80 = 208, over 8/9 is 234, cut to 180. Left and top are not
// cut: 0.1 * 320 - 80 = -48 becomes -54. With a count of 1e9 the unused rows score 0 and fall
// below 0.5.
INSTANTIATE_TEST_SUITE_P(
    ScriptedOutputs, DecodeTable,
    testing::Values(
        DecodeCase{"ClassZero_IsPerson_BoxInPixels", {kBox}, kRows, kAll, 320, 320,
                   {{"person", 0.9f, 160.0f, 80.0f, 320.0f, 240.0f}}},
        DecodeCase{"ClassTwo_IsCar", {row(kCarId, 0.8f)}, kRows, kAll, 320, 320, {{"car", 0.8f}}},
        DecodeCase{"ClassSixteen_IsCat", {row(kCatId, 0.8f)}, kRows, kAnimal, 320, 320, {{"cat", 0.8f}}},
        DecodeCase{"ScoreExactlyHalf_Kept", {row(kPersonId, 0.5f)}, kRows, kAll, 320, 320, {{"person", 0.5f}}},
        DecodeCase{"Score049_Dropped", {row(kPersonId, 0.49f)}, kRows, kAll, 320, 320, {}},
        DecodeCase{"Tv_NeverReported", {row(kTvId, 0.99f)}, kRows, kAll, 320, 320, {}},
        DecodeCase{"Car_DroppedWhileVehiclesOff", {row(kCarId, 0.9f), row(kPersonId, 0.6f)}, kRows,
                   kPerson | kAnimal, 320, 320, {{"person", 0.6f}}},
        DecodeCase{"AllCategoriesOff_Nothing", {row(kPersonId, 0.9f), row(kCarId, 0.9f), row(kCatId, 0.9f)},
                   kRows, 0, 320, 320, {}},
        // 640 x 360 sits at scale 0.5 below 70 grey rows.
        DecodeCase{"Wide_BoxBackBelowTheBand", {{0.5f, 0.25f, 0.6f, 0.5f, kPersonId, 0.7f}}, kRows, kAll, 640, 360,
                   {{"person", 0.7f, 160.0f, 180.0f, 320.0f, 244.0f}}},
        // 180 x 360 sits at scale 8/9 between 80 grey columns on each side.
        DecodeCase{"RightEdgeBeyondPicture_X1IsWidth", {{0.0f, 0.3f, 1.0f, 0.9f, kPersonId, 0.7f}}, kRows, kAll,
                   180, 360, {{"person", 0.7f, 18.0f, 0.0f, 180.0f, 360.0f}}},
        DecodeCase{"BoxStartingInLeftBand_NegativeX0", {{0.0f, 0.1f, 0.5f, 0.5f, kPersonId, 0.7f}}, kRows, kAll,
                   180, 360, {{"person", 0.7f, -54.0f, 0.0f, 90.0f, 180.0f}}},
        DecodeCase{"BottomBeyondPicture_Y1IsHeight", {{0.5f, 0.0f, 0.95f, 0.5f, kPersonId, 0.7f}}, kRows, kAll,
                   640, 360, {{"person", 0.7f, 0.0f, 180.0f, 320.0f, 360.0f}}},
        DecodeCase{"SortedThoughOutputsAreNot",
                   {row(kCarId, 0.6f), row(kPersonId, 0.9f), row(kCatId, 0.7f), row(kPersonId, 0.55f)},
                   kRows, kAll, 320, 320, {{"person", 0.9f}, {"cat", 0.7f}, {"car", 0.6f}, {"person", 0.55f}}},
        DecodeCase{"CountBelowRows_LaterRowsIgnored", {row(kCarId, 0.6f), row(kPersonId, 0.9f)}, 1.0f, kAll, 320,
                   320, {{"car", 0.6f}}},
        DecodeCase{"CountFraction_IntegerPart", {row(kCarId, 0.6f), row(kPersonId, 0.9f)}, 1.9f, kAll, 320, 320,
                   {{"car", 0.6f}}},
        // Faults a broken model could cause: nothing read beyond the outputs or the labels.
        DecodeCase{"CountAboveRows_CutToTheRows", {row(kCarId, 0.6f)}, 1e9f, kAll, 320, 320, {{"car", 0.6f}}},
        DecodeCase{"CountNegative_Nothing", {row(kCarId, 0.6f)}, -3.0f, kAll, 320, 320, {}},
        DecodeCase{"CountNotANumber_Nothing", {row(kCarId, 0.6f)}, kNaN,
                   kAll, 320, 320, {}},
        DecodeCase{"ClassBeyondLabels_Skipped", {row(90, 0.9f), row(500, 0.9f), row(kCarId, 0.6f)}, kRows, kAll,
                   320, 320, {{"car", 0.6f}}},
        DecodeCase{"ClassNegative_Skipped", {row(-1, 0.9f), row(-7, 0.9f), row(kCarId, 0.6f)}, kRows, kAll, 320,
                   320, {{"car", 0.6f}}},
        DecodeCase{"ScoreNotANumber_Dropped", {{0.1f, 0.1f, 0.2f, 0.2f, kCarId, kNaN}}, kRows, kAll, 320, 320, {}},
        DecodeCase{"NoFloatScores_Nothing", {row(kPersonId, 0.9f)}, kRows, kAll, 320, 320, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The cat comes first although the person scores higher, because keep does not sort. `line` is the
// class number plus one: 16 gives 17 and 0 gives 1.
TEST(Decode, KeepsTheLabelLineForTheColour) {
    Outputs out({row(kCatId, 0.8f), row(kPersonId, 0.9f)}, 2);
    const std::map<std::string, bool> on = switches(kAll);
    const auto kept = ObjectDecoder::keep({out.boxes, out.classes, out.scores, out.count},
                                          {&cocoLabels(), &on, ObjectDecoder::letterbox(320, 320, 320, 320)});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].line, 17u);
    EXPECT_EQ(kept[1].line, 1u);
}

// The boxes hold 12 / 4 = 3 rows, the scores 3 and the count says 3, but the shortest output
// decides. These boxes have no area, and they are kept all the same.
TEST(Decode, ShortOutputsHoldTheCount) {
    // Three boxes but two classes: only two rows exist.
    std::vector<float> boxes(12, 0.1f), classes{kPersonId, kCarId}, scores{0.9f, 0.8f, 0.7f}, count{3};
    const std::map<std::string, bool> on = switches(kAll);
    const auto kept = ObjectDecoder::keep({boxes, classes, scores, count},
                                          {&cocoLabels(), &on, ObjectDecoder::letterbox(320, 320, 320, 320)});
    EXPECT_EQ(kept.size(), 2u);
}

}  // namespace
