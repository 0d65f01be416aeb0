/*
 * Opens and reads external files only when they are regular files within a byte limit, and checks
 * text for UTF-8. openStream stats the path, opens it non-blocking, rechecks the open descriptor
 * and refuses anything over maxBytes, reporting why through an optional Refusal out-parameter.
 * RegularFileStream then reads by position up to the size seen at open, and readWhole fills a
 * MemoryBlock or std::string from it in chunks. checkText strips a UTF-8 byte order mark and
 * validates the bytes, and toText builds a juce::String from them.
 */
#include "state/ExternalInput.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state/Utf8.h"

namespace
{
using ExternalInput::Refusal;

// The refusal out-parameter may be null everywhere, so it is written only when given.
void setRefusal(Refusal* out, Refusal value) noexcept
{
    if (out != nullptr)
        *out = value;
}

// Reads through the descriptor by position, up to the length the file had
// when it was opened.
class RegularFileStream final : public juce::InputStream
{
public:
    // Takes ownership of the descriptor, which the destructor closes.
    RegularFileStream(int descriptor, juce::int64 length) : fd(descriptor), totalLength(length) {}
    ~RegularFileStream() override { ::close(fd); }

    juce::int64 getTotalLength() override { return totalLength; }
    bool isExhausted() override { return position >= totalLength; }
    juce::int64 getPosition() override { return position; }

    bool setPosition(juce::int64 newPosition) override
    {
        // Clamps into [0, totalLength], so seeking past the end leaves the stream exhausted rather
        // than failing.
        position = juce::jlimit((juce::int64) 0, totalLength, newPosition);
        return true;
    }

    int read(void* destBuffer, int maxBytesToRead) override
    {
        // Negative requests read nothing, and a request is cut to what remains of the length at
        // open: asking 100 bytes at position 90 of 120 reads at most 30.
        const auto wanted = (juce::int64) juce::jmin((juce::int64) juce::jmax(0, maxBytesToRead), totalLength - position);
        auto* dest = static_cast<char*>(destBuffer);
        juce::int64 got = 0;
        while (got < wanted)
        {
            // pread takes an explicit offset, so the descriptor's own file offset is never used or
            // moved.
            const auto n = ::pread(fd, dest + got, (size_t) (wanted - got), (off_t) (position + got));
            // A read interrupted by a signal is retried.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failed = true;
            if (n <= 0)
                break; // an error, or the file shrank since it was opened
            got += n;
        }
        position += got;
        return (int) got;
    }

    // True once a read failed (as opposed to the file having shrunk).
    bool hasFailed() const noexcept { return failed; }

private:
    int fd;
    juce::int64 totalLength;
    juce::int64 position = 0;
    bool failed = false;
};

std::unique_ptr<RegularFileStream> openStream(const juce::File& file, juce::int64 maxBytes, Refusal* refusal)
{
    // Set first so every early return below reports unreadable, except the size check.
    setRefusal(refusal, Refusal::unreadable);
    // Looked at before opening, so a device is never opened at all.
    if (!ExternalInput::isRegularFile(file))
        return nullptr;

    // Non-blocking: should a FIFO have taken the file's place since, the open
    // returns at once and the check below refuses it.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;

    struct stat info {};
    // Rechecks the opened descriptor itself, since the path may have been replaced between the
    // stat and the open.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        return nullptr;
    }
    // A file exactly maxBytes long is accepted.
    if ((juce::int64) info.st_size > maxBytes)
    {
        ::close(fd);
        setRefusal(refusal, Refusal::tooLarge);
        return nullptr;
    }

    setRefusal(refusal, Refusal::none);
    return std::make_unique<RegularFileStream>(fd, (juce::int64) info.st_size);
}

void resizeBuffer(juce::MemoryBlock& block, size_t size) { block.setSize(size, false); }
void resizeBuffer(std::string& text, size_t size) { text.resize(size); }
char* bufferData(juce::MemoryBlock& block) { return static_cast<char*>(block.getData()); }
char* bufferData(std::string& text) { return text.data(); }

