// Module order as the main view shows it: the drag preview and the signal
// cables.
#include <gtest/gtest.h>

#include <vector>

#include "engine/PluginProcessor.h"
#include "ui/shell/MainViewRules.h"
#include "ui/shell/ModuleOrder.h"

namespace
{
// An order as the processor reads a stored text.
ModuleOrder::Order orderOf(const char* text)
{
    return MainView::orderFromPacked(KorvaneAudioProcessor::parseModuleOrder(text));
}

juce::String lettersOf(const ModuleOrder::Order& order)
{
    return ModuleOrder::toLetters(order).joinIntoString(",");
}

struct Element
{
    char kind; // 'M' move, 'L' line, 'C' cubic
    std::vector<float> points;
    bool operator==(const Element& o) const { return kind == o.kind && points == o.points; }
};

std::ostream& operator<<(std::ostream& os, const Element& e)
{
    os << e.kind;
    for (float p : e.points)
        os << ' ' << p;
    return os;
}

std::vector<Element> elementsOf(const juce::Path& path)
{
    std::vector<Element> out;
    juce::Path::Iterator it(path);
    while (it.next())
    {
        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath: out.push_back({'M', {it.x1, it.y1}}); break;
            case juce::Path::Iterator::lineTo: out.push_back({'L', {it.x1, it.y1}}); break;
            case juce::Path::Iterator::cubicTo: out.push_back({'C', {it.x1, it.y1, it.x2, it.y2, it.x3, it.y3}}); break;
            case juce::Path::Iterator::quadraticTo:
            case juce::Path::Iterator::closePath: out.push_back({'?', {}}); break;
        }
    }
    return out;
}

std::vector<Element> line(float x0, float x1, float y)
{
    return {{'M', {x0, y}}, {'L', {x1, y}}};
}

std::vector<Element> curve(float x0, float y0, float x1, float y1)
{
    const float m = (x1 - x0) * 0.5f + x0;
    return {{'M', {x0, y0}}, {'C', {m, y0, m, y1, x1, y1}}};
}

void append(std::vector<Element>& to, const std::vector<Element>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}
} // namespace

TEST(ModuleOrderView, DragDescriptionsNameSlots)
{
    struct Case
    {
        juce::var description;
        int slot;
    };
    const Case cases[] = {{"0", 0}, {"1", 0}, {"4", 2}, {"9", 4},  {"10", -1},  {"-1", -1}, {"", -1},
                          {"abc", -1}, {"3.5", -1}, {" 3", -1}, {"/home/user/amp.nam", -1}, {juce::var(7), 3}};
    for (const auto& c : cases)
        EXPECT_EQ(ModuleOrder::draggedSlot(c.description), c.slot) << c.description.toString();
}

TEST(ModuleOrderView, DraggingPreviewsTheNewOrder)
{
    const auto columns = ModuleOrder::slotColumns();
    EXPECT_EQ(columns[0], juce::Rectangle<int>(302, 64, 178, 200));
    EXPECT_EQ(columns[4], juce::Rectangle<int>(1014, 64, 178, 200));

    struct Case
    {
        const char* from;
        int slot;
        juce::Point<int> pointer;
        const char* preview;
    };
    // The dragged slot lands in the column under the pointer, whichever half
    // of it, moving right or left.
    const Case cases[] = {
        {"A,B,C,D,E", 1, {310, 100}, "B,A,C,D,E"},  // left half of column 0
        {"A,B,C,D,E", 1, {400, 100}, "B,A,C,D,E"},  // right half of column 0
        {"A,B,C,D,E", 1, {569, 100}, "A,B,C,D,E"},  // the middle of its own column: no change
        {"A,B,C,D,E", 3, {485, 200}, "A,D,B,C,E"},  // left half of column 1
        {"A,B,C,D,E", 3, {650, 200}, "A,D,B,C,E"},  // right half of column 1
        {"A,B,C,D,E", 1, {840, 70}, "A,C,D,B,E"},   // left half of column 3
        {"A,B,C,D,E", 0, {747, 164}, "B,C,A,D,E"},  // the centre of the third tile: third place
        {"A,B,C,D,E", 0, {760, 164}, "B,C,A,D,E"},  // right of that centre: still third
        {"A,B,C,D,E", 4, {747, 164}, "A,B,E,C,D"},  // from the right onto the third tile
        {"A,B,C,D,E", 1, {700, 600}, "A,C,D,E,B"},  // the page area: to the end
        {"A,B,C,D,E", 2, {302, 64}, "C,A,B,D,E"},   // C before A
        {"A,B,C,D,E", 0, {1191, 263}, "B,C,D,E,A"}, // right half of the last column
        {"A,B,C,D,E", 4, {1192, 100}, "A,B,C,D,E"}, // just past the last column
        {"E,D,C,B,A", 0, {391, 100}, "A,E,D,C,B"},  // the middle of column 0
        {"A,B,C,D,E", 2, {480, 264}, "A,B,D,E,C"},  // below the columns
    };
    for (const auto& c : cases)
    {
        const auto from = orderOf(c.from);
        const int at = ModuleOrder::insertionIndex(columns, c.pointer);
        EXPECT_EQ(lettersOf(ModuleOrder::moved(from, c.slot, at)), c.preview)
            << c.from << " slot " << c.slot << " at " << c.pointer.toString();
    }
    // A slot that is not one leaves the order alone.
    EXPECT_EQ(lettersOf(ModuleOrder::moved(ModuleOrder::defaultOrder, 7, 0)), "A,B,C,D,E");
}

