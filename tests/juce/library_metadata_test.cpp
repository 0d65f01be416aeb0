// The metadata read of the library scanner: it builds only the "metadata"
// object, so every case is checked against a full parse of the document.
#include <random>

#include "library_test_support.h"
#include "state/Utf8.h"

namespace
{
using librarytest::TempFolder;

// Fills the four metadata fields with values that no test document supplies, so a read that leaves
// the record alone can be told apart from one that sets empty texts or a new date.
LibraryItem itemWithOldValues()
{
    LibraryItem item;
    item.toneType = "old tone";
    item.gearType = "old gear";
    item.modeledBy = "old author";
    item.namModelDate = 123;
    return item;
}

// What reading the whole document with JUCE's parser gives, for documents of
// strict UTF-8 (nothing else is read) and dates inside the calendar.
LibraryItem fullParse(const juce::File& file, LibraryItem item)
{
    // The raw bytes are taken, not a decoded string, so the UTF-8 check below sees exactly what is
    // on disk.
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    const auto* text = static_cast<const char*>(bytes.getData());
    auto size = bytes.getSize();
    // A leading byte order mark is stepped over. A document that holds only the mark becomes an
    // empty text, which fails the object check below and returns the item untouched.
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark(text))
        text += 3, size -= 3;
    // Any invalid byte sequence returns the item with its old values; the Latin-1, overlong-NUL
    // and non-breaking-space cases depend on this.
    if (!isValidUtf8(text, size))
        return item;
    // JUCE reads past the end of a text that ends in "-"; such a document is
    // cut short anyway.
    if (juce::String::fromUTF8(text, (int) size).trimEnd().endsWithChar('-'))
        return item;
    // The text is decoded again from the advanced pointer and size, so a byte order mark never
    // reaches the parser.
    const auto json = juce::JSON::parse(juce::String::fromUTF8(text, (int) size));
    // A top-level array, a bare value or a failed parse gives no dynamic object, and then none of
    // the four fields change.
    if (json.getDynamicObject() == nullptr)
        return item;
    const auto metadata = json.getProperty("metadata", {});
    // Metadata that is null, a text or an array is not a dynamic object either, so such documents
    // also leave the record alone.
    if (metadata.getDynamicObject() == nullptr)
        return item;

    // A missing member reads as a void var whose text is empty, so it clears the old value.
    // Numbers and flags become their text form; the cases expect 12 to give "12", true to give "1"
    // and null to give "".
    item.toneType = metadata.getProperty("tone_type", {}).toString().trim();
    item.gearType = metadata.getProperty("gear_type", {}).toString().trim();
    item.modeledBy = metadata.getProperty("modeled_by", {}).toString().trim();

    // The date is replaced only when it is an object and every field passes the range check;
    // otherwise namModelDate keeps its earlier value.
    const auto date = metadata.getProperty("date", {});
    if (date.getDynamicObject() != nullptr)
    {
        // Absent fields read as 0. For example {"year": 2001, "month": 0, "day": 2} gives midnight
        // on day 2 of January.
        const int year = date.getProperty("year", 0);
        const int month = date.getProperty("month", 0);
        const int day = date.getProperty("day", 0);
        const int hour = date.getProperty("hour", 0);
        const int minute = date.getProperty("minute", 0);
        const int second = date.getProperty("second", 0);
        // The year must be above 2000, so year 2000 sets no date. Month has no lower bound because
        // low months are clamped below. A second of 60 is accepted.
        if (year > 2000 && year <= 9999 && month <= 12 && day >= 0 && day <= 31 && hour >= 0 && hour <= 23
            && minute >= 0 && minute <= 59 && second >= 0 && second <= 60)
            item.namModelDate = juce::Time(year, std::max(month - 1, 0), day, hour, minute, second, 0, true)
                                    .toMilliseconds();
    }
    return item;
}

// Runs the scanner's own metadata read on a record carrying the old values, so any field it does
// not touch shows up as that value.
LibraryItem fastRead(const juce::File& file)
{
    auto item = itemWithOldValues();
    LibraryDatabase::extractNamMetadata(file, item);
    return item;
}

// Only the four metadata fields are compared; label names the case in failure output.
void expectSameMetadata(const LibraryItem& actual, const LibraryItem& expected, const std::string& label)
{
    EXPECT_EQ(actual.toneType, expected.toneType) << label;
    EXPECT_EQ(actual.gearType, expected.gearType) << label;
    EXPECT_EQ(actual.modeledBy, expected.modeledBy) << label;
    EXPECT_EQ(actual.namModelDate, expected.namModelDate) << label;
}

