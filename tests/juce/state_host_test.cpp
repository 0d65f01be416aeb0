// Host state: portable paths across machines, crafted states, the first-run
// marker and the loaded preset.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "juce/settings_temp_home.h"
#include "juce/state_test_support.h"
#include "state/PresetManager.h"
#include "support/hostile_input.h"
#include "support/state_block.h"

using namespace statetest;

// Saves a processor's state under one temporary home and restores it under another. Captures
// inside the factory or user library must be saved as prefixed portable paths and expanded against
// the second home's libraries. A capture outside both libraries must keep its absolute path
// through the round trip.
TEST(HostState, RoundTripBetweenHomesRestoresPortablePaths)
{
    // This folder lies outside both libraries, so slot 6's capture cannot be written in portable
    // form and must be saved as its full absolute path.
    slottest::TempFolder outside;
    const auto elsewhere = slottest::writeGainCapture(outside["elsewhere/amp.nam"], 0.5f).getFullPathName();
    // Slot-channel index, library (F factory, U user, empty: outside), path inside it.
    struct Entry
    {
        int index;
        char library;
        const char* relative;
        // The exact attribute text the saved XML must hold: a FACTORY- or USER- prefix followed by
        // the path relative to that library.
        const char* portable;
    };
    const Entry entries[] = {
        {0, 'F', "Amps/Clean amp.nam", "FACTORY-Amps/Clean amp.nam"},
        {2, 'U', "Mine/Lead.nam", "USER-Mine/Lead.nam"},
        {4, 'U', "Downloads/Pack 1/Crunch.nam", "USER-Downloads/Pack 1/Crunch.nam"},
    };
    // Resolves an entry against the given processor's own library folders, so the same entry maps
    // to a different absolute file in each home.
    auto place = [](KorvaneAudioProcessor& p, const Entry& e) {
        return (e.library == 'F' ? factoryLibrary(p) : userLibrary(p)).getChildFile(e.relative);
    };

    juce::MemoryBlock saved;
    {
        ScopedTempHome home;
        KorvaneAudioProcessor p;
        // Delivers whatever the constructor posted to the message thread before any slot path is
        // set and the state is saved.
        slottest::pumpMessages();
        for (const auto& e : entries)
            p.setPathForSlot(e.index, slottest::writeGainCapture(place(p, e), 0.5f).getFullPathName());
        p.setPathForSlot(6, elsewhere);
        saved = saveState(p);
        auto xml = xmlOf(saved);
        ASSERT_NE(xml, nullptr);
        // Saved attributes are named "slot<index>_path".
        for (const auto& e : entries)
            EXPECT_EQ(xml->getStringAttribute("slot" + juce::String(e.index) + "_path"), e.portable);
        EXPECT_EQ(xml->getStringAttribute("slot6_path"), elsewhere);
    }
    {
        ScopedTempHome otherMachine;
        KorvaneAudioProcessor p;
        slottest::pumpMessages();
        // The captures are recreated at the same relative places in the new home, so the expanded
        // paths point at files that exist there.
        for (const auto& e : entries)
            slottest::writeGainCapture(place(p, e), 0.25f);
        restore(p, saved);
        for (const auto& e : entries)
        {
            SCOPED_TRACE(e.portable);
            // Both getCurrentPath and getPathForSlot are checked, because both must report the
            // expanded absolute form.
            EXPECT_EQ(p.getCurrentPath(e.index), place(p, e).getFullPathName());
            EXPECT_EQ(p.getPathForSlot(e.index), place(p, e).getFullPathName());
        }
        EXPECT_EQ(p.getCurrentPath(6), elsewhere);

        // The next save writes the portable forms again.
        auto again = xmlOf(saveState(p));
        ASSERT_NE(again, nullptr);
        for (const auto& e : entries)
            EXPECT_EQ(again->getStringAttribute("slot" + juce::String(e.index) + "_path"), e.portable);
    }
}

namespace
{
// Every case builds a fresh fixture in its own temporary folder. It holds a usable capture, a
// capture in a "secret" subfolder outside the libraries, a text file whose content must stay
// "precious", a preset-named file with another projectName, and a FIFO named like a preset.
struct CraftFixture
{
    slottest::TempFolder folder;
    juce::String capture = slottest::writeGainCapture(folder["amp.nam"], 0.5f).getFullPathName();
    juce::File secret = slottest::writeGainCapture(folder["secret/secret.nam"], 0.5f);
    juce::File victim = folder["victim.txt"];
    juce::File foreignPreset = folder["foreign.korvane"];
    juce::File pipe = folder["pipe.korvane"];

