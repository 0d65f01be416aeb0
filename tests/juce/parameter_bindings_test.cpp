// Controls bound to parameters: values from other threads wait for the
// message thread without posting, and every change a control makes is one
// change gesture.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>

#include "juce/editor_test_support.h"
#include "support/alloc_counter.h"
#include "ui/shell/ParameterBindings.h"

namespace
{
// Counts begin and end gestures across every parameter it listens to; value changes are ignored,
// so these tests check only how gestures pair up.
struct GestureLog final : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool starting) override { (starting ? begins : ends)++; }
    int begins = 0;
    int ends = 0;
};

// Owns three parameters with no processor behind them (a float, a bool and a three-way choice) and
// keeps the one gesture log registered on all of them for its whole lifetime.
struct Fixture
{
    Fixture()
    {
        for (auto* p : parameters())
            p->addListener(&gestures);
    }
    ~Fixture()
    {
        for (auto* p : parameters())
            p->removeListener(&gestures);
    }
    // Constructor and destructor both use this same list, so the listener is added to and removed
    // from exactly the same three parameters.
    std::array<juce::AudioProcessorParameter*, 3> parameters() { return {&level, &toggle, &choice}; }

    // Range -24 to 24 with a 0.1 step and default 0; the tests below put 6, -12 and -5 on it.
    juce::AudioParameterFloat level{juce::ParameterID{"level", 1}, "Level",
                                    juce::NormalisableRange<float>(-24.0f, 24.0f, 0.1f), 0.0f};
    juce::AudioParameterBool toggle{juce::ParameterID{"toggle", 1}, "Toggle", false};
    juce::AudioParameterChoice choice{juce::ParameterID{"choice", 1}, "Choice", {"a", "b", "c"}, 0};
    // Declared last, so it is built after the parameters; the destructor body unhooks it before
    // any member is destroyed.
    GestureLog gestures;
};

// Builds a left-button event at height 10 with the press point fixed at x 20, so a sequence that
// starts at x 20 reads as one movement away from that press.
juce::MouseEvent leftButtonAt(juce::Slider& slider, float x)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, 10.0f},
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &slider, &slider, now, {20.0f, 10.0f}, now, 1, false);
}
} // namespace

TEST(ParameterBindings, ChangesFromAnotherThreadWaitForTheMessageThreadWithoutAllocating)
{
    Fixture f;
    juce::Slider slider;
    juce::ToggleButton button;
    juce::ComboBox box;
    box.addItemList({"a", "b", "c"}, 1);
    SliderBinding sliderBinding(f.level, slider);
    ButtonBinding buttonBinding(f.toggle, button);
    ComboBoxBinding boxBinding(f.choice, box);
    editortest::pump();

    // Both start at 1, so the expectations below pass only if the thread wrote back zero counts.
    std::size_t allocations = 1, releases = 1;
    std::thread audio([&]
    {
        testsupport::AllocationCounter counter;
        for (int i = 0; i < 100; ++i)
        {
            // On the -24 to 24 range, 6 is (6 + 24) / 48 = 0.625 normalised.
            f.level.setValueNotifyingHost(f.level.convertTo0to1(6.0f));
            f.toggle.setValueNotifyingHost(1.0f);
            // Normalised 1.0 on three choices is the last index, 2, which is what the combo box is
            // expected to show once the message thread catches up.
            f.choice.setValueNotifyingHost(1.0f);
        }
        allocations = counter.count();
        releases = counter.releases();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(releases, 0u);

    // Right after the thread ends and before any pump, the slider still shows the default 0.
    EXPECT_NEAR(slider.getValue(), 0.0, 1.0e-4) << "nothing is shown off the message thread";
    // Pumping the message loop delivers the waiting values; the slider is polled until it reaches
    // 6.
    ASSERT_TRUE(editortest::pumpUntil([&] { return std::abs(slider.getValue() - 6.0) < 1.0e-4; }, 20000));
    EXPECT_TRUE(button.getToggleState());
    EXPECT_EQ(box.getSelectedItemIndex(), 2);
    EXPECT_EQ(f.gestures.begins, 0) << "showing a value is no gesture";
}

TEST(ParameterBindings, ChangesOnTheMessageThreadShowAtOnce)
{
    Fixture f;
    juce::Slider slider;
    SliderBinding binding(f.level, slider);
    // Set on the test thread, which runs the message loop here, the value is expected to reach the
    // slider with no pump in between.
    f.level.setValueNotifyingHost(f.level.convertTo0to1(-12.0f));
    EXPECT_DOUBLE_EQ(slider.getValue(), -12.0);
}

TEST(ParameterBindings, EveryControlChangeIsOneGesture)
{
    Fixture f;
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    // A 200-wide horizontal slider with no text box, so the x positions in the events map onto the
    // value range.
    slider.setBounds(0, 0, 200, 20);
    juce::ToggleButton button;
    juce::ComboBox box;
    box.addItemList({"a", "b", "c"}, 1);
    SliderBinding sliderBinding(f.level, slider);
    ButtonBinding buttonBinding(f.toggle, button);
    ComboBoxBinding boxBinding(f.choice, box);

    // A drag: one gesture around all its values.
    slider.mouseDown(leftButtonAt(slider, 20.0f));
    slider.mouseDrag(leftButtonAt(slider, 60.0f));
    slider.mouseDrag(leftButtonAt(slider, 120.0f));
    slider.mouseUp(leftButtonAt(slider, 120.0f));
    // Being above the range start shows that the drag moved the value, without pinning an exact
    // number.
    EXPECT_GT(f.level.get(), -24.0f);
    EXPECT_EQ(f.gestures.begins, 1);
    EXPECT_EQ(f.gestures.ends, 1);

    // A typed value or a double-click reset comes without a drag.
    slider.setValue(-5.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(f.level.get(), -5.0f);
    // A synchronous setValue counts as a control change of its own, so it adds a second begin and
    // end pair.
    EXPECT_EQ(f.gestures.begins, 2);
    EXPECT_EQ(f.gestures.ends, 2);

    button.triggerClick();
    // triggerClick delivers the click asynchronously, so the loop is pumped before the toggle is
    // read.
    editortest::pump();
    EXPECT_TRUE(f.toggle.get());
    box.setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(f.choice.getIndex(), 1);
    // The click and the combo selection add one pair each, bringing both totals to four.
    EXPECT_EQ(f.gestures.begins, 4);
    EXPECT_EQ(f.gestures.ends, 4);
}

TEST(ParameterBindings, AGestureLeftOpenEndsWithTheControl)
{
    Fixture f;
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setBounds(0, 0, 200, 20);
    {
        // The binding lives only inside this block and is destroyed mid-drag, after a press and a
        // move but no release.
        SliderBinding binding(f.level, slider);
        slider.mouseDown(leftButtonAt(slider, 20.0f));
        slider.mouseDrag(leftButtonAt(slider, 90.0f));
    }
    // The one begin from the press must still be matched by an end, although the mouse was never
    // released.
    EXPECT_EQ(f.gestures.begins, 1);
    EXPECT_EQ(f.gestures.ends, 1);
}
