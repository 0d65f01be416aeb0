// The XML reader: what it reads exactly as JUCE would, what it refuses and
// why, host-state blocks, and which files it opens.
#include <gtest/gtest.h>

#include <string>

#include "state/XmlReader.h"
#include "support/hostile_input.h"
#include "support/state_block.h"

namespace
{
using Refusal = XmlReader::Refusal;
// 1 << 20 is 1,048,576 bytes, above every document here except where a case passes its own cap.
constexpr std::size_t cap = 1 << 20;

// Passes the string's exact byte count, so the zero after a std::string's text is never part of
// the input.
std::unique_ptr<juce::XmlElement> parseText(const std::string& text, Refusal* why = nullptr)
{
    return XmlReader::parse(text.data(), text.size(), cap, why);
}

// Returns the reason and checks that a null element and a set reason go together. Starting at none
// catches a null return that gives no reason.
Refusal refusalOf(const std::string& text)
{
    Refusal why = Refusal::none;
    const auto xml = parseText(text, &why);
    EXPECT_EQ(xml == nullptr, why != Refusal::none);
    return why;
}

using testsupport::stateBlock;

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// " a0=\"\" a1=\"\" ..." for names first to last - 1.
std::string namedAttributes(int first, int last)
{
    std::string text;
    for (int i = first; i < last; ++i)
        text += " a" + std::to_string(i) + "=\"\"";
    return text;
}

// Each instance gets its own folder under the temp directory, named with a fresh UUID. The
// destructor deletes it with all its contents. operator[] only builds a path and creates nothing.
struct TempFolder
{
    TempFolder()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("korvane-reader-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File operator[](const char* name) const { return folder.getChildFile(name); }
    juce::File folder;
};

juce::File writeBytes(const juce::File& file, const std::string& bytes)
{
    // Deleting first makes the file hold exactly these bytes. The file is returned so a call can
    // pass it straight to readFile.
    file.deleteFile();
    EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    return file;
}
} // namespace

// Each text must be accepted and must match juce::parseXML's result, with attribute order counted.
// The cases include nesting inside comments and CDATA, which adds no depth. They also cover one
// name repeated 20,000 times, counted once. Anything after the root element is not read, even when
// it opens 30,000 levels.
TEST(XmlReader, ReadsOurDocumentsExactlyAsJuceDoes)
{
    juce::XmlElement preset("Parameters");
    preset.setAttribute("projectName", "Korvane");
    preset.setAttribute("slot0_path", "/home/gu\xc3\xadtar/Caf\xc3\xa9 & \"Amps\" <1>/amp.nam");
    preset.setAttribute("note", "line one\nline two\ttab\x01");
    for (int i = 0; i < 3; ++i)
    {
        auto* param = preset.createNewChildElement("PARAM");
        param->setAttribute("id", "nam" + juce::String(i) + "_mix_ch0");
        param->setAttribute("value", 0.25 * i);
    }

    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"a preset as JUCE writes it", preset.toString().toStdString()},
        {"a state on one line", preset.toString(juce::XmlElement::TextFormat().singleLine()).toStdString()},
        {"byte-order mark", "\xef\xbb\xbf<EQConfig><DefaultMix>40</DefaultMix></EQConfig>"},
        {"comments, CDATA and a declaration",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by hand -->\n<EQConfig>\n"
         "  <!-- mix --><DefaultMix>4<!-- inside -->0</DefaultMix>\n"
         "  <LabelName><![CDATA[<Bass> & </Treble>]]></LabelName>\n</EQConfig>\n<!-- after -->"},
        {"single quotes, spaces around = and references",
         "<TONE_INFO title = 'Plexi &apos;68&apos;' creator=\"&#x20AC;&#8364;&#10;\">"
         "<DESCRIPTION>a &lt; b &amp;&amp; c &gt; d &quot;e&quot;</DESCRIPTION></TONE_INFO>"},
        {"a closing tag with space", "<LibraryDB><Item name=\"x\"></Item ></LibraryDB >"},
        {"nesting hidden in a comment and CDATA",
         "<a><!--" + hostile::nestedXml(1000) + "--><![CDATA[" + hostile::nestedXml(1000) + "]]></a>"},
        {"as deep as allowed", hostile::nestedXml(XmlReader::maxDepth)},
        {"as many names as allowed", "<r" + namedAttributes(0, XmlReader::maxNames - 1) + "/>"},
        {"one name used 20,000 times", "<r>" + repeated("<PARAM id=\"x\" value=\"1\"/>", 20000) + "</r>"},
        {"what follows the root is not read", "<a/><b><c>" + repeated("<a>", 30000)},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starting at malformed makes the check below prove that success writes none.
        Refusal why = Refusal::malformed;
        const auto ours = parseText(c.text, &why);
        EXPECT_EQ(why, Refusal::none);
        // JUCE reads a byte-order mark only from files.
        const auto plain = c.text.rfind("\xef\xbb\xbf", 0) == 0 ? c.text.substr(3) : c.text;
        const auto juces = juce::parseXML(juce::String::fromUTF8(plain.data(), (int) plain.size()));
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(juces, nullptr);
        // false here means attributes must also be in the same order.
        EXPECT_TRUE(ours->isEquivalentTo(juces.get(), false)) << ours->toString();
    }
}