    CraftFixture()
    {
        slottest::writeText(victim, "precious");
        slottest::writeText(foreignPreset, "<Parameters projectName=\"Other\" version=\"1\"/>");
        // Opening a FIFO for reading waits for a writer; the test relies on this to catch a
        // restore that tries to read the loaded preset file.
        EXPECT_TRUE(hostile::makeFifo(pipe.getFullPathName().toStdString()));
    }
};

// Selects which group of checks runs after a crafted block is restored.
enum class Outcome
{
    nothingChanges,   // the block is refused as a whole
    // A non-finite value is dropped for its own parameter, while the block's other parameters are
    // still applied.
    valueKeptOthersTaken,
    // The module order falls back to A,B,C,D,E.
    defaultOrder,
    // Slot 2's path stays empty, while the rest of the block is applied.
    pathRefused,
    // The loadedPresetPath is not adopted, so no save can write over that file.
    presetRefused,
};

// The smallest valid state used as a baseline. Its gate_knee of 7 is the marker: if the knee reads
// 7 afterwards, the block was applied.
juce::XmlElement stateXml()
{
    juce::XmlElement xml("Parameters");
    xml.setAttribute("isFirstTime", 1);
    auto* knee = xml.createNewChildElement("PARAM");
    knee->setAttribute("id", "gate_knee");
    knee->setAttribute("value", 7.0);
    return xml;
}

// Makes a block that differs from the valid baseline by one attribute, so only that attribute
// decides the outcome.
juce::MemoryBlock withAttribute(const char* name, const juce::String& value)
{
    auto xml = stateXml();
    xml.setAttribute(name, value);
    return blockOf(xml);
}

} // namespace

