#pragma once
// Tests put windows on Xvfb, which runs no window manager. JUCE looks up a
// few window-manager atoms only if they exist and then sets properties with
// the missing (zero) atom, which kills the process with BadAtom. Creating
// them first, on a connection held open for the whole run (Xvfb forgets its
// atoms when its last client leaves), lets windows open as on a desktop.
// libX11 is opened at run time, as JUCE does.
#include <cstdlib>
#include <dlfcn.h>

namespace testsupport
{
inline void createWindowManagerAtoms()
{
    if (std::getenv("DISPLAY") == nullptr)
        return;
    void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*)(void*, const char*, int);
    auto openDisplay = reinterpret_cast<OpenDisplay>(::dlsym(x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom>(::dlsym(x11, "XInternAtom"));
    if (openDisplay == nullptr || internAtom == nullptr)
        return;
    void* display = openDisplay(nullptr); // kept open until the process ends
    if (display == nullptr)
        return;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        internAtom(display, name, 0);
    using Sync = int (*)(void*, int);
    if (auto sync = reinterpret_cast<Sync>(::dlsym(x11, "XSync")))
        sync(display, 0);
}
} // namespace testsupport
