// The preset bar: its rules, the presets folder walk, and every preset
// operation driven through its buttons and menu entries, failures included.
#include <gtest/gtest.h>

#include "juce/desktop_helper_support.h"
#include "juce/read_only_folder.h"
#include "juce/settings_temp_home.h"
#include "juce/state_test_support.h"
#include "state/PresetManager.h"
#include "ui/shell/DesktopHelper.h"
#include "ui/shell/PresetsComponent.h"

using namespace statetest;

namespace
{
// The main view's stand-in: the bar where the main view puts it.
struct MainViewStandIn : juce::Component
{
    explicit MainViewStandIn(KorvaneAudioProcessor& p) : bar(p, p.getValueTreeState())
    {
        setSize(1500, 1040);
        addAndMakeVisible(bar);
        bar.setBounds(444, 16, 588, 40);
    }
    ~MainViewStandIn() override { juce::PopupMenu::dismissAllActiveMenus(); }

    PresetsComponent bar;
};

void writePreset(const juce::File& file, float gateThreshold)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(presetXml({ { "gate_threshold", gateThreshold } }).writeTo(file));
}

// Clicks the preset button and returns the entry of the menu it showed.
juce::PopupMenu::Item openMenuAt(PresetsComponent& bar, const juce::String& text)
{
    bar.presetButton.onClick();
    slottest::pumpMessages();
    juce::PopupMenu::dismissAllActiveMenus();
    slottest::pumpMessages();
    juce::PopupMenu::MenuItemIterator it(bar.getShownMenu(), true);
    while (it.next())
        if (it.getItem().text == text)
            return it.getItem();
    ADD_FAILURE() << "no menu entry " << text;
    return {};
}

void choose(PresetsComponent& bar, const juce::String& entry, const juce::File& answer)
{
    bar.chooser.answer = [answer](const AsyncChooser::Request&, AsyncChooser::Result result) { result(answer); };
    const auto item = openMenuAt(bar, entry);
    ASSERT_TRUE(item.action != nullptr);
    item.action();
}

void run(PresetsComponent& bar, const juce::String& entry)
{
    const auto item = openMenuAt(bar, entry);
    ASSERT_TRUE(item.isEnabled) << entry;
    ASSERT_TRUE(item.action != nullptr) << entry;
    item.action();
}

juce::StringArray namesOf(const std::vector<PresetBar::FolderEntry>& entries)
{
    juce::StringArray names;
    for (const auto& e : entries)
        names.add(e.file.getFileName() + (e.isFolder ? "/" : ""));
    names.sort(false);
    return names;
}
} // namespace

TEST(PresetBarRules, SteppingWrapsBothWays)
{
    struct Case { int current, count, next, previous; };
    for (const auto& c : std::initializer_list<Case> {
             { -1, 4, 0, 3 }, { 0, 4, 1, 3 }, { 3, 4, 0, 2 }, { 1, 4, 2, 0 }, { -1, 1, 0, 0 }, { 0, 1, 0, 0 },
             { -1, 0, -1, -1 }, { 2, 0, -1, -1 },
             { 7, 3, 2, 2 }, // a position left from a longer list
         })
    {
        SCOPED_TRACE(juce::String(c.current) + " of " + juce::String(c.count));
        EXPECT_EQ(PresetBar::nextIndex(c.current, c.count), c.next);
        EXPECT_EQ(PresetBar::previousIndex(c.current, c.count), c.previous);
    }
}

