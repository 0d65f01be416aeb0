/*
 * Builds the information view for a library file. Folder information XML is read at once on the
 * message thread, and a capture's metadata is requested from one shared background Reader and
 * merged in later. Each loadInfo bumps a generation number, and a Reader result is applied only
 * while its generation still matches, so a late result for an earlier file is dropped.
 * ModelInfoRules turns the fields into text and computes the layout that resized applies to the
 * labels, the editor and the link buttons.
 */
#include "ui/panels/ModelInfoComponent.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "state/LibraryDatabase.h"
#include "state/XmlReader.h"
#include "ui/look/Theme.h"
#include "ui/shell/DesktopHelper.h"

//==============================================================================
namespace ModelInfoRules
{
juce::String architectureLabel(const juce::String& architecture)
{
    if (architecture.equalsIgnoreCase("WaveNet"))
        return "A1";
    if (architecture.equalsIgnoreCase("SlimmableContainer"))
        return "A2";
    return "Other";
}

juce::String metadataBlock(const CaptureFields& f)
{
    // Empty fields read "N/A". Levels get " dBu" only when present, so "12" becomes "12 dBu" and
    // an empty level stays "N/A".
    const auto v = [](const juce::String& text) { return text.isEmpty() ? juce::String("N/A") : text; };
    const auto level = [&v](const juce::String& text) {
        const auto shown = v(text);
        return shown == "N/A" ? shown : shown + " dBu";
    };

    // The block opens with a blank line and a rule, so it stands apart from any folder description
    // it is appended to.
    juce::String block("\n\n--------------------------\n");
    block << "MODEL METADATA:\n\n";
    block << "Name: " << v(f.name) << "\n";
    block << "Creator: " << v(f.modeledBy) << "\n";
    block << "Gear Make: " << v(f.gearMake) << "\n";
    block << "Gear Model: " << v(f.gearModel) << "\n";
    block << "Gear Type: " << v(f.gearType) << "\n";
    block << "Tone Type: " << v(f.toneType) << "\n";
    block << "Input Level:  " << level(f.inputLevel) << "\n";
    block << "Output Level: " << level(f.outputLevel) << "\n";
    block << "Architecture: " << architectureLabel(f.architecture) << "\n";
    return block;
}

juce::String creatorLine(const juce::String& creator)
{
    return creator.isEmpty() ? juce::String() : "by " + creator;
}

Layout layout(juce::Rectangle<int> bounds, float titleFontHeight, float bodyFontHeight, int numLinks)
{
    // The area is inset by 10 on each side, and its size never goes negative.
    const juce::Rectangle<int> area(bounds.getX() + 10, bounds.getY() + 10, std::max(0, bounds.getWidth() - 20),
                                    std::max(0, bounds.getHeight() - 20));
    Layout l;
    int y = area.getY();
    int remaining = area.getHeight();
    // take hands out consecutive rows from the top, clamped to what is left, so rows never run
    // past the area's bottom and later rows shrink to zero height.
    const auto take = [&](int wanted) {
        const int h = std::max(0, std::min(remaining, wanted));
        const juce::Rectangle<int> r(area.getX(), y, area.getWidth(), h);
        y += h;
        remaining -= h;
        return r;
    };

    l.title = take(static_cast<int>(titleFontHeight));
    l.creator = take(static_cast<int>(bodyFontHeight));
    take(10);

    // Worked example: bounds 300 by 400, font heights 20 and 14, and three links. The area is
    // 10,10,280,380: the title is at y 10, the creator at 30 and the gap runs to 54, leaving 336.
    // The block is 75 high from y 315, with links at 315, 335 and 355, and the description runs
    // from 54 with height 261.
    const int blockHeight = std::min(std::min(std::max(0, numLinks) * 25, 100), remaining);
    const int blockTop = area.getBottom() - blockHeight;
    int free = blockHeight;
    int linkY = blockTop;
    for (int i = 0; i < numLinks; ++i)
    {
        // Each link takes 20 of the block's height. Once the block is used up, further links get
        // zero height, so with the cap of 100 a sixth and any later link are not visible.
        const int h = std::min(20, free);
        l.links.emplace_back(area.getX(), linkY, area.getWidth(), h);
        linkY += h;
        free -= h;
    }
    // The description fills the gap between the header rows and the link block, clamped at zero
    // when they meet.
    l.description = { area.getX(), y, area.getWidth(), std::max(0, blockTop - y) };
    return l;
}
} // namespace ModelInfoRules

