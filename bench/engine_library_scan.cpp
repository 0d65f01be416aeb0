// Library scan speed on a generated library of 1,000 captures of about
// 500 KB each (metadata after the weights, the worst place for a reader that
// stops early), the metadata read of one such file against a full parse and
// the information view's read of it, and a missing-file search that walks
// the whole library without finding its name; and how long a rescan of
// 10,000 records, or a save that merges what another process wrote, holds up
// the threads that read and edit the list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fixtures/library_fixtures.h"
#include "state/LibraryDatabase.h"
#include "ui/library/MissingFileSearch.h"

namespace
{
constexpr int captureCount = 1000;
constexpr std::size_t captureBytes = 500 * 1024;

// `count` captures of about `bytes` each, 50 to a pack folder, in a user
// library beside an empty factory library and a settings folder.
struct GeneratedLibrary
{
    GeneratedLibrary(const char* name, int count, std::size_t bytes)
    {
        root = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(root);

        const auto body = fixtures::makeCaptureDocument("{}", fixtures::MetadataPlace::none,
                                                        fixtures::weightCountForBytes(bytes));
        const auto closing = body.rfind('}');

        for (int i = 0; i < count; ++i)
        {
            fixtures::CaptureMetadata metadata;
            metadata.toneType = i % 2 == 0 ? "clean" : "crunch";
            metadata.gearType = i % 3 == 0 ? "pedal" : "amp";
            metadata.modeledBy = "Bench";
            metadata.hasDate = true;
            metadata.year = 2020 + i % 5;
            metadata.month = 1 + i % 12;
            metadata.day = 1 + i % 28;

            auto text = body.substr(0, closing);
            text += ",\n  \"metadata\": " + fixtures::makeMetadataJson(metadata) + "\n}\n";
            const auto pack = "Pack " + std::to_string(i / 50);
            fixtures::writeTextFile((root / "User Library" / pack / ("Capture " + std::to_string(i) + ".nam")).string(),
                                    text);
        }
        std::filesystem::create_directories(root / "Factory Library");
        std::filesystem::create_directories(root / "Settings");
    }

    ~GeneratedLibrary()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    juce::File folder(const char* name) const { return juce::File((root / name).string()); }
    juce::File oneCapture() const { return folder("User Library").getChildFile("Pack 0/Capture 0.nam"); }

    // Points a database at this library and its database files.
    void use(LibraryDatabase& db) const
    {
        const juce::ScopedWriteLock lock(db.itemsLock);
        db.factoryLibraryFolder = folder("Factory Library");
        db.userLibraryFolder = folder("User Library");
        db.factoryDatabaseFile = folder("Settings").getChildFile("FactoryLibraryDatabase.xml");
        db.userDatabaseFile = folder("Settings").getChildFile("UserLibraryDatabase.xml");
    }

    std::filesystem::path root;
};

const GeneratedLibrary& library()
{
    static GeneratedLibrary generated("korvane-bench-library", captureCount, captureBytes);
    return generated;
}

void BM_ScanLibrary(benchmark::State& state)
{
    const auto& lib = library();
    for (auto _ : state)
    {
        LibraryDatabase db;
        lib.use(db);
        db.run(); // one scan on this thread
        if (db.items.size() != (std::size_t) captureCount)
            state.SkipWithError("scan did not index every capture");
    }
    state.SetItemsProcessed(state.iterations() * captureCount);
    state.SetLabel("items/s = capture files per second");
}
BENCHMARK(BM_ScanLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_ExtractMetadata(benchmark::State& state)
{
    const auto file = library().oneCapture();
    for (auto _ : state)
    {
        LibraryItem item;
        LibraryDatabase::extractNamMetadata(file, item);
        benchmark::DoNotOptimize(item.gearType);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t) file.getSize());
}
BENCHMARK(BM_ExtractMetadata)->Unit(benchmark::kMicrosecond);

// The straightforward read for comparison: the whole document as JSON values.
void BM_ExtractMetadataFullParse(benchmark::State& state)
{
    const auto file = library().oneCapture();
    for (auto _ : state)
    {
        const auto json = juce::JSON::parse(file);
        auto gear = json.getProperty("metadata", {}).getProperty("gear_type", {}).toString().trim();
        benchmark::DoNotOptimize(gear);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t) file.getSize());
}
BENCHMARK(BM_ExtractMetadataFullParse)->Unit(benchmark::kMicrosecond);