// Restores crafted or damaged state blocks into a processor whose gate settings, slot 0 path and
// module order were set beforehand. Each case then checks that the state was refused as a whole,
// or only the bad part was dropped, with no file overwritten.
TEST(HostState, CraftedStatesAreHandledWithoutLoss)
{
    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock(const CraftFixture&, KorvaneAudioProcessor&)> make;
        Outcome outcome;
    };
    // Each case has a name for the trace and a builder. The builder gets the processor too, so
    // paths can be made relative to its library folders.
    std::vector<Case> cases = {
        {"30,000 nested elements",
         [](const CraftFixture&, KorvaneAudioProcessor&) {
             return testsupport::stateBlock("<Parameters><PARAM id=\"gate_knee\" value=\"7\"/>"
                                 + hostile::nestedXml(30000, "P") + "</Parameters>");
         },
         Outcome::nothingChanges},
        {"350,000 different names",
         [](const CraftFixture&, KorvaneAudioProcessor&) {
             std::string text = "<Parameters";
             // Puts 350,000 distinct empty attributes on the root element before the knee marker.
             for (int i = 0; i < 350000; ++i)
                 text += " a" + std::to_string(i) + "=\"\"";
             return testsupport::stateBlock(text + "><PARAM id=\"gate_knee\" value=\"7\"/></Parameters>");
         },
         Outcome::nothingChanges},
        {"loaded preset that is a FIFO",
         [](const CraftFixture& f, KorvaneAudioProcessor&) {
             return withAttribute("loadedPresetPath", f.pipe.getFullPathName());
         },
         Outcome::presetRefused},
        {"external entity",
         [](const CraftFixture& f, KorvaneAudioProcessor&) {
             // Declares an external entity that names the victim file and uses it in an attribute.
             // The block must be refused whole rather than read with the file's content.
             return blockOfText("<?xml version=\"1.0\"?><!DOCTYPE Parameters [<!ENTITY x SYSTEM \""
                                + f.victim.getFullPathName() + "\">]><Parameters note=\"&x;\"/>");
         },
         Outcome::nothingChanges},
        {"wrong root",
         [](const CraftFixture& f, KorvaneAudioProcessor&) {
             // The root is "Preset" instead of "Parameters", so it must be refused even though it
             // names an existing capture.
             juce::XmlElement xml("Preset");
             xml.setAttribute("slot0_path", f.secret.getFullPathName());
             return blockOf(xml);
         },
         Outcome::nothingChanges},
        {"truncated block",
         [](const CraftFixture&, KorvaneAudioProcessor&) {
             auto block = blockOf(stateXml());
             // Halving the size cuts off the end of the block's content.
             block.setSize(block.getSize() / 2);
             return block;
         },
         Outcome::nothingChanges},
        {"length past the end",
         [](const CraftFixture&, KorvaneAudioProcessor&) {
             auto block = blockOf(stateXml());
             // Overwrites the block's second 32-bit word with a value far larger than the block,
             // the case this entry's name calls a length past the end.
             static_cast<juce::uint32*>(block.getData())[1] = 0x7fffffff;
             return block;
         },
         Outcome::nothingChanges},
        {"not a state",
         [](const CraftFixture&, KorvaneAudioProcessor&) { return juce::MemoryBlock("junk junk junk", 14); },
         Outcome::nothingChanges},
        {"NaN and infinity",
         [](const CraftFixture&, KorvaneAudioProcessor&) {
             auto xml = stateXml();
             // Gives nan, -inf and 1e999 as values; 1e999 overflows a float.
             for (const auto& [id, text] : {std::pair("gate_threshold", "nan"), std::pair("gate_ratio", "-inf"),
                                            std::pair("gate_attack", "1e999")})
             {
                 auto* param = xml.createNewChildElement("PARAM");
                 param->setAttribute("id", id);
                 param->setAttribute("value", text);
             }
             return blockOf(xml);
         },
         Outcome::valueKeptOthersTaken},
        {"repeated order letters",
         [](const CraftFixture&, KorvaneAudioProcessor&) { return withAttribute("namOrder", "A,A,B,C,D"); },
         Outcome::defaultOrder},
        {"order with a sixth slot",
         [](const CraftFixture&, KorvaneAudioProcessor&) { return withAttribute("namOrder", "E,D,C,B,A,F"); },
         Outcome::defaultOrder},
        {"\"..\" out of the factory library",
         [](const CraftFixture& f, KorvaneAudioProcessor& p) {
             // getRelativePathFrom yields a path that climbs out of the factory library with ".."
             // segments to reach the secret capture.
             return withAttribute("slot2_path", "FACTORY-" + f.secret.getRelativePathFrom(factoryLibrary(p)));
         },
         Outcome::pathRefused},
        {"absolute path after the user prefix",
         [](const CraftFixture& f, KorvaneAudioProcessor&) {
             return withAttribute("slot2_path", "USER-" + f.secret.getFullPathName());
         },
         Outcome::pathRefused},
        {"overwrite target that is not a preset",
         [](const CraftFixture& f, KorvaneAudioProcessor&) {
             return withAttribute("loadedPresetPath", f.victim.getFullPathName());
         },
         Outcome::presetRefused},
        {"overwrite target of another product",
         [](const CraftFixture& f, KorvaneAudioProcessor&) {
             return withAttribute("loadedPresetPath", f.foreignPreset.getFullPathName());
         },
         Outcome::presetRefused},
    };
    // Adds one case for each malformed UTF-8 sequence; each must leave the state untouched.
    for (const auto& bad : hostile::badUtf8())
    {
        // The bytes stand in an attribute, or end the text when they are cut off.
        const bool atTheEnd = std::string(bad.name) == "lead byte at the very end";
        const std::string text = "<Parameters note=\"" + (atTheEnd ? std::string() : bad.bytes)
                                 + "\"><PARAM id=\"gate_knee\" value=\"7\"/></Parameters>"
                                 + (atTheEnd ? bad.bytes : std::string());
        cases.push_back({bad.name, [text](const CraftFixture&, KorvaneAudioProcessor&) { return testsupport::stateBlock(text); },
                         Outcome::nothingChanges});
    }

    // A fresh fixture and rig for each case keep one case's files and state from affecting the
    // next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CraftFixture f;
        proctest::Rig rig(256);
        set(*rig, "gate_threshold", -33.0f);
        set(*rig, "gate_ratio", 0.5f);
        rig->setPathForSlot(0, f.capture);
        rig->setNamOrder({"B", "A", "C", "D", "E"});
        // The check for valueKeptOthersTaken uses this stored reading rather than the literal 0.5.
        const auto ratio = raw(*rig, "gate_ratio");

        // Restored on a host thread; should it block on the FIFO, the test
        // fails instead of hanging.
        const auto block = c.make(f, *rig);
        EXPECT_TRUE(hostile::returnsWithoutAWriter(f.pipe.getFullPathName().toStdString(),
                                                   [&] { restore(*rig, block); }));
        // Checked for every outcome: the restore has finished loading and the tree's root type is
        // still "Parameters".
        EXPECT_FALSE(rig->isLoadingState());
        EXPECT_TRUE(rig->getValueTreeState().state.hasType("Parameters"));

        switch (c.outcome)
        {
            // Every value set before the restore is unchanged, and the knee is not 7, which shows
            // no part of the block was applied.
            case Outcome::nothingChanges:
                EXPECT_FLOAT_EQ(raw(*rig, "gate_threshold"), -33.0f);
                EXPECT_NE(raw(*rig, "gate_knee"), 7.0f);
                EXPECT_EQ(rig->getCurrentPath(0), f.capture);
                EXPECT_EQ(rig->getNamOrder().joinIntoString(","), "B,A,C,D,E");
                break;
            // The threshold stays -33 despite nan, the ratio is unchanged despite -inf, and attack
            // is finite. The knee of 7 shows the rest of the block was taken.
            case Outcome::valueKeptOthersTaken:
                EXPECT_FLOAT_EQ(raw(*rig, "gate_threshold"), -33.0f);
                EXPECT_FLOAT_EQ(raw(*rig, "gate_ratio"), ratio);
                EXPECT_TRUE(std::isfinite(raw(*rig, "gate_attack")));
                EXPECT_FLOAT_EQ(raw(*rig, "gate_knee"), 7.0f);
                break;
            // The order is reset, slot 0 is first again, and the next save writes the default
            // order.
            case Outcome::defaultOrder:
                EXPECT_EQ(rig->getNamOrder().joinIntoString(","), "A,B,C,D,E");
                EXPECT_EQ(KorvaneAudioProcessor::slotAt(rig->getValidatedModuleOrder(), 0), 0);
                EXPECT_EQ(xmlOf(saveState(*rig))->getStringAttribute("namOrder"), "A,B,C,D,E");
                break;
            case Outcome::pathRefused:
                EXPECT_TRUE(rig->getCurrentPath(2).isEmpty());
                EXPECT_TRUE(rig->getPathForSlot(2).isEmpty());
                EXPECT_FLOAT_EQ(raw(*rig, "gate_knee"), 7.0f);
                break;
            // No file is adopted as the loaded preset and saving fails. The victim file and the
            // foreign preset keep their content, and the next state names no preset.
            case Outcome::presetRefused:
                EXPECT_EQ(rig->getLoadedPresetFile(), juce::File());
                EXPECT_FALSE(rig->saveCurrentPreset());
                EXPECT_EQ(f.victim.loadFileAsString(), "precious");
                EXPECT_TRUE(f.foreignPreset.loadFileAsString().contains("Other"));
                EXPECT_FALSE(xmlOf(saveState(*rig))->hasAttribute("loadedPresetName"));
                break;
        }
    }
}

