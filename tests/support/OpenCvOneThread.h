#pragma once

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

// Runs OpenCV's functions on the calling thread in this test program. Its parallel back end
// (TBB in Debian's build) is not built for the thread sanitizer, whose reports on the pool's
// own threads would hide real ones; the results are the same either way.
class OpenCvOneThread : public testing::Environment {
public:
    void SetUp() override { cv::setNumThreads(0); }
};

inline testing::Environment* const kOpenCvOneThread = testing::AddGlobalTestEnvironment(new OpenCvOneThread);
