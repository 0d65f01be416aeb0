/*
 * Lays out and paints the alert and progress overlays. The OverlayLayout functions compute each
 * part's rectangle from the overlay's bounds, its texts and the message font. Each overlay calls
 * them in both resized and paint, so the box that is drawn and the children that are placed agree.
 * lineBroken inserts the breaks, wrap lays them out, wrappedLines counts the result, and
 * OverlayText paints through the same wrap, so the height measured is the height drawn.
 */
#include "ui/look/Overlays.h"

#include "ui/look/Theme.h"

#include <cmath>
#include <utility>

namespace
{
const juce::Colour boxColour { 0xff2b2b2b };

// The veil covers the whole overlay first and the box goes over it, so the box itself is not
// dimmed; its corners are 12 and its outline 1.5 wide.
void paintVeilAndBox(juce::Graphics& g, juce::Rectangle<int> box)
{
    g.fillAll(juce::Colours::black.withAlpha(0.65f));
    g.setColour(boxColour);
    g.fillRoundedRectangle(box.toFloat(), 12.0f);
    g.setColour(juce::Colours::white.withAlpha(0.15f));
    g.drawRoundedRectangle(box.toFloat(), 12.0f, 1.5f);
}

void setUpLabel(juce::Label& label, juce::Colour colour)
{
    label.setJustificationType(juce::Justification::centred);
    label.setColour(juce::Label::textColourId, colour);
    label.setFont(getThemeFont(Body));
}

// The text arrives broken by lineBroken into lines measured to fit. The first baseline sits at the
// ascent, so the top line starts at y 0, and each line is centred across the width.
void wrap(juce::GlyphArrangement& glyphs, const juce::String& text, const juce::Font& font, float width)
{
    glyphs.addJustifiedText(font, OverlayLayout::lineBroken(text, font, width), 0.0f, font.getAscent(), width,
                            juce::Justification::horizontallyCentred);
}

// The margin an overlay keeps around a box that has grown, and the inset of
// the box's texts from its sides.
constexpr int overlayMargin = 10;
constexpr int textInset = 25;

// The narrowest box width, from `usual` up in steps of 100 to the widest the
// bounds allow, whose height fits the bounds; the widest when none does.
template <typename HeightForWidth>
int boxWidthFor(juce::Rectangle<int> bounds, int usual, HeightForWidth&& heightForWidth)
{
    const int widest = juce::jmax(usual, bounds.getWidth() - 2 * overlayMargin);
    // Steps are clamped to widest, so the last try is exactly widest and the loop always returns.
    // Bounds 800 wide with usual 380 give the tries 380, 480, 580, 680 and 780. Bounds narrower
    // than usual plus the margins make widest equal usual.
    for (int width = usual;; width = juce::jmin(widest, width + 100))
        if (heightForWidth(width) <= bounds.getHeight() - 2 * overlayMargin || width == widest)
            return width;
}
} // namespace

//==============================================================================
namespace OverlayLayout
{
int wrappedLines(const juce::String& text, const juce::Font& font, float width)
{
    if (text.isEmpty())
        return 0;
    juce::GlyphArrangement glyphs;
    wrap(glyphs, text, font, width);
    int lines = 0;
    float lastBaseline = -1.0f;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const float baseline = glyphs.getGlyph(i).getBaselineY();
        // A glyph starts a new line when its baseline lies more than half a pixel below the last
        // one counted; the first glyph always starts one.
        if (lines == 0 || baseline > lastBaseline + 0.5f)
        {
            ++lines;
            lastBaseline = baseline;
        }
    }
    return lines;
}

namespace
{
// Where a word too wide for a line may break before its end: before a slash,
// or before a dot that does not begin a name (".config" stays whole).
bool breaksBefore(const juce::String& word, int index)
{
    const auto c = word[index];
    // Only asked from index 1, so the character before always exists. In "notes.txt" the dot is a
    // break; in "~/.config" the dot follows a slash and is not.
    return c == '/' || (c == '.' && word[index - 1] != '/');
}

// The longest start of `word` that fits, cut before a slash or a dot when one
// fits, else where it must (at least one character).
int fittingCut(const juce::String& word, const juce::Font& font, float width)
{
    // Starting byCharacter at 1 gives up at least one character, so the caller's loop always
    // shortens the word. "/home/user/file.txt" with room for 12 characters has breaks at 5 and 10;
    // the cut falls at 10, giving "/home/user" and "/file.txt".
    int byCharacter = 1, byBreak = 0;
    for (int i = 1; i < word.length(); ++i)
    {
        if (font.getStringWidthFloat(word.substring(0, i)) > width)
            break;
        byCharacter = i;
        if (breaksBefore(word, i))
            byBreak = i;
    }
    return byBreak > 0 ? byBreak : byCharacter;
}
} // namespace

