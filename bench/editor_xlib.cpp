// What a DAW does before it shows windows (JUCE does it only for its own
// applications): Xlib thread support, and an error handler that does not end
// the process when the atoms a window manager would make are missing (Xvfb).
// Kept apart from JUCE's headers, which Xlib's macros would break.
#include <X11/Xlib.h>

void prepareXlib()
{
    static const bool done = [] {
        XInitThreads();
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        return true;
    }();
    (void) done;
}
