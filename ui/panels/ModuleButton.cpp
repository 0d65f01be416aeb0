/*
 * Draws one module tile: a rounded frame and a content area showing the equaliser curve, a mini
 * tuner, a scaled picture or the tile's name. On the right is a 24-pixel strip with a bypass
 * switch and, on slot tiles, a clear button. The ModuleTile functions hold the geometry that
 * resized and paintButton use. Bypass is read and written through the parameter tree, and pictures
 * for files come back from pictureRequest, with a scaled copy cached whenever the picture or the
 * size changes.
 */
#include "ui/panels/ModuleButton.h"

#include <cmath>

#include "ui/look/Theme.h"
#include "ui/panels/TunerComponent.h"

namespace ModuleTile
{
bool startsDrag(int moduleIndex, juce::ModifierKeys mods, int distance) noexcept
{
    // Only slot tiles drag, only with the left button, and only after moving more than
    // dragThreshold pixels.
    return isSlotTile(moduleIndex) && mods.isLeftButtonDown() && distance > dragThreshold;
}

namespace
{
juce::Rectangle<int> centredInStrip(juce::Rectangle<int> local, bool topHalf) noexcept
{
    // The right strip is at most 24 wide, and a 16 by 32 box is centred in its top or bottom half.
    // For a 120 by 80 tile the strip starts at x 96, the clear button gets {100, 4, 16, 32} and
    // the switch {100, 44, 16, 32}. With an odd height the bottom half gets the extra pixel.
    const int stripWidth = juce::jmin(local.getWidth(), 24);
    const int stripX = local.getRight() - stripWidth;
    const int topHeight = local.getHeight() / 2;
    const int halfY = topHalf ? local.getY() : local.getY() + topHeight;
    const int halfHeight = topHalf ? topHeight : local.getHeight() - topHeight;
    return {stripX + (stripWidth - 16) / 2, halfY + (halfHeight - 32) / 2, 16, 32};
}
} // namespace

juce::Rectangle<int> clearButtonBounds(juce::Rectangle<int> local) noexcept
{
    return centredInStrip(local, true);
}

juce::Rectangle<int> switchBounds(juce::Rectangle<int> local) noexcept
{
    return centredInStrip(local, false);
}

juce::Rectangle<float> innerArea(juce::Rectangle<float> b) noexcept
{
    // Inset by 2 on the left, top and bottom, and by 26 on the right for the strip plus 2, with
    // sizes clamped at zero.
    return {b.getX() + 2.0f, b.getY() + 2.0f, juce::jmax(0.0f, b.getWidth() - 26.0f),
            juce::jmax(0.0f, b.getHeight() - 4.0f)};
}

juce::Point<int> pictureRoom(int w, int h) noexcept
{
    // For a 120 by 80 tile this gives 90 by 72: the 2-pixel frame, the 24-pixel strip and the
    // inner margins are taken off.
    const int w1 = w - juce::jmin(w, 2);
    const int h1 = h - juce::jmin(h, 2);
    return {w1 - juce::jmin(w1, 24) - 4, h1 - juce::jmin(h1, 2) - 4};
}

MiniTuner miniTuner(juce::Rectangle<int> local) noexcept
{
    MiniTuner t;
    const int w = local.getWidth() - 20;
    const int h = local.getHeight() - 10 - 4;
    // Nothing is drawn unless the tile is wider than 44 and taller than 14; t then goes back
    // without drawsNote being set.
    if (w <= 0 || local.getHeight() - 10 <= 0 || h <= 0 || w - 24 <= 0)
        return t;
    // For a 120 by 80 tile the area is 76 by 66 at (10, 5). The note line takes 26.4, the gap 3
    // and the bar the remaining 36.6.
    const juce::Rectangle<float> area((float) (local.getX() + 10), (float) (local.getY() + 5), (float) (w - 24),
                                      (float) h);
    const float noteHeight = 0.4f * area.getHeight();
    t.noteLine = area.withHeight(noteHeight);
    const float rest = area.getHeight() - noteHeight;
    const float gap = juce::jmin(3.0f, rest);
    t.bar = area.withTrimmedTop(noteHeight + gap);
    t.segmentWidth = area.getWidth() / (float) TunerScale::tileSegments;
    t.drawsNote = true;
    t.drawsBar = t.bar.getHeight() > 0.0f && t.segmentWidth > 0.0f;
    return t;
}
} // namespace ModuleTile

