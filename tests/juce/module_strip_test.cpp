// The module strip in an open editor: slot order by dragging tiles (into the
// processor, its saved state and its audio), damaged stored orders, clear and
// bypass on the right slot, cables, and the tuner tile's reading.
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/lstm_fixture.h"
#include "juce/editor_test_support.h"
#include "juce/slot_test_support.h"
#include "state/PresetManager.h"
#include "ui/panels/NoiseGateComponent.h"
#include "ui/panels/TunerComponent.h"
#include "ui/shell/RootComponent.h"

namespace
{
class ModuleStripTest : public editortest::OpenEditorTest
{
protected:
    juce::DragAndDropTarget::SourceDetails drag(int module, juce::Point<int> at)
    {
        return {juce::String(module), &tile(module), at};
    }

    // Drags a slot tile over a point of the view and drops it there.
    void dragAndDrop(int module, juce::Point<int> at)
    {
        const auto details = drag(module, at);
        ASSERT_TRUE(view().isInterestedInDragSource(details));
        view().itemDragEnter(details);
        view().itemDragMove(details);
        view().itemDropped(details);
    }

    // The stored order; nothing stored stands for the default.
    juce::String storedOrder()
    {
        const auto text = processor->getValueTreeState().state.getProperty("namOrder").toString();
        return text.isEmpty() ? juce::String("A,B,C,D,E") : text;
    }
};

juce::String lettersOf(const ModuleOrder::Order& order)
{
    return ModuleOrder::toLetters(order).joinIntoString(",");
}

// Column of a slot's channel-0 tile in the strip.
int columnOf(ModuleButton& tile)
{
    for (int j = 0; j < 5; ++j)
        if (MainView::slotColumn(j).contains(tile.getBounds().getCentre()))
            return j;
    return -1;
}
} // namespace

TEST_F(ModuleStripTest, StoredOrdersShowAsTheAudioRunsThem)
{
    struct Case
    {
        const char* stored;
        const char* shown;
    };
    const Case cases[] = {
        {"E,D,C,B,A", "E,D,C,B,A"}, {"C,A,B,D,E", "C,A,B,D,E"}, {"a,b,c,d,e", "A,B,C,D,E"},
        {"B, A, C, D, E", "B,A,C,D,E"}, // the audio trims the letters, so the view does too
        {"A,B", "A,B,C,D,E"},           {"A,A,B,C,D", "A,B,C,D,E"}, {"A,B,C,D,E,A", "A,B,C,D,E"},
        {"Z,Y,X,W,V", "A,B,C,D,E"},     {",,,,", "A,B,C,D,E"},     {"", "A,B,C,D,E"},
        {"D,E,A,B,C", "D,E,A,B,C"},
    };
    auto& state = processor->getValueTreeState().state;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        // Through a known order first, so every case is a change.
        state.setProperty("namOrder", "E,A,B,C,D", nullptr);
        ASSERT_TRUE(editortest::pumpUntil([&] { return lettersOf(view().getCommittedOrder()) == "E,A,B,C,D"; }));
        state.setProperty("namOrder", c.stored, nullptr);
        editortest::pump();
        EXPECT_EQ(lettersOf(view().getCommittedOrder()), c.shown);
        const auto shown = view().getCommittedOrder();
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(columnOf(tile(2 * shown[(size_t) j])), j);
    }
}

