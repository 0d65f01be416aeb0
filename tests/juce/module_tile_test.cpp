// Module tiles: layout, pictures (look-up, limits, damaged files), the bypass
// switch, the clear button, selection, drags and the mini tuner.
#include <gtest/gtest.h>

#include <memory>

#include "fixtures/picture_fixtures.h"
#include "juce/processor_support.h"
#include "juce/ui_test_support.h"
#include "ui/panels/ModuleButton.h"
#include "ui/panels/Thumbnail.h"

namespace
{
juce::MemoryBlock encode(juce::ImageFileFormat&& format, int w, int h, juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, w, h, false);
    image.clear(image.getBounds(), colour);
    juce::MemoryOutputStream out;
    EXPECT_TRUE(format.writeImageToStream(image, out));
    return out.getMemoryBlock();
}

juce::MemoryBlock png(int w, int h, juce::Colour colour = juce::Colours::red)
{
    return encode(juce::PNGImageFormat(), w, h, colour);
}

juce::MemoryBlock jpeg(int w, int h, juce::Colour colour = juce::Colours::blue)
{
    return encode(juce::JPEGImageFormat(), w, h, colour);
}

juce::uint32 crc32(const juce::uint8* d, size_t n)
{
    juce::uint32 c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i)
    {
        c ^= d[i];
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in only for a set bit, with no branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Writes v as four bytes, most significant first, the byte order PNG uses for its header fields;
// for example 0x00000190 becomes 00 00 01 90.
void putBigEndian(juce::uint8* d, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        d[i] = (juce::uint8) (v >> (24 - 8 * i));
}

// A PNG whose header declares another size; its header checksum matches
// unless asked otherwise, so only the size itself is wrong.
juce::MemoryBlock pngDeclaring(juce::uint32 w, juce::uint32 h, bool validChecksum = true)
{
    // A real 4 x 4 encoding supplies a valid signature, header chunk and image data; only the
    // header fields are overwritten afterwards.
    auto data = png(4, 4);
    auto* d = static_cast<juce::uint8*>(data.getData());
    // In a PNG the header chunk's length and type take bytes 8 to 15, so its width starts at byte
    // 16 and its height at byte 20.
    putBigEndian(d + 16, w);
    putBigEndian(d + 20, h);
    // The header checksum at byte 29 covers the chunk type and its 13 data bytes, bytes 12 to 28,
    // hence 17 bytes from d + 12; leaving it stale makes the checksum the one fault.
    if (validChecksum)
        putBigEndian(d + 29, crc32(d + 12, 17));
    return data;
}

// A JPEG whose frame header declares another size.
juce::MemoryBlock jpegDeclaring(juce::uint16 w, juce::uint16 h)
{
    // A 16 x 16 encoding gives a JPEG whose frame header can be patched in place.
    auto data = jpeg(16, 16);
    auto* d = static_cast<juce::uint8*>(data.getData());
    // Looks for the 0xff 0xc0 frame marker; after it come a two-byte length and a one-byte
    // precision, so the height sits at i + 5..6 and the width at i + 7..8, both big-endian. The i
    // + 9 bound keeps all four writes inside the data; with no marker the data comes back
    // unchanged.
    for (size_t i = 2; i + 9 < data.getSize(); ++i)
        if (d[i] == 0xff && d[i + 1] == 0xc0)
        {
            d[i + 5] = (juce::uint8) (h >> 8);
            d[i + 6] = (juce::uint8) h;
            d[i + 7] = (juce::uint8) (w >> 8);
            d[i + 8] = (juce::uint8) w;
            break;
        }
    return data;
}

juce::MemoryBlock cut(const juce::MemoryBlock& data, size_t size)
{
    // Clamps to the data's size, so asking for more than there is gives an unchanged copy rather
    // than reading past the end.
    return juce::MemoryBlock(data.getData(), juce::jmin(size, data.getSize()));
}

// Takes the data by value and rewrites every seventh byte from the given start as d * 31 + 17
// modulo 256; earlier bytes are kept, so a start of 40 leaves a PNG's signature and header intact
// and damages only what follows.
juce::MemoryBlock scrambled(juce::MemoryBlock data, size_t from)
{
    auto* d = static_cast<juce::uint8*>(data.getData());
    for (size_t i = from; i < data.getSize(); i += 7)
        d[i] = (juce::uint8) (d[i] * 31 + 17);
    return data;
}

void write(const juce::File& file, const juce::MemoryBlock& data)
{
    // Creates the parent folder first so a path such as "pics/metadata/thumb.png" can be written
    // in one step; the ASSERT returns from this helper only, not from the calling test.
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithData(data.getData(), data.getSize()));
}

