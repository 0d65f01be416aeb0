/*
 * Turns the host's command-line words into an Options value or an error message, using the
 * standard library only. parseOptions reads the command word first, then walks the rest: words not
 * starting with "--" collect as positionals, and each option except --expect-audible and --help
 * takes the next word as its value, checked by the range helpers. After the loop it checks how the
 * options combine, stores the bundle or the two compare files, and works out the sample count for
 * render and heap. Every failure goes through fail, and the caller treats the message "help" as a
 * request for usageText.
 */
#include "Options.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace
{
bool parseInteger(const std::string& text, long long low, long long high, long long& out)
{
    // strtoll would read an empty string as 0 with end at the terminator, so without this test ""
    // would pass as zero.
    if (text.empty())
        return false;
    // strtoll reports overflow only through errno (ERANGE), so errno must be cleared first; a
    // stale value would reject a valid number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // *end != '\0' rejects trailing text such as "12x" or "1.5". strtoll still accepts leading
    // spaces and a '+' sign. The range test makes, for example, "--channels 3" fail here.
    if (errno != 0 || end == nullptr || *end != '\0' || value < low || value > high)
        return false;
    out = value;
    return true;
}

// from_chars accepts no leading '+' or whitespace, and the isfinite test rejects "inf" and "nan",
// which it would otherwise parse.
bool parseNumber(const std::string& text, double low, double high, double& out)
{
    // "0.5" in every locale, unlike strtod.
    const char* const end = text.data() + text.size();
    double value = 0.0;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // text.empty() is tested with the rest because from_chars on an empty range gives an error
    // anyway. stop != end rejects "0.5s", and values outside [low, high] fail.
    if (text.empty() || error != std::errc() || stop != end || ! std::isfinite(value) || value < low || value > high)
        return false;
    out = value;
    return true;
}

// "WxH" with both sides from 1 to 16384.
bool parseSize(const std::string& text, std::pair<int, int>& out)
{
    // The split is at the first 'x': "640x480" gives 640 and 480, while "640x" fails on an empty
    // height and "2x3x4" fails because "3x4" is not a whole number.
    const auto x = text.find('x');
    long long w = 0, h = 0;
    if (x == std::string::npos || ! parseInteger(text.substr(0, x), 1, 16384, w)
        || ! parseInteger(text.substr(x + 1), 1, 16384, h))
        return false;
    // The casts are safe because both sides were bounded to 16384 above.
    out = { (int) w, (int) h };
    return true;
}

// Returns a result with no options, so callers test options before reading anything else.
ParseResult fail(std::string message)
{
    return { std::nullopt, std::move(message) };
}
} // namespace

// The text lists which options each command reads, but parseOptions accepts every option with
// every command and ignores those a mode does not use.
const char* usageText()
{
    return "usage:\n"
           "  korvane_vst3host check BUNDLE [--expect-params N] [--home DIR]\n"
           "  korvane_vst3host render BUNDLE --out FILE [--state FILE] [--save-state FILE]\n"
           "                   [--seconds S | --samples N] [--rate HZ] [--block N] [--channels 1|2]\n"
           "                   [--seed N] [--settle MS] [--write-input FILE] [--expect-audible]\n"
           "                   [--expect-latency N] [--home DIR]\n"
           "  korvane_vst3host heap BUNDLE [--state FILE] [--seconds S | --samples N] [--rate HZ]\n"
           "                   [--block N] [--channels 1|2] [--expect-audible] [--expect-latency N]\n"
           "                   [--home DIR]\n"
           "  korvane_vst3host editor BUNDLE [--expect-size WxH] [--host-size WxH | --user-size WxH]\n"
           "                   [--home DIR]\n"
           "  korvane_vst3host faults BUNDLE [--max-faults N] [--home DIR]\n"
           "  korvane_vst3host compare FILE_A FILE_B [--tolerance T]\n"
           "\n"
           "BUNDLE is the .vst3 bundle folder (or the module .so inside it).\n"
           "HOME points at a fresh temporary folder for the run, removed at exit,\n"
           "unless --home DIR gives one to use and keep.\n"
           "Output files ending in .wav are 32-bit float WAV; anything else is raw\n"
           "interleaved 32-bit float, little endian. --state takes the bytes the\n"
           "plug-in's getStateInformation gives; --save-state writes them.\n";
}

