// The editor's own pages: Home, Preferences and About, each opened the way a
// host opens the editor, at a stored scale of 1.0 and of 0.6, and the main
// view in a host's window of other proportions.
#include "SnapshotPages.h"

#include "engine/PluginProcessor.h"
#include "ui/shell/MainViewRules.h"
#include "ui/shell/EditorNotices.h"
#include "ui/shell/PluginEditor.h"

namespace snapshot
{
namespace
{
using EditorPage = KorvaneAudioProcessorEditor::Page;

// Owns a prepared processor and its editor; as big as the editor's window.
struct EditorHolder : juce::Component
{
    // `hostSize`, when not empty, is the size a host then gives the window;
    // `prepare` runs on the processor before the editor is built.
    EditorHolder(float storedScale, EditorPage page, bool withPageMenu = false,
                 juce::Rectangle<int> hostSize = {}, std::function<void(KorvaneAudioProcessor&)> prepare = {})
    {
        processor = std::make_unique<KorvaneAudioProcessor>();
        processor->setRateAndBufferSizeDetails(48000.0, 512);
        processor->prepareToPlay(48000.0, 512);
        processor->getSettings().setValue("scaleFactor", storedScale);

        // Slot B unlinked, so the strip shows both kinds of column.
        if (auto* link = processor->getValueTreeState().getParameter("nam1_channelLink"))
            link->setValueNotifyingHost(0.0f);

        if (prepare)
            prepare(*processor);
        editor = std::make_unique<KorvaneAudioProcessorEditor>(*processor, processor->getValueTreeState());
        editor->showPage(page);
        editor->getMainView().setTooltipText(MainView::moduleTooltip(0));
        addAndMakeVisible(*editor);
        if (! hostSize.isEmpty())
            editor->setSize(hostSize.getWidth(), hostSize.getHeight());
        setSize(editor->getWidth(), editor->getHeight());
        // A menu places itself on a display: without one it stays closed.
        if (withPageMenu && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
            editor->getPageMenuButton().triggerClick();
    }

    ~EditorHolder() override
    {
        editor.reset();
        processor.reset();
    }

    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::unique_ptr<KorvaneAudioProcessorEditor> editor;
};

Page editorPage(const juce::String& name, const juce::String& description, float storedScale, EditorPage page)
{
    return { name, description, [storedScale, page] { return std::make_unique<EditorHolder>(storedScale, page); },
             250 };
}
} // namespace

std::vector<Page> editorPages()
{
    return {
        editorPage("editor-home", "the editor's main view at scale 1.0", 1.0f, EditorPage::home),
        editorPage("editor-preferences", "the preferences page over the main view at scale 1.0", 1.0f,
                   EditorPage::preferences),
        editorPage("editor-about", "the about page over the main view at scale 1.0", 1.0f, EditorPage::about),
        { "editor-page-menu", "the page menu open over the main view at scale 1.0 (needs a display)",
          [] { return std::make_unique<EditorHolder>(1.0f, EditorPage::home, true); }, 0 },
        editorPage("editor-home-small", "the main view in a window opened at scale 0.6", 0.6f, EditorPage::home),
        editorPage("editor-preferences-small", "the preferences page in a window opened at scale 0.6", 0.6f,
                   EditorPage::preferences),
        editorPage("editor-about-small", "the about page in a window opened at scale 0.6", 0.6f, EditorPage::about),
        { "editor-notices",
          "the notice of a settings file and a library database file set aside, over the main view at scale 1.0",
          [] {
              return std::make_unique<EditorHolder>(
                  1.0f, EditorPage::home, false, juce::Rectangle<int>(), [](KorvaneAudioProcessor& p) {
                      // As the files' own readers leave them to tell.
                      const auto folder = p.getSettingsFolder();
                      auto& board = p.getNotices();
                      board.post("settings", "Settings",
                                 EditorNotices::settingsSetAside(folder.getChildFile("Korvane.settings.unreadable")));
                      board.post("library", "Library",
                                 EditorNotices::databaseSetAside(
                                     folder.getChildFile("UserLibraryDatabase.xml.unreadable")));
                  });
          },
          250 },
        { "editor-home-tall", "the main view in a host's window of 900 x 1100, narrower than the canvas's proportions",
          [] { return std::make_unique<EditorHolder>(1.0f, EditorPage::home, false, juce::Rectangle<int>(900, 1100)); },
          250 },
    };
}
} // namespace snapshot
