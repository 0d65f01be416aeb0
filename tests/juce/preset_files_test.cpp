// Presets: files saved and loaded, refused files, failed writes, "Save" over
// the loaded preset, copy and paste, reset, the user presets folder and the
// module order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "juce/settings_temp_home.h"
#include "juce/state_test_support.h"
#include "state/PresetManager.h"
#include "state/SecurityUtils.h"
#include "support/hostile_input.h"
#include "support/state_block.h"

using namespace statetest;

TEST(PresetFiles, SaveThenLoadRestoresEverythingButTheMasterLevels)
{
    proctest::Rig rig(256);
    const auto capture = slottest::writeGainCapture(userLibrary(*rig).getChildFile("Mine/Lead.nam"), 0.5f);
    set(*rig, "gate_threshold", -30.0f);
    set(*rig, "masterInputLevel", 3.0f);
    rig->setPathForSlot(2, capture.getFullPathName());
    rig->setNamOrder({"B", "A", "C", "D", "E"});
    ASSERT_TRUE(rig->isDirty());

    const auto file = rig->getUserPresetsFolder().getChildFile("Mine.korvane");
    ASSERT_TRUE(rig->savePresetToFile(file));
    EXPECT_EQ(rig->getLoadedPresetFile(), file);
    EXPECT_FALSE(rig->isDirty());

    const auto text = file.loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml"));
    auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("projectName"), "Korvane");
    EXPECT_EQ(xml->getIntAttribute("version"), 256);
    EXPECT_EQ(xml->getStringAttribute("slot2_path"), "USER-Mine/Lead.nam");
    EXPECT_EQ(xml->getStringAttribute("namOrder"), "B,A,C,D,E");

    set(*rig, "gate_threshold", -10.0f);
    set(*rig, "masterInputLevel", -6.0f);
    rig->setNamOrder({"A", "B", "C", "D", "E"});
    rig->setPathForSlot(2, {});
    ASSERT_TRUE(rig->loadPresetFromFile(file));
    EXPECT_TRUE(rig->isLoadingState());
    EXPECT_EQ(rig->getTransitionController().getSilenceLength(), static_cast<int>(0.5 * proctest::rate));
    settle(*rig);

    EXPECT_FLOAT_EQ(raw(*rig, "gate_threshold"), -30.0f);
    EXPECT_FLOAT_EQ(raw(*rig, "masterInputLevel"), -6.0f);
    EXPECT_EQ(rig->getCurrentPath(2), capture.getFullPathName());
    EXPECT_EQ(rig->getPathForSlot(2), capture.getFullPathName());
    EXPECT_EQ(rig->getNamOrder().joinIntoString(","), "B,A,C,D,E");
    EXPECT_EQ(KorvaneAudioProcessor::slotAt(rig->getValidatedModuleOrder(), 0), 1);
    EXPECT_FALSE(rig->isDirty());
    EXPECT_FALSE(rig->isLoadingState());
    capture.getParentDirectory().deleteRecursively();
}

TEST(PresetFiles, APresetWithoutMasterLevelsStillKeepsThem)
{
    slottest::TempFolder folder;
    const auto file = folder["bare.korvane"];
    // No version either: accepted.
    juce::XmlElement xml("Parameters");
    xml.setAttribute("projectName", "Korvane");
    ASSERT_TRUE(xml.writeTo(file));

    proctest::Rig rig(256);
    set(*rig, "masterOutputLevel", -7.0f);
    ASSERT_TRUE(rig->loadPresetFromFile(file));
    settle(*rig);
    EXPECT_FLOAT_EQ(raw(*rig, "masterOutputLevel"), -7.0f);
    EXPECT_EQ(rig->getLoadedPresetFile(), file);
}