// Wraps a metadata text in a fixture capture document, placed before the weights unless told
// otherwise. MetadataPlace::none leaves it out, as the "no metadata" case uses.
std::string doc(const std::string& metadata, fixtures::MetadataPlace place = fixtures::MetadataPlace::beforeWeights)
{
    return fixtures::makeCaptureDocument(metadata, place, 20);
}

// The tone type is padded with spaces so the cases show that the read trims it to "crunch".
const std::string fullMetadata =
    R"({"tone_type": " crunch ", "gear_type": "amp", "modeled_by": "Ana",)"
    R"( "date": {"year": 2023, "month": 4, "day": 5, "hour": 6, "minute": 7, "second": 8}})";

// Takes a month index counted from 0, unlike the document's month, so April is 3.
juce::int64 localMillis(int year, int monthIndex, int day, int hour, int minute, int second)
{
    return juce::Time(year, monthIndex, day, hour, minute, second, 0, true).toMilliseconds();
}

struct Expectation
{
    // When true, all three texts must keep their old values, and tone, gear and author are not
    // looked at.
    bool unchanged;
    const char* tone;
    const char* gear;
    const char* author;
    juce::int64 date; // -1: keep the old value
};

struct MetadataCase
{
    const char* label;
    std::string text;
    Expectation expected;
};

// Each case is checked twice in the test, against fullParse and against its own Expectation. A
// case where both reads agree but are both wrong still fails.
std::vector<MetadataCase> metadataCases()
{
    using fixtures::MetadataPlace;
    // Month index 3 with day 5 and 06:07:08 matches the date written in fullMetadata.
    const auto april = localMillis(2023, 3, 5, 6, 7, 8);
    const Expectation full { false, "crunch", "amp", "Ana", april };
    const Expectation unchanged { true, "", "", "", -1 };

    // Cases written as literal text skip doc so they can place members where the fixture cannot:
    // repeated metadata, escaped names, nested or quoted copies, and text after the document.
    return {
        { "metadata before the weights", doc(fullMetadata), full },
        { "metadata after the weights", doc(fullMetadata, MetadataPlace::afterWeights), full },
        { "no metadata", doc("", MetadataPlace::none), unchanged },
        { "metadata is null", doc("null"), unchanged },
        { "metadata is a text", doc("\"amp\""), unchanged },
        { "metadata is an array", doc("[1, 2]"), unchanged },
        { "missing members give empty texts", doc(R"({"gear_type": "pedal"})"), { false, "", "pedal", "", -1 } },
        { "year 2000 sets no date", doc(R"({"date": {"year": 2000, "month": 5}})"), { false, "", "", "", -1 } },
        { "month 0 is January", doc(R"({"date": {"year": 2001, "month": 0, "day": 2}})"),
          { false, "", "", "", localMillis(2001, 0, 2, 0, 0, 0) } },
        { "date that is not an object", doc(R"({"gear_type": "amp", "date": "2023-01-01"})"), { false, "", "amp", "", -1 } },
        { "numbers and flags as texts", doc(R"({"tone_type": 12, "gear_type": true, "modeled_by": null})"),
          { false, "12", "1", "", -1 } },
        { "a repeated member: the last one counts",
          R"({"metadata": {"gear_type": "amp"}, "weights": [1.5], "metadata": {"gear_type": "cab"}})",
          { false, "", "cab", "", -1 } },
        { "escaped member name", R"({"meta\u0064ata": {"gear_type": "amp"}, "weights": []})", { false, "", "amp", "", -1 } },
        { "metadata only inside another object", R"({"config": {"metadata": {"gear_type": "amp"}}, "weights": []})", unchanged },
        { "metadata inside a text", R"({"name": "\"metadata\": {\"gear_type\": \"amp\"}", "weights": []})", unchanged },
        { "text after the document is ignored", R"({"metadata": {"gear_type": "amp"}} trailing [)", { false, "", "amp", "", -1 } },
        { "top level is an array", R"([{"metadata": {"gear_type": "amp"}}])", unchanged },
        { "truncated weights", doc(fullMetadata).substr(0, 200), unchanged },
        { "broken number", R"({"metadata": {"gear_type": "amp"}, "weights": [1.5, 2x]})", unchanged },
        { "escaped NUL", R"({"metadata": {"gear_type": "amp"}, "weights": ["\u0000"]})", unchanged },
        { "empty member name", R"({"metadata": {"gear_type": "amp"}, "weights": [{"": 1}]})", unchanged },
        { "lenient forms the parser accepts",
          R"({"weights": [1., 1.e5, -  5, -x, 'single', "\q", 007], "metadata": {"list": ['x'], "gear_type": "amp"}})",
          { false, "", "amp", "", -1 } },
        { "exponent without digits", R"({"metadata": {"gear_type": "amp"}, "weights": [3e]})", unchanged },
        { "negative nan", R"({"metadata": {"gear_type": "amp"}, "weights": [-nan]})", unchanged },
        { "empty file", "", unchanged },
        { "only white space", " \n\t ", unchanged },
        { "UTF-8 byte order mark", "\xEF\xBB\xBF" R"({"metadata": {"gear_type": "amp"}})", { false, "", "amp", "", -1 } },
        { "overlong NUL inside a text", "{\"metadata\": {\"gear_type\": \"amp\"}, \"x\": \"a\xC0\x80\"}", unchanged },
        { "non-breaking space between tokens", "{\"metadata\":\xC2\xA0{\"gear_type\": \"amp\"}}", unchanged },
        { "only a byte order mark", "\xEF\xBB\xBF", unchanged },
        { "a byte order mark cut short", "\xEF\xBB", unchanged },
        { "Latin-1 text", "{\"metadata\": {\"gear_type\": \"amp \xE9\"}}", unchanged },
        { "a document ending in a minus", R"({"metadata": {"gear_type": "amp"}, "w": -)", unchanged },
    };
}