//==============================================================================
void BypassSwitch::paintButton(juce::Graphics& g, bool, bool)
{
    const auto b = getLocalBounds().toFloat();
    const juce::Rectangle<float> r(b.getX() + 1.0f, b.getY() + 1.0f, juce::jmax(0.0f, b.getWidth() - 2.0f),
                                   juce::jmax(0.0f, b.getHeight() - 2.0f));
    g.setColour(Palette::panel);
    g.fillRoundedRectangle(r, 7.0f);
    g.setColour(Palette::inactive);
    g.drawRoundedRectangle(r, 7.0f, 1.0f);

    // The knob is a circle 2 pixels in from the sides, at the top when on and at the bottom when
    // off; a 16-wide switch gives a 10-pixel knob.
    const float diameter = r.getWidth() - 4.0f;
    if (diameter <= 0.0f)
        return;
    const bool on = getToggleState();
    const float y = on ? r.getY() + 2.0f : r.getBottom() - diameter - 2.0f;
    g.setColour(on ? Palette::accent : Palette::outline);
    g.fillEllipse(r.getX() + 2.0f, y, diameter, diameter);
}

//==============================================================================
ModuleButton::ModuleButton(const juce::String& name, const juce::String& bypassId, int index,
                           juce::AudioProcessorValueTreeState& tree, std::function<void(int)> select,
                           std::function<void(int)> clear)
    : juce::TextButton(name), moduleIndex(index), bypassParameterId(bypassId), parameters(tree),
      onSelect(std::move(select)), onClear(std::move(clear))
{
    setToggleState(false, juce::dontSendNotification);

    clearButton.setTooltip("Clear model");
    clearButton.setAlwaysOnTop(true);
    addChildComponent(clearButton);
    bypassSwitch.setAlwaysOnTop(true);
    addAndMakeVisible(bypassSwitch);
    // childHover listens to both children and their descendants, and the destructor removes it
    // again.
    clearButton.addMouseListener(&childHover, true);
    bypassSwitch.addMouseListener(&childHover, true);

    onClick = [this] {
        if (onSelect)
            onSelect(moduleIndex);
    };
    clearButton.onClick = [this] {
        if (onClear)
            onClear(moduleIndex);
    };
    bypassSwitch.onClick = [this] { toggleBypass(); };
}

ModuleButton::~ModuleButton()
{
    clearButton.removeMouseListener(&childHover);
    bypassSwitch.removeMouseListener(&childHover);
}

void ModuleButton::toggleBypass()
{
    auto* parameter = parameters.getParameter(bypassParameterId);
    if (parameter == nullptr)
        return;
    parameter->beginChangeGesture();
    // The normalised value flips around 0.5, inside one gesture so the host records a single
    // change.
    parameter->setValueNotifyingHost(parameter->getValue() > 0.5f ? 0.0f : 1.0f);
    parameter->endChangeGesture();
}

void ModuleButton::resized()
{
    const auto local = getLocalBounds();
    // Only slot tiles place the clear button, while the switch is placed on every tile.
    if (ModuleTile::isSlotTile(moduleIndex))
        clearButton.setBounds(ModuleTile::clearButtonBounds(local));
    bypassSwitch.setBounds(ModuleTile::switchBounds(local));
    // The scaled picture depends on the size, so it is rebuilt here.
    updateCachedThumbnail();
}

