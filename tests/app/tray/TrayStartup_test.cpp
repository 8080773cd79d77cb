// The tray without a display: service.yaml's table and the local page's address, and the
// icon it holds and writes for the indicator.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/tray/TrayIcon.h"
#include "app/tray/TrayStartup.h"
#include "tests/support/ScratchDir.h"

namespace {

// A row: the file (null: none), whether the tray goes on, what it prints ("..." at the end:
// only that beginning) and the address it opens.
struct TrayCase {
    const char* name;
    const char* yaml;
    bool goesOn;
    const char* printed;
    // Compared only when goesOn is true, so the refusing rows leave it empty.
    const char* url;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
    // instead of its raw bytes.
    friend void PrintTo(const TrayCase& c, std::ostream* os) { *os << c.name; }
};

class TrayStartup : public ::testing::TestWithParam<TrayCase> {};

TEST_P(TrayStartup, ReadsServiceYaml) {
    ScratchDir dir;
    // A null yaml leaves the folder empty, which is how the missing-file row differs from one with
    // an empty file.
    if (GetParam().yaml) dir.write("service.yaml", GetParam().yaml);
    std::ostringstream out;
    std::string url;
    EXPECT_EQ(trayStartup(dir.path().string(), out, url), GetParam().goesOn);
    std::string printed = GetParam().printed;
    // The search restarts from the beginning after each replacement, so it ends only because the
    // scratch path does not itself contain the marker. The MissingFile row needs two rounds.
    for (size_t at; (at = printed.find("{dir}")) != std::string::npos;) printed.replace(at, 5, dir.path().string());
    // Dropping the three dots leaves the beginning to compare, which keeps the YAML parser's own
    // wording out of the expectation.
    if (printed.size() >= 3 && printed.compare(printed.size() - 3, 3, "...") == 0) {
        printed.resize(printed.size() - 3);
        EXPECT_EQ(out.str().substr(0, printed.size()), printed) << out.str();
    } else {
        EXPECT_EQ(out.str(), printed);
    }
    if (GetParam().goesOn) {
        EXPECT_EQ(url, GetParam().url);
    }
}

// A missing file, broken YAML or a value of the wrong kind stops the tray, while a host that is no
// IPv4 address is only reported. The opened address stays on loopback whatever http_host says and
// takes just the port, 0 when the file gives none.
INSTANTIATE_TEST_SUITE_P(
    ServiceYaml, TrayStartup,
    ::testing::Values(
        TrayCase{"MissingFile", nullptr, false, "Error {dir}/service.yaml: open {dir}/service.yaml: No such file or directory\n", ""},
        TrayCase{"BadYaml", "http_port: {\n", false, "Error {dir}/service.yaml: yaml: ...", ""},
        TrayCase{"RecordingPathAsList", "http_host: 1.2.3.4\nrecording_path: [a, b]\n", false,
                 "Error {dir}/service.yaml: yaml: recording_path...", ""},
        TrayCase{"ReservedAsMap", "reserved_space: {a: 1}\n", false, "Error {dir}/service.yaml: yaml: reserved_space...", ""},
        TrayCase{"QuotedPort", "http_port: '8080'\n", false, "Error {dir}/service.yaml: yaml: http_port...", ""},
        TrayCase{"ZwaveIgnored", "http_host: 1.2.3.4\nhttp_port: 1\nzwave_port: [a]\n", true, "", "http://127.0.0.1:1/"},
        TrayCase{"NoPort", "http_host: 1.2.3.4\n", true, "", "http://127.0.0.1:0/"},
        TrayCase{"AnyHostStillLoopback", "http_host: 0.0.0.0\nhttp_port: 8080\n", true, "", "http://127.0.0.1:8080/"},
        TrayCase{"OtherMachineStillLoopback", "http_host: 192.0.2.7\nhttp_port: 80\n", true, "", "http://127.0.0.1:80/"},
        TrayCase{"BadHostReportedAndGoesOn", "http_host: cam.local\nhttp_port: 80\n", true, "{dir}/service.yaml: http_host \"cam.local\": format error, not an IPv4 address\n",
                 "http://127.0.0.1:80/"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads four bytes, lowest first: 98 7B 00 00 gives 0x7B98, or 31640. Each char becomes unsigned
// first, since a signed one above 0x7F would spread its sign over the higher bytes. The caller
// must make sure that at + 3 is inside the string.
uint32_t le32(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
           static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

TEST(TrayIcon, IsOneHundredSquare24BitIcoThatGdkReads) {
    const std::string& icon = trayIconData();
    ASSERT_EQ(icon.size(), kTrayIconBytes);
    // 40 bytes of header, 100 rows of 300 colour bytes and 100 mask rows of 16 bytes (100 bits
    // padded to a multiple of 4 bytes): 40 + 30000 + 1600.
    EXPECT_EQ(le32(icon, 14), 31640u);  // the bitmap's size
    // The 6-byte file header plus one 16-byte directory entry.
    EXPECT_EQ(le32(icon, 18), 22u);     // and its offset
    ScratchDir dir;
    const std::string path = dir.write("icon.ico", icon);
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(picture, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(picture), 100);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), 100);
    g_object_unref(picture);
}

TEST(TrayIcon, WrittenOnceIntoAPrivateFolder) {
    ScratchDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    std::string error;
    const std::string path = writeTrayIcon(error);
    // Comes before the first assertion, which returns on failure and would leave the variable set
    // for later tests.
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_FALSE(path.empty()) << error;
    const auto folder = std::filesystem::path(path).parent_path();
    EXPECT_EQ(folder.parent_path(), runtime.path());
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::ifstream file(path, std::ios::binary);
    std::stringstream all;
    all << file.rdbuf();
    EXPECT_EQ(all.str(), trayIconData());
}

}  // namespace