//==============================================================================
// Reads captures' metadata one after another on one thread for every view of
// the process. A view's newer request replaces its older one; results go back
// to the message thread through a weak reference and a generation number, so
// a view that is gone or has moved on to another file ignores them.
class ModelInfoComponent::Reader : private juce::Thread
{
public:
    // Larger captures are not read for their metadata.
    static constexpr juce::int64 maxCaptureBytes = LibraryDatabase::maxModelFileBytes;

    Reader() : juce::Thread("ModelInfoReader") {}

    // Waits at most timeoutMs for a read in progress; true when the thread
    // ended (the object may then be deleted).
    bool stop(int timeoutMs)
    {
        {
            // Clearing the queue and raising the exit flag under the mutex means the run loop's
            // wait predicate sees the flag and takes no further request.
            const std::lock_guard<std::mutex> lock(mutex);
            requests.clear();
            signalThreadShouldExit();
        }
        wake.notify_all();
        // Returns false if a read is still running after the timeout.
        return waitForThreadToExit(timeoutMs);
    }

    void read(ModelInfoComponent& view, const juce::File& file, int generation)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // The raw pointer is kept only to match requests of the same view, since the weak
            // reference may already read null.
            auto* viewPointer = &view;
            // Only the newest request of each view stays queued, and requests of other views keep
            // their order.
            requests.erase(std::remove_if(requests.begin(), requests.end(),
                                          [viewPointer](const Request& r) { return r.viewPointer == viewPointer; }),
                           requests.end());
            requests.push_back({ juce::WeakReference<ModelInfoComponent>(&view), viewPointer, file, generation });
        }
        // Started with the first read: most editors never show the view.
        if (! isThreadRunning())
            startThread();
        // Notified after the lock is released, to wake the run loop for the new request.
        wake.notify_all();
    }

    static std::shared_ptr<Reader> shared()
    {
        static std::mutex sharedMutex;
        // The weak_ptr lets every view share one reader while any view holds it. The last holder
        // to go runs the deleter, and a later view then makes a new reader.
        static std::weak_ptr<Reader> instance;
        const std::lock_guard<std::mutex> lock(sharedMutex);
        if (auto existing = instance.lock())
            return existing;
        // A read stuck on a stalled drive is not waited for: the reader is
        // then left to its thread, which posts nothing more.
        std::shared_ptr<Reader> made(new Reader(), [](Reader* r) {
            // The reader is deleted only when its thread stopped within two seconds; otherwise the
            // object stays alive for the thread that still uses it.
            if (r->stop(2000))
                delete r;
        });
        instance = made;
        return made;
    }

