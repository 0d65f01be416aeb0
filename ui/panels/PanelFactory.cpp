/*
 * Builds the pages, master level panels and preset bar the main view asks for, handing each the
 * same processor, parameter tree and tooltip setter from the Context. createModulePage sorts an
 * index through MainView's rules: a slot module becomes a NamComponent, the tuner, gate and
 * equaliser get their own pages, any other module gets a placeholder, and an index that is no
 * module gives nullptr.
 */
#include "ui/panels/PanelFactory.h"

#include "ui/panels/MasterLevelComponent.h"
#include "ui/panels/NamComponent.h"
#include "ui/panels/NoiseGateComponent.h"
#include "ui/panels/ParametricEQEditorComponent.h"
#include "ui/panels/PlaceholderPanels.h"
#include "ui/panels/TunerComponent.h"
#include "ui/shell/MainViewRules.h"
#include "ui/shell/PresetsComponent.h"

namespace PanelFactory
{
std::unique_ptr<ModulePage> createModulePage(int moduleIndex, const Context& context)
{
    if (! MainView::isModule(moduleIndex))
        return nullptr;
    if (MainView::isSlotModule(moduleIndex))
    {
        // Two consecutive indices share a slot: index 7 gives slot 3, 7 % 2 = 1 as the second
        // argument and 4 (slot + 1) as the fourth.
        const int slot = moduleIndex / 2;
        return std::make_unique<NamComponent>(slot, moduleIndex % 2, moduleIndex, slot + 1, context.parameters,
                                              context.processor, context.tooltip);
    }
    if (moduleIndex == MainView::tunerModule)
        return std::make_unique<TunerComponent>(context.processor, context.parameters, context.tooltip);
    if (moduleIndex == MainView::gateModule)
        return std::make_unique<NoiseGateComponent>(context.parameters, context.processor, context.tooltip);
    if (moduleIndex == MainView::equaliserModule)
        return std::make_unique<ParametricEQEditorComponent>(0, context.parameters, context.processor,
                                                             EqualiserGraph::numBands, context.tooltip);
    return std::make_unique<PlaceholderPage>(moduleIndex, context.processor);
}

std::unique_ptr<juce::Component> createMasterLevelPanel(int kind, const Context& context)
{
    // Only kind 0 is the input panel; every other kind gets the output panel and its parameter ID.
    const bool input = kind == 0;
    return std::make_unique<MasterLevelComponent>(kind, 0, input ? "masterInputLevel" : "masterOutputLevel",
                                                  input ? "Input" : "Output", context.parameters, context.processor,
                                                  context.tooltip);
}

std::unique_ptr<juce::Component> createPresetBar(const Context& context)
{
    return std::make_unique<PresetsComponent>(context.processor, context.parameters);
}
} // namespace PanelFactory