void ModuleButton::paintButton(juce::Graphics& g, bool, bool)
{
    // The switch shows on while the module is not bypassed. It is synced at each paint without
    // notification, so no click is sent.
    bypassSwitch.setToggleState(!bypassed, juce::dontSendNotification);

    const auto b = getLocalBounds().toFloat();
    g.setColour(selected ? Palette::accent : Palette::outline);
    g.fillRoundedRectangle(b, 6.0f);

    const auto inner = ModuleTile::innerArea(b);
    g.setColour(Palette::panel);
    g.fillRoundedRectangle(inner, 4.0f);

    if (ModuleTile::isSlotTile(moduleIndex))
    {
        g.setColour(Palette::inactive);
        const float y = (float) getHeight() / 2.0f;
        // On slot tiles a line across the strip at mid height separates the clear button from the
        // switch.
        g.drawLine((float) getWidth() - 21.0f, y, (float) getWidth() - 3.0f, y, 2.0f);
    }

    juce::Graphics::ScopedSaveState clip(g);
    // Clipping to the inner area keeps curves, pictures and text off the frame; the saved state is
    // restored when clip goes out of scope.
    g.reduceClipRegion(inner.toNearestInt());

    if (moduleIndex == ModuleTile::equaliserIndex && !curve.isEmpty())
    {
        if (bypassed)
        {
            drawName(g, inner);
            return;
        }
        // The curve is scaled by the inner size less 4 and moved in by 2, so a path spanning 0 to
        // 1 fills the area with a 2-pixel margin.
        const auto transform =
            juce::AffineTransform::scale(juce::jmax(inner.getWidth() - 4.0f, 0.0f), juce::jmax(inner.getHeight() - 4.0f, 0.0f))
                .translated(inner.getX() + 2.0f, inner.getY() + 2.0f);
        g.setColour(juce::Colours::cyan);
        g.strokePath(curve, juce::PathStrokeType(1.5f), transform);
        return;
    }

    if (moduleIndex == ModuleTile::tunerIndex)
    {
        // A bypassed equaliser or tuner shows its name instead of live content.
        if (bypassed)
            drawName(g, inner);
        else
            drawMiniTuner(g);
        return;
    }

    if (scaledPicture.isValid())
    {
        const auto area = inner.reduced(2.0f);
        // The picture is drawn at its cached size, centred in the inner area less 2, and at 40 per
        // cent opacity when bypassed. The opacity is reset afterwards for later drawing.
        const int x = (int) (area.getX() + (area.getWidth() - (float) scaledPicture.getWidth()) / 2.0f);
        const int y = (int) (area.getY() + (area.getHeight() - (float) scaledPicture.getHeight()) / 2.0f);
        g.setOpacity(bypassed ? 0.4f : 1.0f);
        g.drawImageAt(scaledPicture, x, y);
        g.setOpacity(1.0f);
        return;
    }
    // Without a picture the tile's text shows, which may be a file name or "Missing file".
    drawName(g, inner);
}

void ModuleButton::drawName(juce::Graphics& g, juce::Rectangle<float> inner)
{
    g.setColour(Palette::inactive);
    g.setFont(getThemeFont(ModuleLabel));
    g.drawText(getButtonText(), inner, juce::Justification::centred, true);
}