TEST(PresetBarRules, TextSaveAndSaveAsTarget)
{
    slottest::TempFolder folder;
    const auto lead = folder["Lead.korvane"];
    EXPECT_EQ(PresetBar::presetText({}, false), "No Preset Selected");
    EXPECT_EQ(PresetBar::presetText(lead, true), "No Preset Selected") << "a file that is not there";
    EXPECT_FALSE(PresetBar::canSave(lead));
    writePreset(lead, -30.0f);
    EXPECT_EQ(PresetBar::presetText(lead, false), "Lead");
    EXPECT_EQ(PresetBar::presetText(lead, true), "Lead*");
    EXPECT_TRUE(PresetBar::canSave(lead));
    EXPECT_FALSE(PresetBar::canSave({}));

    EXPECT_EQ(PresetBar::saveAsTarget(folder["Rhythm"]), folder["Rhythm.korvane"]);
    EXPECT_EQ(PresetBar::saveAsTarget(folder["Rhythm.take"]), folder["Rhythm.korvane"]);
    EXPECT_EQ(PresetBar::saveAsTarget(folder["Rhythm.KORVANE"]), folder["Rhythm.KORVANE"]);
}

TEST(PresetBarRules, FolderWalkSurvivesLinkCyclesAndStopsAtItsDepth)
{
    slottest::TempFolder folder;
    const auto root = folder["Presets"];
    writePreset(root.getChildFile("Top.korvane"), -20.0f);
    writePreset(root.getChildFile("Amps/Clean.korvane"), -21.0f);
    slottest::writeText(root.getChildFile("Amps/readme.txt"), "not a preset");
    ASSERT_TRUE(root.getChildFile("Empty").createDirectory().wasOk());
    // Links back to the folder itself and to a parent: both cycles.
    ASSERT_TRUE(root.createSymbolicLink(root.getChildFile("Amps/Loop"), true));
    ASSERT_TRUE(root.getChildFile("Amps").createSymbolicLink(root.getChildFile("Amps/Self"), true));
    // A link to a folder outside is followed.
    writePreset(folder["Shared/Shared.korvane"], -22.0f);
    ASSERT_TRUE(folder["Shared"].createSymbolicLink(root.getChildFile("Linked"), true));

    const auto entries = PresetBar::listFolder(root);
    EXPECT_EQ(namesOf(entries), juce::StringArray({ "Amps/", "Empty/", "Linked/", "Top.korvane" }));
    for (const auto& e : entries)
    {
        if (e.file.getFileName() == "Amps")
        {
            EXPECT_EQ(namesOf(e.children), juce::StringArray({ "Clean.korvane" }));
        }
        else if (e.file.getFileName() == "Empty")
        {
            EXPECT_TRUE(e.children.empty());
        }
        else if (e.file.getFileName() == "Linked")
        {
            EXPECT_EQ(namesOf(e.children), juce::StringArray({ "Shared.korvane" }));
        }
    }

    // Twelve nested folders: listed down to the cap, not below.
    auto deep = folder["Deep"];
    for (int level = 1; level <= 12; ++level)
    {
        deep = deep.getChildFile("L" + juce::String(level));
        writePreset(deep.getChildFile("P" + juce::String(level) + ".korvane"), -10.0f);
    }
    juce::String deepest;
    for (auto level = PresetBar::listFolder(folder["Deep"]); !level.empty();)
    {
        std::vector<PresetBar::FolderEntry> next;
        for (auto& e : level)
            if (e.isFolder)
            {
                deepest = e.file.getFileName();
                next = std::move(e.children);
            }
        level = std::move(next);
    }
    EXPECT_EQ(deepest, "L" + juce::String(PresetBar::maxFolderDepth));
}