private:
    struct Request
    {
        juce::WeakReference<ModelInfoComponent> view;
        const ModelInfoComponent* viewPointer;
        juce::File file;
        int generation;
    };

    void run() override
    {
        for (;;)
        {
            Request request;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // Wakes for a request or for stop. The exit check comes before a request is taken,
                // so a stop leaves the rest of the queue unprocessed.
                wake.wait(lock, [this] { return threadShouldExit() || ! requests.empty(); });
                if (threadShouldExit())
                    return;
                // The request is copied out and the lock released before reading, so views can
                // queue new requests during a long read.
                request = requests.front();
                requests.pop_front();
            }

            juce::String architecture;
            juce::var metadata;
            LibraryDatabase::readCaptureSummary(request.file, maxCaptureBytes, architecture, metadata);
            // Without a metadata object hasMetadata is false, and the posted result only clears
            // the view's reading state.
            const bool hasMetadata = metadata.getDynamicObject() != nullptr;

            ModelInfoRules::CaptureFields fields;
            if (hasMetadata)
            {
                // Nested objects and arrays become JSON text on one line. Other values convert
                // with toString, and a missing key gives an empty string.
                const auto text = [&metadata](const char* key) {
                    const auto value = metadata.getProperty(key, {});
                    if (value.isObject() || value.isArray())
                        return juce::JSON::toString(value, true);
                    return value.toString();
                };
                fields.name = text("name");
                fields.modeledBy = text("modeled_by");
                fields.gearMake = text("gear_make");
                fields.gearModel = text("gear_model");
                fields.gearType = text("gear_type");
                fields.toneType = text("tone_type");
                fields.inputLevel = text("input_level_dbu");
                fields.outputLevel = text("output_level_dbu");
                fields.architecture = architecture;
            }
            // The parsed metadata is released before the result is posted.
            metadata = juce::var();

            // Checked after the read, so a stop during the read posts nothing.
            if (threadShouldExit())
                return;
            // The fields are captured by value. On the message thread the weak reference drops the
            // result when the view has been deleted, and applyCaptureFields drops it when the
            // generation is stale.
            juce::MessageManager::callAsync([view = request.view, generation = request.generation, hasMetadata,
                                             fields] {
                if (auto* v = view.get())
                    v->applyCaptureFields(generation, hasMetadata, fields);
            });
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Request> requests;
};

//==============================================================================
ModelInfoComponent::LinkButton::LinkButton(const juce::String& address)
    : juce::HyperlinkButton(address, juce::URL()), link(address)
{
    setColour(juce::HyperlinkButton::textColourId, juce::Colours::orange);
    // The tooltip shows the full address, and clicks act only through onClick.
    setTooltip(address);
    onClick = [address] { DesktopHelper::openWebLink(address); };
}

//==============================================================================
namespace
{
void colourScrollBars(juce::Component& component)
{
    // Recurses into every descendant, so scroll bars below the editor's direct children are
    // coloured too.
    for (auto* child : component.getChildren())
    {
        if (auto* bar = dynamic_cast<juce::ScrollBar*>(child))
        {
            bar->setColour(juce::ScrollBar::thumbColourId, Palette::accent);
            bar->setColour(juce::ScrollBar::trackColourId, Palette::window);
        }
        colourScrollBars(*child);
    }
}
} // namespace

// Every view shares the single Reader from shared(), and its thread starts only with the first
// read.
ModelInfoComponent::ModelInfoComponent() : reader(Reader::shared())
{
    setOpaque(true);

    title.setFont(getThemeFont(SectionTitle));
    title.setColour(juce::Label::textColourId, Palette::text);
    title.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(title);

    creator.setFont(getThemeFont(Body));
    creator.setColour(juce::Label::textColourId, Palette::inactive);
    creator.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(creator);

    description.setFont(getThemeFont(Body));
    description.setMultiLine(true, true);
    description.setReadOnly(true);
    description.setCaretVisible(false);
    description.setScrollbarsShown(true);
    description.setJustification(juce::Justification::topLeft);
    description.setColour(juce::TextEditor::backgroundColourId, Palette::panel);
    description.setColour(juce::TextEditor::outlineColourId, Palette::inactive);
    description.setColour(juce::TextEditor::focusedOutlineColourId, Palette::inactive);
    description.setColour(juce::TextEditor::textColourId, Palette::inactive);
    description.setColour(juce::TextEditor::highlightColourId, Palette::accent);
    description.setColour(juce::TextEditor::highlightedTextColourId, Palette::panel);
    colourScrollBars(description);
    addAndMakeVisible(description);
}

ModelInfoComponent::~ModelInfoComponent() = default;

juce::File ModelInfoComponent::findFolderInfo(const juce::File& file)
{
    // A "metadata" folder beside the file takes precedence over the file's own folder, even when
    // it holds no matching file.
    const auto metadata = file.getSiblingFile("metadata");
    const auto folder = metadata.isDirectory() ? metadata : file.getParentDirectory();
    // Returns the first entry the iterator yields, so with several matches the choice follows the
    // directory listing order.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "folder info*.xml", juce::File::findFiles))
        return entry.getFile();
    return {};
}