// Any DOCTYPE or ENTITY, in either case and anywhere in the text, is refused as a declaration. So
// is any entity reference other than the predefined ones. Character references to NUL, to a
// surrogate, past U+10FFFF or with too many digits are malformed. The 100,000 distinct element
// names exceed the name limit.
TEST(XmlReader, RefusesWhatCouldCrashHangOrReachOutAndSaysWhy)
{
    struct Case
    {
        const char* name;
        std::string text;
        Refusal refusal;
    };
    const Case cases[] = {
        {"30,000 levels", hostile::nestedXml(30000), Refusal::tooDeep},
        {"30,000 levels never closed", repeated("<a>", 30000), Refusal::tooDeep},
        {"one level too deep", hostile::nestedXml(XmlReader::maxDepth + 1), Refusal::tooDeep},
        {"one name too many", "<r" + namedAttributes(0, XmlReader::maxNames) + "/>", Refusal::tooManyNames},
        {"100,000 names", "<r>" + [] {
             std::string s;
             for (int i = 0; i < 100000; ++i)
                 s += "<e" + std::to_string(i) + "/>";
             return s;
         }() + "</r>",
         Refusal::tooManyNames},
        {"too deep below self-closed siblings",
         "<a><b/><b/>" + hostile::nestedXml(XmlReader::maxDepth) + "</a>", Refusal::tooDeep},
        {"internal entity", "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", Refusal::declaration},
        {"external DTD", "<!DOCTYPE a SYSTEM \"/etc/passwd\"><a>&x;</a>", Refusal::declaration},
        {"DOCTYPE in lower case after a declaration", "<?xml version=\"1.0\"?><!doctype a><a/>",
         Refusal::declaration},
        {"entity declared inside an element", "<a><!ENTITY x \"y\"></a>", Refusal::declaration},
        {"undefined entity", "<a>&x;</a>", Refusal::declaration},
        {"undefined entity in an attribute", "<a b=\"&nbsp;\"/>", Refusal::declaration},
        {"reference to NUL", "<a>&#0;</a>", Refusal::malformed},
        {"reference to a surrogate", "<a b=\"&#xD800;\"/>", Refusal::malformed},
        {"reference past U+10FFFF", "<a>&#x110000;</a>", Refusal::malformed},
        {"reference with too many digits", "<a>&#000000065;</a>", Refusal::malformed},
        {"reference without its semicolon", "<a>&amp</a>", Refusal::malformed},
        {"reference reaching past the quote", "<a b=\"&amp\" c=\"x;\"/>", Refusal::malformed},
        {"processing instruction inside an element", "<a>x<?p?>y</a>", Refusal::malformed},
        {"'<' in an attribute value", "<a b=\"<c>\"/>", Refusal::malformed},
        {"quote where a name belongs", "<a \"x<b><b><b>\"/>", Refusal::malformed},
        {"unquoted attribute", "<a b=c/>", Refusal::malformed},
        {"attributes run together", "<a b=\"1\"c=\"2\"/>", Refusal::malformed},
        {"space before the tag name", "< a/>", Refusal::malformed},
        {"junk in a closing tag", "<a></a <b>>", Refusal::malformed},
        {"empty", "", Refusal::malformed},
        {"white space only", " \n ", Refusal::malformed},
        {"text before the root", "x<a/>", Refusal::malformed},
        {"root never closed", "<a><b></b>", Refusal::malformed},
        {"comment never closed", "<a><!-- </a>", Refusal::malformed},
        {"CDATA never closed", "<a><![CDATA[ </a>", Refusal::malformed},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf(c.text), c.refusal);
    }

    const std::string fits = "<a>" + std::string(100, 'x') + "</a>";
    Refusal why = Refusal::none;
    EXPECT_NE(XmlReader::parse(fits.data(), fits.size(), fits.size(), &why), nullptr);
    // The 107-byte document fits a cap of its own size and is refused as tooLarge one byte below
    // it.
    EXPECT_EQ(XmlReader::parse(fits.data(), fits.size(), fits.size() - 1, &why), nullptr);
    EXPECT_EQ(why, Refusal::tooLarge);
}

