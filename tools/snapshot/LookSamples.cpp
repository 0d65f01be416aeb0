// Sample pages of every look, drawn with the looks' own classes on the
// window colour, with small captions saying what each sample shows.
#include "SnapshotPages.h"

#include "ui/look/ButtonLooks.h"
#include "ui/look/Meters.h"
#include "ui/look/Overlays.h"
#include "ui/look/SliderLooks.h"
#include "ui/look/Theme.h"

namespace snapshot
{
namespace
{
// A page on the window colour that keeps its samples and their captions.
struct SamplePage : juce::Component
{
    explicit SamplePage(int width, int height) { setSize(width, height); }

    // Detaches every child from its look before the children held in owned are destroyed along
    // with this base.
    ~SamplePage() override
    {
        for (auto* c : getChildren())
            c->setLookAndFeel(nullptr);
    }

    void paint(juce::Graphics& g) override { g.fillAll(Palette::window); }

    // Takes ownership of the component, gives it a look, bounds and visibility, and returns it
    // typed as T so the caller can keep configuring it. The reference stays valid because moving
    // the unique_ptr into owned does not move the object. A null lnf leaves the default look.
    template <typename T>
    T& add(std::unique_ptr<T> component, juce::Rectangle<int> bounds, juce::LookAndFeel* lnf)
    {
        auto& c = *component;
        c.setLookAndFeel(lnf);
        c.setBounds(bounds);
        addAndMakeVisible(c);
        owned.push_back(std::move(component));
        return c;
    }

    // Captions get no look of their own; they use the theme's Detail font and text colour, centred
    // in their bounds.
    void caption(const juce::String& text, juce::Rectangle<int> bounds)
    {
        auto label = std::make_unique<juce::Label>("", text);
        label->setFont(getThemeFont(Detail));
        label->setColour(juce::Label::textColourId, Palette::text);
        label->setJustificationType(juce::Justification::centred);
        add(std::move(label), bounds, nullptr);
    }

    // The id becomes the button's component ID and is empty for plain samples. Toggle state is set
    // without notification, and disabled samples pass enabled false.
    juce::TextButton& button(const juce::String& text, const juce::String& id, juce::Rectangle<int> bounds,
                             juce::LookAndFeel& lnf, bool toggled = false, bool enabled = true)
    {
        auto& b = add(std::make_unique<juce::TextButton>(text), bounds, &lnf);
        b.setComponentID(id);
        b.setToggleState(toggled, juce::dontSendNotification);
        b.setEnabled(enabled);
        return b;
    }

