#pragma once
// Helpers for the library database tests: temporary library folders, model
// and WAV files written on the spot, and a message loop pump for the
// scanner's notifications.
#include <functional>

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "fixtures/library_fixtures.h"
#include "state/LibraryDatabase.h"
#include "juce/message_loop_support.h"

namespace librarytest
{
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    return testsupport::pumpUntil(done, timeoutMs);
}

inline void pumpPending()
{
    testsupport::deliverPosted();
}

using testsupport::TempFolder;

inline void writeCapture(const juce::File& file, const fixtures::CaptureMetadata& metadata,
                         std::size_t weights = 16)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(fixtures::writeTextFile(file.getFullPathName().toStdString(),
                                        fixtures::makeCaptureDocument(fixtures::makeMetadataJson(metadata),
                                                                      fixtures::MetadataPlace::beforeWeights,
                                                                      weights)));
}

inline void writeText(const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithText(text));
}

// A short mono impulse written by JUCE's WAV writer.
inline void writeWav(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 1, 24, {}, 0));
    ASSERT_NE(writer, nullptr);
    juce::AudioBuffer<float> impulse(1, 64);
    impulse.clear();
    impulse.setSample(0, 0, 1.0f);
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(impulse, 0, impulse.getNumSamples()));
}

struct ScanCounter : LibraryDatabase::Listener
{
    void libraryScanStarted() override { ++started; }
    void libraryScanFinished() override { ++finished; }
    int started = 0, finished = 0;
};

// A database on a library below root: "Factory Library", "User Library" and
// the two database files in "Settings". Not loaded, not scanning.
struct LibraryLayout
{
    explicit LibraryLayout(const juce::File& root)
        : factory(root.getChildFile("Factory Library")),
          user(root.getChildFile("User Library")),
          settings(root.getChildFile("Settings")),
          factoryDb(settings.getChildFile("FactoryLibraryDatabase.xml")),
          userDb(settings.getChildFile("UserLibraryDatabase.xml"))
    {
        factory.createDirectory();
        user.createDirectory();
        settings.createDirectory();
    }

    void configure(LibraryDatabase& db) const
    {
        const juce::ScopedWriteLock lock(db.itemsLock);
        db.factoryLibraryFolder = factory;
        db.userLibraryFolder = user;
        db.factoryDatabaseFile = factoryDb;
        db.userDatabaseFile = userDb;
    }

    juce::File factory, user, settings, factoryDb, userDb;
};

// Loads the database (which starts a scan) and waits for that scan to end.
inline void loadAndWait(LibraryDatabase& db, ScanCounter& counter)
{
    const int before = counter.finished;
    db.loadDatabase();
    ASSERT_TRUE(pumpUntil([&] { return counter.finished > before && ! db.isThreadRunning(); }));
}

// Loads the layout's database files with the library folders pointed at a
// folder that does not exist, so the load's scan keeps every record as read,
// and waits for that scan.
inline void loadWithoutLibraries(LibraryDatabase& db, const LibraryLayout& layout)
{
    layout.configure(db);
    {
        const juce::ScopedWriteLock lock(db.itemsLock);
        db.factoryLibraryFolder = db.userLibraryFolder = layout.settings.getSiblingFile("absent");
    }
    ScanCounter counter;
    db.addListener(&counter);
    loadAndWait(db, counter);
    db.removeListener(&counter);
}

inline void scanAndWait(LibraryDatabase& db, ScanCounter& counter)
{
    const int before = counter.finished;
    db.requestScan();
    ASSERT_TRUE(pumpUntil([&] { return counter.finished > before && ! db.isThreadRunning(); }));
}

inline const LibraryItem* findItem(const LibraryDatabase& db, LibraryItemOrigin origin, const juce::String& path)
{
    for (const auto& item : db.items)
        if (item.origin == origin && item.relativePath == path)
            return &item;
    return nullptr;
}
} // namespace librarytest