void ModuleButton::drawMiniTuner(juce::Graphics& g)
{
    const auto t = ModuleTile::miniTuner(getLocalBounds());
    if (!t.drawsNote)
        return;

    if (tunerNote.isNotEmpty())
    {
        // The note text is 90 per cent of its line's height, never under 12.
        const float height = 0.9f * t.noteLine.getHeight();
        g.setColour(juce::Colours::white);
        g.setFont(getThemeFont(Body).withHeight(height > 12.0f ? height : 12.0f));
        g.drawText(tunerNote, t.noteLine, juce::Justification::centred, false);
    }
    if (!t.drawsBar)
        return;

    for (int k = 0; k < TunerScale::tileSegments; ++k)
    {
        const float value = TunerScale::segmentCents(k, TunerScale::tileSegments);
        const auto colour = TunerScale::segmentColour(value);
        // Each segment is widened by half a pixel, so fractional positions leave no gaps.
        const juce::Rectangle<float> r(t.bar.getX() + (float) k * t.segmentWidth, t.bar.getY(), t.segmentWidth + 0.5f,
                                       t.bar.getHeight());
        // Lit segments keep their colour and the others are drawn much darker; the middle segment
        // also gets a white outline.
        g.setColour(TunerScale::isSegmentLit(value, tunerCents) ? colour : colour.darker(2.0f));
        g.fillRect(r);
        if (k == TunerScale::tileSegments / 2)
        {
            g.setColour(juce::Colours::white);
            g.drawRect(r, 0.5f);
        }
    }
}

void ModuleButton::mouseDrag(const juce::MouseEvent& event)
{
    // Drags reported for child components are ignored, and the base class still handles the tile's
    // own press.
    if (event.eventComponent != this)
        return;
    juce::TextButton::mouseDrag(event);
    if (!ModuleTile::startsDrag(moduleIndex, event.mods, event.getDistanceFromDragStart()))
        return;
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor(this))
        if (!container->isDragAndDropActive())
            container->startDragging(juce::String(moduleIndex), this, juce::ScaledImage(), false);
}

void ModuleButton::sendTooltip(juce::Component* entered)
{
    if (!tooltipCallback)
        return;
    // Hovering a component that is not a TooltipClient, or leaving, sends an empty tooltip.
    auto* client = dynamic_cast<juce::TooltipClient*>(entered);
    tooltipCallback(client != nullptr ? client->getTooltip() : juce::String());
}

void ModuleButton::mouseEnter(const juce::MouseEvent& event)
{
    if (event.eventComponent == this)
        juce::TextButton::mouseEnter(event);
    sendTooltip(event.eventComponent);
}

void ModuleButton::mouseExit(const juce::MouseEvent& event)
{
    if (event.eventComponent == this)
        juce::TextButton::mouseExit(event);
    sendTooltip(nullptr);
}

//==============================================================================
void ModuleButton::setPicture(const juce::Image& image, const juce::String& newText)
{
    picture = image;
    setButtonText(newText);
    updateCachedThumbnail();
    repaint();
}

void ModuleButton::loadThumbnailFromFile(const juce::File& file)
{
    // The same file again (the main view's first tick after opening): its
    // picture is shown or on its way.
    if (file == lookedUpFile && file.existsAsFile())
        return;
    lookedUpFile = juce::File();
    // The earlier request is cancelled and the cached file cleared first, so a late result for
    // another file cannot replace this one.
    pictureRequest.cancel();
    if (file == juce::File())
    {
        setPicture({}, {});
        return;
    }
    if (!file.existsAsFile())
    {
        setPicture({}, "Missing file");
        return;
    }
    lookedUpFile = file;

    // The file's name shows until the look-up comes back with a picture.
    const auto name = file.getFileNameWithoutExtension();
    setPicture({}, name);
    pictureRequest.start([file] { return Thumbnail::findPicture(file); },
                         [safe = juce::Component::SafePointer<ModuleButton>(this), name](juce::Image image) {
                             if (safe != nullptr)
                                 safe->setPicture(image, image.isValid() ? juce::String() : name);
                         });
}

void ModuleButton::updateCachedThumbnail()
{
    // No picture or a zero size clears the cached copy.
    if (!picture.isValid() || getWidth() <= 0 || getHeight() <= 0)
    {
        scaledPicture = {};
        return;
    }
    const auto room = ModuleTile::pictureRoom(getWidth(), getHeight());
    // The picture is scaled only when the picture or the size changes, not at every paint.
    scaledPicture = Thumbnail::scaleTo(picture, Thumbnail::fittedSize(picture.getBounds(), room.x, room.y));
}
