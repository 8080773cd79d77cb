// The detection work queue under its load: 8 producers queue 100 KB JPEGs and 192,000-byte
// sounds while one taker takes and removes what it finds, as the detection worker does.
// Beside it a bare SQLite loop runs the same three statements (kept, as the queue keeps
// them) on its own private database made alike, under one mutex. Reported: add, take and remove per second, and the
// peak of SQLite's memory in use against the soft limit plus one payload.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/detection/CacheDB.h"
#include "bench/BareQueueSql.h"
#include "bench/RatioReport.h"
#include "core/foundation/KZBUtils.h"

namespace {

constexpr int kProducers = 8;
constexpr int kItemsEach = 24;  // per producer and iteration
constexpr int kJpegBytes = 100 * 1024;
constexpr int kSoundBytes = 192000;
// 31457280 bytes is 30 x 1024 x 1024, so 30 MiB. The limit is soft: SQLite tries to free page
// cache when it nears it, but goes past it rather than fail an allocation.
constexpr sqlite3_int64 kSoftLimit = 31457280;

// Both strings are built once, on the first call, and live until the program ends, so the
// references handed out stay valid on every thread and a payload can be bound without a copy.
const std::string& payload(bool sound) {
    static const std::string jpeg(kJpegBytes, '\xd8'), samples(kSoundBytes, '\x3c');
    return sound ? samples : jpeg;
}

// The bare reference: the queue's three statements, kept as the queue keeps them, one mutex.
class BareQueue {
public:
    BareQueue()
        : m_db(barequeue::open()),
          m_insert(barequeue::prepare(m_db, barequeue::kInsert)),
          m_take(barequeue::prepare(m_db, barequeue::kTake)),
          m_delete(barequeue::prepare(m_db, barequeue::kDelete)) {}
    ~BareQueue() {
        // The statements go before the connection, because sqlite3_close refuses to close one that
        // still has unfinalized statements.
        for (sqlite3_stmt* statement : {m_insert, m_take, m_delete}) sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }

    bool add(int camera, bool sound) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Sounds give way first: with 41 rows held a sound is refused while an image still goes
        // in. m_rows counts both kinds, and a refused sound is not counted as an operation.
        if (sound && m_rows > 40) return false;
        const std::string uuid = KZBUtils::getUUID();
        const std::string& bytes = payload(sound);
        // SQLite copies the uuid, a local string that dies with this call. The payload below is
        // bound with SQLITE_STATIC, without a copy, which holds only because payload() returns
        // static strings.
        sqlite3_bind_text(m_insert, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(m_insert, 2, camera);
        sqlite3_bind_int(m_insert, 3, sound ? 1 : 2);
        sqlite3_bind_int(m_insert, 4, 0);
        sqlite3_bind_blob(m_insert, 5, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
        sqlite3_bind_int(m_insert, 6, static_cast<int>(bytes.size()));
        sqlite3_bind_int(m_insert, 7, sound ? 3 : 2);
        sqlite3_bind_int(m_insert, 8, static_cast<int>(time(nullptr)));
        const bool done = sqlite3_step(m_insert) == SQLITE_DONE;
        barequeue::done(m_insert);
        // A failed insert adds 0, so m_rows follows the rows really stored.
        m_rows += done;
        return done;
    }

    // The caller owns the buffer and frees it. It starts as null with capacity 0 and only grows: a
    // first JPEG allocates 102400 bytes, a first sound 192000, and later payloads reuse that. An
    // empty string means nothing was taken.
    std::string take(void** buffer, int* capacity) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string uuid;
        if (sqlite3_step(m_take) == SQLITE_ROW) {
            // Column pointers last only until the statement is stepped or reset again, so the uuid
            // and the bytes are copied out before the statement is finished with.
            uuid = reinterpret_cast<const char*>(sqlite3_column_text(m_take, 0));
            const int length = sqlite3_column_bytes(m_take, 4);
            if (length > *capacity) {
                free(*buffer);
                *buffer = malloc(static_cast<size_t>(length));
                *capacity = length;
            }
            memcpy(*buffer, sqlite3_column_blob(m_take, 4), static_cast<size_t>(length));
        }
        barequeue::done(m_take);
        return uuid;
    }