juce::String lineBroken(const juce::String& text, const juce::Font& font, float width)
{
    // A hair of room: the glyphs JUCE lays out may add up a little wider.
    const auto fits = [&](const juce::String& line) { return font.getStringWidthFloat(line) <= width - 0.01f; };
    juce::StringArray lines;
    for (const auto& paragraph : juce::StringArray::fromTokens(text, "\n", ""))
    {
        // Words as JUCE wraps them, at single spaces; a line that fits keeps
        // the text exactly as it was.
        juce::String line;
        bool started = false;
        for (auto word : juce::StringArray::fromTokens(paragraph, " ", ""))
        {
            // A word joins the line when the line, a space and the word still fit. Otherwise the
            // line so far is emitted, and started keeps a paragraph's first word from emitting an
            // empty line.
            if (started && fits(line + " " + word))
            {
                line << " " << word;
                continue;
            }
            if (started)
                lines.add(line);
            // A too-wide word goes out in fitting pieces, one per line, until the rest fits. A
            // single character that is too wide stays whole, which ends the loop.
            while (word.length() > 1 && ! fits(word))
            {
                const int cut = fittingCut(word, font, width);
                lines.add(word.substring(0, cut));
                word = word.substring(cut);
            }
            line = word;
            started = true;
        }
        // A paragraph always adds its last line, so a blank line between two breaks survives as an
        // empty line.
        lines.add(line);
    }
    return lines.joinIntoString("\n");
}

int wrappedHeight(const juce::String& text, const juce::Font& font, float width)
{
    return static_cast<int>(std::ceil(static_cast<float>(wrappedLines(text, font, width)) * font.getHeight()));
}

AlertBox alertBox(juce::Rectangle<int> bounds, const juce::String& title, const juce::String& message,
                  const juce::Font& font, bool withInput, bool twoButtons)
{
    // The message's usual height is 40 with the input and 90 without, and the title's is 30. grow
    // gives how far each wrapped text exceeds that at a given box width, with the texts inset 25
    // on each side.
    const int usualMessage = withInput ? 40 : 90;
    const auto grow = [&](int width) {
        const float textWidth = static_cast<float>(width - 2 * textInset);
        return std::pair { juce::jmax(0, wrappedHeight(title, font, textWidth) - 30),
                           juce::jmax(0, wrappedHeight(message, font, textWidth) - usualMessage) };
    };
    const int usualHeight = withInput ? 260 : 220;
    const int width = boxWidthFor(bounds, 380, [&](int w) {
        const auto [t, m] = grow(w);
        return usualHeight + t + m;
    });
    auto [titleGrowth, messageGrowth] = grow(width);
    // A message longer than the whole overlay holds is cut at the bottom
    // rather than pushing the buttons out of reach.
    const int room = bounds.getHeight() - 2 * overlayMargin - usualHeight - titleGrowth;
    // room keeps the title's full growth. When the title alone overflows, room is negative, the
    // message keeps its usual height, and the box may still be taller than the overlay.
    messageGrowth = juce::jlimit(0, juce::jmax(0, room), messageGrowth);

    AlertBox a;
    a.box = bounds.withSizeKeepingCentre(width, usualHeight + titleGrowth + messageGrowth);
    const int bx = a.box.getX(), by = a.box.getY(), textWidth = width - 2 * textInset;
    // The parts stack down the box: the title 20 below its top, the message 10 below that, the
    // input 10 further, and the button row 20 below the last. Without the input, that uses 200 of
    // the usual 220.
    a.title = { bx + textInset, by + 20, textWidth, 30 + titleGrowth };
    a.message = { bx + textInset, a.title.getBottom() + 10, textWidth, usualMessage + messageGrowth };
    if (withInput)
        a.input = { bx + textInset, a.message.getBottom() + 10, textWidth, 30 };

    const int rowTop = (withInput ? a.input.getBottom() : a.message.getBottom()) + 20;
    const int rowHeight = withInput ? 32 : 30;
    if (twoButtons)
    {
        a.firstButton = { bx + textInset, rowTop, 120, rowHeight };
        a.secondButton = { a.box.getRight() - textInset - 120, rowTop, 120, rowHeight };
    }
    else
    {
        // A lone button is 32 tall and centred on the row. A 30-high row gives (30 - 32) / 2 = -1,
        // one pixel up; with the input the row is 32 and the offset is 0.
        a.firstButton = { bx + (width - 120) / 2, rowTop + (rowHeight - 32) / 2, 120, 32 };
    }
    return a;
}

