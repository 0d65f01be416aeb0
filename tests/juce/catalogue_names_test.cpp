// Pure rules of the catalogue client: gear values, file and folder names,
// extensions, numbers from replies, which addresses may be fetched or carry
// the token, and which links may be opened.
#include <gtest/gtest.h>

#include "juce/desktop_helper_support.h"
#include "juce/catalogue_test_support.h"
#include "ui/library/CatalogueHttp.h"
#include "ui/shell/DesktopHelper.h"
#include "ui/library/CatalogueNames.h"

namespace
{
TEST(CatalogueNames, GearFilterValues)
{
    const std::pair<const char*, const char*> cases[] = {
        { "", "" },
        { "All Gear Types", "" },
        { "Pedal Amp", "pedal-amp" },
        { "Amp Cab", "amp-cab" },
        { "amp_cab", "full-rig" },
        { "amp+cab", "full-rig" },
        { "pedal_amp_cab", "full-rig" },
        { "IR", "ir" },
        { "amp", "amp" },
    };
    for (const auto& [filter, sent] : cases)
        EXPECT_EQ(CatalogueNames::mapGearFilter(filter), juce::String(sent)) << filter;
}

TEST(CatalogueNames, ModelAndFolderNames)
{
    using CatalogueNames::entryFolderName;
    using CatalogueNames::modelFileName;

    // Colons become hyphens and slashes and question marks become underscores, so "Amp:
    // Drive/Lead?" gives "Amp- Drive_Lead_" and no separator survives into the name.
    EXPECT_EQ(modelFileName("Amp: Drive/Lead?"), "Amp- Drive_Lead_");
    EXPECT_EQ(entryFolderName("Rig: A/B"), "Rig- A_B");
    // Outer spaces are trimmed, the inner space stays, and each of backslash, asterisk, angle
    // brackets, bar and quote becomes one underscore, so the trimmed length is kept.
    EXPECT_EQ(modelFileName("  Clean \\ *<>|\"  "), "Clean _ _____");
    // U+FFFD becomes "-" in file names only.
    const auto withReplacement = "A" + juce::String::charToString(0xfffd) + "B";
    EXPECT_EQ(modelFileName(withReplacement), "A-B");
    // Folder names keep U+FFFD as it is, while model file names swap it for a hyphen.
    EXPECT_EQ(entryFolderName(withReplacement), withReplacement);

    // Nothing that names a parent, the home folder, a hidden file or nothing.
    const std::pair<juce::String, juce::String> hostile[] = {
        { "..", "_." },
        { ".", "_" },
        { "", "_" },
        { "   ", "_" },
        { "../../etc/passwd", "_._.._etc_passwd" },
        { "~", "_" },
        { "~/evil", "__evil" },
        { ".hidden", "_hidden" },
        { juce::String("tab\there") + juce::String::charToString(0x7f) + "x", "tab_here_x" },
        { juce::String("line\nbreak"), "line_break" },
    };
    // Both functions share these rules. A leading dot becomes "_", so ".." gives "_.", and
    // "../../etc/passwd" gives "_._.._etc_passwd". "~" becomes "_". Empty or all-space input gives
    // "_". Tab, newline and DEL each become "_".
    for (const auto& [name, expected] : hostile)
    {
        EXPECT_EQ(modelFileName(name), expected) << name;
        EXPECT_EQ(entryFolderName(name), expected) << name;
    }

    // Long names are cut to a size every file system takes, at a character.
    const auto longName = juce::String::repeatedString(juce::String::charToString(0x00e9), 500);
    const auto cut = modelFileName(longName);
    EXPECT_LE((int) cut.getNumBytesAsUTF8(), CatalogueNames::maxNameBytes);
    // Each é takes two UTF-8 bytes, so the 1000-byte name keeps exactly maxNameBytes / 2
    // characters and never half of one.
    EXPECT_EQ(cut, juce::String::repeatedString(juce::String::charToString(0x00e9), CatalogueNames::maxNameBytes / 2));
}

TEST(CatalogueNames, ModelExtensionsAreCaptureTypesOnly)
{
    // Only .nam, .wav, .aiff and .aif come back, lowercased. The query is ignored
    // ("amp.nam?token=x" gives ".nam"). A dot only in the host, another extension, a bare ".wav"
    // or empty input all fall back to ".nam".
    const std::pair<const char*, const char*> cases[] = {
        { "https://cdn.example.com/amp.nam?token=x", ".nam" },
        { "https://cdn.example.com/file.wav", ".wav" },
        { "https://cdn.example.com/file.AIFF", ".aiff" },
        { "https://cdn.example.com/file.aif", ".aif" },
        { "https://api.example.com/models/12/download", ".nam" }, // the only dot is in the host
        { "https://cdn.example.com/run.sh", ".nam" },
        { "https://cdn.example.com/payload.so", ".nam" },
        { "https://cdn.example.com/model.json", ".nam" },
        { ".wav", ".nam" },
        { "", ".nam" },
    };
    for (const auto& [url, extension] : cases)
        EXPECT_EQ(CatalogueNames::modelFileExtension(url), juce::String(extension)) << url;
}

TEST(CatalogueNames, PictureExtensions)
{
    EXPECT_EQ(CatalogueNames::pictureExtension("https://x.com/a.PNG"), ".png");
    // Unlike modelFileExtension, the query is not stripped: the suffix after the last dot,
    // ".webp", wins over ".png".
    EXPECT_EQ(CatalogueNames::pictureExtension("https://x.com/a.png?f=.webp"), ".webp");
    // ".jpeg" is written as ".jpg", and an address with no extension also gets ".jpg".
    EXPECT_EQ(CatalogueNames::pictureExtension("https://x.com/a.jpeg"), ".jpg");
    EXPECT_EQ(CatalogueNames::pictureExtension("https://x.com/a"), ".jpg");
}

TEST(CatalogueNames, NumbersFromReplies)
{
    using CatalogueNames::clampPageCount;
    using CatalogueNames::toInt32;

    EXPECT_EQ(toInt32(juce::var(7)), 7);
    EXPECT_EQ(toInt32(juce::var("12")), 12);
    // A string is read from its leading number after spaces and a sign, so " -3 pages" gives -3.
    // Fractions truncate toward zero (3.9 and "+5.9" give 3 and 5).
    EXPECT_EQ(toInt32(juce::var(" -3 pages")), -3);
    EXPECT_EQ(toInt32(juce::var(3.9)), 3);
    // Values past the int range saturate at int max or min instead of wrapping, whether they come
    // as a double, an int64 (2^40) or a long digit string. Non-numeric text and a void var give 0.
    EXPECT_EQ(toInt32(juce::var(1e300)), std::numeric_limits<int>::max());
    EXPECT_EQ(toInt32(juce::var(-1e300)), std::numeric_limits<int>::min());
    EXPECT_EQ(toInt32(juce::var((juce::int64) 1 << 40)), std::numeric_limits<int>::max());
    EXPECT_EQ(toInt32(juce::var("99999999999999999999999")), std::numeric_limits<int>::max());
    EXPECT_EQ(toInt32(juce::var("-99999999999999999999999")), std::numeric_limits<int>::min());
    EXPECT_EQ(toInt32(juce::var("+5.9")), 5);
    EXPECT_EQ(toInt32(juce::var("abc")), 0);
    EXPECT_EQ(toInt32(juce::var()), 0);

    // The page count is held within 1..limit: 2147483647 becomes 1000, and 0 or -5 become 1, so a
    // reply never yields zero pages.
    EXPECT_EQ(clampPageCount(juce::var(7), 1000), 7);
    EXPECT_EQ(clampPageCount(juce::var(2147483647), 1000), 1000);
    EXPECT_EQ(clampPageCount(juce::var(0), 1000), 1);
    EXPECT_EQ(clampPageCount(juce::var(-5), 1000), 1);
}

TEST(CatalogueAddresses, WhatMayBeFetched)
{
    // address, parses, may be fetched
    const std::tuple<const char*, bool, bool> cases[] = {
        { "https://www.tone3000.com/api/v1/models", true, true },
        { "https://cdn.example.com:8443/a.nam?x=1", true, true },
        { "http://cdn.example.com/a.nam", true, false }, // plain http to the world
        { "http://127.0.0.1:8080/a.nam", true, true },
        { "http://127.9.9.9/a.nam", true, true },
        { "http://localhost:9/a", true, true },
        { "http://[::1]:9/a", true, true },
        { "http://127.0.0.1.example.com/a", true, false },
        { "http://128.0.0.1/a", true, false },
        { "ftp://example.com/a", false, false },
        { "file:///etc/passwd", false, false },
        { "javascript:alert(1)", false, false },
        { "https://user@evil.com/a", false, false },
        { "https://good.com@evil.com/a", false, false },
        { "https://evil.com\\@good.com/a", false, false },
        { "https://evil.com/a b", false, false },
        { "https://evil.com/a\r\nX-Injected: 1", false, false },
        { "https://ex%61mple.com/a", false, false },
        { "https://example.com:0/a", false, false },
        { "https://example.com:99999/a", false, false },
        { "https://example.com:4294967739/a", false, false },
        { "http://127.0.0.1:65536/a", false, false },
        { "https://:443/a", false, false },
        { "/relative/path.nam", false, false },
        { "", false, false },
    };
    for (const auto& [text, parses, fetchable] : cases)
    {
        const auto address = catalogue::parseWebAddress(text);
        EXPECT_EQ(address.has_value(), parses) << text;
        // The short-circuit counts an unparsed address as not fetchable without dereferencing an
        // empty optional.
        EXPECT_EQ(address && catalogue::mayFetch(*address), fetchable) << text;
    }
}

TEST(CatalogueAddresses, TokenGoesOnlyToTheCatalogueOrigin)
{
    const auto base = catalogue::parseBaseAddress("https://www.tone3000.com");
    ASSERT_TRUE(base);

    const std::pair<const char*, bool> cases[] = {
        { "https://www.tone3000.com/files/a.nam", true },
        { "https://WWW.TONE3000.COM:443/files/a.nam", true },
        { "http://www.tone3000.com/files/a.nam", false },
        { "https://www.tone3000.com:8443/files/a.nam", false },
        { "https://cdn.tone3000.com/files/a.nam", false },
        { "https://www.tone3000.com.evil.com/a.nam", false },
    };
    for (const auto& [text, sameOrigin] : cases)
    {
        const auto address = catalogue::parseWebAddress(text);
        ASSERT_TRUE(address) << text;
        // Origins match when the scheme, the host compared without case and the port agree, with
        // 443 implied for https. A plain-http scheme, port 8443, another subdomain or a host with
        // a domain appended all differ.
        EXPECT_EQ(address->origin == *base, sameOrigin) << text;
    }
}

TEST(CatalogueAddresses, BaseAddressConfiguration)
{
    const std::pair<const char*, const char*> cases[] = {
        { "https://www.tone3000.com", "https://www.tone3000.com" },
        { "https://www.tone3000.com/", "https://www.tone3000.com" },
        { " https://Api.Example.com:8443 ", "https://api.example.com:8443" },
        { "http://127.0.0.1:5000", "http://127.0.0.1:5000" },
        { "http://localhost:5000/", "http://localhost:5000" },
        { "http://www.tone3000.com", "" },       // no plain http off this machine
        { "https://www.tone3000.com/api", "" },  // scheme and host only
        { "https://www.tone3000.com//", "" },
        { "https://www.tone3000.com?x=1", "" },
        { "www.tone3000.com", "" },
        { "", "" },
    };
    // parseBaseAddress trims spaces, lowercases the host, drops one trailing slash and keeps a
    // non-default port. It refuses any path, "//", a query, a missing scheme, or plain http off
    // loopback; the empty string here stands for an empty optional.
    for (const auto& [text, expected] : cases)
    {
        const auto base = catalogue::parseBaseAddress(text);
        EXPECT_EQ(base ? base->toString() : juce::String(), juce::String(expected)) << text;
    }
}

TEST(CatalogueAddresses, RedirectTargets)
{
    const auto from = catalogue::parseWebAddress("https://api.example.com/v1/files/a.nam?sig=1");
    ASSERT_TRUE(from);

    const std::pair<const char*, const char*> cases[] = {
        { "https://cdn.example.com/x.nam", "https://cdn.example.com/x.nam" },
        { "//cdn.example.com/x.nam", "https://cdn.example.com/x.nam" },
        { "/other/x.nam", "https://api.example.com/other/x.nam" },
        { "x.nam?s=2", "https://api.example.com/v1/files/x.nam?s=2" },
        { "file:///etc/passwd", "" },
        { "", "" },
    };
    for (const auto& [location, expected] : cases)
    {
        const auto target = catalogue::resolveLocation(*from, location);
        EXPECT_EQ(target ? target->origin.toString() + target->pathAndQuery : juce::String(), juce::String(expected))
            << location;
    }
}

TEST(CatalogueClientConfiguration, EnvironmentOverSettingOverDefault)
{
    cataloguetest::TempFolder folder;
    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings(folder / "test.settings", options);

    ::unsetenv(Tone3000Client::baseAddressEnvironmentVariable);
    // The variable is cleared first so an inherited value cannot decide this case. It is cleared
    // again after the environment case so the client below reads the setting's 7000.
    EXPECT_EQ(Tone3000Client::configuredBaseAddress(&settings), juce::String(Tone3000Client::defaultBaseAddress));

    settings.setValue(Tone3000Client::baseAddressSettingKey, "http://127.0.0.1:7000");
    EXPECT_EQ(Tone3000Client::configuredBaseAddress(&settings), "http://127.0.0.1:7000");

    ::setenv(Tone3000Client::baseAddressEnvironmentVariable, "http://127.0.0.1:7001", 1);
    EXPECT_EQ(Tone3000Client::configuredBaseAddress(&settings), "http://127.0.0.1:7001");
    ::unsetenv(Tone3000Client::baseAddressEnvironmentVariable);

    Tone3000Client client;
    EXPECT_EQ(client.getBaseAddress(), juce::String(Tone3000Client::defaultBaseAddress));
    client.reloadFromSettings(settings);
    EXPECT_EQ(client.getBaseAddress(), "http://127.0.0.1:7000");
    // A plain-http address off loopback is refused, and the base address becomes empty rather than
    // keeping the previous one.
    EXPECT_FALSE(client.setBaseAddress("http://catalogue.example.com"));
    EXPECT_EQ(client.getBaseAddress(), juce::String());
}

//==============================================================================
using RecordingHelper = testsupport::RecordingDesktopHelper;

TEST(DesktopHelper, OpensHttpLinksAsOneArgumentWithoutAShell)
{
    RecordingHelper helper;
    testsupport::AdoptedPrograms launched;
    const auto marker = helper.programs.bin / "pwned";
    // The link holds command substitution, backticks and quotes; a shell parsing it would run
    // touch and create the marker file.
    const juce::String link = "https://example.com/a?x=$(touch${IFS}" + marker.getFullPathName() + ")&y=`id`;'\"";

    ASSERT_TRUE(DesktopHelper::isWebLink(link));
    ASSERT_TRUE(DesktopHelper::launch(helper.program.getFullPathName(), {link}));
    // AdoptedPrograms makes the helper this process's child, so waitForAll sees the launch however
    // late it ends, and counts it once.
    EXPECT_EQ(launched.waitForAll(), 1);
    const auto arguments = helper.lines();
    // The recording script writes $# and then each argument, so two lines mean exactly one
    // argument, and its equality with the link shows it arrived unchanged.
    ASSERT_EQ(arguments.size(), 2);
    EXPECT_EQ(arguments[0], "1");
    EXPECT_EQ(arguments[1], link);
    EXPECT_FALSE(marker.exists());
}

TEST(DesktopHelper, RefusesEverythingButHttpAndHttps)
{
    RecordingHelper helper;
    // The recorder sits first on PATH, so any launch openWebLink made would leave a record file;
    // zero launches and no file show every link was refused.
    helper.putOnPath();
    testsupport::AdoptedPrograms launched;
    for (const auto* link : { "file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/x",
                              "--help", "-https://example.com", "https://a b.com", "https://example.com/\n-x",
                              "mailto:someone@example.com", "" })
    {
        // isWebLink refuses other schemes, a leading hyphen that a helper could read as an option,
        // an embedded space or newline, and empty text.
        EXPECT_FALSE(DesktopHelper::isWebLink(juce::String(link))) << link;
        EXPECT_FALSE(DesktopHelper::openWebLink(juce::String(link))) << link;
    }
    EXPECT_TRUE(DesktopHelper::isWebLink(juce::String("http://example.com/user")));
    // launch reports false for a helper path that does not exist, and nothing is counted.
    EXPECT_FALSE(DesktopHelper::launch((helper.programs.bin / "missing-helper").getFullPathName(), {"https://example.com"}));
    EXPECT_EQ(launched.waitForAll(), 0);
    EXPECT_FALSE(helper.record.exists());
}
} // namespace
