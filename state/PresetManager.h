#pragma once

// Preset files, presets as clipboard text and the checks every document that
// comes from outside (a preset file, the clipboard, a host state) goes
// through before it touches the parameter tree; the reading itself is
// XmlReader's. The operations are members of KorvaneAudioProcessor
// (PresetManager.cpp, HostState.cpp).

#include <memory>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
// Where copyPreset puts its text and pastePreset finds it. The processor uses
// the system clipboard unless it is given another one; tests use a
// MemoryClipboard, which needs no display.
class PresetClipboard
{
public:
    virtual ~PresetClipboard() = default;
    virtual void copyText(const juce::String& text) = 0;
    // The text as the bytes found there, unchecked: another program may have
    // put anything on the clipboard. The preset reader checks them.
    virtual juce::MemoryBlock getText() = 0;

    // The desktop's clipboard, through JUCE (message thread only).
    static std::shared_ptr<PresetClipboard> makeSystem();
};

class MemoryClipboard final : public PresetClipboard
{
public:
    void copyText(const juce::String& text) override { contents.replaceAll(text.toRawUTF8(), text.getNumBytesAsUTF8()); }
    // Puts bytes on the clipboard as they are, as another program might.
    void copyBytes(const void* data, size_t size) { contents.replaceAll(data, size); }
    juce::MemoryBlock getText() override { return contents; }

private:
    juce::MemoryBlock contents;
};

//==============================================================================
namespace PresetManager
{
// Preset files: "<name>.korvane".
constexpr const char* fileExtension = ".korvane";
constexpr const char* projectName = "Korvane";
constexpr int version = 256;
constexpr const char* defaultModuleOrder = "A,B,C,D,E";

// Largest preset file, clipboard text or state text that is read. A preset
// of all parameters and ten paths is a few tens of kilobytes.
constexpr int maxDocumentBytes = 4 * 1024 * 1024;

// The three ways a document reaches us, each through XmlReader with
// maxDocumentBytes (see there for what is refused): clipboard bytes, a file
// (regular files only), and JUCE's binary XML block of a host state.
std::unique_ptr<juce::XmlElement> parseDocument(const juce::MemoryBlock& text);
std::unique_ptr<juce::XmlElement> readDocument(const juce::File& file);
std::unique_ptr<juce::XmlElement> readStateBlock(const void* data, int sizeInBytes);

// projectName "Korvane" and a version no newer than ours (none reads as 0).
bool isAcceptedPreset(const juce::XmlElement& xml);

// An existing file with the preset extension whose document is a preset of
// this product: the only kind of file "Save" may overwrite.
bool isPresetFile(const juce::File& file);

// The module order as stored when `text` names each of A to E exactly once;
// otherwise the default order.
juce::String validModuleOrder(const juce::String& text);
} // namespace PresetManager