TEST_F(ModuleStripTest, DraggingPreviewsThenDropStoresTheOrder)
{
    const auto cablesBefore = view().getSignalCables();

    // Tile C0 over the left half of column 0.
    const auto details = drag(4, {310, 100});
    ASSERT_TRUE(view().isInterestedInDragSource(details));
    view().itemDragEnter(details);
    EXPECT_TRUE(view().isDraggingSlot());
    view().itemDragMove(details);
    EXPECT_EQ(lettersOf(view().getShownOrder()), "C,A,B,D,E");
    EXPECT_EQ(lettersOf(view().getCommittedOrder()), "A,B,C,D,E");
    EXPECT_EQ(columnOf(tile(4)), 0);
    EXPECT_EQ(columnOf(tile(0)), 1);
    // The cables keep to the committed order during the drag.
    EXPECT_EQ(view().getSignalCables(), cablesBefore);
    EXPECT_EQ(storedOrder(), "A,B,C,D,E");

    // Moving on to the page area previews C at the end.
    view().itemDragMove(drag(4, {600, 600}));
    EXPECT_EQ(lettersOf(view().getShownOrder()), "A,B,D,E,C");
    view().itemDragMove(details);
    view().itemDropped(details);

    EXPECT_FALSE(view().isDraggingSlot());
    EXPECT_EQ(lettersOf(view().getCommittedOrder()), "C,A,B,D,E");
    EXPECT_EQ(storedOrder(), "C,A,B,D,E");
    EXPECT_EQ(processor->getNamOrder().joinIntoString(","), "C,A,B,D,E");
    EXPECT_EQ(lettersOf(MainView::orderFromPacked(processor->getValidatedModuleOrder())), "C,A,B,D,E");
    EXPECT_TRUE(processor->isDirty());

    // The host's saved state carries it.
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    const auto xml = PresetManager::readStateBlock(saved.getData(), (int) saved.getSize());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("namOrder"), "C,A,B,D,E");

    // The stored property's own update lays out the same order.
    editortest::pump();
    EXPECT_EQ(lettersOf(view().getCommittedOrder()), "C,A,B,D,E");
    EXPECT_EQ(columnOf(tile(4)), 0);

    // One undo step restores the previous order.
    processor->getUndoManager().undo();
    editortest::pump();
    EXPECT_EQ(storedOrder(), "A,B,C,D,E");
    EXPECT_EQ(lettersOf(view().getCommittedOrder()), "A,B,C,D,E");
}

TEST_F(ModuleStripTest, DragLeavingTheViewStoresNothing)
{
    const auto details = drag(0, {850, 100});
    view().itemDragEnter(details);
    view().itemDragMove(details);
    EXPECT_EQ(lettersOf(view().getShownOrder()), "B,C,D,A,E");
    EXPECT_EQ(columnOf(tile(0)), 3);
    view().itemDragExit(details);
    EXPECT_FALSE(view().isDraggingSlot());
    EXPECT_EQ(columnOf(tile(0)), 0);
    EXPECT_EQ(lettersOf(view().getCommittedOrder()), "A,B,C,D,E");
    editortest::pump();
    EXPECT_EQ(storedOrder(), "A,B,C,D,E");
    EXPECT_FALSE(processor->isDirty());

    // Dropping a slot where it already is changes nothing either.
    dragAndDrop(2, {569, 100});
    EXPECT_EQ(storedOrder(), "A,B,C,D,E");
}

TEST_F(ModuleStripTest, OnlySlotTilesAreDragged)
{
    for (const juce::var& description : {juce::var("10"), juce::var("12"), juce::var("/home/me/amp.nam"),
                                         juce::var("-1"), juce::var()})
    {
        const juce::DragAndDropTarget::SourceDetails details {description, &tile(10), {310, 100}};
        EXPECT_FALSE(view().isInterestedInDragSource(details)) << description.toString();
    }
    for (int module = 0; module < 10; ++module)
        EXPECT_TRUE(view().isInterestedInDragSource(drag(module, {0, 0}))) << module;
}

TEST_F(ModuleStripTest, ClearAndBypassActOnTheirOwnSlot)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["C0.nam"], 0.5f);
    processor->setPathForSlot(4, capture.getFullPathName());
    processor->setPathForSlot(0, slottest::writeGainCapture(folder["A0.nam"], 0.5f).getFullPathName());
    dragAndDrop(4, {310, 100}); // C first, where A was
    ASSERT_TRUE(editortest::pumpUntil([&] { return tile(4).clearButton.isVisible(); }));

    auto& tree = processor->getValueTreeState();
    const float c0 = tree.getParameter("nam2_bypass_ch0")->getValue();
    const float a0 = tree.getParameter("nam0_bypass_ch0")->getValue();
    tile(4).bypassSwitch.triggerClick();
    editortest::pump();
    EXPECT_NE(tree.getParameter("nam2_bypass_ch0")->getValue(), c0);
    EXPECT_EQ(tree.getParameter("nam0_bypass_ch0")->getValue(), a0);
    ASSERT_TRUE(editortest::pumpUntil([&] { return tile(4).bypassed == (c0 < 0.5f); }));

    tile(4).clearButton.triggerClick();
    EXPECT_TRUE(editortest::pumpUntil([&] { return processor->getPathForSlot(4).isEmpty(); }, 20000));
    EXPECT_EQ(processor->getPathForSlot(0), folder["A0.nam"].getFullPathName());
    EXPECT_TRUE(editortest::pumpUntil([&] { return ! tile(4).clearButton.isVisible(); }));
    EXPECT_TRUE(tile(0).clearButton.isVisible());
}