template <typename Buffer>
bool readWhole(const juce::File& file, juce::int64 maxBytes, Buffer& into, Refusal* refusal)
{
    // Emptied first so every failure leaves the buffer empty.
    resizeBuffer(into, 0);
    auto in = openStream(file, maxBytes, refusal);
    if (in == nullptr)
        return false;

    const auto length = in->getTotalLength();
    resizeBuffer(into, (size_t) length);
    juce::int64 done = 0;
    while (done < length)
    {
        // Reads in pieces of at most 1 << 24 bytes so each count fits the int that read takes.
        const int chunk = (int) juce::jmin(length - done, (juce::int64) (1 << 24));
        const int got = in->read(bufferData(into) + done, chunk);
        // Zero means the file shrank or a read failed; the check below tells which.
        if (got <= 0)
            break;
        done += got;
    }
    if (done < length)
    {
        // Nothing read, or an error from the disk, is a failure: the file may
        // be whole. A file cut short while it was read is whatever the reader
        // of its format makes of the part read.
        if (done == 0 || in->hasFailed())
        {
            resizeBuffer(into, 0);
            setRefusal(refusal, Refusal::unreadable);
            return false;
        }
        // Keeps only the bytes read: a 1000-byte file that shrank to 600 yields 600 bytes and
        // success.
        resizeBuffer(into, (size_t) done);
    }
    setRefusal(refusal, Refusal::none);
    return true;
}
} // namespace

namespace ExternalInput
{
const char* describe(Refusal refusal) noexcept
{
    switch (refusal)
    {
        case Refusal::none: return "read";
        case Refusal::unreadable: return "not a readable regular file";
        case Refusal::tooLarge: return "too large";
        case Refusal::notUtf8: return "not UTF-8 text";
        case Refusal::declaration: return "holds a DOCTYPE or an entity";
        case Refusal::tooDeep: return "nested too deeply";
        case Refusal::tooManyNames: return "too many different names";
        case Refusal::malformed: return "not well-formed";
    }
    // Reached only for a value outside the named cases.
    return "refused";
}

bool isRegularFile(const juce::File& file)
{
    struct stat info {};
    // A default File is never regular; stat follows symbolic links, so a link to a regular file
    // counts.
    return file != juce::File() && ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isAbsent(const juce::File& file)
{
    struct stat info {};
    // lstat does not follow links, so a dangling link is not absent, and errors other than ENOENT
    // or ENOTDIR, such as denied permission, are not absent either.
    return file == juce::File()
           || (::lstat(file.getFullPathName().toRawUTF8(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR));
}

std::unique_ptr<juce::InputStream> openRegularFile(const juce::File& file, juce::int64 maxBytes, Refusal* refusal)
{
    return openStream(file, maxBytes, refusal);
}

bool readRegularFile(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& into, Refusal* refusal)
{
    return readWhole(file, maxBytes, into, refusal);
}

bool readRegularFile(const juce::File& file, juce::int64 maxBytes, std::string& into, Refusal* refusal)
{
    return readWhole(file, maxBytes, into, refusal);
}

bool checkText(const char*& data, std::size_t& numBytes, std::size_t maxBytes, Refusal* refusal)
{
    // The limit applies before the byte order mark is removed, so the mark counts toward it.
    if (numBytes > maxBytes)
    {
        setRefusal(refusal, Refusal::tooLarge);
        return false;
    }
    // Advances the caller's pointer and count past the three-byte mark.
    if (numBytes >= 3 && juce::CharPointer_UTF8::isByteOrderMark(data))
    {
        data += 3;
        numBytes -= 3;
    }
    // Zero bytes pass even with null data.
    if (numBytes > 0 && (data == nullptr || !isValidUtf8(data, numBytes)))
    {
        setRefusal(refusal, Refusal::notUtf8);
        return false;
    }
    setRefusal(refusal, Refusal::none);
    return true;
}

bool toText(const void* data, std::size_t numBytes, std::size_t maxBytes, juce::String& text, Refusal* refusal)
{
    // Cleared so a refusal leaves the text empty.
    text = {};
    const auto* bytes = static_cast<const char*>(data);
    if (!checkText(bytes, numBytes, maxBytes, refusal))
        return false;
    if (numBytes > 0)
        text = juce::String(juce::CharPointer_UTF8(bytes), juce::CharPointer_UTF8(bytes + numBytes));
    return true;
}
} // namespace ExternalInput
