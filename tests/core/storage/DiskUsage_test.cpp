/*
 * Compares the JSON that DiskUsage gives for a folder with Python's own statvfs reading, and
 * checks the "{}" answer and the replaceable source behind query. The installed source is shared
 * by the whole process, so the test that sets one also takes it away again.
 */
#include "core/storage/DiskUsage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/foundation/JsonRead.h"
#include "tests/support/ScratchDir.h"

namespace {

struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

// What Debian's Python reads for the same folder: "<free> <total>".
std::string pythonStatvfs(const std::string& folder) {
    // The folder reaches Python as an argument between single quotes, so its path must not hold a
    // single quote.
    const std::string command = "/usr/bin/python3 -c 'import os,sys; s=os.statvfs(sys.argv[1]); "
                                "print(s.f_bavail*s.f_frsize, s.f_blocks*s.f_frsize)' '" +
                                folder + "'";
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    if (!pipe) return {};
    char line[128] = {};
    return fgets(line, sizeof line, pipe.get()) ? std::string(line) : std::string();
}

TEST(DiskUsage, StatvfsAgreesWithPython) {
    ScratchDir scratch;
    const std::string folder = scratch.path().string();
    const MYJson::Value usage = jsonFromString(DiskUsage::fromStatvfs(folder));
    const std::string python = pythonStatvfs(folder);
    unsigned long long pyFree = 0, pyTotal = 0;
    // If Python could not run there are no two numbers to scan, and the test stops here instead of
    // comparing with zeros.
    ASSERT_EQ(sscanf(python.c_str(), "%llu %llu", &pyFree, &pyTotal), 2) << python;

    ASSERT_TRUE(JsonRead::hasMember(usage, "free"));
    EXPECT_EQ(JsonRead::readUInt64(usage, "total"), pyTotal);
    // Other programs write to the same disk between the two readings.
    const uint64_t ours = JsonRead::readUInt64(usage, "free");
    // Both values are unsigned, so the smaller is taken from the larger: 100 against 130 gives 30,
    // where 100 - 130 would wrap to a huge number.
    const uint64_t drift = ours > pyFree ? ours - pyFree : pyFree - ours;
    EXPECT_LE(drift, 512ull * 1024 * 1024) << ours << " vs " << pyFree;
    EXPECT_LE(ours, JsonRead::readUInt64(usage, "total"));
}

TEST(DiskUsage, FolderThatCannotBeExaminedAnswersEmptyObject) {
    ScratchDir scratch;
    EXPECT_EQ(DiskUsage::fromStatvfs(scratch / "missing"), "{}");
    EXPECT_EQ(DiskUsage::fromStatvfs(""), "{}");
    EXPECT_EQ(DiskUsage::query(scratch / "missing"), "{}");
}

TEST(DiskUsage, InstalledSourceAnswersUntilRemoved) {
    ScratchDir scratch;
    std::string asked;
    // The source holds a reference to `asked`, so it has to be uninstalled before this test
    // returns.
    DiskUsage::install([&asked](const std::string& folder) {
        asked = folder;
        return std::string("{\"free\":7}");
    });
    EXPECT_EQ(DiskUsage::query(scratch.path().string()), "{\"free\":7}");
    EXPECT_EQ(asked, scratch.path().string());
    DiskUsage::install(nullptr);
    const MYJson::Value usage = jsonFromString(DiskUsage::query(scratch.path().string()));
    EXPECT_GT(JsonRead::readUInt64(usage, "total"), 0u) << "statvfs answers again";
}

}  // namespace