ProgressBox progressBox(juce::Rectangle<int> bounds, const juce::String& message, const juce::Font& font)
{
    const auto grow = [&](int width) {
        return juce::jmax(0, wrappedHeight(message, font, static_cast<float>(width - 2 * textInset)) - 30);
    };
    const int width = boxWidthFor(bounds, 320, [&](int w) { return 180 + grow(w); });
    // As for alerts: a message the overlay cannot hold is cut, Cancel stays.
    const int growth = juce::jlimit(0, juce::jmax(0, bounds.getHeight() - 2 * overlayMargin - 180), grow(width));

    ProgressBox p;
    p.box = bounds.withSizeKeepingCentre(width, 180 + growth);
    // by is the box top moved down by the message's growth, so the bar, Cancel and the spinner
    // keep their usual places under a taller message. The message itself starts 20 below the real
    // top.
    const int bx = p.box.getX(), by = p.box.getY() + growth;
    p.message = { bx + textInset, p.box.getY() + 20, width - 2 * textInset, 30 + growth };
    p.bar = { bx + textInset, by + 65, width - 2 * textInset, 24 };
    p.cancel = { bx + (width - 100) / 2, by + 139, 100, 32 };
    p.spinnerCentre = { static_cast<float>(bx) + static_cast<float>(width) / 2.0f, static_cast<float>(by) + 85.0f };
    return p;
}
} // namespace OverlayLayout

//==============================================================================
void OverlayText::paint(juce::Graphics& g)
{
    // The text is measured with wrappedLines and laid out with wrap, as the layout functions
    // measure it. For the shift below: 2 lines of 15 in a 60-high label move down 15.
    const auto text = getText();
    if (text.isEmpty() || getWidth() <= 0 || getHeight() <= 0)
        return;
    const auto textFont = getFont();
    juce::GlyphArrangement glyphs;
    wrap(glyphs, text, textFont, static_cast<float>(getWidth()));
    const float height
        = static_cast<float>(OverlayLayout::wrappedLines(text, textFont, static_cast<float>(getWidth())))
          * textFont.getHeight();
    // Centred; a text taller than the label (cut) shows from its start.
    glyphs.moveRangeOfGlyphs(0, -1, 0.0f, juce::jmax(0.0f, (static_cast<float>(getHeight()) - height) / 2.0f));
    g.setColour(findColour(juce::Label::textColourId));
    glyphs.draw(g);
}

void OverlayText::textWasChanged()
{
    if (onTextChange)
        onTextChange();
}

//==============================================================================
AlertOverlay::AlertOverlay()
{
    setOpaque(false);
    setAlwaysOnTop(true);
    setWantsKeyboardFocus(true);

    setUpLabel(titleLabel, juce::Colours::white);
    setUpLabel(messageLabel, juce::Colours::white.withAlpha(0.9f));
    // An owner can set either label's text directly, and the box regrows to fit.
    titleLabel.onTextChange = messageLabel.onTextChange = [this] { resized(); };
    addAndMakeVisible(titleLabel);
    addAndMakeVisible(messageLabel);

    inputEditor.setJustification(juce::Justification::centred);
    inputEditor.setFont(getThemeFont(Body));
    inputEditor.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff1a1a1a));
    inputEditor.setColour(juce::TextEditor::outlineColourId, juce::Colour(0xff444444));
    inputEditor.setColour(juce::TextEditor::textColourId, juce::Colours::white);
    // Return runs the first callback through press, which hides the overlay first; Escape only
    // hides it and runs nothing.
    inputEditor.onReturnKey = [this] {
        if (firstButton.isVisible())
            press(firstCallback);
    };
    inputEditor.onEscapeKey = [this] { setVisible(false); };
    addChildComponent(inputEditor);

    firstButton.onClick = [this] { press(firstCallback); };
    secondButton.onClick = [this] { press(secondCallback); };
    addAndMakeVisible(firstButton);
    addChildComponent(secondButton);
}

AlertOverlay::~AlertOverlay() = default;

void AlertOverlay::press(const std::function<void()>& callback)
{
    // A copy: the callback may show the overlay again and replace the stored one.
    const auto run = callback;
    setVisible(false);
    if (run)
        run();
}

void AlertOverlay::show(const juce::String& title, const juce::String& message, const juce::String& firstButtonText,
                        std::function<void()> first, const juce::String& secondButtonText,
                        std::function<void()> second)
{
    titleLabel.setText(title, juce::dontSendNotification);
    messageLabel.setText(message, juce::dontSendNotification);
    firstButton.setButtonText(firstButtonText);
    firstCallback = std::move(first);

    if (secondButtonText.isNotEmpty())
    {
        secondButton.setButtonText(secondButtonText);
        secondCallback = std::move(second);
        secondButton.setVisible(true);
    }
    else
    {
        secondButton.setVisible(false);
        secondCallback = nullptr;
    }

    // Made visible before grabKeyboardFocus, which a hidden component cannot take. The input is
    // hidden so that a plain alert lays out without it; showInput shows it afterwards and lays out
    // again.
    setVisible(true);
    toFront(false);
    inputEditor.setVisible(false);
    resized();
    grabKeyboardFocus();
}