TEST(ModuleOrderView, MonoCableIsOneLine)
{
    const auto path = ModuleOrder::signalCables(ModuleOrder::slotColumns(), ModuleOrder::defaultOrder, false,
                                                {true, false, true, false, false});
    EXPECT_EQ(elementsOf(path), line(282.0f, 1212.0f, 164.0f));
}

TEST(ModuleOrderView, StereoCablesRunAsTwoLinesAndMergeAcrossMonoSlots)
{
    const auto columns = ModuleOrder::slotColumns();

    // No slot in mono mode: two lines at 134 and 194, made of short segments.
    {
        std::vector<Element> expected;
        float previous = 282.0f;
        for (int j = 0; j < 5; ++j)
        {
            const float entry = 312.0f + 178.0f * (float) j, exit = 470.0f + 178.0f * (float) j;
            append(expected, line(previous, entry, 134.0f));
            append(expected, line(previous, entry, 194.0f));
            append(expected, line(entry, exit, 134.0f));
            append(expected, line(entry, exit, 194.0f));
            previous = exit;
        }
        append(expected, line(previous, 1212.0f, 134.0f));
        append(expected, line(previous, 1212.0f, 194.0f));
        EXPECT_EQ(elementsOf(ModuleOrder::signalCables(columns, ModuleOrder::defaultOrder, true, {})), expected);
    }

    // The slot in column 2 in mono mode (order E,D,C,B,A puts C there).
    {
        const auto order = orderOf("E,D,C,B,A");
        const auto path = ModuleOrder::signalCables(columns, order, true, {false, false, true, false, false});
        const auto elements = elementsOf(path);
        std::vector<Element> middle;
        append(middle, curve(648.0f, 134.0f, 668.0f, 164.0f));
        append(middle, curve(648.0f, 194.0f, 668.0f, 164.0f));
        append(middle, line(668.0f, 826.0f, 164.0f));
        append(middle, curve(826.0f, 164.0f, 846.0f, 134.0f));
        append(middle, curve(826.0f, 164.0f, 846.0f, 194.0f));
        // Column 0 and 1: 8 sub-path elements each (4 lines).
        ASSERT_GE(elements.size(), 16u + middle.size());
        EXPECT_EQ(std::vector<Element>(elements.begin() + 16, elements.begin() + 16 + (long) middle.size()), middle);
        EXPECT_EQ(elements[16].points[0], 648.0f);
    }

    // The last slot in mono mode: split into two curves that end at 1212.
    {
        const auto path = ModuleOrder::signalCables(columns, ModuleOrder::defaultOrder, true,
                                                    {false, false, false, false, true});
        const auto elements = elementsOf(path);
        std::vector<Element> tail;
        append(tail, line(1024.0f, 1182.0f, 164.0f));
        append(tail, curve(1182.0f, 164.0f, 1212.0f, 134.0f));
        append(tail, curve(1182.0f, 164.0f, 1212.0f, 194.0f));
        ASSERT_GE(elements.size(), tail.size());
        EXPECT_EQ(std::vector<Element>(elements.end() - (long) tail.size(), elements.end()), tail);
    }

    // Two mono slots next to each other join with one line.
    {
        const auto path = ModuleOrder::signalCables(columns, ModuleOrder::defaultOrder, true,
                                                    {true, true, false, false, false});
        const auto elements = elementsOf(path);
        std::vector<Element> start;
        append(start, curve(282.0f, 134.0f, 312.0f, 164.0f));
        append(start, curve(282.0f, 194.0f, 312.0f, 164.0f));
        append(start, line(312.0f, 470.0f, 164.0f));
        append(start, line(470.0f, 490.0f, 164.0f));
        append(start, line(490.0f, 648.0f, 164.0f));
        EXPECT_EQ(std::vector<Element>(elements.begin(), elements.begin() + (long) start.size()), start);
    }
}