void ModelInfoComponent::loadInfo(const juce::File& file)
{
    // Bumping the generation first makes any result still coming for the previous file stale.
    ++generation;
    reading = false;
    // Old link buttons are deleted before new ones are added.
    links.clear();
    titleText.clear();
    creatorText.clear();
    descriptionText.clear();

    if (! file.existsAsFile())
    {
        titleText = "No File Selected";
        descriptionText = "No active file selected.";
        showTexts();
        return;
    }

    // The file name is the title unless the folder information or the capture's metadata names
    // one.
    titleText = file.getFileNameWithoutExtension();
    const bool isCapture = file.getFileExtension().equalsIgnoreCase(".nam");

    // Folder information comes from downloads: through the capped reader, and
    // only web links become buttons.
    if (const auto infoFile = findFolderInfo(file); infoFile != juce::File())
    {
        if (const auto root = XmlReader::readFile(infoFile, maxFolderInfoBytes))
        {
            // The title attribute replaces the file name only when present, while the creator is
            // taken even when empty.
            if (root->hasAttribute("title"))
                titleText = root->getStringAttribute("title");
            creatorText = root->getStringAttribute("creator");
            if (const auto* text = root->getChildByName("DESCRIPTION"))
                descriptionText = text->getAllSubText();
            if (const auto* list = root->getChildByName("LINKS"))
            {
                for (const auto* entry : list->getChildIterator())
                {
                    const auto address = entry->getAllSubText().trim();
                    // Empty and non-web addresses are skipped, and at most maxLinks buttons are
                    // made; any further addresses are ignored.
                    if (address.isEmpty() || ! DesktopHelper::isWebLink(address)
                        || links.size() >= ModelInfoRules::maxLinks)
                        continue;
                    addAndMakeVisible(links.add(new LinkButton(address)));
                }
            }
        }
    }

    // The capture read is queued after the folder texts are set, so showTexts displays them at
    // once and the metadata arrives later.
    if (isCapture && reader != nullptr)
    {
        reading = true;
        reader->read(*this, file, generation);
    }
    showTexts();
}

void ModelInfoComponent::applyCaptureFields(int generationOfRead, bool hasMetadata,
                                            const ModelInfoRules::CaptureFields& fields)
{
    // A stale result leaves reading untouched, since reading belongs to the newer load.
    if (generationOfRead != generation)
        return;
    reading = false;
    // Without metadata the folder texts stay as they are.
    if (! hasMetadata)
        return;
    // Name and creator replace the folder values only when not empty. loadInfo cleared the
    // description, so a repeated load does not append the block twice.
    if (fields.name.isNotEmpty())
        titleText = fields.name;
    if (fields.modeledBy.isNotEmpty())
        creatorText = fields.modeledBy;
    descriptionText += ModelInfoRules::metadataBlock(fields);
    showTexts();
}

void ModelInfoComponent::showTexts()
{
    title.setText(titleText, juce::dontSendNotification);
    creator.setText(ModelInfoRules::creatorLine(creatorText), juce::dontSendNotification);
    description.setText(descriptionText, false);
    // Called here because the number of link buttons changes the layout.
    resized();
}

juce::StringArray ModelInfoComponent::getLinks() const
{
    juce::StringArray addresses;
    for (const auto* button : links)
        addresses.add(button->link);
    return addresses;
}

void ModelInfoComponent::paint(juce::Graphics& g)
{
    g.fillAll(Palette::panel);
}

void ModelInfoComponent::resized()
{
    // numLinks is links.size(), so l.links holds one rectangle per button for the loop below.
    const auto l = ModelInfoRules::layout(getLocalBounds(), getThemeFontHeight(SectionTitle), getThemeFontHeight(Body),
                                          links.size());
    title.setBounds(l.title);
    creator.setBounds(l.creator);
    description.setBounds(l.description);
    for (int i = 0; i < links.size(); ++i)
        links[i]->setBounds(l.links[static_cast<size_t>(i)]);
}
