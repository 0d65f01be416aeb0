#pragma once

// What is known about the file of a slot channel: a title, its creator, a
// description and links. Each library browser owns one and shows it in place
// of its picture while its information button is on.
//
// The text comes from the catalogue's folder information beside the file
// ("folder info*.xml" in the "metadata" folder, else in the file's folder)
// and, for a capture, from the "metadata" object inside the file. The folder
// information is small and read at once through the capped XML reader; a
// capture can be hundreds of megabytes, so its metadata is read on a
// background thread and added when it arrives. Links open through the
// desktop helper, and only http and https links are offered at all.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

//==============================================================================
// The view's texts and geometry, without drawing.
namespace ModelInfoRules
{
// The "metadata" values of a capture, each already converted to text, and its
// top-level "architecture".
struct CaptureFields
{
    juce::String name, modeledBy, gearMake, gearModel, gearType, toneType, inputLevel, outputLevel;
    juce::String architecture;
};

// "A1" for WaveNet, "A2" for a slimmable container (ignoring case), else "Other".
juce::String architectureLabel(const juce::String& architecture);

// The block appended to the description of a capture that has metadata.
juce::String metadataBlock(const CaptureFields& fields);

// "by " and the creator, or nothing.
juce::String creatorLine(const juce::String& creator);

struct Layout
{
    juce::Rectangle<int> title, creator, description;
    std::vector<juce::Rectangle<int>> links;
};

// Inside the bounds less 10 on each side: the title and creator lines at the
// top (one font height each), a gap of up to 10, the links at the bottom
// (25 per link, at most 100, each 20 high) and the description between.
Layout layout(juce::Rectangle<int> bounds, float titleFontHeight, float bodyFontHeight, int numLinks);

// More links than this are not made into buttons: the layout gives rows to
// five at most.
constexpr int maxLinks = 8;
} // namespace ModelInfoRules

//==============================================================================
class ModelInfoComponent : public juce::Component
{
public:
    ModelInfoComponent();
    ~ModelInfoComponent() override;

    // Rebuilds the view for the file (a missing file: "No File Selected").
    // Message thread.
    void loadInfo(const juce::File& file);

    void paint(juce::Graphics&) override;
    void resized() override;

    // True while a capture's metadata is being read (tests wait for it).
    bool isReadingMetadata() const noexcept { return reading; }
    // The addresses of the link buttons, in order.
    juce::StringArray getLinks() const;

    // Folder information files larger than this are not read.
    static constexpr juce::int64 maxFolderInfoBytes = 1024 * 1024;

    juce::Label title;
    juce::Label creator;
    juce::TextEditor description;

    // A link that opens through the desktop helper, never through a shell:
    // the button's own address stays empty, so JUCE's launcher never runs.
    class LinkButton : public juce::HyperlinkButton
    {
    public:
        explicit LinkButton(const juce::String& link);
        const juce::String link;
    };
    juce::OwnedArray<LinkButton> links;

    // The folder information file used for a file: "folder info*.xml" in the
    // "metadata" folder beside it when that folder exists, else in its own
    // folder; the first one listed. None when there is none.
    static juce::File findFolderInfo(const juce::File& file);

private:
    class Reader;
    void applyCaptureFields(int generationOfRead, bool hasMetadata, const ModelInfoRules::CaptureFields& fields);
    void showTexts();

    juce::String titleText, creatorText, descriptionText;
    int generation = 0;
    bool reading = false;
    // One reading thread shared by every view of the process.
    std::shared_ptr<Reader> reader;

    JUCE_DECLARE_WEAK_REFERENCEABLE(ModelInfoComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ModelInfoComponent)
};
