// The tray's menu on a virtual display: trayer embeds the icon, a click opens the menu (a
// screenshot of it is compared with a golden picture and kept for a person to look at), and
// clicks on the entries open the local page or the maker's site. The program starts itself
// again under xvfb-run and a session bus of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/Eventually.h"
#include "tests/support/PngPicture.h"
#include "tests/support/ScratchDir.h"

extern char** environ;

namespace {

// A started program, killed and reaped when the object goes.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        if (posix_spawnp(&m_pid, args[0], nullptr, nullptr, args.data(), environ) != 0) m_pid = -1;
    }
    ~Child() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// A command's standard output (its words on the command line, no shell).
std::string output(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& arg : copy) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; rc == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return text;
}

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// Visible windows named `name`, with their places.
std::vector<Box> windows(const std::string& name) {
    std::vector<Box> boxes;
    std::istringstream ids(output({"xdotool", "search", "--onlyvisible", "--name", name}));
    for (std::string id; ids >> id;) {
        std::istringstream shell(output({"xdotool", "getwindowgeometry", "--shell", id}));
        Box box;
        for (std::string line; std::getline(shell, line);) {
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            int value = std::atoi(line.c_str() + eq + 1);
            std::string key = line.substr(0, eq);
            if (key == "X") box.x = value;
            if (key == "Y") box.y = value;
            if (key == "WIDTH") box.width = value;
            if (key == "HEIGHT") box.height = value;
        }
        boxes.push_back(box);
    }
    return boxes;
}

void click(int x, int y) {
    output({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    output({"xdotool", "mousemove", "600", "600"});
}

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> all;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) all.push_back(line);
    return all;
}

class TrayMenuGui : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("service.yaml", "http_host: 0.0.0.0\nhttp_port: 8080\n");
        trayer = std::make_unique<Child>(std::vector<std::string>{
            "trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
            "--transparent", "false", "--tint", "0xffffff", "--SetDockType", "false"});
        ASSERT_TRUE(eventually([] { return !windows("panel").empty(); }, 20)) << "no trayer panel";
        tray = std::make_unique<Child>(std::vector<std::string>{TRAY_FIXTURE, dir.path().string(), openings()});
        // Embedded: the icon's window sits inside the panel.
        ASSERT_TRUE(eventually([&] { return iconBox().width > 0; }, 20)) << "the icon was not embedded";
    }
    std::string openings() const { return dir.file("opened"); }
    Box iconBox() const {
        auto panel = windows("panel");
        for (const Box& box : windows("velqon-systray"))
            if (!panel.empty() && box.width > 8 && box.height > 8 && box.height <= panel[0].height &&
                box.x >= panel[0].x && box.y >= panel[0].y && box.y < panel[0].y + panel[0].height)
                return Box{box.x, box.y, box.width, box.height};
        return {};
    }
    // Clicks the icon; the menu's place once it shows.
    Box openMenu() {
        Box icon = iconBox();
        click(icon.x + icon.width / 2, icon.y + icon.height / 2);
        Box menu;
        eventually([&] {
            for (const Box& box : windows("velqon-systray"))
                if (box.height > 40 && box.y >= icon.y + icon.height - 2) menu = box;
            return menu.height > 0;
        }, 10);
        return menu;
    }
    // Opens the menu and clicks the first entry (top quarter) or the last (bottom quarter).
    void choose(bool first) {
        Box menu = openMenu();
        ASSERT_GT(menu.height, 0) << "the menu did not open";
        click(menu.x + menu.width / 2, first ? menu.y + menu.height / 4 : menu.y + menu.height * 3 / 4);
        ASSERT_TRUE(eventually([&] { return windows("velqon-systray").size() < 3 || menuClosed(); }, 10));
    }
    bool menuClosed() {
        for (const Box& box : windows("velqon-systray"))
            if (box.height > 40) return false;
        return true;
    }

    ScratchDir dir;
    std::unique_ptr<Child> trayer, tray;
};

TEST_F(TrayMenuGui, MenuLooksAsTheGoldenPicture) {
    Box menu = openMenu();
    ASSERT_GT(menu.height, 0);
    const std::string shot = std::string(VELQON_BINARY_DIR) + "/tests/app/tray/gui/tray-menu.png";
    std::filesystem::remove(shot);
    output({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "200x120", "-i",
            std::string(getenv("DISPLAY")) + "+0,0", "-frames:v", "1", shot});
    cv::Mat taken = readPngRgb(shot);
    cv::Mat golden = readPngRgb(std::string(VELQON_SOURCE_DIR) + "/tests/app/tray/golden/tray-menu.png");
    ASSERT_FALSE(taken.empty()) << "no screenshot";
    ASSERT_FALSE(golden.empty());
    ASSERT_EQ(taken.size(), golden.size());
    cv::Mat difference;
    cv::absdiff(taken, golden, difference);
    // Per pixel: each channel within 40; a few pixels may differ (the text's anti-aliasing).
    int off = 0;
    for (int y = 0; y < difference.rows; ++y)
        for (int x = 0; x < difference.cols; ++x) {
            const cv::Vec3b& p = difference.at<cv::Vec3b>(y, x);
            if (p[0] > 40 || p[1] > 40 || p[2] > 40) ++off;
        }
    EXPECT_LE(off, difference.rows * difference.cols / 100) << "see " << shot;
}

TEST_F(TrayMenuGui, EntriesOpenThePageAndTheMakersSite) {
    for (int i = 0; i < 3; ++i) choose(true);
    ASSERT_TRUE(eventually([&] { return lines(openings()).size() == 3; }, 10));
    choose(false);
    ASSERT_TRUE(eventually([&] { return lines(openings()).size() == 4; }, 10));
    EXPECT_EQ(lines(openings()), (std::vector<std::string>{"http://127.0.0.1:8080/", "http://127.0.0.1:8080/",
                                                           "http://127.0.0.1:8080/", VELQON_MAKER_SITE}));
}

}  // namespace

int main(int argc, char** argv) {
    // Starts itself again on a virtual display with a session bus of its own.
    if (!getenv("VELQON_TRAY_GUI_INSIDE")) {
        setenv("VELQON_TRAY_GUI_INSIDE", "1", 1);
        std::vector<std::string> again = {"xvfb-run", "-a", "-s", "-screen 0 640x480x24", "dbus-run-session", "--"};
        for (int i = 0; i < argc; ++i) again.push_back(argv[i]);
        std::vector<char*> args;
        for (auto& arg : again) args.push_back(arg.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        perror("xvfb-run");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