void touch(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // The look-up tests only need the file to exist, so any small content will do.
    ASSERT_TRUE(file.replaceWithText("{}"));
}

} // namespace

TEST(Thumbnail, DamagedOrOversizedPicturesGiveNone)
{
    // Each case pairs bytes with the bounds expected after decoding from memory; an empty
    // rectangle means decode must return an invalid image.
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        juce::Rectangle<int> expected; // empty: no picture
    };
    const auto goodPng = png(40, 30);
    const auto goodJpeg = jpeg(64, 48);
    const Case cases[] = {
        {"png", goodPng, {40, 30}},
        {"jpeg", goodJpeg, {64, 48}},
        {"png, zero width", pngDeclaring(0, 20), {}},
        {"png, zero height", pngDeclaring(20, 0), {}},
        {"png, header checksum wrong", pngDeclaring(8, 8, false), {}},
        {"png, declares more than its data", pngDeclaring(8, 8), {}},
        {"png, declares 30000 x 30000", pngDeclaring(30000, 30000), {}},
        {"png, declares 12000 x 10", pngDeclaring(12000, 10), {}},
        {"png, cut in its header", cut(goodPng, 20), {}},
        {"png, cut in its data", cut(goodPng, goodPng.getSize() - 20), {}},
        {"png, scrambled data", scrambled(goodPng, 40), {}},
        {"jpeg, declares 60000 x 60000", jpegDeclaring(60000, 60000), {}},
        {"jpeg, declares zero width", jpegDeclaring(0, 16), {}},
        {"jpeg, cut in its header", cut(goodJpeg, 30), {}},
        {"jpeg, scrambled header", scrambled(goodJpeg, 2), {}},
        {"text", juce::MemoryBlock("not a picture at all", 20), {}},
        {"nothing", juce::MemoryBlock(), {}},
    };
    // Bounds are compared only when a picture came back, so a wrongly valid result is reported
    // once, as the validity mismatch.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto image = Thumbnail::decode(c.data.getData(), c.data.getSize());
        EXPECT_EQ(image.isValid(), !c.expected.isEmpty());
        if (image.isValid())
        {
            EXPECT_EQ(image.getBounds(), c.expected);
        }
    }
    // A JPEG cut in its data still decodes: the decoder fills in the rest.
    EXPECT_TRUE(Thumbnail::decode(cut(goodJpeg, goodJpeg.getSize() - 10).getData(), goodJpeg.getSize() - 10).isValid());
}

TEST(Thumbnail, ColoursSurviveDecoding)
{
    const auto translucent = juce::Colour(0x80ff0000);
    const auto fromPng = Thumbnail::decode(png(3, 3, translucent).getData(), png(3, 3, translucent).getSize());
    ASSERT_TRUE(fromPng.isValid());
    // Alpha 0x80 must come through exactly, while red may drift by a few steps.
    EXPECT_EQ(fromPng.getPixelAt(1, 1).getAlpha(), 0x80);
    EXPECT_NEAR(fromPng.getPixelAt(1, 1).getRed(), 255, 6); // premultiplied at half alpha both ways
    EXPECT_EQ(fromPng.getPixelAt(1, 1).getGreen(), 0);

    const auto data = jpeg(16, 16, juce::Colour(0xff2060c0));
    const auto fromJpeg = Thumbnail::decode(data.getData(), data.getSize());
    ASSERT_TRUE(fromJpeg.isValid());
    // JPEG is lossy, so each channel of the flat colour may miss by up to 4 at the centre pixel.
    EXPECT_NEAR(fromJpeg.getPixelAt(8, 8).getRed(), 0x20, 4);
    EXPECT_NEAR(fromJpeg.getPixelAt(8, 8).getGreen(), 0x60, 4);
    EXPECT_NEAR(fromJpeg.getPixelAt(8, 8).getBlue(), 0xc0, 4);
}