// What the model information view reads of a capture, off the message thread.
void BM_CaptureSummary(benchmark::State& state)
{
    const auto file = library().oneCapture();
    for (auto _ : state)
    {
        juce::String architecture;
        juce::var metadata;
        LibraryDatabase::readCaptureSummary(file, LibraryDatabase::maxModelFileBytes, architecture, metadata);
        benchmark::DoNotOptimize(architecture);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t) file.getSize());
}
BENCHMARK(BM_CaptureSummary)->Unit(benchmark::kMicrosecond);

// "Search" for a name the library does not hold: every folder and file is
// visited, names compared ignoring case as the search worker does.
void BM_SearchMissingName(benchmark::State& state)
{
    const auto folder = library().folder("User Library");
    const juce::String target("Nowhere.nam");
    int files = 0;
    for (auto _ : state)
    {
        files = 0;
        const bool found = MissingFileSearch::walk(
            folder, [] { return false; },
            [&](const std::string&, const std::string& name) {
                ++files;
                return juce::String::fromUTF8(name.c_str()).equalsIgnoreCase(target);
            });
        benchmark::DoNotOptimize(found);
    }
    if (files != captureCount)
        state.SkipWithError("the walk did not visit every capture");
    state.SetItemsProcessed(state.iterations() * captureCount);
    state.SetLabel("items/s = files looked at per second");
}
BENCHMARK(BM_SearchMissingName)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int largeLibraryCount = 10000;

// The longest a reader (a query of the browser) and a writer (a favourite
// toggled) wait for the list's lock while a rescan of 10,000 records runs on
// another thread. Both happen on the message thread.
// Small captures: the time goes into the list, not into reading files.
const GeneratedLibrary& largeLibrary()
{
    static const GeneratedLibrary generated("korvane-bench-large-library", largeLibraryCount, 1024);
    return generated;
}

// The longest waits of the message thread's reads and edits while `work` runs
// on another thread, added to the benchmark's counters.
template <typename Work>
void measureLockWaits(LibraryDatabase& db, Work&& work, double& longestRead, double& longestWrite)
{
    std::atomic<bool> done { false };
    std::thread worker([&] {
        work();
        done = true;
    });
    while (! done)
    {
        auto start = std::chrono::steady_clock::now();
        {
            const juce::ScopedReadLock lock(db.itemsLock);
            benchmark::DoNotOptimize(db.items.size());
        }
        auto now = std::chrono::steady_clock::now();
        longestRead = std::max(longestRead, std::chrono::duration<double, std::milli>(now - start).count());
        start = now;
        {
            const juce::ScopedWriteLock lock(db.itemsLock);
            benchmark::DoNotOptimize(db.items.data());
        }
        now = std::chrono::steady_clock::now();
        longestWrite = std::max(longestWrite, std::chrono::duration<double, std::milli>(now - start).count());
        std::this_thread::yield();
    }
    worker.join();
}

void BM_LongestLockWaitDuringRescan(benchmark::State& state)
{
    const auto& lib = largeLibrary();
    LibraryDatabase db;
    lib.use(db);
    db.run(); // the first scan: every record known

    double longestRead = 0.0, longestWrite = 0.0;
    for (auto _ : state)
    {
        measureLockWaits(db, [&] { db.run(); }, longestRead, longestWrite);
        if (db.items.size() != (std::size_t) largeLibraryCount)
            state.SkipWithError("the rescan did not keep every capture");
    }
    state.counters["longest_read_wait_ms"] = longestRead;
    state.counters["longest_write_wait_ms"] = longestWrite;
}
BENCHMARK(BM_LongestLockWaitDuringRescan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same for a save of 10,000 records that finds the file written by
// another process (here a second database on the same files) and merges it:
// the save's time and the longest waits of the message thread meanwhile.
void BM_LongestLockWaitDuringAMergingSave(benchmark::State& state)
{
    const auto& lib = largeLibrary();
    LibraryDatabase db, other;
    lib.use(db);
    lib.use(other);
    db.run();
    other.run();

    double longestRead = 0.0, longestWrite = 0.0;
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto path = "Pack " + juce::String(round % 200) + "/Capture " + juce::String(round) + ".nam";
        other.toggleFavorite(path, LibraryItemOrigin::user);
        other.flushPendingSave(-1);
        db.addTagToItem("Pack 0/Capture 0.nam", LibraryItemOrigin::user, "round " + juce::String(round++));
        db.flushPendingSave(-1);
        other.toggleFavorite(path, LibraryItemOrigin::user);
        other.flushPendingSave(-1);
        state.ResumeTiming();

        measureLockWaits(db, [&] { db.saveDatabase(); }, longestRead, longestWrite);
    }
    state.counters["longest_read_wait_ms"] = longestRead;
    state.counters["longest_write_wait_ms"] = longestWrite;
}
BENCHMARK(BM_LongestLockWaitDuringAMergingSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
} // namespace
