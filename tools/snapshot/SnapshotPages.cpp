#include "SnapshotPages.h"

namespace snapshot
{
std::vector<Page> allSnapshotPages()
{
    std::vector<Page> pages;
    for (auto* group : { &lookSamplePages, &editorPages, &shellPages, &panelPages, &equaliserPages, &modulePages,
                         &browserPages, &onlinePages })
        for (auto& page : group())
            pages.push_back(std::move(page));
    return pages;
}
} // namespace snapshot