// getNonexistentChildFile picks a fresh name on each call, so documents written in one loop do not
// overwrite each other. A failed write is reported, but the file is still returned.
juce::File writeDocument(const TempFolder& temp, const std::string& text)
{
    auto file = temp.folder.getNonexistentChildFile("capture", ".nam");
    EXPECT_TRUE(fixtures::writeTextFile(file.getFullPathName().toStdString(), text));
    return file;
}
} // namespace

TEST(LibraryMetadata, ReadsOnlyTheMetadataObjectLikeAFullParse)
{
    TempFolder temp;

    for (const auto& c : metadataCases())
    {
        // Every document is read both by the scanner and by fullParse, each starting from the old
        // values.
        const auto file = writeDocument(temp, c.text);
        const auto actual = fastRead(file);
        expectSameMetadata(actual, fullParse(file, itemWithOldValues()), c.label);

        const auto old = itemWithOldValues();
        const auto& e = c.expected;
        // For unchanged cases the old text is expected, otherwise the case's text. For the date, a
        // negative expectation means the old value must stay.
        EXPECT_EQ(actual.toneType, e.unchanged ? old.toneType : juce::String(e.tone)) << c.label;
        EXPECT_EQ(actual.gearType, e.unchanged ? old.gearType : juce::String(e.gear)) << c.label;
        EXPECT_EQ(actual.modeledBy, e.unchanged ? old.modeledBy : juce::String(e.author)) << c.label;
        EXPECT_EQ(actual.namModelDate, e.date < 0 ? old.namModelDate : e.date) << c.label;
    }
}

// Only strict UTF-8 is read: a capture is UTF-8 JSON, and other decodings of
// the bytes are guesses.
TEST(LibraryMetadata, UTF16DocumentIsNotRead)
{
    TempFolder temp;
    const juce::String text(R"({"metadata": {"gear_type": "amp"}, "weights": [0.5]})");
    juce::MemoryOutputStream utf16;
    // A little-endian byte order mark comes first, then each character as a 16-bit value, so the
    // ASCII text gains a zero byte after every character.
    utf16.writeByte((char) 0xFF);
    utf16.writeByte((char) 0xFE);
    for (auto c : text)
        utf16.writeShort((short) c);
    const auto file = temp / "utf16.nam";
    ASSERT_TRUE(file.replaceWithData(utf16.getData(), utf16.getDataSize()));

    // All old values are expected, even though the decoded document holds a metadata object.
    expectSameMetadata(fastRead(file), itemWithOldValues(), "UTF-16");
}

// Numbers JUCE's parser overflows on: read, saturated.
TEST(LibraryMetadata, NumbersOutOfRangeAreReadWithoutFault)
{
    TempFolder temp;
    const auto file = writeDocument(
        temp, R"({"weights": [1e9999999999, 99999999999999999999, -9223372036854775808, -1e-9999999999],)"
              R"( "metadata": {"gear_type": "amp", "loudness": 1e9999999999, "date": {"year": 1e9999999999}}})");
    // The huge numbers in the weights and in a metadata member must not stop gear_type from being
    // read.
    const auto actual = fastRead(file);
    EXPECT_EQ(actual.gearType, "amp");
    // A year of 1e9999999999 fails the range check, so the old date stays.
    EXPECT_EQ(actual.namModelDate, itemWithOldValues().namModelDate);
}