TEST(Thumbnail, DecodingKeepsWithinLimits)
{
    // The same kind of checks through the file overload; each case is written under its own name
    // in a temporary folder.
    slottest::TempFolder folder;
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        juce::Rectangle<int> expected; // empty: no picture
    };
    // Large pictures come back reduced: 2100 x 1000 to 525 x 250 is a quarter, and 4100 x 2100 to
    // 512 x 262 an eighth with halves dropped. A JPEG named .png still decodes, so the format is
    // taken from the bytes, not the extension.
    const Case cases[] = {
        {"small.png", png(40, 30), {40, 30}},
        {"photo.jpg", jpeg(120, 80), {120, 80}},
        {"large.png", png(2100, 1000), {525, 250}},
        {"large.jpg", jpeg(4100, 2100), {512, 262}},
        {"zero.png", pngDeclaring(0, 20), {}},
        {"bomb.png", pngDeclaring(30000, 30000), {}},
        {"damaged.png", pngDeclaring(8, 8, false), {}},
        {"text.png", juce::MemoryBlock("hello", 5), {}},
        {"jpeg named png.png", jpeg(20, 10), {20, 10}},
        {"empty.png", juce::MemoryBlock(), {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = folder[c.name];
        // An empty case still needs a file on disk, so an empty text file is made for it.
        if (c.data.isEmpty())
            ASSERT_TRUE(file.replaceWithText({}));
        else
            write(file, c.data);
        const auto image = Thumbnail::decode(file);
        EXPECT_EQ(image.isValid(), !c.expected.isEmpty());
        if (image.isValid())
        {
            EXPECT_EQ(image.getBounds(), c.expected);
        }
    }
    // Too large a file is not read at all.
    const auto big = folder["big.png"];
    {
        // The stream is scoped so the file is closed before decode opens it.
        juce::FileOutputStream out(big);
        out.write(png(8, 8).getData(), png(8, 8).getSize());
        // Seventeen 1 MiB blocks of zeros after a valid 8 x 8 PNG make a file of just over 17 MiB
        // whose start still decodes, so the expected failure points at its size.
        juce::MemoryBlock zeros(1024 * 1024, true);
        for (int i = 0; i < 17; ++i)
            out.write(zeros.getData(), zeros.getSize());
    }
    EXPECT_FALSE(Thumbnail::decode(big).isValid());
}

TEST(Thumbnail, PictureLookUpOrder)
{
    slottest::TempFolder f;
    const auto capture = f["pack/amp.nam"];
    touch(capture);
    // With no picture anywhere near the capture, the look-up returns a default File.
    EXPECT_EQ(Thumbnail::findPicture(capture), juce::File());

    // Not pictures: wrong extension, a folder, a name that only contains the prefix.
    touch(f["pack/thumb.txt"]);
    f["pack/thumb.png"].createDirectory();
    touch(f["pack/mythumb.png"]);
    EXPECT_EQ(Thumbnail::findPicture(capture), juce::File());

    // Each file added from here on wins over every earlier one, giving the order: thumb in
    // "metadata", thumb beside the file, folder image in "metadata", folder image beside the file.
    // Names match regardless of case, a thumb name may carry a suffix such as "_01", and .png,
    // .jpg and .jpeg all count.
    touch(f["pack/Folder Image.jpg"]);
    EXPECT_EQ(Thumbnail::findPicture(capture), f["pack/Folder Image.jpg"]);
    touch(f["pack/metadata/folder image.png"]);
    EXPECT_EQ(Thumbnail::findPicture(capture), f["pack/metadata/folder image.png"]);
    // A thumb in the file's own folder beats a folder image in "metadata".
    touch(f["pack/Thumb_01.PNG"]);
    EXPECT_EQ(Thumbnail::findPicture(capture), f["pack/Thumb_01.PNG"]);
    touch(f["pack/metadata/THUMB.jpeg"]);
    EXPECT_EQ(Thumbnail::findPicture(capture), f["pack/metadata/THUMB.jpeg"]);
}

TEST(Thumbnail, FittedSizes)
{
    struct Case
    {
        juce::Rectangle<int> picture;
        int aw, ah;
        juce::Rectangle<int> expected;
    };
    // Worked: 200 x 100 in 108 x 90 scales by min(108/200, 90/100) = 0.54, giving 108 x 54; 100 x
    // 200 scales by min(1.08, 0.45) = 0.45, giving 45 x 90. Zero or negative room gives an empty
    // rectangle.
    const Case cases[] = {
        {{200, 100}, 108, 90, {108, 54}}, // wide: fits the width
        {{100, 200}, 108, 90, {45, 90}},  // tall: fits the height
        {{100, 100}, 108, 90, {90, 90}},
        {{100, 100}, 0, 90, {}},
        {{100, 100}, -4, 90, {}},
        {{100, 100}, 50, -3, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Thumbnail::fittedSize(c.picture, c.aw, c.ah), c.expected) << c.picture.toString() << " " << c.aw;

    // A 138 x 98 tile leaves 108 x 90 for its picture, which is why the wide picture above fits to
    // 108 x 54; a 10 x 1 tile gives negative room, which fittedSize turns into nothing.
    EXPECT_EQ(ModuleTile::pictureRoom(138, 98), juce::Point<int>(108, 90));
    EXPECT_EQ(ModuleTile::pictureRoom(10, 1), juce::Point<int>(-4, -4));

    juce::Image big(juce::Image::RGB, 1000, 500, true);
    EXPECT_EQ(Thumbnail::scaleTo(big, {108, 54}).getBounds(), juce::Rectangle<int>(108, 54));
    // Scaling to an empty size or scaling an invalid image both give an invalid image rather than
    // a zero-sized one.
    EXPECT_FALSE(Thumbnail::scaleTo(big, {}).isValid());
    EXPECT_FALSE(Thumbnail::scaleTo({}, {10, 10}).isValid());
}

TEST(ModuleTile, LayoutOfButtonsAndTuner)
{
    // The clear button and the switch share the 16 x 32 size and a column at the right; the bounds
    // are not clamped, so a 20 x 40 tile gets a clear button starting above its top edge.
    EXPECT_EQ(ModuleTile::clearButtonBounds({0, 0, 138, 98}), juce::Rectangle<int>(118, 8, 16, 32));
    EXPECT_EQ(ModuleTile::switchBounds({0, 0, 138, 98}), juce::Rectangle<int>(118, 57, 16, 32));
    EXPECT_EQ(ModuleTile::switchBounds({0, 0, 144, 88}), juce::Rectangle<int>(124, 50, 16, 32));
    EXPECT_EQ(ModuleTile::clearButtonBounds({0, 0, 20, 40}), juce::Rectangle<int>(2, -6, 16, 32));
    // The inner area is inset 2 from the top, bottom and left, and stops short of the button
    // column at x = 114.
    EXPECT_EQ(ModuleTile::innerArea({0, 0, 138, 98}), juce::Rectangle<float>(2, 2, 112, 94));

    // For a 144 x 88 tuner tile the note takes 40% of a 74-high area starting at y = 5, the bar
    // starts 3 below it and ends at 79, and its 100-wide span is split into 11 equal segments; too
    // narrow or too short a tile drops the note.
    const auto t = ModuleTile::miniTuner({0, 0, 144, 88});
    EXPECT_TRUE(t.drawsNote && t.drawsBar);
    EXPECT_EQ(t.noteLine, juce::Rectangle<float>(10.0f, 5.0f, 100.0f, 0.4f * 74.0f));
    EXPECT_FLOAT_EQ(t.bar.getY(), 5.0f + 0.4f * 74.0f + 3.0f);
    EXPECT_FLOAT_EQ(t.bar.getBottom(), 79.0f);
    EXPECT_FLOAT_EQ(t.segmentWidth, 100.0f / 11.0f);
    EXPECT_FALSE(ModuleTile::miniTuner({0, 0, 44, 88}).drawsNote);
    EXPECT_FALSE(ModuleTile::miniTuner({0, 0, 144, 14}).drawsNote);
}

TEST(ModuleTile, OnlySlotTilesStartDrags)
{
    const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    const auto right = juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier);
    // startsDrag takes the tile index, the mouse buttons and the distance dragged: a left drag of
    // 6 starts one and 5 does not, a right drag never does, and indices 10 to 12 never drag
    // whatever the distance.
    EXPECT_TRUE(ModuleTile::startsDrag(0, left, 6));
    EXPECT_TRUE(ModuleTile::startsDrag(9, left, 40));
    EXPECT_FALSE(ModuleTile::startsDrag(4, left, 5));
    EXPECT_FALSE(ModuleTile::startsDrag(4, right, 40));
    for (int index : {10, 11, 12})
        EXPECT_FALSE(ModuleTile::startsDrag(index, left, 40)) << index;
}

//==============================================================================
namespace
{
// Wraps a real ModuleButton over a processor rig and records each selection, clear and tooltip the
// tile reports, so tests can check them as plain lists.
struct Tile
{
    explicit Tile(int index = 2, const char* bypassId = "nam1_bypass_ch0", const char* name = "NAM B0")
    {
        tile = std::make_unique<ModuleButton>(
            name, bypassId, index, rig->getValueTreeState(), [this](int i) { selected.push_back(i); },
            [this](int i) { cleared.push_back(i); });
        tile->tooltipCallback = [this](const juce::String& t) { tooltips.add(t); };
        // At 138 x 98 pictures fit into 108 x 90 and the inner area's centre falls at (58, 49).
        tile->setBounds(0, 0, 138, 98);
    }

    void load(const juce::File& file)
    {
        // The loop ends only when the tile itself reports it is done, pumping messages between
        // waits on the loader so work posted to the message thread can run; 100 rounds bound the
        // wait, and the ASSERT fails the test if loading never ends.
        tile->loadThumbnailFromFile(file);
        for (int i = 0; i < 100 && tile->isLoadingThumbnail(); ++i)
        {
            tile->getLoader().waitUntilIdle(20000);
            slottest::pumpMessages();
        }
        ASSERT_FALSE(tile->isLoadingThumbnail());
    }

    juce::Image render()
    {
        // The image starts transparent, so any pixel checked afterwards was painted by the tile.
        juce::Image image(juce::Image::ARGB, tile->getWidth(), tile->getHeight(), true);
        juce::Graphics g(image);
        tile->paintEntireComponent(g, true);
        return image;
    }

    // rig is declared before tile, so it is built first and destroyed after the tile that was
    // given its parameter state.
    proctest::Rig rig;
    std::unique_ptr<ModuleButton> tile;
    std::vector<int> selected, cleared;
    juce::StringArray tooltips;
};
} // namespace

TEST(ModuleTile, PictureOrTextForTheFile)
{
    slottest::TempFolder f;
    Tile t;

    // A default File gives neither text nor picture; a path that does not exist reads "Missing
    // file"; an existing file without a picture shows its name without extension.
    t.load({});
    EXPECT_EQ(t.tile->getButtonText(), "");
    EXPECT_FALSE(t.tile->getPicture().isValid());

    t.load(f["gone/amp.nam"]);
    EXPECT_EQ(t.tile->getButtonText(), "Missing file");

    touch(f["plain/Clean Amp.nam"]);
    t.load(f["plain/Clean Amp.nam"]);
    EXPECT_EQ(t.tile->getButtonText(), "Clean Amp");
    EXPECT_FALSE(t.tile->getPicture().isValid());

    touch(f["pics/crunch.wav"]);
    // The picture sits in "metadata" beside the .wav, one of the places the look-up searches.
    write(f["pics/metadata/thumb.png"], png(200, 100));
    t.tile->loadThumbnailFromFile(f["pics/crunch.wav"]);
    EXPECT_EQ(t.tile->getButtonText(), "crunch") << "the name shows while the picture loads";
    t.load(f["pics/crunch.wav"]);
    // Once the picture arrives the text is cleared, and the 200 x 100 original is kept beside its
    // 108 x 54 copy fitted to the tile.
    EXPECT_EQ(t.tile->getButtonText(), "");
    EXPECT_EQ(t.tile->getPicture().getBounds(), juce::Rectangle<int>(200, 100));
    EXPECT_EQ(t.tile->getScaledPicture().getBounds(), juce::Rectangle<int>(108, 54));
    // The same file again keeps its picture without a second look-up.
    t.tile->loadThumbnailFromFile(f["pics/crunch.wav"]);
    // Asking again for the file already shown starts no new load.
    EXPECT_FALSE(t.tile->isLoadingThumbnail());
    EXPECT_TRUE(t.tile->getPicture().isValid());

    // An undecodable or empty picture gives the file's name, not a crash.
    int n = 0;
    // Each bad picture gets its own folder, so every load looks up a file not seen before and the
    // same-file shortcut cannot hide the outcome.
    for (const auto& bad : {juce::MemoryBlock("junk", 4), pngDeclaring(0, 0), pngDeclaring(40000, 40000),
                            pngDeclaring(9, 9, false)})
    {
        const auto folder = "bad" + juce::String(n++) + "/";
        touch(f[folder + "lead.nam"]);
        write(f[folder + "thumb.jpg"], bad);
        t.load(f[folder + "lead.nam"]);
        EXPECT_EQ(t.tile->getButtonText(), "lead");
        EXPECT_FALSE(t.tile->getScaledPicture().isValid());
    }
}

TEST(ModuleTile, OnlyTheLatestLookUpCounts)
{
    slottest::TempFolder f;
    Tile t;
    touch(f["one/a.nam"]);
    write(f["one/thumb.png"], png(50, 50));
    touch(f["two/b.nam"]);
    // The first look-up is left running while the second starts; a.nam's folder has a picture, so
    // if its late result were applied the tile would show it instead of b's plain name.
    t.tile->loadThumbnailFromFile(f["one/a.nam"]);
    t.load(f["two/b.nam"]);
    // load returns once the tile stops loading, but the older job may still be queued, so the test
    // waits for the loader and pumps again before checking.
    ASSERT_TRUE(t.tile->getLoader().waitUntilIdle(20000));
    slottest::pumpMessages();
    EXPECT_EQ(t.tile->getButtonText(), "b");
    EXPECT_FALSE(t.tile->getPicture().isValid());

    // A tile gone before its picture arrives is left alone, and the picture
    // reaches no other tile, not even one made in its place.
    juce::SharedResourcePointer<Thumbnail::Loader> loader;
    // Holding the shared loader keeps it, and its pending job for a.nam, alive after the tile is
    // destroyed; next is made before the job is drained, so a result meant for the old tile has a
    // new tile it could wrongly reach.
    t.tile->loadThumbnailFromFile(f["one/a.nam"]);
    t.tile.reset();
    Tile next;
    ASSERT_TRUE(loader->waitUntilIdle(20000));
    slottest::pumpMessages();
    EXPECT_FALSE(next.tile->getPicture().isValid());
    EXPECT_FALSE(next.tile->isLoadingThumbnail());
}

TEST(ModuleTile, APictureOverTheDecoderLimitsShowsTheName)
{
    slottest::TempFolder f;
    Tile t;
    // The picture is written where both Lead.nam and Rhythm.nam in "pack" will find it.
    const auto hostile = fixtures::progressiveJpegOfEmptyScans(10000, 2500, 10000);
    touch(f["pack/Lead.nam"]);
    write(f["pack/metadata/thumb.jpg"], juce::MemoryBlock(hostile.data(), hostile.size()));
    t.load(f["pack/Lead.nam"]);
    EXPECT_EQ(t.tile->getButtonText(), "Lead");
    EXPECT_FALSE(t.tile->getPicture().isValid());

    // A tile closed while its picture decodes stops it; nothing reaches it.
    // (The loader is held here, so its thread outlives the tile.)
    juce::SharedResourcePointer<Thumbnail::Loader> loader;
    touch(f["pack/Rhythm.nam"]);
    // Rhythm.nam finds the same picture, so its decode is still running when the tile is reset;
    // the test then requires that the loader still goes idle and that pumping messages afterwards
    // goes through.
    t.tile->loadThumbnailFromFile(f["pack/Rhythm.nam"]);
    EXPECT_TRUE(t.tile->isLoadingThumbnail());
    t.tile.reset();
    EXPECT_TRUE(loader->waitUntilIdle(20000));
    slottest::pumpMessages();
}

TEST(ModuleTile, ClicksSelectClearAndToggleBypass)
{
    Tile t;
    auto* parameter = t.rig->getValueTreeState().getParameter("nam1_bypass_ch0");
    // Counts gesture begin and end notifications on the bypass parameter; value changes are
    // ignored.
    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int, float) override {}
        void parameterGestureChanged(int, bool starting) override { (starting ? begun : ended)++; }
        int begun = 0, ended = 0;
    } gestures;
    parameter->addListener(&gestures);

    const float first = parameter->getValue();
    // Each click flips the parameter inside one gesture, so two clicks give two begins and two
    // ends and bring the value back.
    t.tile->bypassSwitch.triggerClick();
    slottest::pumpMessages();
    EXPECT_NE(parameter->getValue(), first);
    t.tile->bypassSwitch.triggerClick();
    slottest::pumpMessages();
    EXPECT_EQ(parameter->getValue(), first);
    EXPECT_EQ(gestures.begun, 2);
    EXPECT_EQ(gestures.ended, 2);
    // Removed before the test goes on, since the listener lives on this test's stack.
    parameter->removeListener(&gestures);

    // The clear button reports the tile's index, 2, through the clear callback only; it must not
    // also select the tile.
    t.tile->clearButton.triggerClick();
    slottest::pumpMessages();
    EXPECT_EQ(t.cleared, std::vector<int>({2}));
    EXPECT_TRUE(t.selected.empty());

    t.tile->triggerClick();
    slottest::pumpMessages();
    EXPECT_EQ(t.selected, std::vector<int>({2}));
}

