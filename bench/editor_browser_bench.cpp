// The library browser on the message thread with libraries of 10,000 and
// 50,000 records: rebuilding the tree in browse mode (the user library and
// one folder of it open, as after a scan), a text search that every record
// matches, and a gear filter that a fifth of them pass. Each iteration
// includes the layout pass that follows (the tree's width reckoning).
// Targets: 10,000 records under 100 ms, 50,000 under 500 ms.
//
// The favourite and tag edits of the tree's menus and of tag management on
// the message thread: the menu entry or button and the refresh it posts (the
// tree rebuilt with its roots closed); the database files are written on
// their own thread. Toggle Favourite on a file row and on a pack of fifty,
// and a tag rename. Targets: 10,000 records under 16 ms, 50,000 under 50 ms.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/PluginProcessor.h"
#include "state/LibraryDatabase.h"
#include "ui/library/FileManagerComponent.h"
#include "ui/library/LibraryTree.h"

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
void pumpMessages()
{
    for (int i = 0; i < 100000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

// Records as a scan of a large user library makes them: artists holding ten
// packs of fifty captures each, a few favourites and tags.
std::vector<LibraryItem> makeRecords(int count, const juce::File& userFolder)
{
    std::vector<LibraryItem> records;
    records.reserve((size_t) count);
    static const char* gear[] = { "amp", "pedal", "amp", "cab", "amp_cab" };
    for (int i = 0; i < count; ++i)
    {
        LibraryItem item;
        item.origin = LibraryItemOrigin::user;
        item.type = LibraryItemType::capture;
        const auto pack = "Pack " + juce::String(i / 50);
        item.category = pack;
        item.name = "Capture " + juce::String(i);
        item.relativePath = "Artist " + juce::String(i / 500) + "/" + pack + "/" + item.name + ".nam";
        item.file = userFolder.getChildFile(item.relativePath);
        item.gearType = gear[i % 5];
        item.toneType = i % 2 == 0 ? "clean" : "crunch";
        item.isFavorite = i % 97 == 0;
        if (i % 13 == 0)
            item.tags.add("Live");
        records.push_back(std::move(item));
    }
    return records;
}

struct BrowserRig
{
    explicit BrowserRig(int records)
    {
        processor = std::make_unique<KorvaneAudioProcessor>();
        auto& db = processor->getLibraryDatabase();
        while (db.isThreadRunning())
        {
            pumpMessages();
            juce::Thread::sleep(5);
        }
        pumpMessages();
        juce::File userFolder, factoryFolder;
        {
            const juce::ScopedReadLock lock(db.itemsLock);
            userFolder = db.userLibraryFolder;
            factoryFolder = db.factoryLibraryFolder;
        }
        userFolder.createDirectory();
        factoryFolder.createDirectory();
        {
            const juce::ScopedWriteLock lock(db.itemsLock);
            db.items = makeRecords(records, userFolder);
        }
        processor->getLibraryBrowserVisibleValue() = true;
        panel = std::make_unique<FileManagerComponent>(
            *processor, [] { return juce::String(); }, [](const juce::String&) {}, "*.nam;*.wav;*.aif;*.aiff",
            [](const juce::String&) {});
        panel->setSize(934, 440);
        panel->setVisible(true);
        panel->setShowing(true);
        pumpMessages();
    }

    ~BrowserRig()
    {
        panel.reset();
        auto& db = processor->getLibraryDatabase();
        {
            const juce::ScopedWriteLock lock(db.itemsLock);
            db.items.clear();
        }
        processor.reset();
    }

    juce::TreeViewItem* topRow(const juce::String& name) const
    {
        for (int i = 0; i < panel->rootItem->getNumSubItems(); ++i)
            if (panel->rootItem->getSubItem(i)->getUniqueName() == name)
                return panel->rootItem->getSubItem(i);
        return nullptr;
    }

    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::unique_ptr<FileManagerComponent> panel;
};

bool runMenuEntry(const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
    {
        auto& item = it.getItem();
        if (item.text == text && item.subMenu == nullptr && item.action)
        {
            item.action();
            return true;
        }
    }
    return false;
}

// Between iterations (untimed) the writer thread finishes the files of the
// last edit, as it does between a user's clicks: the next edit is measured on
// its own rather than against the writer's copy of the records.
void settleWrites(benchmark::State& state, BrowserRig& rig)
{
    state.PauseTiming();
    rig.processor->getLibraryDatabase().flushPendingSave(-1);
    state.ResumeTiming();
}

void BM_BrowserToggleFavouriteFile(benchmark::State& state)
{
    BrowserRig rig(static_cast<int>(state.range(0)));
    DBTreeItem row(LibraryItemOrigin::user, "Artist 3/Pack 31/Capture 1555.nam", false, "Capture 1555", *rig.panel);
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto menu = row.createContextMenu();
        state.ResumeTiming();
        if (! runMenuEntry(menu, "Toggle Favourite"))
        {
            state.SkipWithError("menu entry not found");
            return;
        }
        pumpMessages();
        settleWrites(state, rig);
    }
}

void BM_BrowserToggleFavouritePack(benchmark::State& state)
{
    BrowserRig rig(static_cast<int>(state.range(0)));
    // The last pack of the library, so every record is passed on the way.
    const int count = static_cast<int>(state.range(0));
    const int pack = count / 50 - 1;
    const auto folder = "Artist " + juce::String(pack / 10) + "/Pack " + juce::String(pack);
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto contents = rig.processor->getLibraryDatabase().getContentsForFolder(LibraryItemOrigin::user, folder);
        LocalPackTreeItem row("Pack " + juce::String(pack), folder, LibraryItemOrigin::user, contents.files, *rig.panel);
        const auto menu = row.createPackContextMenu();
        state.ResumeTiming();
        if (contents.files.size() != 50 || ! runMenuEntry(menu, "Toggle Favourite"))
        {
            state.SkipWithError("pack of fifty not found");
            return;
        }
        pumpMessages();
        settleWrites(state, rig);
    }
}

