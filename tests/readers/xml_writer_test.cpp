// The writer of our own XML files: whatever text a file holds, the reader
// reads it back (characters that are no characters stored as U+FFFD).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/XmlReader.h"
#include "state/XmlWriter.h"

namespace
{
constexpr std::size_t cap = 1 << 20;

juce::String fromCodePoints(std::vector<juce::juce_wchar> points)
{
    points.push_back(0);
    return juce::String(juce::CharPointer_UTF32(points.data()));
}

struct CharacterClass
{
    const char* name;
    std::vector<juce::juce_wchar> points;
    bool storedAsIs;
};

// One case per kind of character a name, path, tag or title may hold.
std::vector<CharacterClass> characterClasses()
{
    return {
        {"ASCII and markup", {'a', '<', '>', '&', '"', '\'', '|', '/', ' '}, true},
        {"control characters", {1, 8, 9, 10, 13, 27, 31, 127}, true},
        {"Latin-1", {0xa0, 0xe9, 0xff}, true},
        {"other planes of the BMP", {0x20ac, 0x4e2d, 0xfb01, 0xe000}, true},
        {"non-characters", {0xfdd0, 0xfffe, 0xffff}, true},
        {"astral (an emoji)", {0x1f3b8, 0x10ffff}, true},
        {"lone high surrogate", {'a', 0xd83d, 'b'}, false},
        {"lone low surrogate", {0xde00}, false},
        {"surrogates as a pair of code points", {0xd83d, 0xde00}, false},
        {"past U+10FFFF", {0x110000, 0x1fffff}, false},
    };
}
} // namespace

TEST(XmlWriter, WhatItWritesTheReaderReadsBackForEveryCharacterClass)
{
    for (const auto& c : characterClasses())
    {
        SCOPED_TRACE(c.name);
        const auto text = fromCodePoints(c.points);
        juce::XmlElement root("LibraryDB");
        root.setAttribute("explicitTags", text + "|" + text);
        auto* item = root.createNewChildElement("Item");
        item->setAttribute("name", text);
        item->addTextElement(text);

        juce::MemoryBlock written;
        ASSERT_TRUE(XmlWriter::toText(root, cap, written));
        const auto read = XmlReader::parse(written, cap);
        ASSERT_NE(read, nullptr);

        const auto expected = c.storedAsIs ? text : XmlWriter::storable(text);
        EXPECT_EQ(read->getStringAttribute("explicitTags"), expected + "|" + expected);
        EXPECT_EQ(read->getChildByName("Item")->getStringAttribute("name"), expected);
        // Text keeps its line ends only as XML's line-end rule has them.
        EXPECT_EQ(read->getChildByName("Item")->getAllSubText(), expected.replace("\r", "\n"));
        EXPECT_EQ(XmlWriter::storable(text) == text, c.storedAsIs);

        // JUCE's own writer gives text the reader refuses for what is no
        // character: that was a database lost at the next start.
        const auto juces = root.toString();
        const bool juceReadable = XmlReader::parse(juces.toRawUTF8(), juces.getNumBytesAsUTF8(), cap) != nullptr;
        EXPECT_EQ(juceReadable, c.storedAsIs);
    }
}

TEST(XmlWriter, WritesOnlyWhatTheReaderTakesAndReplacesFilesWhole)
{
    const auto folder = juce::File::createTempFile("xml-writer");
    folder.createDirectory();
    const auto file = folder.getChildFile("db.xml");
    ASSERT_TRUE(file.replaceWithText("old"));

    // Deeper than the reader reads: refused, the old file stays.
    juce::XmlElement deep("a");
    auto* e = &deep;
    for (int i = 0; i < XmlReader::maxDepth; ++i)
        e = e->createNewChildElement("a");
    EXPECT_FALSE(XmlWriter::writeFile(deep, file, cap));
    EXPECT_EQ(file.loadFileAsString(), "old");

    // Over the cap: refused too.
    juce::XmlElement big("LibraryDB");
    big.setAttribute("x", juce::String::repeatedString("x", 2000));
    EXPECT_FALSE(XmlWriter::writeFile(big, file, 1000));
    EXPECT_EQ(file.loadFileAsString(), "old");

    EXPECT_TRUE(XmlWriter::writeFile(big, file, cap));
    EXPECT_NE(XmlReader::readFile(file, cap), nullptr);
    // Nothing is left beside it.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
    folder.deleteRecursively();
}

TEST(XmlWriter, WritesAnElementOnOneLineAsJuceDoesAndWhereJuceCrashes)
{
    const std::string longValue(70, 'v');
    struct Case
    {
        const char* name;
        std::string text; // already as JUCE's single-line format writes it
        bool juceCanWriteIt;
    };
    const Case cases[] = {
        {"attributes with every escape", "<X a=\"&lt;&amp;&gt;&quot;'\" b=\"one&#10;two&#9;&#233;&#128512;\"/>", true},
        {"text with markup, a line end and references", "<X>a &lt;b&gt; &amp; &quot;c&quot;\nd&#233;</X>", true},
        {"elements nested, then text", "<X><Y><Z a=\"1\"/></Y>tail</X>", true},
        {"text, then an empty element", "<X>t<Y/>u</X>", true},
        // JUCE follows a null line end for these: a crash.
        {"text, then an element with a child", "<X>t<Y><Z/></Y></X>", false},
        {"text, then an element whose child follows text", "<X>t<Y>u<Z/></Y></X>", false},
        {"text, then an element with long attributes", "<X>t<Y a=\"" + longValue + "\" b=\"" + longValue + "\"/></X>",
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto element = XmlReader::parse(c.text.data(), c.text.size(), cap);
        ASSERT_NE(element, nullptr);
        const auto line = XmlWriter::toSingleLine(*element);
        EXPECT_EQ(line.toStdString(), c.text);
        if (c.juceCanWriteIt)
            EXPECT_EQ(line, element->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    }
}