TEST(ModuleTile, HoverSendsTheTooltipOfWhatIsEntered)
{
    Tile t;
    t.tile->setTooltip("NAM B module.");
    // Enter sends the tile's own tooltip, exit sends an empty one, the clear button sends "Clear
    // model" and the switch an empty tooltip, in that order.
    t.tile->mouseEnter(uitest::mouseEvent(*t.tile));
    t.tile->mouseExit(uitest::mouseEvent(*t.tile));
    t.tile->sendTooltip(&t.tile->clearButton);
    t.tile->sendTooltip(&t.tile->bypassSwitch);
    EXPECT_EQ(t.tooltips, juce::StringArray({"NAM B module.", "", "Clear model", ""}));
}

TEST(ModuleTile, PaintShowsSelectionBypassAndPicture)
{
    slottest::TempFolder f;
    Tile t;
    touch(f["a/amp.nam"]);
    write(f["a/thumb.png"], png(100, 100, juce::Colours::red));
    t.load(f["a/amp.nam"]);

    t.tile->selected = true;
    auto image = t.render();
    // (1, 49) lies on the left border, which takes the selection colour; (58, 49) is the centre of
    // the 112 x 94 inner area starting at (2, 2), where the red picture is drawn.
    EXPECT_EQ(image.getPixelAt(1, 49), juce::Colour(0xfff88432));
    EXPECT_EQ(image.getPixelAt(58, 49), juce::Colours::red);
    // The switch is on while the module is not bypassed.
    EXPECT_TRUE(t.tile->bypassSwitch.getToggleState());

    t.tile->selected = false;
    t.tile->bypassed = true;
    image = t.render();
    EXPECT_EQ(image.getPixelAt(1, 49), juce::Colour(0xff585858));
    const auto faded = image.getPixelAt(58, 49);
    // Bypassed, the picture's red is expected blended 40 to 60 with a value of 0x2b, about 128,
    // within 3.
    EXPECT_NEAR(faded.getRed(), 0.4 * 255 + 0.6 * 0x2b, 3);
    EXPECT_FALSE(t.tile->bypassSwitch.getToggleState());
}