void BM_BrowserRenameTag(benchmark::State& state)
{
    BrowserRig rig(static_cast<int>(state.range(0)));
    auto& panel = *rig.panel;
    juce::String from = "Live";
    for (auto _ : state)
    {
        state.PauseTiming();
        const juce::String to = from == "Live" ? "Stage" : "Live";
        panel.startRenameTag(from);
        panel.alertOverlay.inputEditor.setText(to);
        state.ResumeTiming();
        panel.alertOverlay.firstButton.onClick();
        pumpMessages();
        state.PauseTiming();
        if (rig.processor->getLibraryDatabase().getKnownTags() != juce::StringArray(to))
        {
            state.SkipWithError("rename did not happen");
            return;
        }
        from = to;
        state.ResumeTiming();
        settleWrites(state, rig);
    }
}

void BM_BrowserTreeRebuild(benchmark::State& state)
{
    BrowserRig rig(static_cast<int>(state.range(0)));
    if (auto* user = rig.topRow("USER_ROOT"))
    {
        user->setOpen(true);
        if (user->getNumSubItems() > 0)
            user->getSubItem(0)->setOpen(true);
    }
    pumpMessages();
    for (auto _ : state)
    {
        rig.panel->updateDualDatabase();
        pumpMessages();
    }
    state.counters["rows"] = rig.panel->tree.getNumRowsInTree();
}

void BM_BrowserSearchEveryRecord(benchmark::State& state)
{
    BrowserRig rig(static_cast<int>(state.range(0)));
    rig.panel->searchBox.setText("Capture", false);
    for (auto _ : state)
    {
        rig.panel->performSearch();
        pumpMessages();
    }
    state.counters["rows"] = rig.panel->tree.getNumRowsInTree();
}

void BM_BrowserGearFilter(benchmark::State& state)
{
    BrowserRig rig(static_cast<int>(state.range(0)));
    rig.panel->gearFilter = "pedal";
    for (auto _ : state)
    {
        rig.panel->performSearch();
        pumpMessages();
    }
    state.counters["rows"] = rig.panel->tree.getNumRowsInTree();
}
} // namespace

BENCHMARK(BM_BrowserTreeRebuild)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrowserSearchEveryRecord)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrowserToggleFavouriteFile)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrowserToggleFavouritePack)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrowserRenameTag)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrowserGearFilter)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
