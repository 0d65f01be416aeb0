// Pages of the editor shell: the preset bar with its menu open and after a
// failed save, the preferences page, and an export in progress. Each page
// owns a processor of its own (HOME is a temporary folder while the tool runs).
#include "SnapshotPages.h"

#include "engine/PluginProcessor.h"
#include "ui/look/ButtonLooks.h"
#include "ui/look/Theme.h"
#include "ui/shell/PluginEditor.h"
#include "ui/shell/PreferencesComponent.h"
#include "ui/shell/PresetsComponent.h"

namespace snapshot
{
namespace
{
void writePreset(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    juce::XmlElement xml("Parameters");
    xml.setAttribute("projectName", "Korvane");
    xml.setAttribute("version", 256);
    xml.writeTo(file);
}

void writeSamplePresets(KorvaneAudioProcessor& processor);

// The top of the main view with the preset bar where the main view puts it.
struct PresetBarPage : juce::Component
{
    // In the editor the slot pages make the alert look the default one, so
    // the failure box's button draws with it; first, so it goes last.
    DefaultAlertLook alertLook;

    PresetBarPage()
    {
        processor = std::make_unique<KorvaneAudioProcessor>();
        writeSamplePresets(*processor);

        bar = std::make_unique<PresetsComponent>(*processor, processor->getValueTreeState());
        setSize(1500, 640);
        addAndMakeVisible(*bar);
        bar->setBounds(444, 16, 588, 40);
    }

    ~PresetBarPage() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        bar.reset();
    }

    void paint(juce::Graphics& g) override { g.fillAll(Palette::window); }

    // Runs the preset menu's entry of this text, as a click on it would.
    void chooseFromMenu(const juce::String& entry)
    {
        juce::PopupMenu menu;
        bar->createPresetMenu(menu, {}, true);
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().text == entry)
                it.getItem().action();
    }

    void showNote(const juce::String& text)
    {
        note.setText(text, juce::dontSendNotification);
        note.setFont(getThemeFont(Detail));
        note.setColour(juce::Label::textColourId, Palette::text);
        note.setJustificationType(juce::Justification::centred);
        note.setBounds(0, 300, getWidth(), 40);
        addAndMakeVisible(note);
    }

    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::unique_ptr<PresetsComponent> bar;
    juce::Label note;
};

struct PreferencesPage : juce::Component
{
    // As in the editor (see PresetBarPage): the export box's Cancel button.
    DefaultAlertLook alertLook;

    PreferencesPage()
    {
        processor = std::make_unique<KorvaneAudioProcessor>();
        processor->getSettings().setValue("t3k_apiKey", "");
        page = std::make_unique<PreferencesComponent>(*processor, processor->getSettings());
        setSize(1500, 962);
        addAndMakeVisible(*page);
        page->setBounds(getLocalBounds());
    }

    ~PreferencesPage() override { page.reset(); }

    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::unique_ptr<PreferencesComponent> page;
};

void writeSamplePresets(KorvaneAudioProcessor& processor)
{
    for (const char* name : { "Clean.korvane", "Crunch.korvane", "Amps/Plexi.korvane", "Amps/Bassman.korvane" })
        writePreset(processor.getFactoryPresetsFolder().getChildFile(name));
    for (const char* name : { "Lead.korvane", "Rhythm.korvane" })
        writePreset(processor.getUserPresetsFolder().getChildFile(name));
}

// The whole editor at a stored scale with the preset menu open in its main view.
struct EditorPresetMenuPage : juce::Component
{
    explicit EditorPresetMenuPage(float storedScale)
    {
        processor = std::make_unique<KorvaneAudioProcessor>();
        processor->getSettings().setValue("scaleFactor", storedScale);
        writeSamplePresets(*processor);
        editor = std::make_unique<KorvaneAudioProcessorEditor>(*processor, processor->getValueTreeState());
        addAndMakeVisible(*editor);
        setSize(editor->getWidth(), editor->getHeight());
        for (auto* child : editor->getMainView().getChildren())
            if (auto* bar = dynamic_cast<PresetsComponent*>(child))
                if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
                    bar->presetButton.onClick();
    }

    ~EditorPresetMenuPage() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        editor.reset();
        processor.reset();
    }

    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::unique_ptr<KorvaneAudioProcessorEditor> editor;
};

template <typename PageType>
std::unique_ptr<juce::Component> as(std::unique_ptr<PageType> page)
{
    return std::unique_ptr<juce::Component>(std::move(page));
}
} // namespace

std::vector<Page> shellPages()
{
    return {
        { "preset-bar", "preset bar with a loaded, changed preset", [] {
             auto page = std::make_unique<PresetBarPage>();
             auto& processor = *page->processor;
             processor.savePresetToFile(processor.getUserPresetsFolder().getChildFile("Lead.korvane"));
             if (auto* gate = processor.getValueTreeState().getParameter("gate_threshold"))
                 gate->setValueNotifyingHost(0.3f);
             page->bar->updatePresetText();
             return as(std::move(page));
         } },
        { "preset-bar-menu", "preset bar with its menu open", [] {
             auto page = std::make_unique<PresetBarPage>();
             // JUCE places a menu on a display; without one (no X server)
             // the page says so instead of opening it.
             if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
                 page->bar->presetButton.onClick();
             else
                 page->showNote("The open menu needs a display: run the tool under xvfb-run.");
             return as(std::move(page));
         } },
        { "preset-bar-failure", "a failed save shown over the main view", [] {
             auto page = std::make_unique<PresetBarPage>();
             // "Save as..." into a folder that is not there.
             page->bar->chooser.answer = [](const AsyncChooser::Request&, AsyncChooser::Result result) {
                 result(juce::File("/nonexistent-folder/Lead"));
             };
             page->chooseFromMenu("Save as...");
             return as(std::move(page));
         } },
        { "preset-bar-folder-failure", "the presets folder not opened, its path in the message over the main view",
          [] {
              auto page = std::make_unique<PresetBarPage>();
              page->bar->openFolder = [](const juce::File&) { return false; };
              page->chooseFromMenu("Open User presets folder");
              return as(std::move(page));
          } },
        { "editor-preset-menu", "the editor at scale 1.0 with the preset menu open (needs a display)",
          [] { return as(std::make_unique<EditorPresetMenuPage>(1.0f)); } },
        { "editor-preset-menu-small", "the editor at scale 0.6 with the preset menu open (needs a display)",
          [] { return as(std::make_unique<EditorPresetMenuPage>(0.6f)); } },
        { "preferences", "preferences page", [] {
             auto page = std::make_unique<PreferencesPage>();
             page->page->apiKeyEditor.setText("not-a-real-key");
             return as(std::move(page));
         } },
        { "preferences-export", "preferences page during an instance export", [] {
             auto page = std::make_unique<PreferencesPage>();
             page->page->showExportProgress();
             page->page->progressOverlay.spinnerAngle = 0.6f;
             return as(std::move(page));
         } },
    };
}
} // namespace snapshot