TEST(PresetBar, StepsThroughFactoryThenUserPresets)
{
    ScopedTempHome home;
    proctest::Rig rig(256);
    const auto factory = rig->getFactoryPresetsFolder();
    writePreset(factory.getChildFile("F1.korvane"), -41.0f);
    writePreset(factory.getChildFile("Amps/F2.korvane"), -42.0f);
    const auto user = rig->getUserPresetsFolder();
    writePreset(user.getChildFile("U1.korvane"), -43.0f);
    writePreset(user.getChildFile("U2.korvane"), -44.0f);
    slottest::writeText(user.getChildFile("notes.txt"), "not listed");

    MainViewStandIn view(*rig);
    auto& bar = view.bar;
    EXPECT_EQ(bar.presetButton.getButtonText(), "No Preset Selected");
    EXPECT_EQ(bar.nextButton.getComponentID(), "nextButton");
    EXPECT_EQ(bar.prevButton.getComponentID(), "prevButton");
    EXPECT_EQ(bar.presetButton.getComponentID(), "popupMenu");
    EXPECT_EQ(bar.prevButton.getBounds(), juce::Rectangle<int>(0, 0, 40, 40));
    EXPECT_EQ(bar.presetButton.getBounds(), juce::Rectangle<int>(33, 0, 468, 40));
    EXPECT_EQ(bar.nextButton.getBounds(), juce::Rectangle<int>(494, 0, 40, 40));

    const auto& list = bar.getPresetList();
    ASSERT_EQ(list.size(), 4);
    EXPECT_TRUE(list[0].isAChildOf(factory) && list[1].isAChildOf(factory));
    EXPECT_TRUE(list[2].isAChildOf(user) && list[3].isAChildOf(user));
    EXPECT_EQ(bar.getCurrentIndex(), -1);

    // Right after opening, next loads the first preset and previous the last.
    bar.nextButton.onClick();
    EXPECT_EQ(bar.getCurrentIndex(), 0);
    EXPECT_EQ(bar.presetButton.getButtonText(), list[0].getFileNameWithoutExtension());
    settle(*rig);
    EXPECT_EQ(rig->getLoadedPresetFile(), list[0]);

    bar.nextButton.onClick(); // last factory preset
    bar.nextButton.onClick(); // first user preset
    settle(*rig);
    EXPECT_EQ(rig->getLoadedPresetFile(), list[2]);
    EXPECT_FLOAT_EQ(raw(*rig, "gate_threshold"), list[2].getFileName() == "U1.korvane" ? -43.0f : -44.0f);

    bar.nextButton.onClick();
    bar.nextButton.onClick(); // wraps to the first factory preset
    EXPECT_EQ(bar.getCurrentIndex(), 0);
    bar.prevButton.onClick(); // and back to the last user preset
    EXPECT_EQ(bar.getCurrentIndex(), 3);
    settle(*rig);
    EXPECT_EQ(rig->getLoadedPresetFile(), list[3]);

    // Opening the menu starts the count again.
    openMenuAt(bar, "Copy");
    EXPECT_EQ(bar.getCurrentIndex(), -1);
    bar.nextButton.onClick();
    EXPECT_EQ(bar.getCurrentIndex(), 0);
    settle(*rig);
}