TEST_F(ModuleStripTest, CablesFollowChannelModeAndMonoSlots)
{
    const auto bounds = [&] { return view().getSignalCables().getBounds(); };
    // Mono channel mode: one line at y 164 from 282 to 1212.
    EXPECT_EQ(bounds(), juce::Rectangle<float>(282.0f, 164.0f, 930.0f, 0.0f));

    editortest::setParameter(*processor, "channelMode", 1.0f);
    ASSERT_TRUE(editortest::pumpUntil([&] { return bounds().getHeight() > 0.0f; }));
    EXPECT_EQ(bounds(), juce::Rectangle<float>(282.0f, 134.0f, 930.0f, 60.0f));
    const auto twoLines = view().getSignalCables();

    // Slot A in mono mode, set from a host's thread: its column carries one line.
    editortest::setParameterFromAnotherThread(*processor, "nam0_monoMode", 1.0f);
    ASSERT_TRUE(editortest::pumpUntil([&] { return view().getSignalCables() != twoLines; }));
    const auto expected = ModuleOrder::signalCables(ModuleOrder::slotColumns(), ModuleOrder::defaultOrder, true,
                                                    {true, false, false, false, false});
    EXPECT_EQ(view().getSignalCables(), expected);

    // Moving slot A to the end moves the single line with it.
    dragAndDrop(0, {1100, 100});
    EXPECT_EQ(view().getSignalCables(),
              ModuleOrder::signalCables(ModuleOrder::slotColumns(), {1, 2, 3, 4, 0}, true,
                                        {true, false, false, false, false}));
}

TEST_F(ModuleStripTest, TunerTileStartsOverOnANewNote)
{
    editortest::setParameter(*processor, "tuner_bypass", 0.0f);
    auto& pitch = processor->getTuner().frequency;
    pitch.store(445.0f); // A4, +19.6 cents
    ASSERT_TRUE(editortest::pumpUntil([&] { return tile(10).tunerNote == "A4"; }));
    EXPECT_NEAR(tile(10).tunerCents, 19.56f, 0.01f);

    pitch.store(329.0f); // E4, -3.3 cents
    ASSERT_TRUE(editortest::pumpUntil([&] { return tile(10).tunerNote == "E4"; }));
    EXPECT_NEAR(tile(10).tunerCents, 1200.0f * std::log2(329.0f / 329.6276f), 0.01f);

    // The reference comes from its parameter, set from a host's thread.
    editortest::setParameterFromAnotherThread(*processor, "reference", 432.0f);
    pitch.store(440.0f);
    ASSERT_TRUE(editortest::pumpUntil([&] { return tile(10).tunerNote == "A4"; }));
    EXPECT_NEAR(tile(10).tunerCents, 31.77f, 0.01f);

    pitch.store(0.0f);
    ASSERT_TRUE(editortest::pumpUntil([&] { return tile(10).tunerNote == "-"; }));
    EXPECT_LT(std::abs(tile(10).tunerCents), 31.77f);
}

TEST_F(ModuleStripTest, EqualiserTileDrawsTheEqualisersCurve)
{
    auto& eq = tile(12);
    auto cyanPixels = [&] {
        juce::Image image(juce::Image::ARGB, eq.getWidth(), eq.getHeight(), true);
        juce::Graphics g(image);
        eq.paintEntireComponent(g, true);
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt(x, y);
                count += c.getGreen() > 150 && c.getBlue() > 150 && c.getRed() < 100 ? 1 : 0;
            }
        return count;
    };

    ASSERT_FALSE(eq.curve.isEmpty());
    const auto flat = eq.curve.getBounds();
    EXPECT_NEAR(flat.getY(), 0.5f, 0.01f) << "0 dB lies half way down";

    // A +12 dB peak raises the curve to a quarter of the height.
    editortest::setParameter(*processor, "eq_band_2_type", 6.0f);
    editortest::setParameter(*processor, "eq_band_2_bypass", 0.0f);
    editortest::setParameter(*processor, "eq_band_2_gain", 12.0f);
    ASSERT_TRUE(editortest::pumpUntil([&] { return eq.curve.getBounds().getY() < 0.3f; }));
    EXPECT_NEAR(eq.curve.getBounds().getY(), 0.25f, 0.02f);
    EXPECT_GE(eq.curve.getBounds().getX(), 0.0f);
    EXPECT_LE(eq.curve.getBounds().getRight(), 1.0f);

    // Drawn while the equaliser runs; its name instead while bypassed.
    editortest::setParameter(*processor, "eq_bypass", 0.0f);
    ASSERT_TRUE(editortest::pumpUntil([&] { return ! eq.bypassed; }));
    EXPECT_GT(cyanPixels(), 50);
    editortest::setParameter(*processor, "eq_bypass", 1.0f);
    ASSERT_TRUE(editortest::pumpUntil([&] { return eq.bypassed; }));
    EXPECT_EQ(cyanPixels(), 0);
}