// A lowercase "factory-" prefix must expand to the same file as "FACTORY-".
TEST(HostState, PrefixesAreExpandedWhateverTheirCase)
{
    proctest::Rig rig(256);
    const auto file = slottest::writeGainCapture(factoryLibrary(*rig).getChildFile("Cabs/Room.nam"), 0.5f);
    auto xml = stateXml();
    xml.setAttribute("slot2_path", "factory-Cabs/Room.nam");
    restore(*rig, blockOf(xml));
    EXPECT_EQ(rig->getCurrentPath(2), file.getFullPathName());
    // Restoring a state without channel 1's path empties that channel.
    EXPECT_TRUE(rig->getCurrentPath(5).isEmpty());
    // Removes the Cabs folder this test wrote into the factory library.
    file.getParentDirectory().deleteRecursively();
}

// A state saved before the processor's first asynchronous update has no first-run marker.
// Restoring it must keep its values even though a Default preset appears in the meantime.
TEST(HostState, AStateSavedBeforeTheFirstUpdateIsNotReplacedByTheDefaultPreset)
{
    ScopedTempHome home;
    juce::File presetFile;
    juce::MemoryBlock early;
    {
        // Saved before the first asynchronous update: no first-run marker.
        KorvaneAudioProcessor p;
        set(p, "gate_threshold", -21.0f);
        early = saveState(p);
        // The early save lacks isFirstTime.
        EXPECT_FALSE(xmlOf(early)->hasAttribute("isFirstTime"));
        presetFile = p.getFactoryPresetsFolder().getChildFile("Default.korvane");
        slottest::pumpMessages();
    }
    presetFile.getParentDirectory().createDirectory();
    // The default preset is written only after the first processor is gone, with -42 instead of
    // -21. A restored -21 therefore shows the default preset was not applied over the state.
    ASSERT_TRUE(presetXml({{"gate_threshold", -42.0f}}).writeTo(presetFile));

    KorvaneAudioProcessor reopened;
    restore(reopened, early);
    // Lets pending asynchronous work run, which is when a default preset would be applied.
    settle(reopened);
    EXPECT_FLOAT_EQ(raw(reopened, "gate_threshold"), -21.0f);
    EXPECT_EQ(reopened.getLoadedPresetFile(), juce::File());
    EXPECT_FALSE(reopened.isFirstRun());
}

