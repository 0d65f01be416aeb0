/*
 * Collects every group's pages into one list, and paints the window colour with the main view's
 * rounded panel behind slot pages.
 */
#include "SnapshotPages.h"

#include "ui/look/Theme.h"
#include "ui/shell/MainViewRules.h"

namespace snapshot
{
std::vector<Page> allSnapshotPages()
{
    std::vector<Page> pages;
    // Group order sets list order, and every call runs each group's maker again, building fresh
    // pages.
    for (auto* group : { &lookSamplePages, &editorPages, &shellPages, &panelPages, &equaliserPages, &modulePages,
                         &browserPages, &onlinePages })
        for (auto& page : group())
            pages.push_back(std::move(page));
    return pages;
}

void paintPageBackdrop(juce::Graphics& g, juce::Rectangle<int> bounds)
{
    g.fillAll(Palette::window);
    g.setColour(Palette::panel);
    g.fillRoundedRectangle(bounds.toFloat(), MainView::panelCornerRadius);
}
} // namespace snapshot
