// Writes seed corpora for the fuzz targets, made by the plug-in's own writers
// and the test fixtures: korvane_fuzz_seeds DIR fills DIR/<target>/.
#include <cstdlib>
#include <iostream>
#include <string>

#include "engine/PluginProcessor.h"
#include "fixtures/library_fixtures.h"
#include "state/LibraryItem.h"
#include "state/PresetManager.h"
#include "state/XmlWriter.h"

namespace
{
// Output folder from the command line, set once in main before any seed is written; every seed
// helper builds its target folders under it.
juce::File root;

// Writes one corpus file as DIR/target/name and creates the target's folder on first use. An
// existing file of that name is replaced, so running the tool again leaves the same corpus.
void seed(const char* target, const juce::String& name, const void* data, size_t size)
{
    auto folder = root.getChildFile(target);
    folder.createDirectory();
    folder.getChildFile(name).replaceWithData(data, size);
}

void seedFile(const char* target, const juce::String& name, const juce::File& file)
{
    // The whole file is read into memory. A file that cannot be read ends the tool with status 1,
    // so no target is left without its seed.
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
    {
        std::cerr << "cannot read " << file.getFullPathName() << "\n";
        std::exit(1);
    }
    seed(target, name, bytes.getData(), bytes.getSize());
}

void seedText(const char* target, const juce::String& name, const juce::String& text)
{
    // Only the text's UTF-8 bytes are written, with no terminating zero, so the seed is exactly as
    // long as the text.
    seed(target, name, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void seedXml(const char* target, const juce::String& name, const juce::XmlElement& xml)
{
    // Serialised by the plug-in's own XmlWriter with a cap of 16 MiB (1 << 24), so the seed has
    // the form its readers meet in real files.
    juce::MemoryBlock text;
    XmlWriter::toText(xml, 1 << 24, text);
    seed(target, name, text.getData(), text.getSize());
}

void seedAudio(juce::AudioFormat& format, const juce::String& name, int channels, int bits)
{
    // The inner block matters: destroying the writer finishes the file and deletes the stream it
    // owns, and only after that does bytes hold the complete file.
    juce::MemoryBlock bytes;
    {
        auto* stream = new juce::MemoryOutputStream(bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(stream, 48000.0, (unsigned) channels, bits, {}, 0));
        juce::AudioBuffer<float> buffer(channels, 64);
        // Each channel c has a full-scale sample at index c and a falling tail elsewhere. Channel
        // 1 gives 0.5 at i = 0, 1.0 at i = 1 and 0.125 at i = 3, so the channels differ and no
        // sample goes past 1.0.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 64; ++i)
                buffer.setSample(c, i, i == c ? 1.0f : 0.5f / (float) (i + 1));
        writer->writeFromAudioSampleBuffer(buffer, 0, 64);
    }
    // Every audio seed goes to the impulse-response target.
    seed("fuzz_impulse_response", name, bytes.getData(), bytes.getSize());
}
} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: korvane_fuzz_seeds DIR\n";
    // Help is given only when it is the single argument; it goes to stdout with status 0, while
    // misuse below goes to stderr with status 2.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))
    {
        std::cout << usage;
        return 0;
    }
    // An option this tool does not know is never taken for a folder's name.
    if (argc != 2 || argv[1][0] == '-')
    {
        std::cerr << usage;
        return 2;
    }
    // A relative DIR is resolved against the working directory.
    root = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const auto home = root.getChildFile("home");
    // HOME points at an emptied DIR/home before JUCE starts and before the processor is built, so
    // the settings seeded below are those of a first run in a clean home.
    home.deleteRecursively();
    ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    juce::ScopedJuceInitialiser_GUI juce;

    {
        // The processor lives only for this block: its settings and state are written out, and it
        // is gone before the home folder is removed at the end.
        KorvaneAudioProcessor processor;
        // The settings file of a first run, and one with every key set.
        processor.getSettings().saveIfNeeded();
        seedFile("fuzz_settings", "first-run.settings", processor.getSettings().getFile());
        processor.getSettings().setValue("t3k_apiKey", "c2NyYW1ibGVk");
        processor.getSettings().setValue("dbuInput", 18.5);
        // Saved before the file is read back on the next line, so the second settings seed holds
        // both values set above.
        processor.getSettings().save();
        seedFile("fuzz_settings", "all-keys.settings", processor.getSettings().getFile());
        // A value JUCE kept as an element, with an element after text in it.
        seedText("fuzz_settings", "element-after-text.settings",
                 "<PROPERTIES><VALUE name=\"a\"><X>t<Y><Z/></Y></X></VALUE></PROPERTIES>");

        // Host state and preset text.
        juce::MemoryBlock state;
        // The same state block a host would store is the seed that the state target passes to
        // setStateInformation.
        processor.getStateInformation(state);
        seed("fuzz_state", "state.bin", state.getData(), state.getSize());
        // A memory clipboard catches the text copyPreset puts out, so that text can be seeded to
        // both the state target and the XML target.
        auto clipboard = std::make_shared<MemoryClipboard>();
        processor.setClipboard(clipboard);
        processor.copyPreset();
        const auto preset = clipboard->getText();
        seed("fuzz_state", "preset.xml", preset.getData(), preset.getSize());
        seed("fuzz_xml", "preset.xml", preset.getData(), preset.getSize());
    }

    // Library database records.
    juce::XmlElement database("LibraryDB");
    // The database-level tag list names the same tags the item carries.
    database.setAttribute("explicitTags", "Clean|Lead");
    LibraryItem item;
    item.name = "Plexi";
    item.relativePath = "Amps/Plexi.nam";
    item.category = "Amps";
    item.origin = LibraryItemOrigin::user;
    item.toneType = "crunch";
    item.isFavorite = true;
    item.fileCreationTime = 1700000000000;
    item.namModelDate = 1690000000000;
    item.tags = { "Clean", "Lead" };
    // createXml returns an owned element; it is released to the database element, which takes
    // ownership of it.
    database.addChildElement(item.toValueTree().createXml().release());
    seedXml("fuzz_library_database", "database.xml", database);
    seedXml("fuzz_xml", "database.xml", database);

    // Captures with metadata, and the metadata object itself as JSON.
    fixtures::CaptureMetadata metadata { "crunch", "amp", "Ana", true, 2023, 4, 5, 6, 7, 8 };
    const auto capture = fixtures::makeCaptureDocument(fixtures::makeMetadataJson(metadata),
                                                       fixtures::MetadataPlace::afterWeights, 16);
    // The same capture document seeds both the NAM metadata target and the JSON target.
    seed("fuzz_nam_metadata", "capture.nam", capture.data(), capture.size());
    seed("fuzz_json", "capture.nam", capture.data(), capture.size());

    // A catalogue search reply as JUCE writes it.
    {
        // The DynamicObjects are reference-counted and held by the vars that wrap them, so none is
        // deleted by hand. The reply mixes a four-byte UTF-8 sequence, arrays, a nested object, a
        // double and an int64 of 5000000000, which is more than a 32-bit integer can hold.
        auto* tone = new juce::DynamicObject();
        tone->setProperty("id", 42);
        tone->setProperty("title", juce::String::fromUTF8("Plexi \xf0\x9f\x8e\xb8 [68]"));
        tone->setProperty("a2_models_count", 3);
        tone->setProperty("images", juce::Array<juce::var> { "https://example.invalid/p.png" });
        auto* user = new juce::DynamicObject();
        user->setProperty("username", "ana");
        user->setProperty("links", juce::Array<juce::var> { "https://example.invalid/ana" });
        tone->setProperty("user", juce::var(user));
        tone->setProperty("created_at", "2024-01-02T03:04:05Z");
        tone->setProperty("downloads_count", (juce::int64) 5000000000);
        tone->setProperty("size", 1.5e6);
        auto* reply = new juce::DynamicObject();
        reply->setProperty("total_pages", 7);
        reply->setProperty("data", juce::Array<juce::var> { juce::var(tone) });
        seedText("fuzz_json", "search.json", juce::JSON::toString(juce::var(reply)));
    }

    // A control-configuration side-car.
    seedText("fuzz_control_config", "sidecar.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EQConfig><Bands><Band0><Enable>true</Enable>"
             "<Frequency>120</Frequency><Q>0.707</Q><Gain>-3.5</Gain><FilterType>LowShelf</FilterType></Band0>"
             "<Band1><Enable>false</Enable><FilterType>HighPass</FilterType></Band1></Bands>"
             "<ToneStackMasterLevel>-6</ToneStackMasterLevel><ControlsConfig><Band1Slider><Visible>true</Visible>"
             "<Min>20</Min><Center>200</Center><Max>2000</Max><LabelName>Low cut</LabelName></Band1Slider>"
             "</ControlsConfig><IOConfig><InputGain><Visible>true</Visible><Min>-12</Min><Center>0</Center>"
             "<Max>12</Max><LabelName>Drive</LabelName></InputGain></IOConfig><DefaultMix>50</DefaultMix></EQConfig>\n");

    // Impulse responses in the formats JUCE writes.
    juce::WavAudioFormat wav;
    // Five impulse-response seeds: WAV at 16, 24 and 32 bits, and AIFF at 16 and 24 bits, in both
    // mono and stereo.
    juce::AiffAudioFormat aiff;
    seedAudio(wav, "mono24.wav", 1, 24);
    seedAudio(wav, "stereo16.wav", 2, 16);
    seedAudio(wav, "stereo32.wav", 2, 32);
    seedAudio(aiff, "mono16.aiff", 1, 16);
    seedAudio(aiff, "stereo24.aiff", 2, 24);

    // The home folder is removed, so DIR is left holding only the target folders.
    home.deleteRecursively();
    return 0;
}
