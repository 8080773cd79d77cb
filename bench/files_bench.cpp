// Listing a recording folder, as the storage thread does every two minutes: the cost
// must grow with n log n in the number of files, not with its square. Beside it the plain
// standard-library way: std::filesystem::directory_iterator, a stat of each regular file,
// and a std::stable_sort by time or size; target at least 0.8 of its speed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReport.h"
#include "core/foundation/PelFile.h"

namespace {

// One folder per file count, filled once with files of varied sizes and times.
class RecordingFolder {
public:
    explicit RecordingFolder(int files) {
        std::string pattern = (std::filesystem::temp_directory_path() / "velqon-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) abort();
        m_path = pattern;
        for (int i = 0; i < files; ++i) {
            std::string name = m_path + "/clip-" + std::to_string(i) + ".mp4";
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) abort();
            if (ftruncate(fd, (i * 7919) % 4096) != 0) abort();
            timespec times[2] = {{1700000000 + (i * 104729) % 86400, 0}, {1700000000 + (i * 104729) % 86400, 0}};
            futimens(fd, times);
            close(fd);
        }
    }
    ~RecordingFolder() { std::filesystem::remove_all(m_path); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

RecordingFolder& folderOf(int files) {
    static std::map<int, std::unique_ptr<RecordingFolder>> folders;
    auto& folder = folders[files];
    if (!folder) folder = std::make_unique<RecordingFolder>(files);
    return *folder;
}

void BM_ListDir(benchmark::State& state) {
    RecordingFolder& folder = folderOf(static_cast<int>(state.range(0)));
    int mode = static_cast<int>(state.range(1));
    for (auto _ : state) {
        Pel::FolderListing listing = Pel::listDir(folder.path(), mode, true);
        benchmark::DoNotOptimize(listing.lTotalSize);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Mode 0: the folder's order (what every caller uses); 1: by time; 2: by size.
BENCHMARK(BM_ListDir)
    ->ArgsProduct({{10000, 50000}, {0, 1, 2}})
    ->ArgNames({"files", "mode"})
    ->Unit(benchmark::kMillisecond);

void BM_PlainListing(benchmark::State& state) {
    RecordingFolder& folder = folderOf(static_cast<int>(state.range(0)));
    const int mode = static_cast<int>(state.range(1));
    struct Item {
        std::string name;
        struct stat info;
    };
    for (auto _ : state) {
        std::vector<Item> items;
        int64_t total = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            Item item{entry.path().filename().string(), {}};
            if (::stat(entry.path().c_str(), &item.info) != 0 || !S_ISREG(item.info.st_mode)) continue;
            total += item.info.st_size;
            items.push_back(std::move(item));
        }
        if (mode == 1)
            std::stable_sort(items.begin(), items.end(),
                             [](const Item& a, const Item& b) { return a.info.st_mtime < b.info.st_mtime; });
        else if (mode == 2)
            std::stable_sort(items.begin(), items.end(),
                             [](const Item& a, const Item& b) { return a.info.st_size < b.info.st_size; });
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainListing)
    ->ArgsProduct({{10000, 50000}, {0, 1, 2}})
    ->ArgNames({"files", "mode"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<benchratio::Ratio> ratios;
    for (const char* files : {"10000", "50000"})
        for (const char* mode : {"0", "1", "2"}) {
            const std::string args = std::string("/files:") + files + "/mode:" + mode;
            ratios.push_back({std::string("listDir / plain listing, ") + files + " files, mode " + mode,
                              "BM_ListDir" + args, "BM_PlainListing" + args, 0.8});
        }
    return benchratio::runWithRatios(argc, argv, ratios);
}
