#pragma once

#include <cstdint>

// Where the account's recordings go, from the login reply's "recording_type".
enum class RecordingType : int32_t {
    none = 0,       // no login reply named a type yet
    s3_remote = 1,  // "s3_remote": no cloud recording of the hub's own
    s3_local = 2,   // "s3_local": the hub records and uploads to Amazon S3
    b2 = 3,         // "b2": the hub records and uploads to Backblaze B2
};