    std::vector<std::unique_ptr<juce::Component>> owned;
};

//==============================================================================
struct KnobsPage : SamplePage
{
    KnobsPage() : SamplePage(1000, 460)
    {
        // Each knob column is 200 wide with its caption at y 10 and the slider from y 34 to 244.
        // Columns step by 210 from x 10, giving 10, 220, 430 and 640. The slider is returned so
        // the caller can adjust it.
        const auto knob = [this](const juce::String& name, const juce::String& id, double min, double max,
                                 double value, int x, bool enabled) {
            caption(name, { x, 10, 200, 24 });
            auto slider = std::make_unique<juce::Slider>(juce::Slider::RotaryHorizontalVerticalDrag,
                                                         juce::Slider::TextBoxBelow);
            slider->setComponentID(id);
            slider->setRange(min, max, 0.1);
            slider->setValue(value, juce::dontSendNotification);
            slider->setEnabled(enabled);
            return &add(std::move(slider), { x, 34, 200, 210 }, &main);
        };
        knob("Gain", "", -24.0, 24.0, 6.0, 10, true);
        knob("masterLevel", "masterLevel", -60.0, 12.0, -6.0, 220, true);
        knob("disabled", "", 0.0, 10.0, 7.0, 430, false);
        // With its midpoint at 1000, 1000 Hz sits at half the knob's travel on the 20..20000
        // range, so 2500 lands past halfway.
        auto* frequency = knob("Frequency (skewed)", "", 20.0, 20000.0, 2500.0, 640, true);
        frequency->setSkewFactorFromMidPoint(1000.0);
        // The value is set again once the skew is in place, still without notification.
        frequency->setValue(2500.0, juce::dontSendNotification);

        // Narrower column at x 860, which the INPUT and OUTPUT labels below share.
        caption("grey knob", { 860, 10, 120, 24 });
        auto grey = std::make_unique<juce::Slider>(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        grey->setRange(0.0, 1.0);
        grey->setValue(0.3, juce::dontSendNotification);
        add(std::move(grey), { 880, 50, 80, 80 }, &greyLnF);

        // Bars are 300 wide in columns at x 10, 330 and 650. Each caption is 22 tall and its
        // slider starts 24 below it, with an editable 90 by 34 text box on the left. Steps are
        // whole numbers.
        const auto bar = [this](const juce::String& name, const juce::String& id, double min, double max,
                                double value, int x, int y, juce::LookAndFeel& lnf, bool enabled) {
            caption(name, { x, y, 300, 22 });
            auto slider = std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft);
            slider->setComponentID(id);
            slider->setRange(min, max, 1.0);
            slider->setValue(value, juce::dontSendNotification);
            slider->setEnabled(enabled);
            slider->setTextBoxStyle(juce::Slider::TextBoxLeft, false, 90, 34);
            add(std::move(slider), { x, y + 24, 300, 34 }, &lnf);
        };
        bar("advanced panSlider -40", "panSlider", -110.0, 110.0, -40.0, 10, 270, advLnF, true);
        bar("advanced bar 70", "", 0.0, 100.0, 70.0, 330, 270, advLnF, true);
        bar("advanced disabled", "", 0.0, 100.0, 40.0, 650, 270, advLnF, false);
        // The grey pan sample uses a symmetric -100..100 range, while the advanced one uses
        // -110..110.
        bar("grey panSlider 50", "panSlider", -100.0, 100.0, 50.0, 10, 360, greyLnF, true);
        bar("grey bar 60", "", 0.0, 100.0, 60.0, 330, 360, greyLnF, true);

        caption("tuner slider", { 650, 360, 300, 22 });
        auto tuner = std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft);
        tuner->setRange(400.0, 480.0, 1.0);
        tuner->setValue(440.0, juce::dontSendNotification);
        tuner->setTextValueSuffix(" Hz");
        // Centred under its 300-wide caption: 650 + (300 - 150) / 2 = 725. The suffix makes the
        // text box read 440 Hz.
        add(std::move(tuner), { 725, 384, 150, 40 }, &tunerLnF);

        // The same caption look drawn enabled and, on the second label, disabled.
        auto label = std::make_unique<juce::Label>("", "INPUT");
        label->setJustificationType(juce::Justification::centred);
        add(std::move(label), { 860, 140, 120, 30 }, &captionLnF);
        auto disabled = std::make_unique<juce::Label>("", "OUTPUT");
        disabled->setJustificationType(juce::Justification::centred);
        disabled->setEnabled(false);
        add(std::move(disabled), { 860, 170, 120, 30 }, &captionLnF);
    }

    SlidersLnF main;
    SlidersLnF_adv advLnF;
    SlidersLnF_grey greyLnF;
    SlidersLnF_tuner tunerLnF;
    SliderLabelLnF captionLnF;
};

//==============================================================================
struct SwitchesPage : SamplePage
{
    // Seven on/off samples in 100-wide columns stepping by 108, with buttons 90 wide inset by 5.
    // The last column starts at 10 + 6 * 108 = 658 and ends at 758, inside the 780 page.
    SwitchesPage() : SamplePage(780, 300)
    {
        struct Switch
        {
            const char* text;
            bool toggled, enabled;
            const char* note;
        };
        int x = 10;
        for (const auto& s : { Switch { "NAM", false, true, "active" }, Switch { "NAM", true, true, "bypassed" },
                               Switch { "MUTE", true, true, "muting" }, Switch { "MUTE", false, true, "not muting" },
                               Switch { "EQ", false, true, "EQ" }, Switch { "BAND", true, true, "BAND off" },
                               Switch { "NAM", false, false, "disabled" } })
        {
            caption(s.note, { x, 10, 100, 22 });
            button(s.text, "", { x + 5, 36, 90, 70 }, bypass, s.toggled, s.enabled);
            x += 108;
        }

        // Three advanced switch rows, 46 apart, at y 140, 186 and 232.
        int y = 140;
        for (const auto& s : { Switch { "Link", false, true, "off" }, Switch { "Link", true, true, "on" },
                               Switch { "Phase", true, false, "disabled on" } })
        {
            caption(juce::String("advanced switch ") + s.note, { 10, y, 220, 22 });
            // The 30-tall button starts 4 px above its 22-tall caption so both centre on y + 11.
            button(s.text, "", { 240, y - 4, 200, 30 }, adv, s.toggled, s.enabled);
            y += 46;
        }
    }

