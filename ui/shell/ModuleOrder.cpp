/*
 * Works on the slot order the main view shows: converts it to the letters the processor stores,
 * finds the slot a drag carries and the column under the pointer, builds the reordered preview and
 * draws the cables behind the tiles. A drop runs draggedSlot, then insertionIndex over
 * slotColumns, then moved, and signalCables draws whatever order results. Every function here is
 * pure and works on arrays of five.
 */
#include "ui/shell/ModuleOrder.h"

#include <algorithm>

#include "ui/shell/MainViewRules.h"

namespace ModuleOrder
{
juce::StringArray toLetters(const Order& order)
{
    juce::StringArray letters;
    // Slot 2 becomes "C"; values are not range-checked here.
    for (int slot : order)
        letters.add(juce::String::charToString((juce::juce_wchar) ('A' + slot)));
    return letters;
}

Columns slotColumns() noexcept
{
    Columns columns;
    for (int j = 0; j < numSlots; ++j)
        columns[(size_t) j] = MainView::slotColumn(j);
    return columns;
}

int draggedSlot(const juce::var& description)
{
    const auto text = description.toString();
    // Only a slot tile's own description: other text must not read as tile 0.
    if (text.isEmpty() || text.length() > 2 || !text.containsOnly("0123456789"))
        return -1;
    // Index 7 is slot 3's channel 1, so it gives 3; the two-digit limit keeps the number small,
    // and 10..99 give -1.
    const int index = text.getIntValue();
    return index >= 0 && index <= 9 ? index / 2 : -1;
}

int insertionIndex(const Columns& columns, juce::Point<int> p) noexcept
{
    for (int j = 0; j < numSlots; ++j)
    {
        const auto& c = columns[(size_t) j];
        // The slot is taken out before it is put back, so the column's own
        // index is where it lands; one further over the right half put it a
        // column past the pointer.
        if (p.x >= c.getX() && p.y >= c.getY() && p.x < c.getRight() && p.y < c.getBottom())
            return j;
    }
    // The columns from slotColumns touch, so only a pointer outside the strip gets here; moved
    // clamps numSlots to the last position.
    return numSlots;
}

Order moved(const Order& order, int slot, int insertion) noexcept
{
    if (slot < 0 || slot >= numSlots)
        return order;
    // others holds the order without the moved slot; a slot listed twice leaves count at 3 and the
    // order comes back unchanged, and the count test keeps every write inside others.
    std::array<int, numSlots - 1> others {};
    int count = 0;
    for (int s : order)
        if (s != slot && count < numSlots - 1)
            others[(size_t) count++] = s;
    if (count != numSlots - 1)
        return order;

    const int at = juce::jlimit(0, count, insertion);
    Order result {};
    int k = 0;
    // Example: order 0 1 2 3 4, slot 1, insertion 3: others are 0 2 3 4 and the result is 0 2 3 1
    // 4.
    for (int j = 0; j < numSlots; ++j)
        result[(size_t) j] = j == at ? slot : others[(size_t) k++];
    return result;
}

juce::Path signalCables(const Columns& columns, const Order& order, bool stereoChannelMode,
                        const std::array<bool, numSlots>& slotMonoMode)
{
    juce::Path path;
    const auto& first = columns.front();
    const auto& last = columns.back();
    // With the column's top at 64 and height 200: midY 164, upperY 64 + 50 + 20 = 134, lowerY 64 +
    // 150 - 20 = 194, so the stereo pair runs 30 pixels either side of the middle.
    const auto midY = (float) (first.getY() + first.getHeight() / 2);
    const auto upperY = (float) (first.getY() + first.getHeight() / 4 + 20);
    const auto lowerY = (float) (first.getY() + (3 * first.getHeight()) / 4 - 20);
    const auto startX = (float) (first.getX() - 20);
    const auto endX = (float) (last.getRight() + 20);

    auto line = [&path](float x0, float x1, float y) {
        path.startNewSubPath(x0, y);
        path.lineTo(x1, y);
    };
    // Both control points sit at the horizontal midpoint, so the curve leaves and arrives level.
    auto curve = [&path](float x0, float y0, float x1, float y1) {
        const float m = (x1 - x0) * 0.5f + x0;
        path.startNewSubPath(x0, y0);
        path.cubicTo(m, y0, m, y1, x1, y1);
    };

    if (!stereoChannelMode)
    {
        line(startX, endX, midY);
        return path;
    }

    // The cables enter the strip as a pair from the lead-in left of the first column, so the walk
    // starts as if the previous column were stereo.
    bool previousStereo = true;
    float previousExit = startX;
    for (int j = 0; j < numSlots; ++j)
    {
        const int slot = order[(size_t) j];
        // A slot index out of range counts as stereo rather than being read from slotMonoMode.
        const bool stereo = !(slot >= 0 && slot < numSlots && slotMonoMode[(size_t) slot]);
        const auto entry = (float) (columns[(size_t) j].getX() + 10);
        const auto exit = (float) (columns[(size_t) j].getRight() - 10);

        // The gap from the previous exit to this entry has four cases: pair to pair, pair merging
        // into the middle line, middle line splitting into a pair, or one line throughout.
        if (previousStereo && stereo)
        {
            line(previousExit, entry, upperY);
            line(previousExit, entry, lowerY);
        }
        else if (previousStereo)
        {
            curve(previousExit, upperY, entry, midY);
            curve(previousExit, lowerY, entry, midY);
        }
        else if (stereo)
        {
            curve(previousExit, midY, entry, upperY);
            curve(previousExit, midY, entry, lowerY);
        }
        else
        {
            line(previousExit, entry, midY);
        }

        if (stereo)
        {
            line(entry, exit, upperY);
            line(entry, exit, lowerY);
        }
        else
        {
            line(entry, exit, midY);
        }
        previousStereo = stereo;
        previousExit = exit;
    }

    // The output always leaves as a pair, so a mono last slot splits again on the way to endX.
    if (previousStereo)
    {
        line(previousExit, endX, upperY);
        line(previousExit, endX, lowerY);
    }
    else
    {
        curve(previousExit, midY, endX, upperY);
        curve(previousExit, midY, endX, lowerY);
    }
    return path;
}
} // namespace ModuleOrder
