/*
 * Launches one asynchronous chooser at a time, or hands the request to the answer function
 * instead. The request is recorded first, so lastRequest reflects it in either case.
 */
#include "ui/shell/AsyncChooser.h"

AsyncChooser::~AsyncChooser() = default;

void AsyncChooser::launch(const Request& request, Result onResult)
{
    last = request;
    if (answer)
    {
        answer(request, std::move(onResult));
        return;
    }

    // The old dialog goes with its chooser; its answer is dropped.
    chooser = std::make_unique<juce::FileChooser>(request.title, request.initialFolder, request.pattern, true,
                                                  false, nullptr);
    chooser->launchAsync(request.flags, [onResult = std::move(onResult)](const juce::FileChooser& fc) {
        if (onResult)
            onResult(fc.getResult());
    });
}
