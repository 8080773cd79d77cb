// Thread names as the system shows them: a camera's role and the end of its id within the
// 15 characters the system keeps.
#include "core/foundation/ThreadName.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/ThreadNames.h"

namespace {

struct NameCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    uint32_t id;
    const char* role;
    const char* expected;
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class CameraThreadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CameraThreadName, FitsFifteenCharacters) {
    const NameCase& c = GetParam();
    EXPECT_EQ(cameraThreadName(c.id, c.role), c.expected);
    EXPECT_LE(cameraThreadName(c.id, c.role).size(), 15u);
}

// The role has priority over the id: "cam-4294967295-rtsp" has 19 characters, so the id loses its
// first four digits. A role that fills the space alone pushes the id out entirely, and both dashes
// remain: 5 characters plus 10 of the role.
INSTANTIATE_TEST_SUITE_P(Table, CameraThreadName,
                         ::testing::Values(NameCase{"Short", 9101, "rtsp", "cam-9101-rtsp"},
                                           NameCase{"Snapshot", 7, "snap", "cam-7-snap"},
                                           NameCase{"LongIdKeepsItsEnd", 4294967295u, "rtsp", "cam-967295-rtsp"},
                                           NameCase{"LongRoleIsCut", 12, "averyverylongrole", "cam--averyveryl"}),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(NameThisThread, NamesTheCallingThreadCutTo15Characters) {
    // A thread of its own keeps the test runner's name unchanged. The check runs inside it because
    // the name is gone once the thread ends.
    std::thread([] {
        nameThisThread("a-name-longer-than-fifteen");
        EXPECT_EQ(threadsNamed("a-name-longer-t"), 1);
    }).join();
}

}  // namespace