TEST(PresetFiles, RefusedFilesChangeNothing)
{
    slottest::TempFolder folder;
    const auto secret = folder["secret.txt"];
    slottest::writeText(secret, "secret");
    const auto previous = folder["previous.korvane"];
    ASSERT_TRUE(presetXml().writeTo(previous));

    auto withRoot = [](const char* root) {
        auto xml = presetXml({{"gate_threshold", -5.0f}});
        xml.setTagName(root);
        return xml.toString();
    };
    auto withVersion = [](int version) {
        auto xml = presetXml({{"gate_threshold", -5.0f}});
        xml.setAttribute("version", version);
        return xml.toString();
    };
    struct Case
    {
        std::string name;
        std::string bytes; // written to the file; empty: no file at all
    };
    std::vector<Case> cases = {
        {"not XML", "this is not xml"},
        {"another product", presetXml({{"gate_threshold", -5.0f}}).toString().replace("Korvane", "Other").toStdString()},
        {"newer version", withVersion(257).toStdString()},
        {"wrong root", withRoot("State").toStdString()},
        {"external entity",
         ("<?xml version=\"1.0\"?>\n<!DOCTYPE Parameters [<!ENTITY s SYSTEM \"" + secret.getFullPathName()
          + "\">]>\n<Parameters projectName=\"Korvane\" note=\"&s;\"/>")
             .toStdString()},
        {"larger than any preset",
         ("<Parameters projectName=\"Korvane\" pad=\"" + juce::String::repeatedString("x", PresetManager::maxDocumentBytes)
          + "\"/>")
             .toStdString()},
        {"30,000 nested elements",
         "<Parameters projectName=\"Korvane\"><PARAM id=\"gate_threshold\" value=\"-5\"/>"
             + hostile::nestedXml(30000, "P") + "</Parameters>"},
        {"missing file", {}},
    };
    for (const auto& bad : hostile::badUtf8())
    {
        const bool atTheEnd = std::string(bad.name) == "lead byte at the very end";
        cases.push_back({std::string("not UTF-8: ") + bad.name,
                         "<Parameters projectName=\"Korvane\" note=\"" + (atTheEnd ? std::string() : bad.bytes)
                             + "\"><PARAM id=\"gate_threshold\" value=\"-5\"/></Parameters>"
                             + (atTheEnd ? bad.bytes : std::string())});
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        proctest::Rig rig(256);
        ASSERT_TRUE(rig->loadPresetFromFile(previous));
        settle(*rig);
        set(*rig, "gate_threshold", -33.0f);

        const auto file = folder[juce::String(c.name).replaceCharacters(" :", "__") + ".korvane"];
        if (!c.bytes.empty())
        {
            ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));
        }
        EXPECT_FALSE(rig->loadPresetFromFile(file));
        EXPECT_FALSE(rig->isLoadingState());
        EXPECT_TRUE(rig->getTransitionController().isIdle());
        settle(*rig);
        EXPECT_FLOAT_EQ(raw(*rig, "gate_threshold"), -33.0f);
        EXPECT_EQ(rig->getLoadedPresetFile(), previous);
        EXPECT_TRUE(rig->isDirty());
    }

    // A FIFO named like a preset is not opened: loading it returns at once.
    const auto fifo = folder["pipe.korvane"];
    ASSERT_TRUE(hostile::makeFifo(fifo.getFullPathName().toStdString()));
    bool loaded = true;
    EXPECT_TRUE(hostile::returnsWithoutAWriter(fifo.getFullPathName().toStdString(), [&] {
        loaded = proctest::Rig(256)->loadPresetFromFile(fifo);
    }));
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(proctest::Rig(256)->loadPresetFromFile(folder.folder));
}

TEST(PresetFiles, ARefusedFileLeavesAPresetWaitingForItsApplyPointAlone)
{
    slottest::TempFolder folder;
    const auto good = folder["good.korvane"];
    ASSERT_TRUE(presetXml({{"gate_threshold", -44.0f}}).writeTo(good));
    const auto bad = folder["bad.korvane"];
    slottest::writeText(bad, "nonsense");

    proctest::Rig rig(256);
    ASSERT_TRUE(rig->loadPresetFromFile(good));
    EXPECT_FALSE(rig->loadPresetFromFile(bad));
    EXPECT_TRUE(rig->isLoadingState());
    settle(*rig);
    EXPECT_FLOAT_EQ(raw(*rig, "gate_threshold"), -44.0f);
    EXPECT_EQ(rig->getLoadedPresetFile(), good);
}

