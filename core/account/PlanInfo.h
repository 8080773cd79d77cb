#pragma once

#include <cstdint>
#include <string>

// One pay plan of the account, as the login reply and the plan-details reply give it.
struct strTag_Plan_Info {
    std::string plan_id;
    std::string plan_name;
    std::string billing_circle;
    int32_t plan_period = 0;
    float price = 0;
    float amount = 0;
    std::string currency;
};

// Where the account's recordings go, from the login reply's "recording_type".
enum class RecordingType : int32_t {
    none = 0,       // no login reply named a type yet
    s3_remote = 1,  // "s3_remote": no cloud recording of the hub's own
    s3_local = 2,   // "s3_local": the hub records and uploads to Amazon S3
    b2 = 3,         // "b2": the hub records and uploads to Backblaze B2
};