TEST(ModuleTile, MiniTunerLightsTheNearestSegment)
{
    Tile t(10, "tuner_bypass", "Tuner");
    t.tile->setBounds(0, 0, 144, 88);
    // The bar geometry comes from the same miniTuner layout the tile paints with, so the sample
    // points follow any layout change.
    const auto bar = ModuleTile::miniTuner(t.tile->getLocalBounds());
    auto litSegments = [&] {
        const auto image = t.render();
        std::vector<int> lit;
        for (int k = 0; k < 11; ++k)
        {
            // Samples the middle of segment k on the bar's centre line; a segment counts as lit
            // when its green or its red exceeds 128.
            const int x = (int) (bar.bar.getX() + ((float) k + 0.5f) * bar.segmentWidth);
            const auto c = image.getPixelAt(x, (int) bar.bar.getCentreY());
            if (c.getGreen() > 128 || c.getRed() > 128)
                lit.push_back(k);
        }
        return lit;
    };
    // 3 cents lights the middle segment, 5 of 0 to 10; 12 cents lights 7; -7.5 cents lights none.
    t.tile->tunerCents = 3.0f;
    EXPECT_EQ(litSegments(), std::vector<int>({5}));
    t.tile->tunerCents = 12.0f;
    EXPECT_EQ(litSegments(), std::vector<int>({7}));
    t.tile->tunerCents = -7.5f;
    EXPECT_TRUE(litSegments().empty());

    // Bypassed: the name instead.
    t.tile->bypassed = true;
    // With the tuner bypassed, even 0 cents lights no segment.
    t.tile->tunerCents = 0.0f;
    EXPECT_TRUE(litSegments().empty());
}
