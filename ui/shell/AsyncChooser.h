#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

// A file or folder chooser that never blocks: modal loops are off in the
// plug-in, so every dialog is launched asynchronously and answers through a
// callback. Owners keep one as a member; destroying it closes its dialog and
// drops the answer. Tests answer in place of the dialog through `answer`.
class AsyncChooser
{
public:
    struct Request
    {
        juce::String title;
        juce::File initialFolder;
        juce::String pattern;
        int flags = 0; // juce::FileBrowserComponent flags
    };

    // The chosen file, or juce::File() when the dialog was dismissed.
    using Result = std::function<void(const juce::File&)>;

    AsyncChooser() = default;
    ~AsyncChooser();

    // Launches the desktop's dialog (or hands the request to `answer`). A
    // request made while a dialog is open replaces that dialog.
    void launch(const Request& request, Result onResult);

    // When set, requests go here instead of to a dialog; the function may
    // answer at once or keep the callback for later.
    std::function<void(const Request&, Result)> answer;

    // The last request made, for tests.
    const Request& lastRequest() const noexcept { return last; }

private:
    std::unique_ptr<juce::FileChooser> chooser;
    Request last;

    JUCE_DECLARE_NON_COPYABLE(AsyncChooser)
};