TEST(PresetFiles, AFailedWriteIsReportedAndChangesNothing)
{
    slottest::TempFolder folder;
    const auto loaded = folder["loaded.korvane"];
    ASSERT_TRUE(presetXml().writeTo(loaded));
    // A regular file where the folder should be: no write can succeed there,
    // whoever runs the test.
    slottest::writeText(folder["blocker"], "file");

    proctest::Rig rig(256);
    ASSERT_TRUE(rig->loadPresetFromFile(loaded));
    settle(*rig);
    set(*rig, "gate_threshold", -12.0f);
    ASSERT_TRUE(rig->isDirty());

    for (const auto& target : {folder["blocker/x.korvane"], folder.folder, juce::File()})
    {
        SCOPED_TRACE(target.getFullPathName());
        EXPECT_FALSE(rig->savePresetToFile(target));
        EXPECT_EQ(rig->getLoadedPresetFile(), loaded);
        EXPECT_TRUE(rig->isDirty());
    }
}

TEST(PresetFiles, SaveOverwritesOnlyAPresetOfOurs)
{
    slottest::TempFolder folder;
    const auto file = folder["mine.korvane"];
    ASSERT_TRUE(presetXml().writeTo(file));

    proctest::Rig rig(256);
    EXPECT_FALSE(rig->saveCurrentPreset()); // nothing loaded

    ASSERT_TRUE(rig->loadPresetFromFile(file));
    settle(*rig);
    set(*rig, "gate_threshold", -25.0f);
    ASSERT_TRUE(rig->saveCurrentPreset());
    EXPECT_FALSE(rig->isDirty());
    EXPECT_TRUE(file.loadFileAsString().contains("-25"));

    // Replaced behind the plug-in's back by something that is not a preset.
    slottest::writeText(file, "someone else's document");
    set(*rig, "gate_threshold", -26.0f);
    EXPECT_FALSE(rig->saveCurrentPreset());
    EXPECT_EQ(file.loadFileAsString(), "someone else's document");
    EXPECT_TRUE(rig->isDirty());
}

TEST(PresetClipboardTest, CopyThenPasteInAnotherInstance)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["pack/amp.nam"], 0.5f).getFullPathName();
    auto clipboard = std::make_shared<MemoryClipboard>();

    proctest::Rig source(256);
    source->setClipboard(clipboard);
    set(*source, "gate_threshold", -25.0f);
    set(*source, "masterInputLevel", 4.0f);
    source->setPathForSlot(0, capture);
    source->setNamOrder({"E", "D", "C", "B", "A"});
    const auto loadedBefore = source->getLoadedPresetFile();
    const bool dirtyBefore = source->isDirty();
    source->copyPreset();
    EXPECT_EQ(source->getLoadedPresetFile(), loadedBefore);
    EXPECT_EQ(source->isDirty(), dirtyBefore);

    auto xml = juce::parseXML(clipboard->getText().toString());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("slot0_path"), capture); // absolute on the clipboard
    EXPECT_EQ(xml->getStringAttribute("projectName"), "Korvane");

    proctest::Rig target(256);
    target->setClipboard(clipboard);
    ASSERT_TRUE(target->pastePreset());
    EXPECT_EQ(target->getTransitionController().getSilenceLength(), static_cast<int>(0.25 * proctest::rate));
    settle(*target);
    EXPECT_EQ(target->getCurrentPath(0), capture);
    EXPECT_FLOAT_EQ(raw(*target, "gate_threshold"), -25.0f);
    EXPECT_NEAR(raw(*target, "masterInputLevel"), 4.0f, 1e-4f); // pasting takes the master levels
    EXPECT_EQ(target->getNamOrder().joinIntoString(","), "E,D,C,B,A");
    EXPECT_FALSE(target->isDirty());
}

