#pragma once

#include <cstdint>

// An object detector for 8-bit grey pictures: a cascade of binary decision trees whose nodes
// compare two pixels, run over every window position and size, then overlapping windows merged.
//
// Cascade (a byte block read in place, native little-endian): two floats not read, int32 tree
// depth d, int32 tree count n, then n trees of 2^(d+3) bytes: 2^d - 1 nodes of four int8
// (r1, c1, r2, c2: offsets from the window centre in 1/256 of the window size), 2^d float
// leaves, a float threshold. Detections are four floats each: row, column, size, score.
//
// The functions hold no state, allocate nothing and may be called from any thread. Pictures
// are row-major with `stride` bytes from one row to the next.
extern "C" {

// Largest detection count the grouping functions handle.
constexpr int kCascadeMaxDetections = 4096;
// Deepest tree accepted (a tree of depth d takes 2^(d+3) bytes).
constexpr int kCascadeMaxDepth = 15;

// 1 when the window of `size` pixels centred at (row, column) is accepted, -1 otherwise. The
// score is left alone when the window does not fit the picture or the arguments are unusable
// (size below 1, no tree, depth outside 0..kCascadeMaxDepth), else it holds the running sum.
int run_cascade(const void* cascade, float* score, int row, int column, int size, const uint8_t* pixels, int rows,
                int columns, int stride);

// run_cascade for a window turned by angle x 360 degrees; an angle outside [0, 1] is refused.
int run_rotated_cascade(const void* cascade, float* score, int row, int column, int size, float angle,
                        const uint8_t* pixels, int rows, int columns, int stride);

// Scans sizes from minimumSize to maximumSize (times scaleFactor each step) and positions
// (stride factor x size apart, at least 1 pixel); writes at most `capacity` detections in scan
// order (size, row, column) and returns their count. Refused with 0: a scale factor of 1 or
// less, an angle outside [0, 1], a minimum size below 1, a capacity below 1, an unusable cascade
// or picture.
int find_objects(float* detections, int capacity, const void* cascade, float angle, const uint8_t* pixels, int rows,
                 int columns, int stride, float scaleFactor, float strideFactor, float minimumSize,
                 float maximumSize);

// Intersection over union of two square windows given by centre and size.
float get_overlap(float row1, float column1, float size1, float row2, float column2, float size2);

// Gives the label of detection `index` to every unlabelled detection joined to it through
// overlaps above 0.3. Uses a bounded work list, not recursion; `count` above
// kCascadeMaxDetections or an index outside 0..count-1 does nothing.
void ccdfs(int* labels, int index, const float* detections, int count);

// Labels the detections 1..groups (first member order) and returns the group count; 0 for a
// count of 0 or less or above kCascadeMaxDetections.
int find_connected_components(int* labels, const float* detections, int count);

// Merges each group into one detection (mean row, column and size, summed score) written over
// the start of the array in the order of the groups' first members; returns the group count.
// A count above kCascadeMaxDetections is refused with 0.
int cluster_detections(float* detections, int count);
}