// Dates whose fields lie outside the calendar are no dates: their arithmetic
// overflowed.
TEST(LibraryMetadata, DatesOutsideTheCalendarSetNoDate)
{
    TempFolder temp;
    // Each entry breaks the range check through one field: a huge or int-limit number, month 13,
    // day 32, minute 60, or a year given as a text.
    const char* dates[] = {
        R"({"year": 1e300, "month": 1})",
        R"({"year": 9999999999, "month": 1})",
        R"({"year": 2147483647, "month": 12, "day": 31, "hour": 23})",
        R"({"year": 2023, "month": 1, "hour": 2147483647})",
        R"({"year": 2023, "month": 1, "second": -2147483648})",
        R"({"year": 2023, "month": 13})",
        R"({"year": 2023, "day": 32})",
        R"({"year": 2023, "minute": 60})",
        R"({"year": "-2147483648"})",
    };
    for (const char* date : dates)
    {
        // The date sits beside a gear type, so each case also shows that the rest of the metadata
        // is still read.
        const auto file = writeDocument(temp, doc(std::string(R"({"gear_type": "amp", "date": )") + date + "}"));
        const auto actual = fastRead(file);
        EXPECT_EQ(actual.gearType, "amp") << date;
        EXPECT_EQ(actual.namModelDate, itemWithOldValues().namModelDate) << date;
    }

    // Months 0 and below still count as January, as they always did.
    for (const char* month : {"-5", "-2147483648"})
    {
        const auto file = writeDocument(
            temp, doc(std::string(R"({"date": {"year": 2024, "day": 3, "second": 60, "month": )") + month + "}}"));
        // Month -5 or the lowest int is clamped to index 0. The expectation builds the same time
        // with second 60 through localMillis, so both sides go through juce::Time alike.
        EXPECT_EQ(fastRead(file).namModelDate, localMillis(2024, 0, 3, 0, 0, 60)) << month;
    }
}

// Damaged copies of a document (cut short, one character replaced by one
// that matters to the grammar) must give what a full parse gives.
TEST(LibraryMetadata, DamagedDocumentsGiveWhatAFullParseGives)
{
    TempFolder temp;
    // The base document places the metadata after the weights and adds a list with a single-quoted
    // item and escapes, so damage there reaches lenient parts of the grammar.
    const auto base = fixtures::makeCaptureDocument(
        R"({"tone_type": "clean", "gear_type": "amp", "modeled_by": "Bo", "date": {"year": 2022, "month": 2}, "list": [1, -2.5e-3, 'q', "\u00e9\n"]})",
        fixtures::MetadataPlace::afterWeights, 40);
    // Characters that matter to JSON's grammar, plus a NUL, multi-byte sequences and a plain
    // letter.
    const std::string replacements[] = { "{", "}", "[", "]", "\"", "'", ":", ",", "\\", "-", ".", "e", "0", " ",
                                         std::string(1, '\0'), "\xC0\x80", "\xC3\xA9", "x" };

    // A fixed seed damages the same positions on every run, so a failing label can be reproduced.
    std::mt19937 rng(7);
    int accepted = 0;
    for (int i = 0; i < 1500; ++i)
    {
        auto text = base;
        const auto at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng);
        // Every third copy is cut short at the chosen position; the others have one byte replaced.
        if (i % 3 == 0)
            text.resize(at);
        else
            text.replace(at, 1, replacements[(std::size_t) i % std::size(replacements)]);

        const auto file = writeDocument(temp, text);
        const auto expected = fullParse(file, itemWithOldValues());
        expectSameMetadata(fastRead(file), expected, "damaged at " + std::to_string(at) + " case " + std::to_string(i));
        // Counts copies whose full parse still found the gear type, for the check after the loop.
        accepted += expected.gearType == "amp" ? 1 : 0;
        // Each copy is removed at once, so the folder does not fill up during the loop.
        file.deleteFile();
    }
    EXPECT_GT(accepted, 100); // many damaged copies still parse: the comparison is not one-sided
}

TEST(LibraryMetadata, FilesThatCannotBeReadLeaveTheRecordAlone)
{
    TempFolder temp;
    const auto folder = temp / "folder.nam";
    folder.createDirectory();
    // Nesting 200000 brackets deep, after a well-formed metadata member.
    const auto deep = writeDocument(temp, "{\"metadata\": {\"gear_type\": \"amp\"}, \"w\": " + std::string(200000, '[')
                                              + std::string(200000, ']') + "}");

    // A missing file, a folder, the deep document and a device that never ends must each leave the
    // old values.
    for (const auto& file : { temp / "missing.nam", folder, deep, juce::File("/dev/zero") })
        expectSameMetadata(fastRead(file), itemWithOldValues(), file.getFullPathName().toStdString());
}