    bool remove(const std::string& uuid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        sqlite3_bind_text(m_delete, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
        // A DELETE that matches no row also ends in SQLITE_DONE, so the change count tells whether
        // the uuid was really there.
        const bool done = sqlite3_step(m_delete) == SQLITE_DONE && sqlite3_changes(m_db) == 1;
        barequeue::done(m_delete);
        m_rows -= done;
        return done;
    }

private:
    // Guards the row count and the statements: bindings belong to the statement, so binding,
    // stepping and finishing must not interleave between threads.
    std::mutex m_mutex;
    // Declared before the statements, since members are initialised in this order and preparing
    // them needs the open connection.
    sqlite3* m_db;
    sqlite3_stmt* m_insert;
    sqlite3_stmt* m_take;
    sqlite3_stmt* m_delete;
    int m_rows = 0;
};

// The queue as the hub uses it.
struct ProjectQueue {
    // Same add, take and remove as BareQueue, so that round() drives either one unchanged.
    CacheDB queue;
    bool add(int camera, bool sound) {
        const std::string& bytes = payload(sound);
        return sound ? queue.addAISound(camera, bytes.data(), static_cast<int>(bytes.size()))
                     : queue.addAIImage(camera, bytes.data(), static_cast<int>(bytes.size()), false);
    }
    std::string take(void** buffer, int* capacity) {
        int camera = 0, type = 0, size = *capacity, timestamp = 0;
        bool checkFace = false;
        // size goes in as the buffer's capacity. The larger value is kept afterwards, so a
        // 102400-byte image following a 192000-byte sound cannot make the buffer look smaller than
        // it is.
        std::string uuid = queue.getAICache(&camera, &type, buffer, &size, &checkFace, &timestamp);
        *capacity = std::max(*capacity, size);
        return uuid;
    }
    bool remove(const std::string& uuid) {
        if (!queue.removeAICache(uuid)) return false;
        queue.lowerTotalSize(0);
        return true;
    }
};

// One round: the producers' adds and the taker's takes and removes, counted as operations.
template <typename Queue>
long round(Queue& q) {
    std::atomic<int> producing{kProducers};
    std::atomic<long> operations{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            // Of a producer's 24 items 8 are sounds, whatever p is, so a round offers 64 sounds
            // and 128 images. Adding p staggers them between the producers.
            for (int i = 0; i < kItemsEach; ++i) operations += q.add(p, (i + p) % 3 == 0);
            producing--;
        });
    void* buffer = nullptr;
    int capacity = 0;
    for (;;) {
        // Read before the take, not after. A producer counts itself out only after its last add,
        // so an empty take that follows a zero here means the queue is drained. Read afterwards,
        // an item added in between could be left behind.
        const bool last = producing.load() == 0;
        const std::string uuid = q.take(&buffer, &capacity);
        if (uuid.empty()) {
            if (last) break;
            std::this_thread::yield();
            continue;
        }
        // One for the take and one for a remove that succeeded. An item that goes all the way
        // through counts 3 with its add; empty takes count nothing.
        operations += 1 + q.remove(uuid);
    }
    free(buffer);
    for (std::thread& thread : threads) thread.join();
    return operations.load();
}

template <typename Queue>
void run(benchmark::State& state) {
    // Built outside the timed loop, so opening the database is not measured.
    Queue q;
    sqlite3_soft_heap_limit64(kSoftLimit);
    // Resets the peak to the memory in use now. The figure is process-wide, so otherwise the peak
    // of an earlier benchmark would show up in this one.
    sqlite3_memory_highwater(1);
    long operations = 0;
    for (auto _ : state) operations += round(q);
    state.counters["ops_per_s"] = benchmark::Counter(static_cast<double>(operations), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = static_cast<double>(sqlite3_memory_highwater(0)) / (1024.0 * 1024.0);
    state.counters["limit_plus_payload_MiB"] = static_cast<double>(kSoftLimit + kSoundBytes) / (1024.0 * 1024.0);
}

void BM_DetectionQueue(benchmark::State& state) { run<ProjectQueue>(state); }
void BM_BareSqliteQueue(benchmark::State& state) { run<BareQueue>(state); }

// The work is done on other threads, so wall time is used for the rate. These settings also become
// part of the benchmark's name, which the lookups below must spell exactly.
BENCHMARK(BM_DetectionQueue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareSqliteQueue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

double rateRatio(const benchratio::Recorder& r) {
    const double project = r.median("BM_DetectionQueue/min_time:1.000/real_time#ops_per_s");
    const double reference = r.median("BM_BareSqliteQueue/min_time:1.000/real_time#ops_per_s");
    // Without a positive rate on both sides the ratio is 0, which also avoids dividing by zero.
    return project > 0 && reference > 0 ? project / reference : 0;
}

// The bound is divided by the peak, so 1 or more means the peak stayed within it: with a bound of
// about 30.18 MiB, a peak of 25 gives 1.21 and a peak of 40 gives 0.75.
double peakOverBound(const benchratio::Recorder& r) {
    const double peak = r.median("BM_DetectionQueue/min_time:1.000/real_time#peak_MiB");
    return peak > 0 ? (static_cast<double>(kSoftLimit + kSoundBytes) / (1024.0 * 1024.0)) / peak : 0;
}

}  // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatios(argc, argv,
                                     {{"queue add/take/remove per s vs bare SQLite", "", "", 0.8, false, rateRatio},
                                      {"(soft limit + one payload) / queue's peak memory", "", "", 1.0, false, peakOverBound}});
}