// Each bad sequence is placed in content, in an attribute, in a comment, between the declaration
// and the root, and after the root. Each document is then read as text, as a state block with and
// without its closing zero, and from a file, and every path must report notUtf8.
TEST(XmlReader, RefusesTextThatIsNotUtf8WhereverItStands)
{
    for (const auto& bad : hostile::badUtf8())
    {
        const std::string documents[] = {
            "<a>" + bad.bytes + "</a>",
            "<a b=\"" + bad.bytes + "\"/>",
            "<a><!--" + bad.bytes + "--></a>",
            "<?xml version=\"1.0\"?>" + bad.bytes + "<a/>",
            "<a/>" + bad.bytes, // after the root, at the very end
        };
        for (const auto& text : documents)
        {
            // The trace shows hex because the raw bytes would not print readably.
            SCOPED_TRACE(std::string(bad.name) + ": " + juce::String::toHexString(text.data(), (int) text.size()).toStdString());
            EXPECT_EQ(refusalOf(text), Refusal::notUtf8);

            Refusal why = Refusal::none;
            const auto block = stateBlock(text);
            EXPECT_EQ(XmlReader::parseStateBlock(block.getData(), block.getSize(), cap, &why), nullptr);
            EXPECT_EQ(why, Refusal::notUtf8);

            // The block's last byte is the bad sequence's, with no zero after it.
            const auto unterminated = stateBlock(text, (juce::uint32) text.size(), false);
            EXPECT_EQ(XmlReader::parseStateBlock(unterminated.getData(), unterminated.getSize(), cap, &why), nullptr);
            EXPECT_EQ(why, Refusal::notUtf8);

            // A fresh folder for each document, removed at the end of the iteration.
            TempFolder folder;
            EXPECT_EQ(XmlReader::readFile(writeBytes(folder["doc.xml"], text), cap, &why), nullptr);
            EXPECT_EQ(why, Refusal::notUtf8);
        }
    }
}

// A block is accepted when its stored length counts or omits the closing zero, and when the zero
// is absent. A cut block, a length past the end or of zero, a changed magic number and a block of
// only its 8-byte header are refused.
TEST(XmlReader, StateBlocksAreReadOnlyWhole)
{
    const std::string text = "<Parameters a=\"1\"><PARAM id=\"x\" value=\"0.5\"/></Parameters>";
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        Refusal refusal;
    };
    auto truncated = stateBlock(text);
    // Halving leaves a stored length that points past the block's end.
    truncated.setSize(truncated.getSize() / 2);
    auto otherMagic = stateBlock(text);
    // Flipping the lowest bit of the first byte changes the magic number and nothing else.
    static_cast<char*>(otherMagic.getData())[0] ^= 1;
    const Case cases[] = {
        {"as JUCE writes it", stateBlock(text), Refusal::none},
        {"length counting the closing zero", stateBlock(text, (juce::uint32) text.size() + 1), Refusal::none},
        {"without the closing zero", stateBlock(text, (juce::uint32) text.size(), false), Refusal::none},
        {"cut in half", truncated, Refusal::malformed},
        {"length past the end", stateBlock(text, 0x7fffffff), Refusal::malformed},
        {"length zero", stateBlock(text, 0), Refusal::malformed},
        {"another magic number", otherMagic, Refusal::malformed},
        {"header only", juce::MemoryBlock(stateBlock(text).getData(), 8), Refusal::malformed},
        {"deeply nested", stateBlock(hostile::nestedXml(30000)), Refusal::tooDeep},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Refusal why = Refusal::malformed;
        const auto xml = XmlReader::parseStateBlock(c.block.getData(), c.block.getSize(), cap, &why);
        EXPECT_EQ(why, c.refusal);
        EXPECT_EQ(xml != nullptr, c.refusal == Refusal::none);
        if (xml != nullptr)
            EXPECT_EQ(xml->getChildByName("PARAM")->getDoubleAttribute("value"), 0.5);
    }

    Refusal why = Refusal::none;
    const auto block = stateBlock(text);
    // The cap is compared with the text's length, not the block's size. The block holds the header
    // as well, yet text.size() - 1 is already too large.
    EXPECT_EQ(XmlReader::parseStateBlock(block.getData(), block.getSize(), text.size() - 1, &why), nullptr);
    EXPECT_EQ(why, Refusal::tooLarge);
    // A null pointer with a nonzero size is refused as malformed rather than read.
    EXPECT_EQ(XmlReader::parseStateBlock(nullptr, 100, cap, &why), nullptr);
    EXPECT_EQ(why, Refusal::malformed);
}