    BypassButtonLnF bypass;
    SlidersLnF_adv adv;
};

//==============================================================================
struct ButtonsPage : SamplePage
{
    ButtonsPage() : SamplePage(1000, 560)
    {
        // The ids passed below are the only difference between otherwise alike buttons on a row,
        // such as the plain and popupMenu preset buttons.
        caption("module tiles: plain, toggled, x, o, popupMenuButton", { 10, 10, 600, 22 });
        button("A0", "", { 10, 40, 140, 90 }, module);
        button("B0", "", { 160, 40, 140, 90 }, module, true);
        button("x", "", { 310, 70, 30, 30 }, module);
        button("o", "", { 350, 70, 30, 30 }, module);
        button("Stereo", "popupMenuButton", { 400, 60, 200, 50 }, module);

        caption("preset bar: prev, popupMenu, next, plain", { 10, 150, 600, 22 });
        button("<", "prevButton", { 10, 180, 44, 44 }, preset);
        button("Clean Crunch", "popupMenu", { 60, 180, 320, 44 }, preset);
        button(">", "nextButton", { 386, 180, 44, 44 }, preset);
        button("Save", "", { 440, 180, 80, 44 }, preset);

        caption("library browser: Library (on), Advanced, Online (on), info (on), open, reveal, clear, add",
                { 10, 250, 900, 22 });
        // Buttons with empty text and an id, here and in the loop below, show only what the look
        // draws for that id.
        button("", "libraryButton", { 10, 280, 180, 44 }, files, true);
        button("", "advancedButton", { 200, 280, 180, 44 }, files);
        button("Online", "onlineButton", { 390, 280, 120, 44 }, files, true);
        button("", "infoButton", { 520, 280, 44, 44 }, files, true);
        int x = 574;
        // Four 44-wide buttons stepping by 54 from x 574.
        for (const char* id : { "openButton", "revealButton", "clearButton", "addToLibButton" })
        {
            button("", id, { x, 280, 44, 44 }, files);
            x += 54;
        }
        button("<", "prevButton", { 10, 340, 44, 44 }, files);
        button("All Gear", "popupMenu", { 60, 340, 220, 44 }, files);
        button(">", "nextButton", { 286, 340, 44, 44 }, files);
        button("Search", "", { 340, 340, 140, 44 }, files);
        // The search box takes the file look, with its font and text colour set here.
        auto& search = add(std::make_unique<juce::TextEditor>(), { 490, 340, 300, 44 }, &files);
        search.setFont(getThemeFont(FileName));
        search.setColour(juce::TextEditor::textColourId, Palette::text);
        search.setText("plexi");

        caption("preferences: button, toggle, editor", { 10, 410, 600, 22 });
        button("Close", "", { 10, 440, 160, 48 }, prefs);
        // The toggle's text and tick colours come from the palette, set here.
        auto& toggle = add(std::make_unique<juce::ToggleButton>("Show tooltips"), { 190, 444, 320, 40 }, &prefs);
        toggle.setToggleState(true, juce::dontSendNotification);
        toggle.setColour(juce::ToggleButton::textColourId, Palette::text);
        toggle.setColour(juce::ToggleButton::tickColourId, Palette::accent);
        auto& path = add(std::make_unique<juce::TextEditor>(), { 530, 440, 400, 48 }, &prefs);
        path.setFont(getThemeFont(Body));
        path.setColour(juce::TextEditor::textColourId, Palette::text);
        path.setText("~/Documents/Ostrel/Korvane/User Library");
    }

    ModuleButtons_LnF module;
    presetButtonsLnF preset;
    fileManagerButtonsLnF files;
    preferencesComponentsLnF prefs;
};

//==============================================================================
// Popup menus drawn through the looks' own routines, as a menu window would.
struct MenusPage : SamplePage
{
    // Only the captions are children. The menus themselves are painted in paintOverChildren below
    // the captions, from y 36.
    MenusPage() : SamplePage(1000, 420)
    {
        caption("menuLnF", { 10, 8, 320, 22 });
        caption("fileManagerButtonsLnF", { 340, 8, 320, 22 });
        caption("presetButtonsLnF", { 670, 8, 320, 22 });
    }

