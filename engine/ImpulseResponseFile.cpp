/*
 * Checks a WAV or AIFF container by hand and gives JUCE's reader a stream rebuilt from it. open
 * picks openWav or openAiff. Each one verifies the 12-byte container header, calls findChunks to
 * locate the first format chunk and the first data chunk, parses the format into a Format, and
 * lets checkFormat refuse layouts it does not accept. The accepted fields are then written out
 * again as a minimal header in memory. SplicedStream serves that header followed by the byte range
 * of the source stream that holds whole frames. Every refusal puts a short text into the caller's
 * string and returns nullptr.
 */
#include "engine/ImpulseResponseFile.h"

#include <cmath>
#include <cstring>

namespace
{
using juce::int64;
using juce::uint8;
using juce::uint16;
using juce::uint32;

// True only when the seek succeeds and exactly size bytes arrive; a short read counts as failure.
bool readAt(juce::InputStream& in, int64 position, void* into, int size)
{
    return in.setPosition(position) && in.read(into, size) == size;
}

// Compares exactly four bytes, so every name passed must be a four-character chunk ID such as "fmt
// " with its trailing space.
bool isChunk(const uint8* bytes, const char* name) { return std::memcmp(bytes, name, 4) == 0; }

// The stand-in file: a header made here, then the sample data as a range of
// the real file.
class SplicedStream final : public juce::InputStream
{
public:
    // The stream owns the source; start and length select the sample bytes within it, already cut
    // by the callers to lie inside the source file.
    SplicedStream(juce::MemoryBlock headerBytes, std::unique_ptr<juce::InputStream> in, int64 start, int64 length)
        : header(std::move(headerBytes)), source(std::move(in)), dataStart(start), dataLength(length)
    {
    }

    int64 getTotalLength() override { return (int64) header.getSize() + dataLength; }
    bool isExhausted() override { return position >= getTotalLength(); }
    int64 getPosition() override { return position; }

    // Positions beyond either end are clamped rather than refused, so this reports success for
    // every value.
    bool setPosition(int64 newPosition) override
    {
        position = juce::jlimit((int64) 0, getTotalLength(), newPosition);
        return true;
    }

