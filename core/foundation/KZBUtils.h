#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The core's static utility functions: texts and numbers, dates, files and HTTP
// requests, bitrate tables. None keeps state; failures show only in the results.
class KZBUtils {
public:
    // ---- Text and number helpers ----

    // ---- end of text and number helpers ----



    // ---- Dates, files and HTTP requests ----

    // ---- end of dates, files and HTTP requests ----



    // ---- Bitrate tables ----

    // ---- end of bitrate tables ----
};
