// The preset bar and the preferences page inside the editor window: where
// they sit, what they send to the main view, and a preferences save in one
// editor reaching another instance of the process.
#include <gtest/gtest.h>

#include "juce/editor_test_support.h"
#include "juce/settings_temp_home.h"
#include "state/SecurityUtils.h"
#include "ui/shell/PresetsComponent.h"

namespace
{
PresetsComponent* presetBarOf(KorvaneAudioProcessorEditor& editor)
{
    for (auto* child : editor.getMainView().getChildren())
        if (auto* bar = dynamic_cast<PresetsComponent*>(child))
            return bar;
    return nullptr;
}
} // namespace

TEST(ShellInEditor, PresetBarSitsInTheMainViewAndReportsOverIt)
{
    ScopedTempHome home;
    auto processor = editortest::makeProcessor();
    auto editor = editortest::openEditor(*processor);
    auto* bar = presetBarOf(*editor);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getBounds(), juce::Rectangle<int>(444, 16, 588, 40));
    EXPECT_EQ(bar->presetButton.getButtonText(), "No Preset Selected");

    // The menu opens inside the main view, so it scales with it.
    bar->presetButton.onClick();
    // The menu window opens asynchronously; under load it may take a while.
    EXPECT_TRUE(editortest::pumpUntil(
        [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 20000));
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
    editortest::pump();

    bar->chooser.answer = [](const AsyncChooser::Request&, AsyncChooser::Result result) {
        result(juce::File("/nonexistent-folder/Lead"));
    };
    for (juce::PopupMenu::MenuItemIterator it(bar->getShownMenu()); it.next();)
        if (it.getItem().text == "Save as...")
            it.getItem().action();
    const auto& overlay = bar->getFailureOverlay();
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.getParentComponent(), &editor->getMainView());
    EXPECT_EQ(overlay.getBounds(), editor->getMainView().getLocalBounds());
    EXPECT_EQ(processor->getLoadedPresetFile(), juce::File());

    // Closing the editor with the overlay up is clean.
    editor.reset();
    editortest::pump();
}

TEST(ShellInEditor, PreferencesSavedInOneEditorReachASecondInstance)
{
    ScopedTempHome home;
    // A display with room for the window at the scale saved below.
    editortest::ScopedDisplay display { { 0, 0, 1920, 1200 } };
    auto first = editortest::makeProcessor();
    auto second = editortest::makeProcessor();
    auto secondEditor = editortest::openEditor(*second);
    {
        auto editor = editortest::openEditor(*first);
        auto& page = editor->getPreferencesPage();

        // Hovering a preference fills the main view's tooltip bar.
        page.mouseEnter(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f,
                                         0.0f, 0.0f, 0.0f, &page.calibrateToggle, &page.calibrateToggle,
                                         juce::Time(), {}, juce::Time(), 1, false));
        EXPECT_EQ(editor->getMainView().getTooltipBar().getText(), "Sets input calibration for NAM models");

        page.apiKeyEditor.setText("  key-of-the-first  ");
        page.calibrateToggle.setToggleState(true, juce::dontSendNotification);
        page.dbuEditor.setText("4");
        page.calibratedToggle.setToggleState(true, juce::dontSendNotification);
        page.showTooltipsToggle.setToggleState(false, juce::dontSendNotification);
        page.scaleEditor.setText("80");
        page.saveButton.onClick();

        // The editor applies its part at once.
        EXPECT_FALSE(editor->getMainView().areTooltipsShown());
        EXPECT_FLOAT_EQ(editor->getAppliedScale(), 0.8f);
        EXPECT_EQ(page.getScalePercentText(), "80");
    }

    EXPECT_EQ(second->getApiKey(), "key-of-the-first");
    EXPECT_TRUE((bool) second->getCalibrateInputValue().getValue());
    EXPECT_DOUBLE_EQ((double) second->getDbuInputValue().getValue(), 4.0);
    EXPECT_EQ((int) second->getOutputModeValue().getValue(), 2);

    // An editor opened later on the second instance shows the saved values.
    secondEditor.reset();
    secondEditor = editortest::openEditor(*second);
    auto& page = secondEditor->getPreferencesPage();
    EXPECT_EQ(page.apiKeyEditor.getText(), "key-of-the-first");
    EXPECT_TRUE(page.calibrateToggle.getToggleState());
    EXPECT_TRUE(page.calibratedToggle.getToggleState());
    EXPECT_FALSE(page.showTooltipsToggle.getToggleState());
    EXPECT_FALSE(secondEditor->getMainView().areTooltipsShown());
    EXPECT_FLOAT_EQ(secondEditor->getAppliedScale(), 0.8f);
}