    int read(void* destBuffer, int maxBytesToRead) override
    {
        auto* dest = static_cast<char*>(destBuffer);
        int done = 0;
        const auto headerSize = (int64) header.getSize();
        // One call may cross from header into data: with a 44-byte header, position 40 and 10
        // bytes wanted, 4 come from the header and 6 from the source at dataStart.
        while (done < maxBytesToRead && position < getTotalLength())
        {
            const int wanted = maxBytesToRead - done;
            int got = 0;
            if (position < headerSize)
            {
                got = (int) juce::jmin((int64) wanted, headerSize - position);
                std::memcpy(dest + done, static_cast<const char*>(header.getData()) + position, (size_t) got);
            }
            else
            {
                const auto offset = position - headerSize;
                const auto count = (int) juce::jmin((int64) wanted, dataLength - offset);
                // A failed seek or an empty read of the source ends the call early, returning
                // whatever was copied so far.
                if (!source->setPosition(dataStart + offset) || (got = source->read(dest + done, count)) <= 0)
                    break;
            }
            done += got;
            position += got;
        }
        return done;
    }

private:
    juce::MemoryBlock header;
    std::unique_ptr<juce::InputStream> source;
    int64 dataStart, dataLength;
    int64 position = 0;
};

// Fields as parsed from the file; checkFormat decides whether they are usable.
struct Format
{
    int channels = 0;
    int bits = 0;
    bool floatingPoint = false;
    bool littleEndian = true;
    uint32 sampleRate = 0;
    int64 declaredFrames = -1; // AIFF only
};

// Offsets point just past each chunk's 8-byte header; -1 means not found yet.
struct Chunks
{
    int64 formatAt = -1, formatSize = 0;
    int64 dataAt = -1, dataSize = 0;
};

// Walks the chunks after the 12-byte container header up to the first format
// and the first data chunk. Every chunk walked over must end inside the file
// (a missing pad byte after the last one aside), except the data chunk: a
// copy that stopped early, or a writer that streams (and leaves a size of
// 0xFFFFFFFF, or the size it meant to write), leaves it running past the
// end. It then ends at the end of the file.
bool findChunks(juce::InputStream& in, bool bigEndian, const char* formatName, const char* dataName, Chunks& found,
                juce::String& refusal)
{
    const auto fileLength = in.getTotalLength();
    int64 position = 12;
    // Stops once both chunks are found or fewer than 8 bytes remain for another chunk header;
    // chunks after that are never examined.
    while (position + 8 <= fileLength && (found.formatAt < 0 || found.dataAt < 0))
    {
        uint8 header[8];
        if (!readAt(in, position, header, 8))
            break;
        int64 size = bigEndian ? juce::ByteOrder::bigEndianInt(header + 4) : juce::ByteOrder::littleEndianInt(header + 4);
        if (position + 8 + size > fileLength)
        {
            // Only the first data chunk may overrun; any other chunk, or a second data chunk,
            // refuses the file.
            if (!isChunk(header, dataName) || found.dataAt >= 0)
            {
                refusal = "a chunk runs past the end of the file";
                return false;
            }
            // A data chunk whose header sits at 36 in a 1000-byte file and claims 0xFFFFFFFF bytes
            // is cut to 956.
            size = fileLength - (position + 8);
        }
        const auto end = position + 8 + size;
        if (isChunk(header, formatName) && found.formatAt < 0)
        {
            found.formatAt = position + 8;
            found.formatSize = size;
        }
        else if (isChunk(header, dataName) && found.dataAt < 0)
        {
            found.dataAt = position + 8;
            found.dataSize = size;
        }
        // Odd-sized chunks are followed by one pad byte: a chunk at 12 with size 5 ends at 25, and
        // the next header is read at 26.
        position = end + (size & 1);
    }
    if (found.formatAt < 0 || found.dataAt < 0)
    {
        // When both are missing, the missing format is the one reported.
        refusal = found.formatAt < 0 ? "no format description" : "no sample data";
        return false;
    }
    return true;
}

// These refusal texts ("3 channels", "12-bit integer samples", "sample rate 500 Hz") are matched
// by their wording in LoadFailure::forImpulseResponse, so their form must stay in step with it.
bool checkFormat(const Format& format, juce::String& refusal)
{
    if (format.channels < 1 || format.channels > ImpulseResponseFile::maxChannels)
    {
        refusal = juce::String(format.channels) + " channels";
        return false;
    }
    // Floats pass only at 32 bits, and integers at one of four whole-byte widths, which keeps
    // bytesPerFrame an exact non-zero byte count later.
    const bool supported = format.floatingPoint ? format.bits == 32
                                                : (format.bits == 8 || format.bits == 16 || format.bits == 24
                                                   || format.bits == 32);
    if (!supported)
    {
        refusal = juce::String(format.bits) + "-bit " + (format.floatingPoint ? "floating-point" : "integer")
                  + " samples";
        return false;
    }
    if (!(format.sampleRate >= ImpulseResponseFile::minSampleRate && format.sampleRate <= ImpulseResponseFile::maxSampleRate))
    {
        refusal = "sample rate " + juce::String((juce::int64) format.sampleRate) + " Hz";
        return false;
    }
    return true;
}

// MemoryOutputStream::writeInt writes little-endian, so the flag chooses RIFF or AIFF byte order
// for the size.
void writeChunkHeader(juce::MemoryOutputStream& out, const char* name, uint32 size, bool bigEndian)
{
    out.write(name, 4);
    if (bigEndian)
        out.writeIntBigEndian((int) size);
    else
        out.writeInt((int) size);
}

//==============================================================================
std::unique_ptr<juce::AudioFormatReader> openWav(std::unique_ptr<juce::InputStream> in, juce::String& refusal)
{
    uint8 header[12];
    if (!readAt(*in, 0, header, 12) || !isChunk(header, "RIFF") || !isChunk(header + 8, "WAVE"))
    {
        refusal = "not a RIFF WAVE file";
        return nullptr;
    }
    Chunks chunks;
    if (!findChunks(*in, false, "fmt ", "data", chunks, refusal))
        return nullptr;
    // Fewer than 16 bytes cannot hold the basic PCM fields; the upper bound caps what a damaged
    // header may claim.
    if (chunks.formatSize < 16 || chunks.formatSize > 1024)
    {
        refusal = "a damaged format description";
        return nullptr;
    }

    // Zero-filled so that a format chunk shorter than 40 bytes leaves the unread fields at zero.
    uint8 fmt[40] = {};
    const int fmtSize = (int) juce::jmin((int64) sizeof(fmt), chunks.formatSize);
    if (!readAt(*in, chunks.formatAt, fmt, fmtSize))
    {
        refusal = "the file cannot be read";
        return nullptr;
    }

    Format format;
    auto tag = juce::ByteOrder::littleEndianShort(fmt);
    format.channels = juce::ByteOrder::littleEndianShort(fmt + 2);
    format.sampleRate = juce::ByteOrder::littleEndianInt(fmt + 4);
    // The byte rate and block alignment at offsets 8 and 12 are not read; both are recomputed for
    // the rebuilt header.
    format.bits = juce::ByteOrder::littleEndianShort(fmt + 14);
    if (tag == 0xfffe)
    {
        // WAVE_FORMAT_EXTENSIBLE: the sub-format's GUID ends in the standard
        // tail, and its first two bytes are the plain format tag.
        static const uint8 tail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        // A chunk too short to hold the sub-format, or one with a different tail, yields tag 0 and
        // so the refusal "sample format 0".
        tag = fmtSize >= 40 && std::memcmp(fmt + 26, tail, sizeof(tail)) == 0 ? juce::ByteOrder::littleEndianShort(fmt + 24)
                                                                            : 0;
    }
    // Tag 1 is integer PCM and tag 3 is IEEE float.
    if (tag != 1 && tag != 3)
    {
        refusal = "sample format " + juce::String(tag);
        return nullptr;
    }
    format.floatingPoint = tag == 3;
    if (!checkFormat(format, refusal))
        return nullptr;

    const int bytesPerFrame = format.channels * format.bits / 8;
    // Bytes that do not make up a whole frame are dropped. Stereo 24-bit is 6 bytes a frame, so
    // 1001 data bytes give 166 frames and a dataLength of 996.
    const auto frames = chunks.dataSize / bytesPerFrame;
    if (frames < 1)
    {
        refusal = "no samples";
        return nullptr;
    }
    const auto dataLength = frames * bytesPerFrame;

    // The rebuilt header is 44 bytes: the RIFF header, "WAVE", a 16-byte fmt chunk and the data
    // chunk header. The inner scope ends the stream before the block is moved.
    juce::MemoryBlock stand;
    {
        juce::MemoryOutputStream out(stand, false);
        // The RIFF size counts everything after the RIFF chunk's own 8 header bytes.
        writeChunkHeader(out, "RIFF", (uint32) (4 + 8 + 16 + 8 + dataLength), false);
        out.write("WAVE", 4);
        writeChunkHeader(out, "fmt ", 16, false);
        out.writeShort((short) tag);
        out.writeShort((short) format.channels);
        out.writeInt((int) format.sampleRate);
        out.writeInt((int) (format.sampleRate * (uint32) bytesPerFrame));
        out.writeShort((short) bytesPerFrame);
        out.writeShort((short) format.bits);
        writeChunkHeader(out, "data", (uint32) dataLength, false);
    }
    auto* spliced = new SplicedStream(std::move(stand), std::move(in), chunks.dataAt, dataLength);
    // The format deletes the stream when it cannot read it.
    std::unique_ptr<juce::AudioFormatReader> reader(juce::WavAudioFormat().createReaderFor(spliced, true));
    if (reader == nullptr)
        refusal = "not readable as WAV";
    return reader;
}

//==============================================================================
// The 80-bit extended sample rate of an AIFF file, as a whole number; 0 when
// it is none in range.
uint32 decodeExtendedRate(const uint8* bytes)
{
    // A 15-bit biased exponent sits below a sign bit; 16383 stands for 2 to the power 0.
    const int exponent = ((bytes[0] & 0x7f) << 8) | bytes[1];
    // Negative rates, rates below 1 and rates of 2^32 or more return 0, which checkFormat then
    // refuses.
    if ((bytes[0] & 0x80) != 0 || exponent < 16383 || exponent > 16383 + 31)
        return 0;
    const auto mantissa = (juce::uint64) juce::ByteOrder::bigEndianInt64(bytes + 2);
    // Keeps the integer part and drops any fraction. 44100 is stored with exponent 16398 and
    // mantissa 44100 << 48, so shifting right by 48 gives it back.
    return (uint32) (mantissa >> (63 - (exponent - 16383)));
}

// Writes the 10-byte form with only the top 32 mantissa bits set. The rate must be non-zero for
// the shift loop to finish, which checkFormat's 1000 Hz floor ensures.
void writeExtendedRate(juce::MemoryOutputStream& out, uint32 rate)
{
    int shift = 0;
    // Shifts until the highest set bit is bit 31: 44100 needs a shift of 16, giving exponent 16383
    // + 31 - 16 = 16398.
    while ((rate << shift & 0x80000000u) == 0)
        ++shift;
    out.writeShortBigEndian((short) (16383 + 31 - shift));
    out.writeIntBigEndian((int) (rate << shift));
    out.writeIntBigEndian(0);
}

std::unique_ptr<juce::AudioFormatReader> openAiff(std::unique_ptr<juce::InputStream> in, juce::String& refusal)
{
    uint8 header[12];
    if (!readAt(*in, 0, header, 12) || !isChunk(header, "FORM")
        || !(isChunk(header + 8, "AIFF") || isChunk(header + 8, "AIFC")))
    {
        refusal = "not an AIFF file";
        return nullptr;
    }
    // AIFC adds a four-byte compression type at offset 18 of COMM, so 22 bytes are read there
    // instead of 18.
    const bool compressedForm = isChunk(header + 8, "AIFC");
    Chunks chunks;
    if (!findChunks(*in, true, "COMM", "SSND", chunks, refusal))
        return nullptr;

    uint8 comm[22] = {};
    const int commSize = compressedForm ? 22 : 18;
    if (chunks.formatSize < commSize || !readAt(*in, chunks.formatAt, comm, commSize))
    {
        refusal = "a damaged format description";
        return nullptr;
    }

    Format format;
    format.channels = juce::ByteOrder::bigEndianShort(comm);
    format.declaredFrames = juce::ByteOrder::bigEndianInt(comm + 2);
    format.bits = juce::ByteOrder::bigEndianShort(comm + 6);
    format.sampleRate = decodeExtendedRate(comm + 8);
    format.littleEndian = false;
    if (compressedForm)
    {
        // "sowt" is byte-swapped little-endian integers, "fl32" 32-bit floats, and "NONE" and
        // "twos" plain big-endian integers; any other type is refused.
        if (isChunk(comm + 18, "sowt"))
            format.littleEndian = true;
        else if (isChunk(comm + 18, "fl32") || isChunk(comm + 18, "FL32"))
            format.floatingPoint = true;
        else if (!isChunk(comm + 18, "NONE") && !isChunk(comm + 18, "twos"))
        {
            refusal = "compressed samples";
            return nullptr;
        }
    }
    if (!checkFormat(format, refusal))
        return nullptr;

    uint8 ssnd[8];
    if (chunks.dataSize < 8 || !readAt(*in, chunks.dataAt, ssnd, 8))
    {
        refusal = "a damaged sample data chunk";
        return nullptr;
    }
    // The SSND chunk opens with an offset and a block size; the offset counts the bytes to skip
    // before the first frame.
    const int64 offset = juce::ByteOrder::bigEndianInt(ssnd);
    const int64 available = chunks.dataSize - 8 - offset;
    const int bytesPerFrame = format.channels * format.bits / 8;
    if (available < 0)
    {
        refusal = "sample data cut short";
        return nullptr;
    }
    // Frames declared but not in the file are left out.
    format.declaredFrames = juce::jmin(format.declaredFrames, available / bytesPerFrame);
    if (format.declaredFrames < 1)
    {
        refusal = "no samples";
        return nullptr;
    }
    // A 1008-byte SSND with offset 0 holding stereo 16-bit has 1000 bytes, or 250 frames, so a
    // declared 300 becomes 250 and dataLength 1000.
    const auto dataLength = format.declaredFrames * bytesPerFrame;

    // Plain big-endian integers as "AIFF"; anything else as "AIFC" with its
    // compression type.
    const bool plain = !format.littleEndian && !format.floatingPoint;
    juce::MemoryBlock stand;
    {
        juce::MemoryOutputStream out(stand, false);
        // AIFC's COMM adds the four-byte compression type and a two-byte empty name to the plain
        // 18 bytes.
        const uint32 commLength = plain ? 18 : 24;
        // The FORM size counts the form type, the COMM chunk, the SSND header with its two zeroed
        // fields, and the data.
        writeChunkHeader(out, "FORM", (uint32) (4 + 8 + commLength + 8 + 8 + dataLength), true);
        out.write(plain ? "AIFF" : "AIFC", 4);
        writeChunkHeader(out, "COMM", commLength, true);
        out.writeShortBigEndian((short) format.channels);
        out.writeIntBigEndian((int) format.declaredFrames);
        out.writeShortBigEndian((short) format.bits);
        writeExtendedRate(out, format.sampleRate);
        if (!plain)
        {
            out.write(format.floatingPoint ? "fl32" : "sowt", 4);
            out.writeShort(0); // an empty name, padded
        }
        writeChunkHeader(out, "SSND", (uint32) (8 + dataLength), true);
        out.writeIntBigEndian(0);
        out.writeIntBigEndian(0);
    }
    // The data range skips the SSND fields and the offset, so the rebuilt SSND can declare an
    // offset of 0.
    auto* spliced = new SplicedStream(std::move(stand), std::move(in), chunks.dataAt + 8 + offset, dataLength);
    std::unique_ptr<juce::AudioFormatReader> reader(juce::AiffAudioFormat().createReaderFor(spliced, true));
    if (reader == nullptr)
        refusal = "not readable as AIFF";
    return reader;
}
} // namespace

namespace ImpulseResponseFile
{
std::unique_ptr<juce::AudioFormatReader> open(std::unique_ptr<juce::InputStream> in, bool aiff, juce::String& refusal)
{
    // Cleared first so that a successful open leaves the reason empty.
    refusal.clear();
    if (in == nullptr)
    {
        refusal = "the file cannot be read";
        return nullptr;
    }
    return aiff ? openAiff(std::move(in), refusal) : openWav(std::move(in), refusal);
}
} // namespace ImpulseResponseFile
