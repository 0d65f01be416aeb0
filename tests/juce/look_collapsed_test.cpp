// A collapsed component (zero or negative size) draws nothing in any look.
#include "look_test_support.h"
#include "ui/look/ButtonLooks.h"
#include "ui/look/Meters.h"
#include "ui/look/Overlays.h"
#include "ui/look/SliderLooks.h"

TEST(LookCollapsed, ZeroOrNegativeSizesDrawNothing)
{
    // One object of each look, shared by all the cases below, which only call drawing routines on
    // them.
    SlidersLnF knob;
    SlidersLnF_adv adv;
    SlidersLnF_grey grey;
    SlidersLnF_tuner tuner;
    SliderLabelLnF caption;
    menuLnF menu;
    presetButtonsLnF preset;
    preferencesComponentsLnF prefs;
    BypassButtonLnF bypass;
    ModuleButtons_LnF module;
    fileManagerButtonsLnF files;
    CustomAlertLnF alert;
    FileTreeLnF tree;

    juce::Slider slider;
    slider.setComponentID("panSlider");
    juce::Label label("l", "text");
    juce::TextButton button("NAM");
    juce::ToggleButton toggle("toggle");
    juce::TextEditor editor;
    juce::ScrollBar scrollbar(true);
    // juce::ProgressBar keeps a reference to this double, so it is declared before the bar and
    // outlives it.
    double progressValue = 0.5;
    juce::ProgressBar bar(progressValue);
    // Default-constructed and never given bounds; each case calls its paint directly on the test
    // image.
    Gui::VerticalMeter meter;
    AlertOverlay alertOverlay;
    ProgressOverlay progressOverlay;

    // Rotary start and end angles, passed unchanged to every rotary case.
    constexpr float a0 = 3.77f, a1 = 8.8f;
    const auto H = juce::Slider::LinearHorizontal;
    const auto V = juce::Slider::LinearVertical;

    // A name for the failure message, and a routine that draws with whatever Graphics it is
    // handed.
    struct Case
    {
        const char* name;
        std::function<void(juce::Graphics&)> draw;
    };
    // The sizes cover zero, negative, a knob wider than it is tall, and a grey knob of only 6 x 6.
    // Each case is expected to leave the image untouched.
    const std::vector<Case> cases {
        { "knob 0x0", [&](auto& g) { knob.drawRotarySlider(g, 0, 0, 0, 0, 0.5f, a0, a1, slider); } },
        { "knob negative", [&](auto& g) { knob.drawRotarySlider(g, 0, 0, -20, 40, 0.5f, a0, a1, slider); } },
        { "knob with no span", [&](auto& g) { knob.drawRotarySlider(g, 0, 0, 40, 20, 0.5f, a0, a1, slider); } },
        { "grey knob", [&](auto& g) { grey.drawRotarySlider(g, 0, 0, 0, 30, 0.5f, a0, a1, slider); } },
        { "grey knob too small", [&](auto& g) { grey.drawRotarySlider(g, 0, 0, 6, 6, 0.5f, a0, a1, slider); } },
        { "advanced bar", [&](auto& g) { adv.drawLinearSlider(g, 0, 0, 0, 20, 0.0f, 0.0f, 0.0f, H, slider); } },
        { "grey bar", [&](auto& g) { grey.drawLinearSlider(g, 0, 0, 30, -4, 0.0f, 0.0f, 0.0f, H, slider); } },
        { "grey vertical", [&](auto& g) { grey.drawLinearSlider(g, 0, 0, 30, 0, 5.0f, 5.0f, 5.0f, V, slider); } },
        { "knob label", [&](auto& g) { knob.drawLabel(g, label); } },
        { "advanced label", [&](auto& g) { adv.drawLabel(g, label); } },
        { "grey label", [&](auto& g) { grey.drawLabel(g, label); } },
        { "tuner label", [&](auto& g) { tuner.drawLabel(g, label); } },
        { "caption label", [&](auto& g) { caption.drawLabel(g, label); } },
        { "advanced switch", [&](auto& g) { adv.drawButtonBackground(g, button, {}, false, false); } },
        { "bypass switch", [&](auto& g) { bypass.drawButtonBackground(g, button, {}, false, false); } },
        { "module tile", [&](auto& g) { module.drawButtonBackground(g, button, {}, true, true); } },
        { "preset button", [&](auto& g) {
              preset.drawButtonBackground(g, button, {}, false, false);
              preset.drawButtonText(g, button, false, false);
          } },
        { "preferences button", [&](auto& g) {
              prefs.drawButtonBackground(g, button, {}, false, false);
              prefs.drawButtonText(g, button, false, false);
              prefs.drawToggleButton(g, toggle, false, false);
              prefs.drawTextEditorOutline(g, 0, 0, editor);
          } },
        { "file manager button", [&](auto& g) {
              files.drawButtonBackground(g, button, {}, false, false);
              files.drawButtonText(g, button, false, false);
              files.fillTextEditorBackground(g, 0, 0, editor);
              files.drawTextEditorOutline(g, 0, -3, editor);
          } },
        { "menus", [&](auto& g) {
              menu.drawPopupMenuBackground(g, 0, 0);
              menu.drawPopupMenuItem(g, {}, false, true, true, true, true, "Item", "Ctrl+S", nullptr, nullptr);
              preset.drawPopupMenuItem(g, {}, false, true, true, true, true, "Item", "", nullptr, nullptr);
              // A negative width with a non-zero height.
              files.drawPopupMenuItem(g, { 0, 0, -5, 30 }, false, true, true, true, true, "Item", "", nullptr,
                                      nullptr);
              files.drawPopupMenuBackground(g, -1, 10);
          } },
        { "progress bar", [&](auto& g) { alert.drawProgressBar(g, bar, 0, 0, 0.5, "50%"); } },
        { "tree arrow", [&](auto& g) { tree.drawTreeviewPlusMinusBox(g, {}, {}, true, false); } },
        { "scrollbar", [&](auto& g) { tree.drawScrollbar(g, scrollbar, 0, 0, 0, 0, true, 0, 0, false, false); } },
        { "meter", [&](auto& g) { meter.paint(g); } },
        { "alert overlay", [&](auto& g) { alertOverlay.paint(g); } },
        { "progress overlay", [&](auto& g) { progressOverlay.paint(g); } },
    };

    // draw fills each image with this colour before the routine runs, so any pixel a routine
    // writes can differ from it.
    const juce::Colour backdrop(looktest::backdropArgb);
    // Each case draws into its own fresh image, so one case's output cannot hide or cause
    // another's failure.
    for (const auto& c : cases)
    {
        // Every component above is 0 x 0.
        const auto image = looktest::draw(16, 16, c.draw);
        // Tolerance 0 means each of the 256 pixels of the 16 x 16 image must still be exactly the
        // backdrop, so even a faint anti-aliased edge fails the case named by c.name.
        EXPECT_TRUE(looktest::allPixelsNear(image, image.getBounds(), backdrop, 0)) << c.name;
    }
}