    // Fields follow the order drawPopupMenuItem takes its flags in. The list below covers normal,
    // highlighted, ticked, inactive, inactive with highlight, separator, sub-menu and shortcut
    // rows.
    struct Item
    {
        const char* text;
        bool separator, active, highlighted, ticked, subMenu;
        const char* shortcut;
    };

    void paintOverChildren(juce::Graphics& g) override
    {
        const Item items[] = {
            { "Load Preset...", false, true, false, false, false, "" },
            { "Save Preset", false, true, true, false, false, "" },
            { "Stereo", false, true, false, true, false, "" },
            { "Paste Preset", false, false, false, false, false, "" },
            { "Disabled, highlighted", false, false, true, false, false, "" },
            { "", true, true, false, false, false, "" },
            { "Tags", false, true, false, false, true, "" },
            { "Copy Preset", false, true, false, false, false, "Ctrl+C" },
        };
        // Row height is the MenuItem font height times 1.35, truncated. For a 16 px font that is
        // 21, so the eight rows are 168 tall.
        const int itemHeight = static_cast<int>(getThemeFont(MenuItem).getHeight() * 1.35f);
        const int height = itemHeight * static_cast<int>(std::size(items));

        int x = 10;
        // The three looks draw side by side in 320-wide columns at x 10, 340 and 670.
        for (juce::LookAndFeel* lnf : { static_cast<juce::LookAndFeel*>(&menu), static_cast<juce::LookAndFeel*>(&files),
                                        static_cast<juce::LookAndFeel*>(&preset) })
        {
            // Saving the state for each column means the origin and clip set for one look are
            // undone before the next.
            juce::Graphics::ScopedSaveState state(g);
            g.setOrigin(x, 36);
            g.reduceClipRegion(0, 0, 320, height);
            lnf->drawPopupMenuBackground(g, 320, height);
            int y = 0;
            for (const auto& item : items)
            {
                lnf->drawPopupMenuItem(g, { 0, y, 320, itemHeight }, item.separator, item.active, item.highlighted,
                                       item.ticked, item.subMenu, item.text, item.shortcut, nullptr, nullptr);
                y += itemHeight;
            }
            x += 330;
        }

        // The menu bar outline of menuLnF.
        juce::Graphics::ScopedSaveState state(g);
        // The bar sits 20 px below the menus. drawMenuBarBackground needs a MenuBarComponent, so
        // an unparented one is made only for this call.
        g.setOrigin(10, 36 + height + 20);
        juce::MenuBarComponent bar;
        menu.drawMenuBarBackground(g, 320, 40, false, bar);
    }

    menuLnF menu;
    fileManagerButtonsLnF files;
    presetButtonsLnF preset;
};

//==============================================================================
struct SampleTreeItem : juce::TreeViewItem
{
    // folder decides both whether the row shows an expand arrow and whether its name is bold.
    SampleTreeItem(juce::String itemName, bool isFolder) : name(std::move(itemName)), folder(isFolder) {}

    bool mightContainSubItems() override { return folder; }
    int getItemHeight() const override { return 40; }
    juce::String getUniqueName() const override { return name; }

    // A selected row is filled with the accent colour, inset 2 px top and bottom with 4 px
    // corners, and its text switches to the panel colour for contrast.
    void paintItem(juce::Graphics& g, int width, int height) override
    {
        if (isSelected())
        {
            g.setColour(Palette::accent);
            g.fillRoundedRectangle(0.0f, 2.0f, static_cast<float>(width), static_cast<float>(height) - 4.0f, 4.0f);
        }
        g.setColour(isSelected() ? Palette::panel : Palette::text);
        g.setFont(folder ? getThemeBoldFont(TreeItem) : getThemeFont(TreeItem));
        g.drawText(name, 6, 0, width - 12, height, juce::Justification::centredLeft, true);
    }