TEST(PresetBar, MenuLoadsSavesAndMarksChanges)
{
    ScopedTempHome home;
    proctest::Rig rig(256);
    const auto user = rig->getUserPresetsFolder();
    writePreset(user.getChildFile("Lead.korvane"), -35.0f);
    ASSERT_TRUE(user.getChildFile("Empty").createDirectory().wasOk());

    MainViewStandIn view(*rig);
    auto& bar = view.bar;
    EXPECT_FALSE(openMenuAt(bar, "Save").isEnabled) << "nothing loaded";
    {
        // The empty sub-folder is still a (disabled-looking, but present) submenu.
        juce::PopupMenu::MenuItemIterator it(bar.getShownMenu(), true);
        bool foundEmpty = false;
        while (it.next())
            foundEmpty |= it.getItem().text == "Empty" && it.getItem().subMenu != nullptr;
        EXPECT_TRUE(foundEmpty);
    }

    run(bar, "Lead");
    EXPECT_EQ(bar.presetButton.getButtonText(), "Lead");
    EXPECT_EQ(bar.getCurrentIndex(), 0);
    settle(*rig);
    EXPECT_FLOAT_EQ(raw(*rig, "gate_threshold"), -35.0f);

    set(*rig, "gate_threshold", -12.0f);
    bar.timerCallback();
    EXPECT_EQ(bar.presetButton.getButtonText(), "Lead*");

    run(bar, "Save");
    EXPECT_FALSE(rig->isDirty());
    bar.timerCallback();
    EXPECT_EQ(bar.presetButton.getButtonText(), "Lead");
    EXPECT_FLOAT_EQ(static_cast<float>(juce::parseXML(user.getChildFile("Lead.korvane"))
                                           ->getChildByAttribute("id", "gate_threshold")
                                           ->getDoubleAttribute("value")),
                    -12.0f);

    // Save as replaces any other extension with the preset's.
    set(*rig, "gate_threshold", -14.0f);
    choose(bar, "Save as...", user.getChildFile("Rhythm.take"));
    EXPECT_TRUE(user.getChildFile("Rhythm.korvane").existsAsFile());
    EXPECT_FALSE(user.getChildFile("Rhythm.take").exists());
    EXPECT_EQ(rig->getLoadedPresetFile(), user.getChildFile("Rhythm.korvane"));
    EXPECT_EQ(bar.presetButton.getButtonText(), "Rhythm");
    EXPECT_EQ(bar.getCurrentIndex(), -1);
    EXPECT_EQ(bar.chooser.lastRequest().title, "Save Preset");
    EXPECT_EQ(bar.chooser.lastRequest().initialFolder, user);
    EXPECT_EQ(bar.chooser.lastRequest().pattern, "*.korvane");

    // Open... loads any preset file; a dismissed dialog changes nothing.
    choose(bar, "Open...", user.getChildFile("Lead.korvane"));
    EXPECT_EQ(bar.chooser.lastRequest().title, "Load Preset");
    settle(*rig);
    EXPECT_EQ(rig->getLoadedPresetFile(), user.getChildFile("Lead.korvane"));
    EXPECT_FLOAT_EQ(raw(*rig, "gate_threshold"), -12.0f);
    choose(bar, "Open...", juce::File());
    EXPECT_EQ(rig->getLoadedPresetFile(), user.getChildFile("Lead.korvane"));
    EXPECT_FALSE(bar.getFailureOverlay().isVisible());
}

TEST(PresetBar, CopyPasteAndClearAll)
{
    ScopedTempHome home;
    proctest::Rig rig(256);
    auto clipboard = std::make_shared<MemoryClipboard>();
    rig->setClipboard(clipboard);
    MainViewStandIn view(*rig);
    auto& bar = view.bar;

    set(*rig, "gate_threshold", -33.0f);
    run(bar, "Copy");
    EXPECT_TRUE(clipboard->getText().toString().contains("gate_threshold"));

    run(bar, "Clear all");
    EXPECT_EQ(bar.getCurrentIndex(), -1);
    settle(*rig);
    auto* gate = rig->getValueTreeState().getParameter("gate_threshold");
    EXPECT_FLOAT_EQ(gate->getValue(), gate->getDefaultValue());
    EXPECT_EQ(bar.presetButton.getButtonText(), "No Preset Selected");

    run(bar, "Paste");
    settle(*rig);
    EXPECT_FLOAT_EQ(raw(*rig, "gate_threshold"), -33.0f);
    EXPECT_FALSE(bar.getFailureOverlay().isVisible());

    clipboard->copyText("just some text");
    run(bar, "Paste");
    EXPECT_TRUE(bar.getFailureOverlay().isVisible());
    EXPECT_EQ(bar.getFailureOverlay().titleLabel.getText(), "Nothing pasted");
    EXPECT_EQ(bar.getFailureOverlay().getParentComponent(), &view) << "over the whole main view";
    EXPECT_EQ(bar.getFailureOverlay().getBounds(), view.getLocalBounds());
    EXPECT_FLOAT_EQ(raw(*rig, "gate_threshold"), -33.0f);
}