TEST(HostState, LoadedPresetAndDirtyMarkSurviveARoundTrip)
{
    slottest::TempFolder folder;
    const auto preset = folder["Lead.korvane"];
    ASSERT_TRUE(presetXml({{"gate_threshold", -30.0f}}).writeTo(preset));

    proctest::Rig first(256);
    ASSERT_TRUE(first->loadPresetFromFile(preset));
    settle(*first);
    set(*first, "gate_threshold", -31.0f);
    ASSERT_TRUE(first->isDirty());
    const auto saved = saveState(*first);
    // The saved state names the loaded preset by file name only.
    EXPECT_EQ(xmlOf(saved)->getStringAttribute("loadedPresetName"), "Lead.korvane");

    proctest::Rig second(256);
    restore(*second, saved);
    EXPECT_EQ(second->getLoadedPresetFile(), preset);
    EXPECT_TRUE(second->isDirty());
    EXPECT_FLOAT_EQ(raw(*second, "gate_threshold"), -31.0f);

    // A state without a loaded preset keeps the current one and its mark.
    restore(*second, blockOf(stateXml()));
    // stateXml carries no loaded preset, so the current preset and its dirty mark are kept.
    EXPECT_EQ(second->getLoadedPresetFile(), preset);
    EXPECT_TRUE(second->isDirty());
}

// Expands portable paths against fixed library folders. Every result must stay inside its library,
// or the path is refused as an empty string.
TEST(HostState, PortablePathsStayInsideTheirLibrary)
{
    LibraryDatabase db;
    db.factoryLibraryFolder = juce::File("/docs/Factory Library");
    db.userLibraryFolder = juce::File("/docs/User Library");
    struct Case
    {
        const char* portable;
        const char* expanded; // empty: refused
    };
    // A "." segment is collapsed and ".." inside a file name is allowed. A path is refused if it
    // climbs out with "..", is absolute or "~" after the prefix, or has nothing after the prefix.
    // An absolute path with no prefix passes through unchanged.
    const Case cases[] = {
        {"FACTORY-Amps/./Clean.nam", "/docs/Factory Library/Amps/Clean.nam"},
        {"USER-Downloads/x..y.nam", "/docs/User Library/Downloads/x..y.nam"},
        {"FACTORY-../User Library/Lead.nam", ""},
        {"USER-Mine/../../../etc/passwd", ""},
        {"USER-/etc/passwd", ""},
        {"FACTORY-~/secret.nam", ""}, // home-relative, so absolute
        {"FACTORY-", ""},
        {"/abs/elsewhere.nam", "/abs/elsewhere.nam"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db.expandPortablePath(c.portable), c.expanded) << c.portable;

    // With no user folder set, USER- paths cannot be expanded and are refused.
    db.userLibraryFolder = juce::File();
    EXPECT_EQ(db.expandPortablePath("USER-Mine/Lead.nam"), "");
}
