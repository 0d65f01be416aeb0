#include "ui/panels/PanelFactory.h"

#include "ui/panels/NoiseGateComponent.h"
#include "ui/panels/ParametricEQEditorComponent.h"
#include "ui/panels/PlaceholderPanels.h"
#include "ui/panels/TunerComponent.h"
#include "ui/shell/MainViewRules.h"

namespace PanelFactory
{
std::unique_ptr<ModulePage> createModulePage(int moduleIndex, const Context& context)
{
    if (! MainView::isModule(moduleIndex))
        return nullptr;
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
    return std::make_unique<PlaceholderMasterLevelPanel>(kind, context.processor);
}

std::unique_ptr<juce::Component> createPresetBar(const Context&)
{
    return std::make_unique<PlaceholderPresetBar>();
}
} // namespace PanelFactory