TEST(PresetBar, AReadOnlyPresetsFolderShowsTheFailureAndChangesNothing)
{
    ScopedTempHome home;
    proctest::Rig rig(256);
    const auto user = rig->getUserPresetsFolder();
    const auto lead = user.getChildFile("Lead.korvane");
    writePreset(lead, -35.0f);

    MainViewStandIn view(*rig);
    auto& bar = view.bar;
    run(bar, "Lead");
    settle(*rig);
    set(*rig, "gate_threshold", -12.0f);
    const auto before = lead.loadFileAsString();

    testsupport::ReadOnlyFolder readOnly(user);
    ASSERT_TRUE(readOnly.valid());

    run(bar, "Save");
    const auto& overlay = bar.getFailureOverlay();
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.titleLabel.getText(), "Preset not saved");
    EXPECT_EQ(lead.loadFileAsString(), before);
    EXPECT_TRUE(rig->isDirty());
    bar.timerCallback();
    EXPECT_EQ(bar.presetButton.getButtonText(), "Lead*");
    overlay.firstButton.onClick();
    EXPECT_FALSE(overlay.isVisible());

    choose(bar, "Save as...", user.getChildFile("Other"));
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_FALSE(user.getChildFile("Other.korvane").exists());
    EXPECT_EQ(user.findChildFiles(juce::File::findFiles, false).size(), 1) << "no temporary file left";
    EXPECT_EQ(rig->getLoadedPresetFile(), lead);
    EXPECT_TRUE(rig->isDirty());
    bar.timerCallback();
    EXPECT_EQ(bar.presetButton.getButtonText(), "Lead*");
}

TEST(PresetBar, AFileThatIsNoPresetIsReported)
{
    ScopedTempHome home;
    proctest::Rig rig(256);
    const auto user = rig->getUserPresetsFolder();
    slottest::writeText(user.getChildFile("Broken.korvane"), "<Parameters projectName=\"Other\"/>");
    MainViewStandIn view(*rig);
    auto& bar = view.bar;

    run(bar, "Broken");
    EXPECT_TRUE(bar.getFailureOverlay().isVisible());
    EXPECT_EQ(bar.getFailureOverlay().titleLabel.getText(), "Preset not loaded");
    EXPECT_EQ(bar.presetButton.getButtonText(), "No Preset Selected");
    EXPECT_FALSE(rig->isLoadingState());

    bar.getFailureOverlay().firstButton.onClick();
    bar.nextButton.onClick();
    EXPECT_TRUE(bar.getFailureOverlay().isVisible());
}

TEST(PresetBar, OpensTheUserPresetsFolderThroughTheDesktopHelper)
{
    ScopedTempHome home;
    proctest::Rig rig(256);
    MainViewStandIn view(*rig);
    auto& bar = view.bar;

    juce::Array<juce::File> opened;
    bar.openFolder = [&](const juce::File& folder) {
        opened.add(folder);
        return true;
    };
    run(bar, "Open User presets folder");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], rig->getUserPresetsFolder());
    EXPECT_FALSE(bar.getFailureOverlay().isVisible());

    bar.openFolder = [](const juce::File&) { return false; };
    run(bar, "Open User presets folder");
    EXPECT_TRUE(bar.getFailureOverlay().isVisible());
}

TEST(DesktopHelper, HandsTheFolderOverAsOneArgumentWithoutAShell)
{
    testsupport::RecordingDesktopHelper standIn;
    auto& folder = standIn.programs.bin;
    const auto helper = standIn.program;
    const auto record = standIn.record;

    const auto target = folder["Presets $(touch pwned); 'quoted' \"x\" `id`"];
    ASSERT_TRUE(target.createDirectory().wasOk());
    ASSERT_TRUE(DesktopHelper::openFolderWith(helper.getFullPathName(), target));
    standIn.waitForCall();

    const auto lines = standIn.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(lines[1], target.getFullPathName());
    EXPECT_FALSE(folder["pwned"].exists());
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("pwned").exists());

    EXPECT_FALSE(DesktopHelper::openFolderWith(helper.getFullPathName(), folder["missing"]));
    EXPECT_FALSE(DesktopHelper::openFolderWith(helper.getFullPathName(), record)) << "a file is not a folder";
    EXPECT_FALSE(DesktopHelper::openFolderWith(folder["no-such-helper"].getFullPathName(), target));
}