    juce::String name;
    bool folder;
};

struct TreePage : SamplePage
{
    TreePage() : SamplePage(520, 360)
    {
        // The page owns the root through root. Sub-items made with new are owned by their parent
        // item and deleted with it, while the TreeView does not own its root.
        root = std::make_unique<SampleTreeItem>("Factory Library", true);
        auto* amps = new SampleTreeItem("Amps", true);
        root->addSubItem(amps);
        for (const char* file : { "Plexi Crunch.nam", "Clean Twin.nam", "Lead 800.nam", "Bass Driver.nam" })
            amps->addSubItem(new SampleTreeItem(file, false));
        auto* cabs = new SampleTreeItem("Cabinets", true);
        root->addSubItem(cabs);
        cabs->addSubItem(new SampleTreeItem("4x12 V30.wav", false));
        // Pedals has no children but still reports it might contain some, so it shows a closed
        // arrow.
        root->addSubItem(new SampleTreeItem("Pedals", true));
        root->setOpen(true);
        amps->setOpen(true);
        // Selects the second file, Clean Twin.nam, deselecting any other row.
        amps->getSubItem(1)->setSelected(true, true);

        caption("tree rows with FileTreeLnF arrows and scrollbar", { 10, 6, 500, 22 });
        auto view = std::make_unique<juce::TreeView>();
        view->setColour(juce::TreeView::backgroundColourId, Palette::panel);
        view->setRootItem(root.get());
        view->setIndentSize(28);
        // With the root shown and Root and Amps open, the tree has 8 rows of 40 px, 320 in all.
        // That is more than the view's 316, which brings up the scrollbar.
        tree = &add(std::move(view), { 10, 34, 500, 316 }, &treeLnF);
    }

    // Detaches the root first: members such as root are destroyed before the base's owned list,
    // which still holds the TreeView, so the view must no longer point at the items when they are
    // deleted.
    ~TreePage() override
    {
        tree->setRootItem(nullptr);
    }

    FileTreeLnF treeLnF;
    std::unique_ptr<SampleTreeItem> root;
    juce::TreeView* tree = nullptr;
};

//==============================================================================
struct MetersPage : SamplePage
{
    MetersPage() : SamplePage(560, 300)
    {
        struct Sample
        {
            float level;
            int width;
            const char* note;
        };
        int x = 10;
        // Each sample has a 60-wide column stepping by 64. The last two compare 10 and 11 px
        // widths at the same -18 level.
        for (const auto& s : { Sample { -60.0f, 24, "-60" }, Sample { -30.0f, 24, "-30" }, Sample { -12.0f, 24, "-12" },
                               Sample { 0.0f, 24, "0 clip" }, Sample { 3.0f, 24, "+3" }, Sample { -18.0f, 10, "10 px" },
                               Sample { -18.0f, 11, "11 px" } })
        {
            caption(s.note, { x, 10, 60, 22 });
            // Centred on the column at x + 30. A width of 11 places the meter at x + 25, using
            // integer division.
            auto& meter = add(std::make_unique<Gui::VerticalMeter>(), { x + 30 - s.width / 2, 40, s.width, 240 },
                              nullptr);
            meter.level = s.level;
            x += 64;
        }

        // The slot panel's colours.
        caption("slot", { x, 10, 60, 22 });
        auto& slot = add(std::make_unique<Gui::VerticalMeter>(), { x + 18, 40, 24, 240 }, nullptr);
        slot.backgroundColour = Palette::panel;
        slot.levelColour = Palette::outline;
        slot.scaleColour = Palette::window;
        slot.lampLitColour = Palette::outline;
        slot.lampUnlitColour = Palette::panel;
        slot.level = -9.0f;
    }
};

//==============================================================================
// A page behind the overlay, so the veil has something to dim.
struct OverlayPage : SamplePage
{
    // A caption, a button and a knob make the page behind the overlays.
    OverlayPage() : SamplePage(1000, 700)
    {
        caption("Preferences", { 0, 30, 1000, 40 });
        button("Save", "", { 60, 600, 200, 50 }, prefs);
        auto knob = std::make_unique<juce::Slider>(juce::Slider::RotaryHorizontalVerticalDrag,
                                                   juce::Slider::TextBoxBelow);
        knob->setRange(-24.0, 24.0, 0.1);
        knob->setValue(3.0, juce::dontSendNotification);
        add(std::move(knob), { 60, 120, 200, 210 }, &knobLnF);

        // Both overlays are added hidden and cover the whole page. They are members, not held in
        // owned.
        addChildComponent(progress);
        addChildComponent(alert);
        progress.setBounds(getLocalBounds());
        alert.setBounds(getLocalBounds());
    }