TEST(PresetClipboardTest, PastedPortablePathsAreExpandedAndJunkIsIgnored)
{
    auto clipboard = std::make_shared<MemoryClipboard>();
    proctest::Rig rig(256);
    rig->setClipboard(clipboard);
    const auto capture = slottest::writeGainCapture(userLibrary(*rig).getChildFile("Shared/amp.nam"), 0.5f);

    auto xml = presetXml({{"gate_threshold", -15.0f}});
    xml.setAttribute("slot1_path", "USER-Shared/amp.nam");
    xml.setAttribute("slot3_path", "USER-../../../etc/passwd");
    clipboard->copyText(xml.toString());
    ASSERT_TRUE(rig->pastePreset());
    settle(*rig);
    EXPECT_EQ(rig->getCurrentPath(1), capture.getFullPathName());
    EXPECT_TRUE(rig->getPathForSlot(3).isEmpty());

    set(*rig, "gate_threshold", -16.0f);
    std::vector<std::string> junk = {"", "plain text", "<Parameters projectName=\"Other\"/>",
                                     "<Parameters projectName=\"Korvane\" version=\"257\"/>",
                                     "<Parameters projectName=\"Korvane\"><PARAM id=\"gate_threshold\" value=\"-5\"/>"
                                         + hostile::nestedXml(30000, "P") + "</Parameters>"};
    for (const auto& bad : hostile::badUtf8())
        junk.push_back("<Parameters projectName=\"Korvane\"><PARAM id=\"gate_threshold\" value=\"-5\"/></Parameters>"
                       + bad.bytes);
    for (const auto& text : junk)
    {
        SCOPED_TRACE(text.substr(0, 60));
        clipboard->copyBytes(text.data(), text.size());
        EXPECT_FALSE(rig->pastePreset());
        EXPECT_FALSE(rig->isLoadingState());
    }
    settle(*rig);
    EXPECT_FLOAT_EQ(raw(*rig, "gate_threshold"), -16.0f);
    capture.getParentDirectory().deleteRecursively();
}

TEST(PresetReset, EverythingBackToDefaultsAndNoLoadedPreset)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["amp.nam"], 0.5f).getFullPathName();
    const auto preset = folder["p.korvane"];
    auto presetDoc = presetXml({{"gate_threshold", -44.0f}});
    presetDoc.setAttribute("slot3_path", capture);
    ASSERT_TRUE(presetDoc.writeTo(preset));

    proctest::Rig rig(256);
    ASSERT_TRUE(rig->loadPresetFromFile(preset));
    settle(*rig);
    ASSERT_EQ(rig->getCurrentPath(3), capture);
    set(*rig, "masterOutputLevel", -9.0f);
    rig->setPathForSlot(8, capture);
    rig->setNamOrder({"C", "B", "A", "D", "E"});

    // A preset still waiting for its apply point must not undo the reset.
    ASSERT_TRUE(rig->loadPresetFromFile(preset));
    rig->resetToDefaultState();
    EXPECT_EQ(rig->getLoadedPresetFile(), juce::File());
    settle(*rig);

    for (auto* parameter : rig->getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
        {
            EXPECT_FLOAT_EQ(ranged->getValue(), ranged->getDefaultValue()) << ranged->paramID;
        }
    }
    for (int i = 0; i < KorvaneAudioProcessor::numSlotChannels; ++i)
        EXPECT_TRUE(rig->getCurrentPath(i).isEmpty()) << i;
    EXPECT_EQ(rig->getNamOrder().joinIntoString(","), "A,B,C,D,E");
    EXPECT_FALSE(rig->isDirty());
    EXPECT_FALSE(rig->isLoadingState());
}

TEST(PresetFolders, UserPresetsFolderIsCreatedOnFirstUse)
{
    ScopedTempHome home;
    KorvaneAudioProcessor p;
    const auto expected = userLibrary(p).getChildFile("Presets");
    ASSERT_FALSE(expected.exists());
    EXPECT_EQ(p.getUserPresetsFolder(), expected);
    EXPECT_TRUE(expected.isDirectory());
    EXPECT_EQ(p.getFactoryPresetsFolder(), factoryLibrary(p).getChildFile("Presets"));
    slottest::pumpMessages();
}

TEST(ModuleOrder, ReorderIsOneUndoableStepAndBadOrdersBecomeTheDefault)
{
    proctest::Rig rig(256);
    EXPECT_EQ(rig->getNamOrder().joinIntoString(","), "A,B,C,D,E");
    rig->setNamOrder({"B", "A", "C", "D", "E"});
    rig->setNamOrder({"E", "A", "C", "D", "B"});
    EXPECT_EQ(rig->getUndoManager().getUndoDescription(), "Reorder Modules");
    ASSERT_TRUE(rig->getUndoManager().undo());
    EXPECT_EQ(rig->getNamOrder().joinIntoString(","), "B,A,C,D,E");
    EXPECT_EQ(KorvaneAudioProcessor::slotAt(rig->getValidatedModuleOrder(), 0), 1);

    for (const auto& bad : {juce::StringArray {"A", "A", "B", "C", "D"}, juce::StringArray {"A", "B"},
                                        juce::StringArray {"A", "B", "C", "D", "E", "F"}, juce::StringArray {"x"}})
    {
        rig->setNamOrder(bad);
        EXPECT_EQ(rig->getNamOrder().joinIntoString(","), "A,B,C,D,E") << bad.joinIntoString(",");
    }
}