// Regular files and links to them are read. A missing path, a folder and a link to /dev/zero are
// refused as unreadable. The sparse file is 300 MB against a 256 MiB cap and is refused as
// tooLarge.
TEST(XmlReader, OpensOnlyRegularFilesUpToTheCap)
{
    TempFolder folder;
    const std::string text = "<EQConfig><DefaultMix>40</DefaultMix></EQConfig>";
    const auto good = writeBytes(folder["good.xml"], text);
    const auto link = folder["link.xml"];
    ASSERT_TRUE(good.createSymbolicLink(link, true));
    const auto device = folder["device.xml"];
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(device, true));
    const auto sparse = folder["sparse.xml"];
    {
        // A huge file that takes no room and no time to make.
        juce::FileOutputStream out(sparse);
        ASSERT_TRUE(out.openedOk());
        out.write(text.data(), text.size());
        out.flush();
        // POSIX truncate extends the file to 300 MiB after the text. The extra bytes read as
        // zeros.
        ASSERT_EQ(::truncate(sparse.getFullPathName().toRawUTF8(), (off_t) 300 * 1024 * 1024), 0);
    }

    struct Case
    {
        const char* name;
        juce::File file;
        juce::int64 cap;
        Refusal refusal;
    };
    const Case cases[] = {
        {"regular file", good, (juce::int64) text.size(), Refusal::none},
        {"link to a regular file", link, 1024, Refusal::none},
        {"one byte over the cap", good, (juce::int64) text.size() - 1, Refusal::tooLarge},
        {"300 MB sparse file", sparse, 256 * 1024 * 1024, Refusal::tooLarge},
        {"missing", folder["missing.xml"], 1024, Refusal::unreadable},
        {"folder", folder.folder, 1024, Refusal::unreadable},
        {"link to a device", device, 1024, Refusal::unreadable},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Refusal why = Refusal::malformed;
        const auto xml = XmlReader::readFile(c.file, c.cap, &why);
        EXPECT_EQ(why, c.refusal);
        EXPECT_EQ(xml != nullptr, c.refusal == Refusal::none);
    }

    // Without a writer, a POSIX open of a FIFO for reading normally blocks. This checks that
    // readFile returns anyway and reports the FIFO as unreadable.
    const auto fifo = folder["fifo.xml"];
    ASSERT_TRUE(hostile::makeFifo(fifo.getFullPathName().toStdString()));
    Refusal why = Refusal::none;
    std::unique_ptr<juce::XmlElement> xml;
    EXPECT_TRUE(hostile::returnsWithoutAWriter(fifo.getFullPathName().toStdString(),
                                               [&] { xml = XmlReader::readFile(fifo, 1024, &why); }));
    EXPECT_EQ(xml, nullptr);
    EXPECT_EQ(why, Refusal::unreadable);
}

// The stream's length is fixed when the file is opened. The four bytes appended afterwards never
// appear, yet reads and seeks within the first ten still work.
TEST(ExternalInput, AStreamEndsWhereTheFileEndedWhenOpened)
{
    TempFolder folder;
    const auto file = writeBytes(folder["data.bin"], "0123456789");
    auto in = ExternalInput::openRegularFile(file, 10);
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(file.appendText("more"));

    EXPECT_EQ(in->getTotalLength(), 10);
    char buffer[32] = {};
    EXPECT_EQ(in->read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_TRUE(in->setPosition(8));
    // From position 8, only two bytes remain before the length fixed at opening.
    EXPECT_EQ(in->read(buffer, 32), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_TRUE(in->isExhausted());
    EXPECT_TRUE(in->setPosition(1));
    EXPECT_EQ(in->readEntireStreamAsString(), "123456789");

    std::string whole;
    // The file has grown to 14 bytes, so a cap of 10 is refused and the output string stays empty.
    // A cap of 14 reads all of it.
    EXPECT_FALSE(ExternalInput::readRegularFile(file, 10, whole)); // grown to 14 bytes
    EXPECT_TRUE(whole.empty());
    EXPECT_TRUE(ExternalInput::readRegularFile(file, 14, whole));
    EXPECT_EQ(whole, "0123456789more");
}

TEST(XmlReader, RefusesAnAttributeGivenTwice)
{
    // JUCE keeps both, and a rewrite of the first would take the second's value.
    EXPECT_EQ(refusalOf("<PARAM id=\"gain\" value=\"1\" value=\"nan\"/>"), Refusal::malformed);
    // The repeat need not be adjacent.
    EXPECT_EQ(refusalOf("<a><b x=\"1\" y=\"2\" x=\"3\"></b></a>"), Refusal::malformed);
    // The same name on different elements is not a repeat.
    EXPECT_EQ(refusalOf("<a x=\"1\"><b x=\"1\"/></a>"), Refusal::none);
}
