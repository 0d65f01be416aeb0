#pragma once
// Tests put windows on Xvfb, which runs no window manager. JUCE looks up a
// few window-manager atoms only if they exist and then sets properties with
// the missing (zero) atom, which kills the process with BadAtom. Creating
// them first, on a connection held open for the whole run (Xvfb forgets its
// atoms when its last client leaves), lets windows open as on a desktop.
// libX11 is opened at run time, as JUCE does.
//
// When its last client leaves, Xvfb resets and drops the connections being
// made meanwhile; the test binaries of a parallel run come and go all the
// time, so a connection that fails is made again. Once this one is open,
// Xvfb does not reset while the binary runs.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace testsupport
{
class WindowManagerAtoms
{
public:
    WindowManagerAtoms()
    {
        if (std::getenv("DISPLAY") == nullptr)
            return;
        x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return;
        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*)(void*, const char*, int);
        using Sync = int (*)(void*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay>(::dlsym(x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom>(::dlsym(x11, "XInternAtom"));
        auto sync = reinterpret_cast<Sync>(::dlsym(x11, "XSync"));
        if (openDisplay == nullptr || internAtom == nullptr || sync == nullptr)
            return;
        for (int attempt = 0; attempt < 50 && display == nullptr; ++attempt)
            if ((display = openDisplay(nullptr)) == nullptr)
                ::usleep(20000);
        if (display == nullptr)
        {
            std::fprintf(stderr, "cannot connect to the X display %s\n", std::getenv("DISPLAY"));
            return;
        }
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN" })
            internAtom(display, name, 0);
        sync(display, 0);
    }

    // Made before JUCE starts and gone after it has shut down.
    ~WindowManagerAtoms()
    {
        using CloseDisplay = int (*)(void*);
        if (display != nullptr)
            if (auto closeDisplay = reinterpret_cast<CloseDisplay>(::dlsym(x11, "XCloseDisplay")))
                closeDisplay(display);
    }

    WindowManagerAtoms(const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator=(const WindowManagerAtoms&) = delete;

private:
    void* x11 = nullptr;
    void* display = nullptr;
};
} // namespace testsupport