ParseResult parseOptions(const std::vector<std::string>& args)
{
    // With no words at all, the caller prints the usage text and exits with 2, as main does when
    // argc is 1.
    if (args.empty())
        return fail("help");

    Options options;
    // The command must come first. A bundle path given before it is reported as an unknown
    // command.
    const std::string& command = args[0];
    if (command == "check")
        options.mode = Mode::check;
    else if (command == "render")
        options.mode = Mode::render;
    else if (command == "compare")
        options.mode = Mode::compare;
    else if (command == "editor")
        options.mode = Mode::editor;
    else if (command == "heap")
        options.mode = Mode::heap;
    else if (command == "faults")
        options.mode = Mode::faults;
    else if (command == "--help" || command == "-h" || command == "help")
        return fail("help");
    else
        return fail("unknown command '" + command + "'");

    // Defaults are only tracked here: seconds stays 2.0 unless --seconds is given, and the flags
    // let the later checks tell a given value from a default.
    std::vector<std::string> positional;
    bool haveSeconds = false, haveSamples = false;
    double seconds = 2.0;

    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string& arg = args[i];

        // Only the "--" prefix marks an option, so a single-dash word such as "-x" becomes a
        // positional and later fails the count check for the bundle or files.
        if (arg.rfind("--", 0) != 0)
        {
            positional.push_back(arg);
            continue;
        }

        if (arg == "--help")
            return fail("help");
        if (arg == "--expect-audible")
        {
            options.expectAudible = true;
            continue;
        }

        // Every remaining option takes a value. The word after it is taken as that value even if
        // it starts with "--", so "--out --rate" makes outFile "--rate".
        if (i + 1 >= args.size())
            return fail(arg + " needs a value");
        // ++i consumes the value, so the loop continues at the word after it.
        const std::string& value = args[++i];
        long long whole = 0;

        if (arg == "--home")
            options.home = value;
        else if (arg == "--expect-params")
        {
            if (! parseInteger(value, 0, 100000, whole))
                return fail("--expect-params needs a whole number from 0, got '" + value + "'");
            options.expectParams = (int) whole;
        }
        else if (arg == "--expect-latency")
        {
            if (! parseInteger(value, 0, 10000000, whole))
                return fail("--expect-latency needs a whole number of samples from 0, got '" + value + "'");
            options.expectLatency = (int) whole;
        }
        else if (arg == "--out")
            options.outFile = value;
        else if (arg == "--state")
            options.stateFile = value;
        else if (arg == "--save-state")
            options.saveStateFile = value;
        else if (arg == "--write-input")
            options.inputOutFile = value;
        else if (arg == "--rate")
        {
            // The rate is parsed straight into options.sampleRate. Because the sample count is
            // worked out after the loop, --rate may come before or after --seconds.
            if (! parseNumber(value, 8000.0, 768000.0, options.sampleRate))
                return fail("--rate needs a sample rate from 8000 to 768000 Hz, got '" + value + "'");
        }
        else if (arg == "--block")
        {
            if (! parseInteger(value, 1, 65536, whole))
                return fail("--block needs a whole number from 1 to 65536, got '" + value + "'");
            options.blockSize = (int) whole;
        }
        else if (arg == "--channels")
        {
            if (! parseInteger(value, 1, 2, whole))
                return fail("--channels needs 1 or 2, got '" + value + "'");
            options.channels = (int) whole;
        }
        else if (arg == "--seconds")
        {
            if (! parseNumber(value, 0.0, 3600.0, seconds))
                return fail("--seconds needs a length from 0 to 3600, got '" + value + "'");
            haveSeconds = true;
        }
        else if (arg == "--samples")
        {
            // The upper bound is one hour at the highest accepted rate: 3600 × 768000 = 2764800000
            // samples.
            if (! parseInteger(value, 0, 3600LL * 768000LL, whole))
                return fail("--samples needs a whole number from 0, got '" + value + "'");
            options.numSamples = whole;
            haveSamples = true;
        }
        else if (arg == "--seed")
        {
            // The cast to unsigned is safe because the range stops at 0xffffffff.
            if (! parseInteger(value, 0, 0xffffffffLL, whole))
                return fail("--seed needs a whole number from 0 to 4294967295, got '" + value + "'");
            options.seed = (unsigned) whole;
        }
        else if (arg == "--settle")
        {
            if (! parseInteger(value, 0, 60000, whole))
                return fail("--settle needs milliseconds from 0 to 60000, got '" + value + "'");
            options.settleMs = (int) whole;
        }
        else if (arg == "--expect-size" || arg == "--host-size" || arg == "--user-size")
        {
            std::pair<int, int> size;
            if (! parseSize(value, size))
                return fail(arg + " needs a size WxH, got '" + value + "'");
            // --expect-size may be repeated, and the last one wins. The host and user sizes share
            // one slot, so a second --host-size or --user-size fails.
            if (arg == "--expect-size")
                options.expectEditorSize = size;
            else if (options.hostEditorSize)
                return fail("--host-size and --user-size give the editor one size: one of them, once");
            else
            {
                options.hostEditorSize = size;
                options.hostSizeByUser = arg == "--user-size";
            }
        }
        else if (arg == "--max-faults")
        {
            // parseInteger writes straight into maxFaults, which is already a long long.
            if (! parseInteger(value, 0, 1000000, options.maxFaults))
                return fail("--max-faults needs a whole number from 0, got '" + value + "'");
        }
        else if (arg == "--tolerance")
        {
            if (! parseNumber(value, 0.0, 1.0e9, options.tolerance))
                return fail("--tolerance needs a number from 0, got '" + value + "'");
        }
        else
            return fail("unknown option '" + arg + "'");
    }

    // The two lengths are exclusive whatever the mode, even for commands that read neither.
    if (haveSeconds && haveSamples)
        return fail("give either --seconds or --samples, not both");

    // compare returns early, so bundle stays empty and the render and heap length rules below are
    // skipped.
    if (options.mode == Mode::compare)
    {
        if (positional.size() != 2)
            return fail("compare needs two files");
        options.fileA = positional[0];
        options.fileB = positional[1];
        return { options, {} };
    }

    if (positional.size() != 1)
        return fail(command + " needs exactly one bundle");
    options.bundle = positional[0];

    if (options.mode == Mode::render && options.outFile.empty())
        return fail("render needs --out FILE");
    if (options.mode == Mode::render || options.mode == Mode::heap)
    {
        // Example: no length and --rate 44100 gives llround(2.0 × 44100) = 88200 samples, and
        // --seconds 1.5 at 48000 Hz gives 72000. Explicit --samples is kept as given.
        if (! haveSamples)
            options.numSamples = (long long) std::llround((haveSeconds ? seconds : 2.0) * options.sampleRate);
    }

    return { options, {} };
}
