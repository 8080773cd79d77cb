// Listing a recording folder, as the storage thread does every two minutes: the cost
// must grow with n log n in the number of files, not with its square.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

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

}  // namespace
