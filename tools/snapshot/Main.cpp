// korvane_snapshot: renders interface pages to PNG, headless.
//
//   korvane_snapshot [--out DIR] [--scale S]... [--list] [--check] [PAGE...]
//
// Writes DIR/PAGE@Sx.png for every page (or only the PAGEs named; a name
// ending in '*' matches by prefix) at every scale (default 1 and 2; DIR
// defaults to "snapshots"). --check also reads every file back. HOME points at
// a temporary folder while the pages exist, so nothing touches the user's
// settings or libraries.
#include <iostream>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "SnapshotPages.h"
#include "state/NumberText.h"
#include "support/bare_x_server.h"
#include "support/temp_home.h"
#include "juce/message_loop_support.h"

namespace
{
void pumpMessages()
{
    testsupport::deliverPosted();
}

void runMessageLoopFor(int milliseconds)
{
    testsupport::pumpFor(milliseconds);
}

juce::String scaleSuffix(float scale)
{
    auto text = juce::String(scale, 2);
    while (text.containsChar('.') && (text.endsWithChar('0') || text.endsWithChar('.')))
        text = text.dropLastCharacters(1);
    return "@" + text + "x";
}

bool matches(const juce::StringArray& wanted, const juce::String& name)
{
    if (wanted.isEmpty())
        return true;
    for (const auto& w : wanted)
        if (w == name || (w.endsWithChar('*') && name.startsWith(w.dropLastCharacters(1))))
            return true;
    return false;
}

const char* const usageText = "usage: korvane_snapshot [--out DIR] [--scale S]... [--list] [--check] [PAGE...]\n";

int usage()
{
    std::cerr << usageText;
    return 2;
}

bool writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}

int run(const juce::StringArray& args)
{
    juce::File outDir = juce::File::getCurrentWorkingDirectory().getChildFile("snapshots");
    juce::Array<float> scales;
    juce::StringArray wanted;
    bool list = false, check = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--out" && i + 1 < args.size())
            outDir = juce::File::getCurrentWorkingDirectory().getChildFile(args[++i]);
        else if (a == "--scale" && i + 1 < args.size())
        {
            const auto s = (float) NumberText::readTyped(args[++i]);
            if (s <= 0.0f || s > 8.0f)
                return usage();
            scales.add(s);
        }
        else if (a == "--list")
            list = true;
        else if (a == "--check")
            check = true;
        else if (a == "--help" || a == "-h")
        {
            std::cout << usageText;
            return 0;
        }
        else if (a.startsWith("-"))
            return usage();
        else
            wanted.add(a);
    }
    if (scales.isEmpty())
        scales = { 1.0f, 2.0f };

    const auto pages = snapshot::allSnapshotPages();
    if (list)
    {
        for (const auto& page : pages)
            std::cout << page.name << "\t" << page.description << "\n";
        return 0;
    }

    if (! outDir.createDirectory())
    {
        std::cerr << "cannot create " << outDir.getFullPathName() << "\n";
        return 1;
    }

    int written = 0, failed = 0;
    for (const auto& page : pages)
    {
        if (! matches(wanted, page.name))
            continue;
        auto component = page.make();
        pumpMessages(); // let posted updates land before painting
        if (page.settleMs > 0)
            runMessageLoopFor(page.settleMs);
        if (component == nullptr || component->getWidth() <= 0 || component->getHeight() <= 0)
        {
            std::cerr << page.name << ": no component to render\n";
            ++failed;
            continue;
        }
        for (const float scale : scales)
        {
            const auto image = component->createComponentSnapshot(component->getLocalBounds(), true, scale);
            const auto file = outDir.getChildFile(page.name + scaleSuffix(scale) + ".png");
            bool ok = image.isValid() && writePng(image, file);
            if (ok && check)
            {
                const auto back = juce::ImageFileFormat::loadFrom(file);
                ok = back.getWidth() == image.getWidth() && back.getHeight() == image.getHeight();
            }
            std::cout << (ok ? "wrote " : "FAILED ") << file.getFullPathName() << " (" << image.getWidth() << " x "
                      << image.getHeight() << ")\n";
            ok ? ++written : ++failed;
        }
    }

    if (written == 0 && failed == 0)
    {
        std::cerr << "no page matches\n";
        return 1;
    }
    return failed == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    testsupport::TempHome home("korvane-snapshot-home");
    if (! home.valid())
        return 2;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::CharPointer_UTF8(argv[i]));

    // Pages that put a window on the display (an open menu, a page that says
    // something only on screen) need the window manager's atoms on Xvfb.
    testsupport::WindowManagerAtoms windowManagerAtoms;
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = run(args);
    pumpMessages();
    return result;
}
