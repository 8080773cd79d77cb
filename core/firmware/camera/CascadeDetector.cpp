/*
 * Finds objects by sliding a square window over a grey picture and running the cascade at each
 * place. find_objects chooses the windows and calls run_cascade, or run_rotated_cascade for a
 * nonzero angle. Both test the window against the picture, then give evaluate a function that
 * turns node offsets into pixel offsets; evaluate checks no bounds itself, so that test has to
 * come first. Grouping is a separate pass for the caller: cluster_detections labels overlapping
 * hits and merges each group in place.
 */
#include "core/firmware/camera/CascadeDetector.h"

#include <cmath>
#include <cstring>

namespace {

// 256 cos(2 pi k / 32) and 256 sin(2 pi k / 32), truncated toward zero.
constexpr int kCos[33] = {256,  251,  236,  212,  181,  142,  97,   49,   0,    -49,  -97,
                          -142, -181, -212, -236, -251, -256, -251, -236, -212, -181, -142,
                          -97,  -49,  0,    49,   97,   142,  181,  212,  236,  251,  256};
// Both tables hold 33 entries, the last repeating the first, so an angle of exactly 1.0 (index 32)
// stays inside them.
constexpr int kSin[33] = {0,   49,   97,   142,  181,  212,  236,  251,  256,  251,  236,
                          212, 181,  142,  97,   49,   0,    -49,  -97,  -142, -181, -212,
                          -236, -251, -256, -251, -236, -212, -181, -142, -97,  -49,  0};

// Copied byte by byte because the block may start at any address; reading through a cast pointer
// would need alignment.
int32_t readInt(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

float readFloat(const unsigned char* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

struct Cascade {
    const unsigned char* trees;
    int depth;
    int count;
    size_t treeBytes;
};

bool readCascade(const void* block, Cascade* out) {
    if (block == nullptr) return false;
    const auto* bytes = static_cast<const unsigned char*>(block);
    out->depth = readInt(bytes + 8);
    out->count = readInt(bytes + 12);
    // Tested before the shift below, which needs a small, non-negative depth. The block carries no
    // length, so the caller must supply all `count` trees.
    if (out->depth < 0 || out->depth > kCascadeMaxDepth || out->count < 1) return false;
    out->trees = bytes + 16;
    // Depth 6 gives 512 bytes: 63 nodes of 4 bytes (252), 64 leaves (256) and the threshold (4).
    out->treeBytes = size_t{1} << (out->depth + 3);
    return true;
}

bool pictureUsable(const uint8_t* pixels, int rows, int columns, int stride) {
    return pixels != nullptr && rows > 0 && columns > 0 && stride >= columns;
}

// The tree walk shared by both windows: `Place` maps a node's (r, c) to a pixel offset.
template <typename Place>
int evaluate(const Cascade& cascade, float* score, const uint8_t* pixels, Place place) {
    const int leaves = 1 << cascade.depth;
    const size_t nodeBytes = static_cast<size_t>(leaves - 1) * 4;
    float sum = 0.0f;
    float threshold = 0.0f;
    const unsigned char* tree = cascade.trees;
    for (int t = 0; t < cascade.count; ++t, tree += cascade.treeBytes) {
        // Nodes are numbered from 1, the children of i being 2i and 2i + 1. After the last level
        // the index lies in leaves..2 * leaves - 1, so subtracting `leaves` gives the leaf. At
        // depth 2, a step right and then left goes 1, 3, 6, which is leaf 2. At depth 0 the loop
        // is skipped and the single leaf is used.
        int index = 1;
        for (int level = 0; level < cascade.depth; ++level) {
            const auto* node = reinterpret_cast<const int8_t*>(tree + static_cast<size_t>(index - 1) * 4);
            const uint8_t first = pixels[place(node[0], node[1])];
            const uint8_t second = pixels[place(node[2], node[3])];
            index = 2 * index + (first <= second ? 1 : 0);
        }
        sum += readFloat(tree + nodeBytes + static_cast<size_t>(index - leaves) * 4);
        threshold = readFloat(tree + nodeBytes + static_cast<size_t>(leaves) * 4);
        // The sum carries over from tree to tree and is tested after each one, so a rejected
        // window skips the remaining trees and reports its partial sum.
        if (sum <= threshold) {
            *score = sum;
            return -1;
        }
    }
    *score = sum - threshold;
    // An accepted window reports its margin over the last tree's threshold, not the plain sum.
    return 1;
}

}  // namespace

extern "C" {

int run_cascade(const void* block, float* score, int row, int column, int size, const uint8_t* pixels, int rows,
                int columns, int stride) {
    Cascade cascade;
    if (score == nullptr || size < 1 || !readCascade(block, &cascade) || !pictureUsable(pixels, rows, columns, stride))
        return -1;
    // 64-bit so no position or size a caller can pass overflows.
    const int64_t r = int64_t{row} * 256;
    const int64_t c = int64_t{column} * 256;
    // Half the window in 1/256 pixel. For row 50 and size 40, r is 12800 and half 5120, so the
    // window spans rows 30 to 70 and the picture needs at least 71 rows.
    const int64_t half = int64_t{128} * size;
    if ((r + half) / 256 >= rows || (r - half) / 256 < 0 || (c + half) / 256 >= columns || (c - half) / 256 < 0)
        return -1;
    const int64_t s = size;
    return evaluate(cascade, score, pixels, [&](int8_t dr, int8_t dc) {
        // With row 50 and size 40, a dr of 64 gives (12800 + 2560) / 256 = row 60. The division
        // rounds toward zero exactly as in the window test, so an offset that passed there cannot
        // land outside here.
        return static_cast<size_t>((r + dr * s) / 256 * stride + (c + dc * s) / 256);
    });
}

int run_rotated_cascade(const void* block, float* score, int row, int column, int size, float angle,
                        const uint8_t* pixels, int rows, int columns, int stride) {
    Cascade cascade;
    if (score == nullptr || size < 1 || !(angle >= 0.0f && angle <= 1.0f) || !readCascade(block, &cascade) ||
        !pictureUsable(pixels, rows, columns, stride))
        return -1;
    const int64_t r = int64_t{row} * 65536;
    const int64_t c = int64_t{column} * 65536;
    // 46341 is 65536 / sqrt(2) rounded up: half the window's diagonal, the farthest a corner
    // reaches at any angle.
    const int64_t half = int64_t{46341} * size;
    if ((r + half) / 65536 >= rows || (r - half) / 65536 < 0 || (c + half) / 65536 >= columns ||
        (c - half) / 65536 < 0)
        return -1;
    // The angle is cut down to one of 32 steps of 11.25 degrees: 0.1 gives 3.2, so k = 3 and the
    // window turns by 33.75 degrees.
    const int k = static_cast<int>(32.0f * angle);
    // The table's factor of 256 and the node offsets' 1/256 units together make the 65536 scale
    // used for r and c.
    const int64_t qcos = int64_t{size} * kCos[k];
    const int64_t qsin = int64_t{size} * kSin[k];
    // The window test covers every offset a node can hold: 128 (|cos| + |sin|) <= 46341.
    return evaluate(cascade, score, pixels, [&](int8_t dr, int8_t dc) {
        const int64_t pr = (r + qcos * dr - qsin * dc) / 65536;
        const int64_t pc = (c + qsin * dr + qcos * dc) / 65536;
        return static_cast<size_t>(pr * stride + pc);
    });
}

int find_objects(float* detections, int capacity, const void* block, float angle, const uint8_t* pixels, int rows,
                 int columns, int stride, float scaleFactor, float strideFactor, float minimumSize,
                 float maximumSize) {
    Cascade cascade;
    // A scale of 1 or less never ends the size loop, a size below 1 never grows.
    if (detections == nullptr || capacity < 1 || !(scaleFactor > 1.0f) || !(minimumSize >= 1.0f) ||
        !(angle >= 0.0f && angle <= 1.0f) || !readCascade(block, &cascade) ||
        !pictureUsable(pixels, rows, columns, stride))
        return 0;
    int count = 0;
    // Sizes stay fractional between rounds and are truncated only for the call: from 20 with a
    // factor of 1.1 the third size is 24.2, run as 24 but stored as 24.2.
    for (float s = minimumSize; s <= maximumSize; s *= scaleFactor) {
        float step = strideFactor * s;
        // Written as a negation so that a NaN step also becomes 1; the positions then advance by
        // at least a pixel.
        if (!(step > 1.0f)) step = 1.0f;
        // Centres keep half a window plus one pixel from the edges: 11 to 89 for size 20 in 100
        // rows. A window too big for the picture leaves the range empty. Turned windows need more
        // room, and run_rotated_cascade refuses those too near an edge.
        for (float r = s / 2 + 1; r <= rows - s / 2 - 1; r += step) {
            for (float c = s / 2 + 1; c <= columns - s / 2 - 1; c += step) {
                float score = 0.0f;
                const int result = angle == 0.0f
                    ? run_cascade(block, &score, static_cast<int>(r), static_cast<int>(c), static_cast<int>(s),
                                  pixels, rows, columns, stride)
                    : run_rotated_cascade(block, &score, static_cast<int>(r), static_cast<int>(c),
                                          static_cast<int>(s), angle, pixels, rows, columns, stride);
                // Once the array is full the scan still runs to its end, dropping further hits.
                if (result == 1 && count < capacity) {
                    float* d = detections + static_cast<size_t>(count) * 4;
                    d[0] = r;
                    d[1] = c;
                    d[2] = s;
                    d[3] = score;
                    ++count;
                }
            }
        }
    }
    return count;
}

float get_overlap(float row1, float column1, float size1, float row2, float column2, float size2) {
    // The clamp to 0 keeps windows that are apart on both axes from multiplying two negative
    // lengths into a false overlap. Two windows of size 10 set 5 apart on one axis share 50 of
    // 150, about 0.33, enough for ccdfs to join them.
    const float rows = std::fmax(0.0f, std::fmin(row1 + size1 / 2, row2 + size2 / 2) -
                                           std::fmax(row1 - size1 / 2, row2 - size2 / 2));
    const float columns = std::fmax(0.0f, std::fmin(column1 + size1 / 2, column2 + size2 / 2) -
                                              std::fmax(column1 - size1 / 2, column2 - size2 / 2));
    return rows * columns / (size1 * size1 + size2 * size2 - rows * columns);
}

// labels[index] must already be nonzero, since 0 means unlabelled and the label is what keeps a
// detection from being pushed twice. Joining is transitive: two windows that do not touch still
// share a group when a third overlaps both.
void ccdfs(int* labels, int index, const float* detections, int count) {
    if (labels == nullptr || detections == nullptr || count < 1 || count > kCascadeMaxDetections || index < 0 ||
        index >= count)
        return;
    // Each detection is pushed once, when it is labelled: the list never holds more than count.
    int pending[kCascadeMaxDetections];
    int top = 0;
    pending[top++] = index;
    const int label = labels[index];
    while (top > 0) {
        const float* d = detections + static_cast<size_t>(pending[--top]) * 4;
        for (int j = 0; j < count; ++j) {
            const float* e = detections + static_cast<size_t>(j) * 4;
            if (labels[j] == 0 && get_overlap(d[0], d[1], d[2], e[0], e[1], e[2]) > 0.3f) {
                labels[j] = label;
                pending[top++] = j;
            }
        }
    }
}

int find_connected_components(int* labels, const float* detections, int count) {
    if (labels == nullptr || detections == nullptr || count < 1 || count > kCascadeMaxDetections) return 0;
    std::memset(labels, 0, static_cast<size_t>(count) * sizeof(int));
    int groups = 0;
    for (int i = 0; i < count; ++i) {
        if (labels[i] != 0) continue;
        labels[i] = ++groups;
        ccdfs(labels, i, detections, count);
    }
    return groups;
}

int cluster_detections(float* detections, int count) {
    int labels[kCascadeMaxDetections];
    // Fills the labels before they are read; a count out of range gives 0 groups, so the loop
    // below never touches the unset array.
    const int groups = find_connected_components(labels, detections, count);
    for (int g = 1; g <= groups; ++g) {
        float row = 0, column = 0, size = 0, score = 0;
        int members = 0;
        for (int i = 0; i < count; ++i) {
            if (labels[i] != g) continue;
            const float* d = detections + static_cast<size_t>(i) * 4;
            row += d[0];
            column += d[1];
            size += d[2];
            score += d[3];
            ++members;
        }
        // Writing in place is possible because labels follow first-member order: the entry at g -
        // 1 is among the first g, so its label is at most g, and no later group loses a member.
        float* out = detections + static_cast<size_t>(g - 1) * 4;
        out[0] = row / members;
        out[1] = column / members;
        out[2] = size / members;
        out[3] = score;
    }
    return groups;
}
}
