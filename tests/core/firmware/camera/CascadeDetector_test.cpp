/*
 * Checks the cascade detector from single windows up to merged detections. Small cascades are
 * assembled byte by byte in the layout the detector reads and run over synthetic grey pictures,
 * first one upright or turned window at a time, then through the find_objects scan. The grouping
 * functions are tested apart from the scan, on hand-made lists of four floats per detection: row,
 * column, size and score. Outputs are often filled with 42 or -7 beforehand, values the detector
 * would not produce there, so that a refused call can be shown to have written nothing.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/firmware/camera/CascadeDetector.h"
#include "core/foundation/JpegUtils.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A cascade block, tree by tree.
struct CascadeBuilder {
    // The header takes 16 bytes, with the depth at offset 8 and the tree count at offset 12; the
    // trees follow without gaps.
    Bytes bytes;
    int depth;

    // `bytes` is declared before `depth`, and both are set before the body copies the depth into
    // the header.
    explicit CascadeBuilder(int treeDepth) : bytes(16, 0), depth(treeDepth) {
        std::memcpy(bytes.data() + 8, &depth, 4);
    }
    // Appends the four bytes of the float in the machine's own order. memcpy is used because the
    // byte buffer need not be aligned for a float.
    void put(float v) {
        const size_t at = bytes.size();
        bytes.resize(at + 4);
        std::memcpy(bytes.data() + at, &v, 4);
    }
    // nodes: (2^d - 1) x {r1, c1, r2, c2}; leaves: 2^d outputs.
    CascadeBuilder& tree(const std::vector<std::vector<int>>& nodes, const std::vector<float>& leaves,
                         float threshold) {
        // Offsets are stored as signed bytes, so they must lie in -128 to 127; -64 becomes the
        // byte 0xC0.
        for (const auto& n : nodes)
            for (int v : n) bytes.push_back(static_cast<unsigned char>(static_cast<int8_t>(v)));
        // The order matters: the detector finds the leaves by skipping the nodes, and the
        // threshold by skipping the leaves.
        for (float leaf : leaves) put(leaf);
        put(threshold);
        int count;
        // The count lives only in the header, so each added tree reads it, raises it by one and
        // writes it back.
        std::memcpy(&count, bytes.data() + 12, 4);
        ++count;
        std::memcpy(bytes.data() + 12, &count, 4);
        return *this;
    }
    // Points into `bytes`, so adding another tree may invalidate it. Call it again after the last
    // tree.
    const void* data() const { return bytes.data(); }
};

// Accepts a window whose left quarter point is brighter than its right one; score 1.
CascadeBuilder brightLeft() {
    CascadeBuilder b(1);
    // Offsets are in 1/256 of the window size: in a window of 32, 64 * 32 / 256 = 8, so the pixels
    // 8 columns left and right of the centre are compared. The brighter left one selects the leaf
    // 1, which passes the threshold 0; otherwise -1 fails it.
    b.tree({{0, -64, 0, 64}}, {1.0f, -1.0f}, 0.0f);
    return b;
}

// Accepts every window, score 1.
CascadeBuilder acceptAll() {
    // Depth 0 has 2^0 - 1 = 0 nodes and a single leaf, so no pixel is compared. Whether such a
    // window is rejected depends on the detector's checks of its arguments alone.
    CascadeBuilder b(0);
    b.tree({}, {1.0f}, 0.0f);
    return b;
}

// Greyscale, row by row without padding, so the tests pass the column count as the row stride too.
struct Picture {
    int rows;
    int columns;
    std::vector<uint8_t> pixels;
    const uint8_t* data() const { return pixels.data(); }
};

// Two halves: left/right (vertical split) or top/bottom.
Picture halves(int rows, int columns, bool leftRight, uint8_t first, uint8_t second) {
    Picture p{rows, columns, std::vector<uint8_t>(static_cast<size_t>(rows) * columns)};
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            p.pixels[static_cast<size_t>(r) * columns + c] =
                (leftRight ? c < columns / 2 : r < rows / 2) ? first : second;
    return p;
}

// The same picture through the foundation's encoder and greyscale decoder.
Picture throughJpeg(const Picture& grey) {
    std::vector<unsigned char> rgb;
    // The encoder is given three bytes per pixel; equal values keep the picture grey.
    for (uint8_t v : grey.pixels) rgb.insert(rgb.end(), {v, v, v});
    unsigned char* jpeg = nullptr;
    unsigned long jpegLength = 0;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a Picture.
    EXPECT_TRUE(imageDataToJPG(rgb.data(), grey.columns, grey.rows, false, &jpeg, &jpegLength));
    unsigned char* pixels = nullptr;
    unsigned long count = 0;
    int width = 0;
    int height = 0;
    EXPECT_TRUE(JPGDecode(jpeg, jpegLength, &pixels, &count, &width, &height, true, 1, 1));
    // Copies the pixels out first, because both C buffers belong to this function and are freed
    // just below.
    Picture out{height, width, std::vector<uint8_t>(pixels, pixels + count)};
    std::free(jpeg);
    std::free(pixels);
    return out;
}

TEST(CascadeDetector, AOneTreeCascadeAcceptsABrightLeftWindowOfADecodedPicture) {
    const CascadeBuilder cascade = brightLeft();
    const Picture bright = throughJpeg(halves(64, 64, true, 220, 30));
    const Picture dark = throughJpeg(halves(64, 64, true, 30, 220));
    ASSERT_EQ(bright.rows, 64);
    float score = 42.0f;
    // The window's centre is on the split at column 32, so the compared columns are 24 and 40, one
    // in each half. JPEG loss is far smaller than the gap between 220 and 30.
    EXPECT_EQ(run_cascade(cascade.data(), &score, 32, 32, 32, bright.data(), 64, 64, 64), 1);
    EXPECT_EQ(score, 1.0f);  // leaf 1.0 less the last threshold 0
    EXPECT_EQ(run_cascade(cascade.data(), &score, 32, 32, 32, dark.data(), 64, 64, 64), -1);
    EXPECT_EQ(score, -1.0f);  // the partial sum at the rejecting tree
}

// The centre and size of a window that does not fit a 64 by 64 picture.
struct EdgeCase {
    const char* name;
    int row;
    int column;
    int size;
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class WindowNearAnEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(WindowNearAnEdge, IsRejectedWithTheScoreUntouched) {
    const EdgeCase& c = GetParam();
    // This cascade would accept any window that is evaluated, so -1 can only come from the fit
    // test.
    const CascadeBuilder cascade = acceptAll();
    const Picture p = halves(64, 64, true, 200, 50);
    float score = 42.0f;
    EXPECT_EQ(run_cascade(cascade.data(), &score, c.row, c.column, c.size, p.data(), 64, 64, 64), -1);
    EXPECT_EQ(score, 42.0f);
    EXPECT_EQ(run_rotated_cascade(cascade.data(), &score, c.row, c.column, c.size, 0.1f, p.data(), 64, 64, 64), -1);
    EXPECT_EQ(score, 42.0f);
}

// Size 20 reaches 10 pixels from the centre: row 9 would start at -1, and row 54 would end at 64,
// one past the last row. The row 2000000000 is close to the largest 32-bit int, so scaling it in
// int before checking it would overflow.
INSTANTIATE_TEST_SUITE_P(CascadeDetector, WindowNearAnEdge,
                         testing::Values(EdgeCase{"Top", 9, 32, 20}, EdgeCase{"Left", 32, 9, 20},
                                         EdgeCase{"Bottom", 54, 32, 20}, EdgeCase{"Right", 32, 54, 20},
                                         EdgeCase{"LargerThanThePicture", 32, 32, 80},
                                         EdgeCase{"ZeroSize", 32, 32, 0}, EdgeCase{"NegativeSize", 32, 32, -20},
                                         EdgeCase{"FarOutside", 2000000000, 32, 20}),
                         [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

TEST(CascadeDetector, AWindowJustInsideIsEvaluated) {
    const CascadeBuilder cascade = acceptAll();
    const Picture p = halves(64, 64, true, 200, 50);
    float score = 42.0f;
    // The smallest centre that fits: 10 - 10 = 0. With row 9 refused above, this pins the limit
    // from both sides.
    EXPECT_EQ(run_cascade(cascade.data(), &score, 10, 10, 20, p.data(), 64, 64, 64), 1);
    EXPECT_EQ(score, 1.0f);
}

TEST(CascadeDetector, AQuarterTurnUsesTableEntry8) {
    // cos 0, sin 256: the left/right comparison becomes bottom/top.
    const CascadeBuilder cascade = brightLeft();
    const Picture brightBottom = halves(64, 64, false, 30, 220);
    float score = 0.0f;
    // The node's left point turns to row 40 and its right point to row 24, so 220 is compared with
    // 30 and the window is accepted.
    EXPECT_EQ(run_rotated_cascade(cascade.data(), &score, 32, 32, 32, 0.25f, brightBottom.data(), 64, 64, 64), 1);
    // Upright, both points lie on row 32 and read 220; a tie takes the second leaf, -1. The half
    // turn below only swaps the two points and ties as well.
    EXPECT_EQ(run_cascade(cascade.data(), &score, 32, 32, 32, brightBottom.data(), 64, 64, 64), -1);
    EXPECT_EQ(run_rotated_cascade(cascade.data(), &score, 32, 32, 32, 0.5f, brightBottom.data(), 64, 64, 64), -1);
}

TEST(CascadeDetector, AnglesOutsideZeroToOneAreRefused) {
    const CascadeBuilder cascade = acceptAll();
    const Picture p = halves(64, 64, true, 200, 50);
    // At 32 entries a turn, -0.01 and 1.01 would truncate to the valid entries 0 and 32, so the
    // angle itself has to be checked before it is converted. NaN fails ordinary comparisons, and
    // 1e9 gives an index far outside the table.
    for (float angle : {-0.01f, 1.01f, std::numeric_limits<float>::quiet_NaN(), 1e9f}) {
        float score = 42.0f;
        EXPECT_EQ(run_rotated_cascade(cascade.data(), &score, 32, 32, 20, angle, p.data(), 64, 64, 64), -1) << angle;
        EXPECT_EQ(score, 42.0f);
    }
    float score = 0.0f;
    // 1.0, a full turn, is still within the range.
    EXPECT_EQ(run_rotated_cascade(cascade.data(), &score, 32, 32, 20, 1.0f, p.data(), 64, 64, 64), 1);
}

// A deterministic depth-3, 6-tree cascade and a noise picture.
CascadeBuilder noiseCascade() {
    CascadeBuilder b(3);
    unsigned seed = 7;
    // A fixed seed makes a failing window repeatable. The high bits are used, reduced to 0 to 255
    // and shifted to -128 to 127, the range of a stored offset.
    auto next = [&] { return static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16) % 256 - 128; };
    for (int t = 0; t < 6; ++t) {
        std::vector<std::vector<int>> nodes;
        // Depth 3 needs 2^3 - 1 = 7 nodes and 2^3 = 8 leaves. Braced lists are evaluated from left
        // to right, so the order of the next() calls, and with it the cascade, is the same with
        // any compiler.
        for (int n = 0; n < 7; ++n) nodes.push_back({next(), next(), next(), next()});
        std::vector<float> leaves;
        for (int l = 0; l < 8; ++l) leaves.push_back(static_cast<float>(next()) / 64.0f);
        // Leaves lie between -2 and just under 2. A threshold below zero lets some windows through
        // all six trees while others fail on the way.
        b.tree(nodes, leaves, -1.5f);
    }
    return b;
}

TEST(CascadeDetector, AngleZeroGivesTheUprightResult) {
    const CascadeBuilder cascade = noiseCascade();
    Picture p{48, 64, std::vector<uint8_t>(48 * 64)};
    unsigned seed = 3;
    for (auto& v : p.pixels) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    int compared = 0;
    int accepted = 0;
    // Goes through each centre, including those at the edges, for nine sizes from 8 to 40.
    for (int size = 8; size <= 40; size += 4)
        for (int r = 0; r < 48; ++r)
            for (int c = 0; c < 64; ++c) {
                float upright = 42.0f;
                float turned = 42.0f;
                const int a = run_cascade(cascade.data(), &upright, r, c, size, p.data(), 48, 64, 64);
                const int b = run_rotated_cascade(cascade.data(), &turned, r, c, size, 0.0f, p.data(), 48, 64, 64);
                // 42 cannot be a real score: six leaves of at most 2 in size add up to 12 at the
                // most.
                if (turned == 42.0f) continue;  // the turned window's wider fit test rejected it
                ASSERT_EQ(a, b) << r << "," << c << " size " << size;
                // Exact equality is meant: at angle zero both functions must pick the same leaves
                // and add them in the same order.
                ASSERT_EQ(upright, turned);
                ++compared;
                accepted += a == 1;
            }
    // Guards against an empty comparison: enough windows must have been compared, and both
    // accepted and rejected ones must be among them.
    EXPECT_GT(compared, 1000);
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, compared);
}

TEST(CascadeDetector, FindObjectsKeepsTheFirstWindowsInScanOrderUpToTheCapacity) {
    // Size 10, step 10: rows 6, 16, 26 and columns 6 to 46, fifteen windows in all.
    const CascadeBuilder cascade = acceptAll();
    const Picture p = halves(32, 52, true, 200, 50);
    // Four floats for each of 20 detections, more than the fifteen there are, so the first call is
    // not limited by its capacity.
    std::vector<float> found(4 * 20, -7.0f);
    ASSERT_EQ(find_objects(found.data(), 20, cascade.data(), 0.0f, p.data(), 32, 52, 52, 2.0f, 1.0f, 10, 10), 15);
    ASSERT_EQ(find_objects(found.data(), 10, cascade.data(), 0.0f, p.data(), 32, 52, 52, 2.0f, 1.0f, 10, 10), 10);
    for (int i = 0; i < 10; ++i) {
        // Five columns to a row: i = 7 is row 6 + 10 * 1 = 16 and column 6 + 10 * 2 = 26.
        EXPECT_EQ(found[i * 4 + 0], 6 + 10 * (i / 5)) << i;
        EXPECT_EQ(found[i * 4 + 1], 6 + 10 * (i % 5)) << i;
        EXPECT_EQ(found[i * 4 + 2], 10.0f);
        EXPECT_EQ(found[i * 4 + 3], 1.0f);
    }
    // A turned window needs room for its corners: only the middle row's inner columns fit.
    EXPECT_EQ(find_objects(found.data(), 20, cascade.data(), 0.3f, p.data(), 32, 52, 52, 2.0f, 1.0f, 10, 10), 3);
}

TEST(CascadeDetector, FindObjectsOrdersBySizeThenRowThenColumn) {
    const CascadeBuilder cascade = acceptAll();
    const Picture p = halves(40, 40, true, 200, 50);
    std::vector<float> found(4 * 4096);
    // Growing by 1.5 from 8 gives the sizes 8, 12, 18 and 27 within the limit of 30, so the order
    // across sizes is tested too.
    const int n = find_objects(found.data(), 4096, cascade.data(), 0.0f, p.data(), 40, 40, 40, 1.5f, 0.3f, 8, 30);
    ASSERT_GT(n, 10);
    for (int i = 1; i < n; ++i) {
        const float* a = &found[(i - 1) * 4];
        const float* b = &found[i * 4];
        // The comparison is strict, so a window reported twice fails as well as one out of order.
        EXPECT_TRUE(a[2] < b[2] || (a[2] == b[2] && (a[0] < b[0] || (a[0] == b[0] && a[1] < b[1])))) << i;
    }
}

struct RefusedCase {
    const char* name;
    int capacity;
    float angle;
    float scale;
    float minimum;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class FindObjectsRefuses : public testing::TestWithParam<RefusedCase> {};

// Each case spoils one argument and keeps the others usable, so the refusal can be traced to that
// argument.
TEST_P(FindObjectsRefuses, WithNoDetections) {
    const RefusedCase& c = GetParam();
    const CascadeBuilder cascade = acceptAll();
    const Picture p = halves(32, 32, true, 200, 50);
    std::vector<float> found(4 * 16, -7.0f);
    EXPECT_EQ(find_objects(found.data(), c.capacity, cascade.data(), c.angle, p.data(), 32, 32, 32, c.scale, 0.1f,
                           c.minimum, 30),
              0);
    EXPECT_EQ(found[0], -7.0f);
}

// NaN makes both `<` and `>` false, so a check that only looks for values that are too small or
// too large would let it pass.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A scale of 1 or less, or a minimum size of 0, would never grow past the maximum size, so a scan
// that accepted them would not end.
INSTANTIATE_TEST_SUITE_P(
    CascadeDetector, FindObjectsRefuses,
    testing::Values(RefusedCase{"ScaleOne", 16, 0.0f, 1.0f, 8}, RefusedCase{"ScaleBelowOne", 16, 0.0f, 0.9f, 8},
                    RefusedCase{"ScaleNaN", 16, 0.0f, kNaN, 8}, RefusedCase{"AngleNegative", 16, -0.5f, 1.2f, 8},
                    RefusedCase{"AngleAboveOne", 16, 1.5f, 1.2f, 8}, RefusedCase{"AngleNaN", 16, kNaN, 1.2f, 8},
                    RefusedCase{"MinimumSizeZero", 16, 0.0f, 1.2f, 0},
                    RefusedCase{"CapacityZero", 0, 0.0f, 1.2f, 8}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(CascadeDetector, ACascadeWithoutTreesOrTooDeepIsRefused) {
    // Has a valid depth but a tree count of 0.
    CascadeBuilder none(1);
    CascadeBuilder deep(1);
    deep.tree({{0, 0, 0, 0}}, {1.0f, 1.0f}, 0.0f);
    const int tooDeep = kCascadeMaxDepth + 1;
    // Overwrites the depth in the header while the data stays as long as one tree of depth 1, so
    // the detector must refuse before it reads nodes by that depth.
    std::memcpy(deep.bytes.data() + 8, &tooDeep, 4);
    const Picture p = halves(32, 32, true, 200, 50);
    float score = 42.0f;
    EXPECT_EQ(run_cascade(none.data(), &score, 16, 16, 10, p.data(), 32, 32, 32), -1);
    EXPECT_EQ(run_cascade(deep.data(), &score, 16, 16, 10, p.data(), 32, 32, 32), -1);
    EXPECT_EQ(score, 42.0f);
}

// ---- Overlap and grouping --------------------------------------------------------------

struct OverlapCase {
    const char* name;
    float a[3];
    float b[3];
    float overlap;
};
void PrintTo(const OverlapCase& c, std::ostream* os) { *os << c.name; }

class Overlap : public testing::TestWithParam<OverlapCase> {};

TEST_P(Overlap, IsIntersectionOverUnion) {
    const OverlapCase& c = GetParam();
    EXPECT_EQ(get_overlap(c.a[0], c.a[1], c.a[2], c.b[0], c.b[1], c.b[2]), c.overlap);
    EXPECT_EQ(get_overlap(c.b[0], c.b[1], c.b[2], c.a[0], c.a[1], c.a[2]), c.overlap);
}

// HalfShifted: two squares of side 2, one column apart, share 1 * 2 = 2 over a union of 4 + 4 - 2
// = 6.
INSTANTIATE_TEST_SUITE_P(CascadeDetector, Overlap,
                         testing::Values(OverlapCase{"SameSquare", {5, 5, 10}, {5, 5, 10}, 1.0f},
                                         OverlapCase{"Touching", {5, 5, 10}, {5, 15, 10}, 0.0f},
                                         OverlapCase{"Apart", {5, 5, 10}, {50, 50, 10}, 0.0f},
                                         OverlapCase{"HalfShifted", {0, 0, 2}, {0, 1, 2}, 2.0f / 6.0f},
                                         // 3 shared over a union of 4 + 9 - 3
                                         OverlapCase{"ExactlyPoint3", {0, 0, 2}, {0, 1, 3}, 0.3f}),
                         [](const testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.name); });

TEST(CascadeDetector, AnOverlapOfExactlyPoint3IsNotGroupedAndAboveItIs) {
    std::vector<float> d = {0, 0, 2, 1, 0, 1, 3, 1};
    int labels[2];
    EXPECT_EQ(find_connected_components(labels, d.data(), 2), 2);
    // Index 5 is the second detection's column. Moving it from 1 to 0.9 makes the shared area 2 *
    // 1.6 = 3.2 over a union of 9.8, about 0.327, just above the limit.
    d[5] = 0.9f;
    EXPECT_EQ(find_connected_components(labels, d.data(), 2), 1);
    EXPECT_EQ(labels[1], 1);
}

TEST(CascadeDetector, GroupsAreJoinedThroughChainsAndLabelledInFirstMemberOrder) {
    // 0 and 2 overlap, 2 and 4 overlap, 0 and 4 do not: one group; 1 and 3 alone.
    const std::vector<float> d = {0, 0, 10, 1, 100, 100, 10, 1, 0, 3, 10, 1, 200, 0, 10, 1, 0, 6, 10, 1};
    int labels[5];
    // A shift of 6 leaves 40 shared over a union of 160, or 0.25, so detections 0 and 4 can only
    // be joined through detection 2.
    ASSERT_LE(get_overlap(0, 0, 10, 0, 6, 10), 0.3f);
    EXPECT_EQ(find_connected_components(labels, d.data(), 5), 3);
    // Labels start at 1 and are given out in the order in which each group's first member appears.
    EXPECT_EQ(std::vector<int>(labels, labels + 5), (std::vector<int>{1, 2, 1, 3, 1}));
    EXPECT_EQ(find_connected_components(labels, d.data(), 0), 0);
}

TEST(CascadeDetector, ClusterMergesInFirstMemberOrderWithMeanPlacesAndSummedScores) {
    std::vector<float> d = {10, 10, 10, 1, 50, 50, 10, 2, 11, 10, 12, 3, 100, 100, 10, 4, 50, 52, 10, 5};
    ASSERT_EQ(cluster_detections(d.data(), 5), 3);
    // The merged detections are written over the front of the input, three groups of four floats.
    const std::vector<float> merged(d.begin(), d.begin() + 12);
    // Detections 0 and 2 give row (10 + 11) / 2 = 10.5, size (10 + 12) / 2 = 11 and score 1 + 3 =
    // 4; detection 3 stands alone and is unchanged.
    EXPECT_EQ(merged, (std::vector<float>{10.5f, 10, 11, 4, 50, 51, 10, 7, 100, 100, 10, 4}));
    EXPECT_EQ(cluster_detections(d.data(), 0), 0);
}

TEST(CascadeDetector, ClusterTakes4096InOneGroupAndRefusesMore) {
    // One long chain: each detection overlaps its neighbours, so the group spans all of them
    // and the label spreading goes 4096 deep.
    std::vector<float> d;
    // `<=` adds one detection more than the limit, so the same list serves the refusal and the
    // largest accepted call.
    for (int i = 0; i <= kCascadeMaxDetections; ++i) d.insert(d.end(), {0.0f, i * 0.5f, 10.0f, 1.0f});
    std::vector<float> copy = d;
    // The refused call works on a copy, which must come back unchanged; `d` stays whole for the
    // call that merges it.
    EXPECT_EQ(cluster_detections(copy.data(), kCascadeMaxDetections + 1), 0);
    EXPECT_EQ(copy, d);
    ASSERT_EQ(cluster_detections(d.data(), kCascadeMaxDetections), 1);
    EXPECT_EQ(d[3], static_cast<float>(kCascadeMaxDetections));
    // The columns run from 0 to 4095 * 0.5, so their mean is 4095 * 0.25 = 1023.75. The check
    // allows for rounding in a sum of thousands of terms.
    EXPECT_FLOAT_EQ(d[1], (kCascadeMaxDetections - 1) * 0.25f);
}

TEST(CascadeDetector, CcdfsSpreadsOnlyToUnlabelledOverlappingDetections) {
    const std::vector<float> d = {0, 0, 10, 1, 0, 3, 10, 1, 0, 6, 10, 1, 90, 90, 10, 1};
    int labels[4] = {7, 0, 9, 0};
    // Spreads label 7 from detection 0. Detection 1 overlaps it and is unlabelled, so it takes 7;
    // detection 2 overlaps 1 but keeps its 9; detection 3 is out of reach and stays 0.
    ccdfs(labels, 0, d.data(), 4);
    EXPECT_EQ(std::vector<int>(labels, labels + 4), (std::vector<int>{7, 7, 9, 0}));
    ccdfs(labels, 4, d.data(), 4);  // outside: nothing
    ccdfs(labels, -1, d.data(), 4);
    EXPECT_EQ(labels[3], 0);
}

}  // namespace