TEST_F(ModuleStripTest, GateAndTunerPagesComeFromTheFactory)
{
    tile(11).triggerClick();
    editortest::pump();
    auto* gate = dynamic_cast<NoiseGateComponent*>(view().getPage(11));
    ASSERT_NE(gate, nullptr);
    EXPECT_TRUE(gate->isVisible());
    EXPECT_TRUE(gate->isShowingPage());
    EXPECT_EQ(gate->getBounds(), MainView::pageArea);

    tile(10).triggerClick();
    editortest::pump();
    auto* tuner = dynamic_cast<TunerComponent*>(view().getPage(10));
    ASSERT_NE(tuner, nullptr);
    EXPECT_TRUE(tuner->isShowingPage());
    EXPECT_FALSE(gate->isShowingPage());
    EXPECT_FALSE(gate->getCurve().isRunning());

    // Hovering a gate knob reaches the tooltip bar.
    tile(11).triggerClick();
    editortest::pump();
    gate->mouseEnter(editortest::mouseEventFor(gate->getKnob(0), gate->getKnob(0)));
    EXPECT_EQ(view().getTooltipBar().getText(), "Gate threshold level. Signals below this will be attenuated.");
}

//==============================================================================
// The audio follows a drop: a nonlinear capture in slot A and a quiet one in
// slot C give another sound in the order C, A than in A, C.
namespace
{
struct OrderedRig
{
    explicit OrderedRig(const juce::File& lstm, const juce::File& quiet)
    {
        processor = editortest::makeProcessor();
        processor->setPathForSlot(0, lstm.getFullPathName());
        processor->setPathForSlot(4, quiet.getFullPathName());
        editortest::setParameter(*processor, "nam0_bypass_ch0", 0.0f);
        editortest::setParameter(*processor, "nam2_bypass_ch0", 0.0f);
        // Through the bypass transitions.
        run(48000);
        settle();
    }

    // Transitions apply their work on the message thread's timer, so they
    // end after a time, not after a number of blocks: play until idle.
    void settle()
    {
        auto& transition = processor->getTransitionController();
        for (int i = 0; i < 20000 && ! transition.isIdle(); ++i)
        {
            run(512);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(transition.isIdle());
    }

    std::vector<float> run(int samples)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        for (int done = 0; done < samples; done += 512)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample(c, i, 0.5f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 *
                                                                   (position + i) / 48000.0));
            processor->processBlock(buffer, midi);
            position += 512;
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 512);
            editortest::pump();
        }
        return out;
    }

    std::unique_ptr<KorvaneAudioProcessor> processor;
    int position = 0;
};
} // namespace

TEST(ModuleStripAudio, AudioFollowsADroppedTile)
{
    slottest::TempFolder folder;
    auto doc = fixtures::lstm(fixtures::LSTMShape {1, 1, 8, 1, 1}, 11);
    doc.sample_rate = 48000.0;
    const auto lstm = folder["Fuzz.nam"];
    doc.save(lstm.getFullPathName().toStdString());
    const auto quiet = slottest::writeGainCapture(folder["Pad.nam"], 0.05f);

    OrderedRig dragged(lstm, quiet), direct(lstm, quiet), unchanged(lstm, quiet);
    {
        auto editor = editortest::openEditor(*dragged.processor);
        const juce::DragAndDropTarget::SourceDetails details {"4", editor->getMainView().getTile(4), {310, 100}};
        auto& view = editor->getMainView();
        view.itemDragEnter(details);
        view.itemDragMove(details);
        view.itemDropped(details);
        editortest::pump();
    }
    direct.processor->setNamOrder({"C", "A", "B", "D", "E"});
    EXPECT_EQ(dragged.processor->getNamOrder().joinIntoString(","), "C,A,B,D,E");
    // The three have played different lengths while settling: start them
    // over from the same state.
    for (auto* rig : {&dragged, &direct, &unchanged})
    {
        rig->settle();
        rig->processor->prepareToPlay(48000.0, 512);
        rig->position = 0;
    }

    const auto a = dragged.run(24000);
    const auto b = direct.run(24000);
    const auto c = unchanged.run(24000);
    EXPECT_LT(slottest::maxDifference(a, b), 1e-6);
    EXPECT_GT(slottest::maxDifference(a, c), 1e-3);
}