void AlertOverlay::showInput(const juce::String& title, const juce::String& message, const juce::String& initialText,
                             const juce::String& placeholder, const juce::String& buttonText,
                             std::function<void(juce::String)> onText)
{
    auto first = [this, onText = std::move(onText)] {
        if (onText)
            onText(inputEditor.getText());
    };
    show(title, message, buttonText, std::move(first), "Cancel", nullptr);

    inputEditor.setText(initialText, true);
    inputEditor.setTextToShowWhenEmpty(placeholder, juce::Colours::grey);
    inputEditor.setVisible(true);
    resized();
    inputEditor.grabKeyboardFocus();
    inputEditor.selectAll();
}

// Recomputed from the texts and visibility on each call, so visibility must be set before resized
// runs.
OverlayLayout::AlertBox AlertOverlay::layout() const
{
    return OverlayLayout::alertBox(getLocalBounds(), titleLabel.getText(), messageLabel.getText(),
                                   messageLabel.getFont(), inputEditor.isVisible(), secondButton.isVisible());
}

juce::Rectangle<int> AlertOverlay::getBoxBounds() const
{
    return layout().box;
}

void AlertOverlay::paint(juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    paintVeilAndBox(g, getBoxBounds());
}

// A hidden editor or second button keeps its old bounds. The repaint matters because a text change
// can resize the box while the overlay's own size stays the same.
void AlertOverlay::resized()
{
    const auto parts = layout();
    titleLabel.setBounds(parts.title);
    messageLabel.setBounds(parts.message);
    if (inputEditor.isVisible())
        inputEditor.setBounds(parts.input);
    firstButton.setBounds(parts.firstButton);
    if (secondButton.isVisible())
        secondButton.setBounds(parts.secondButton);
    repaint();
}

//==============================================================================
ProgressOverlay::ProgressOverlay()
{
    setOpaque(false);
    setAlwaysOnTop(true);
    setWantsKeyboardFocus(true);

    setUpLabel(messageLabel, juce::Colours::white);
    // Owners change the message while the overlay shows.
    messageLabel.onTextChange = [this] { resized(); };
    addAndMakeVisible(messageLabel);

    progressBar.setPercentageDisplay(true);
    addAndMakeVisible(progressBar);

    cancelButton.onClick = [this] {
        // A copy, so the callback may replace onCancel while it runs; Cancel leaves the overlay
        // shown.
        const auto run = onCancel;
        if (run)
            run();
    };
    addAndMakeVisible(cancelButton);
}

ProgressOverlay::~ProgressOverlay()
{
    stopTimer();
}

OverlayLayout::ProgressBox ProgressOverlay::layout() const
{
    return OverlayLayout::progressBox(getLocalBounds(), messageLabel.getText(), messageLabel.getFont());
}

juce::Rectangle<int> ProgressOverlay::getBoxBounds() const
{
    return layout().box;
}

void ProgressOverlay::paint(juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    const auto parts = layout();
    paintVeilAndBox(g, parts.box);

    // Drawn only while progress is below 0: three quarters of an 18-pixel circle starting from
    // spinnerAngle.
    if (progress < 0.0)
    {
        const float cx = parts.spinnerCentre.x;
        const float cy = parts.spinnerCentre.y;
        juce::Path arc;
        arc.addCentredArc(cx, cy, 18.0f, 18.0f, 0.0f, spinnerAngle,
                          spinnerAngle + 1.5f * juce::MathConstants<float>::pi, true);
        g.setColour(juce::Colours::white.withAlpha(0.9f));
        g.strokePath(arc, juce::PathStrokeType(4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void ProgressOverlay::resized()
{
    const auto parts = layout();
    messageLabel.setBounds(parts.message);
    progressBar.setBounds(parts.bar);
    cancelButton.setBounds(parts.cancel);
    repaint();
}

void ProgressOverlay::timerCallback()
{
    if (! isVisible() || progress >= 0.0)
        return;
    // 0.15 radians per tick at 60 Hz is 9 radians a second, about 1.4 turns; wrapping keeps the
    // angle within one turn.
    spinnerAngle += 0.15f;
    if (spinnerAngle > juce::MathConstants<float>::twoPi)
        spinnerAngle -= juce::MathConstants<float>::twoPi;
    repaint();
}

void ProgressOverlay::visibilityChanged()
{
    if (isVisible())
        startTimerHz(60);
    else
        stopTimer();
}