    // Removes the two overlay members from the page before they are destroyed.
    ~OverlayPage() override
    {
        removeChildComponent(&progress);
        removeChildComponent(&alert);
    }

    // Declared first, so it is built before the overlays and destroyed after them.
    DefaultAlertLook alertLook; // overlays draw with the shared alert look, as beside a slot panel
    preferencesComponentsLnF prefs;
    SlidersLnF knobLnF;
    ProgressOverlay progress;
    AlertOverlay alert;
};

// Wraps a page type as a factory that makes a new page each time it is called.
template <typename PageType>
std::function<std::unique_ptr<juce::Component>()> maker()
{
    return [] { return std::make_unique<PageType>(); };
}
} // namespace

// The look pages need nothing after construction, so they use maker. The overlay pages are built
// by lambdas that set up the overlay on a fresh OverlayPage before returning it.
std::vector<Page> lookSamplePages()
{
    std::vector<Page> pages {
        { "look-knobs", "main, masterLevel, disabled and skewed knobs, grey knob, advanced, grey and tuner sliders, captions",
          maker<KnobsPage>() },
        { "look-switches", "on/off switches (bypass, MUTE, EQ, BAND, disabled) and advanced switches", maker<SwitchesPage>() },
        { "look-buttons", "module tiles, preset bar, library browser and preferences buttons and editors",
          maker<ButtonsPage>() },
        { "look-menus", "popup menu rows of the three menu looks", maker<MenusPage>() },
        { "look-tree", "library tree rows, arrows and scrollbar", maker<TreePage>() },
        { "look-meters", "level meters at -60, -30, -12, 0, +3 dB, narrow meters, slot colours", maker<MetersPage>() },
    };

    pages.push_back({ "overlay-alert", "message box with one button", [] {
                         auto page = std::make_unique<OverlayPage>();
                         page->alert.show("Export Complete", "Successfully exported 3 model(s).\n", "OK");
                         return std::unique_ptr<juce::Component>(std::move(page));
                     } });
    pages.push_back({ "overlay-confirm", "message box with two buttons", [] {
                         auto page = std::make_unique<OverlayPage>();
                         page->alert.show("Add to Library", "Copy 'Plexi Crunch.nam' to your User Library?", "Add",
                                          {}, "Cancel", {});
                         return std::unique_ptr<juce::Component>(std::move(page));
                     } });
    pages.push_back({ "overlay-input", "text input box", [] {
                         auto page = std::make_unique<OverlayPage>();
                         page->alert.showInput("Create Global Tag", "Enter name for new tag:", "", "New Tag",
                                               "Create", {});
                         return std::unique_ptr<juce::Component>(std::move(page));
                     } });
    pages.push_back({ "overlay-progress", "progress box with spinner", [] {
                         auto page = std::make_unique<OverlayPage>();
                         auto& p = page->progress;
                         p.messageLabel.setText("Exporting instance data...", juce::dontSendNotification);
                         // -1 with the bar hidden and a fixed spinner angle gives the spinner form
                         // at a repeatable angle.
                         p.progress = -1.0;
                         p.spinnerAngle = 0.6f;
                         p.progressBar.setVisible(false);
                         // The overlay was added hidden, so it is shown and raised here without
                         // taking focus.
                         p.setVisible(true);
                         p.toFront(false);
                         return std::unique_ptr<juce::Component>(std::move(page));
                     } });
    // Progress 0.4 with the bar visible draws the bar at 40 percent. The 700 after the factory is
    // the settle time the runner pumps the message loop for before painting.
    pages.push_back({ "overlay-progress-bar", "progress box with bar at 40 %", [] {
                         auto page = std::make_unique<OverlayPage>();
                         auto& p = page->progress;
                         p.messageLabel.setText("Downloading: Plexi Crunch", juce::dontSendNotification);
                         p.progress = 0.4;
                         p.progressBar.setVisible(true);
                         p.setVisible(true);
                         p.toFront(false);
                         return std::unique_ptr<juce::Component>(std::move(page));
                     },
                      700 });
    return pages;
}
} // namespace snapshot
