#pragma once
// The pages the snapshot tool can render. Each page builds a component of its
// own size, ready to paint; the tool renders it offscreen at each scale.
// Add a page by adding its maker to allSnapshotPages() in SnapshotPages.cpp.
#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace snapshot
{
struct Page
{
    juce::String name;        // file name stem, e.g. "look-knobs"
    juce::String description;
    std::function<std::unique_ptr<juce::Component>()> make;
    // How long the message loop runs before the page is rendered, for pages
    // whose parts settle by timer (a progress bar moving to its value).
    int settleMs = 0;
};

std::vector<Page> allSnapshotPages();

// What the main view draws behind a slot page: its rounded panel on the
// window colour.
void paintPageBackdrop(juce::Graphics& g, juce::Rectangle<int> bounds);

// Samples of every look: knobs, switches, buttons, menus, tree, meters, overlays.
std::vector<Page> lookSamplePages();

// The editor's pages as a host opens them.
std::vector<Page> editorPages();

// The preset bar, the preferences page and the instance export.
std::vector<Page> shellPages();

// Module panels with generated files and a processed signal.
std::vector<Page> panelPages();

// The global equaliser's page.
std::vector<Page> equaliserPages();

// Module pages on a processor fed with audio: noise gate and tuner, and the
// module strip with pictures and cables.
std::vector<Page> modulePages();

// The library browser in a slot page, on a generated library.
std::vector<Page> browserPages();

// The library browser's online results from the local stand-in catalogue.
std::vector<Page> onlinePages();
} // namespace snapshot