TEST(PresetSecrets, TheApiKeyNeverLeavesTheSettings)
{
    const juce::String key = "t3k-very-secret-key-0123456789";
    auto clipboard = std::make_shared<MemoryClipboard>();
    slottest::TempFolder folder;
    proctest::Rig rig(256);
    rig->setClipboard(clipboard);
    rig->getSettings().setValue("t3k_apiKey", SecurityUtils::obfuscate(key));
    rig->reloadSettingsFromProperties();
    ASSERT_EQ(rig->getApiKey(), key);

    const auto state = saveState(*rig);
    const auto file = folder["p.korvane"];
    ASSERT_TRUE(rig->savePresetToFile(file));
    rig->copyPreset();
    for (const auto& text : {xmlOf(state)->toString(), file.loadFileAsString(), clipboard->getText().toString()})
    {
        EXPECT_FALSE(text.contains(key));
        EXPECT_FALSE(text.contains("t3k_apiKey"));
        EXPECT_FALSE(text.contains(SecurityUtils::obfuscate(key)));
    }
    rig->getSettings().removeValue("t3k_apiKey");
    rig->reloadSettingsFromProperties();
}

//==============================================================================
// The parameter tree takes a value from any element with "id" and "value":
// whichever way a document comes in, each value is finite and inside its
// parameter's range.
TEST(PresetValues, EveryValueFromOutsideIsFiniteAndInRange)
{
    struct Case
    {
        const char* text;
        float expected; // NAN: the value the parameter had
    };
    const Case cases[] = {
        {"nan", NAN}, {"inf", NAN}, {"-inf", NAN}, {"1e9999999999", NAN}, {"-1e9999999999", NAN},
        {"abc", NAN}, {"", NAN},     {"1e30", 0.0f}, {"-1e30", -100.0f},    {"-42.5", -42.5f},
    };
    const char* routes[] = {"paste", "file", "host state"};

    ScopedTempHome home;
    auto clipboard = std::make_shared<MemoryClipboard>();
    proctest::Rig rig(256);
    rig->setClipboard(clipboard);
    auto& parameter = *rig->getValueTreeState().getParameter("gate_threshold");
    const auto range = parameter.getNormalisableRange();
    ASSERT_FLOAT_EQ(range.start, -100.0f);
    ASSERT_FLOAT_EQ(range.end, 0.0f);
    const auto presetFile = home.folder().getChildFile("values.korvane");

    for (const char* tag : {"PARAM", "X"})
        for (const char* route : routes)
            for (const auto& c : cases)
            {
                SCOPED_TRACE(std::string(tag) + " by " + route + ": " + c.text);
                set(*rig, "gate_threshold", -20.0f);
                set(*rig, "masterOutputLevel", 3.0f);
                settle(*rig);

                auto xml = presetXml();
                for (const char* id : {"gate_threshold", "masterOutputLevel"})
                {
                    auto* element = xml.createNewChildElement(tag);
                    element->setAttribute("id", id);
                    element->setAttribute("value", c.text);
                }
                const std::string way(route);
                if (way == "paste")
                {
                    clipboard->copyText(xml.toString());
                    ASSERT_TRUE(rig->pastePreset());
                }
                else if (way == "file")
                {
                    ASSERT_TRUE(xml.writeTo(presetFile));
                    ASSERT_TRUE(rig->loadPresetFromFile(presetFile));
                }
                else
                {
                    const auto text = xml.toString(juce::XmlElement::TextFormat().singleLine());
                    const auto block = testsupport::stateBlock(text.toStdString());
                    rig->setStateInformation(block.getData(), (int) block.getSize());
                }
                settle(*rig);

                for (auto* p : rig->getParameters())
                {
                    const float value = p->getValue();
                    EXPECT_TRUE(std::isfinite(value) && value >= 0.0f && value <= 1.0f)
                        << p->getName(64) << " = " << value;
                }
                EXPECT_NEAR(raw(*rig, "gate_threshold"), std::isnan(c.expected) ? -20.0f : c.expected, 1e-4f);
                EXPECT_TRUE(std::isfinite(raw(*rig, "masterOutputLevel")));
            }
}
