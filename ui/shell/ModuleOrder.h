#pragma once

// The slots' order as the main view shows it, the preview while a slot tile
// is dragged, and the signal cables drawn behind the slot tiles. Design
// pixels of the 1500 x 1040 canvas.

#include <array>

#include <juce_gui_basics/juce_gui_basics.h>

namespace ModuleOrder
{
constexpr int numSlots = 5;

// Slot indices (0 = A .. 4 = E) in processing order; always each slot once.
using Order = std::array<int, numSlots>;

constexpr Order defaultOrder {0, 1, 2, 3, 4};

// The letters "A" .. "E" of an order, as the processor stores it.
juce::StringArray toLetters(const Order& order);

// The five columns of the slot tiles (MainView::slotColumn).
using Columns = std::array<juce::Rectangle<int>, numSlots>;
Columns slotColumns() noexcept;

// The slot a drag description names: a slot tile's module index 0 .. 9 as
// decimal text gives index / 2; anything else gives -1.
int draggedSlot(const juce::var& description);

// Where a dragged slot goes for a pointer position: the column under the
// pointer, so the slot lands where it is dropped (either half of a column);
// past the last column when over no column.
int insertionIndex(const Columns& columns, juce::Point<int> position) noexcept;

// The order with `slot` moved to `insertionIndex` (counted among the others).
Order moved(const Order& order, int slot, int insertionIndex) noexcept;

// The cables for the order: one line in mono channel mode; in stereo two
// lines that merge into one across every slot in mono mode and split again.
juce::Path signalCables(const Columns& columns, const Order& order, bool stereoChannelMode,
                        const std::array<bool, numSlots>& slotMonoMode);
} // namespace ModuleOrder
