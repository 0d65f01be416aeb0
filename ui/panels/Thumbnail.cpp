/*
 * Finds a picture that belongs to a file, decodes it within byte and size limits, and fits and
 * scales it for display. Loader owns a thread pool. Request runs one find-and-decode job on that
 * pool and delivers the image on the message thread. Each start and the destructor cancel the
 * request's previous job. The shared Job's stop flag lets the worker and the queued delivery drop
 * work that is no longer wanted.
 */
#include "ui/panels/Thumbnail.h"

#include "state/ExternalInput.h"

namespace Thumbnail
{
namespace
{
bool isPictureName(const juce::File& f, const juce::String& prefix)
{
    return f.getFileName().startsWithIgnoreCase(prefix)
           && (f.hasFileExtension(".jpeg") || f.hasFileExtension(".jpg") || f.hasFileExtension(".png"));
}

juce::File firstPicture(const juce::File& folder, const juce::String& prefix)
{
    if (!folder.isDirectory())
        return {};
    // The search is not recursive and there is no sorting. When several pictures match, the one
    // returned is the first the directory listing yields.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
        if (isPictureName(entry.getFile(), prefix))
            return entry.getFile();
    return {};
}

// Decodes straight into a JUCE picture.
class ImageTarget : public PictureDecoder::Target
{
public:
    bool begin(int width, int height) override
    {
        image = juce::Image(juce::Image::ARGB, width, height, false);
        pixels = std::make_unique<juce::Image::BitmapData>(image, juce::Image::BitmapData::writeOnly);
        return pixels->pixelStride == 4;
    }

    juce::uint8* row(int y) override { return pixels->getLinePointer(y); }

    juce::Image take()
    {
        // The bitmap access is ended before the image is handed over, so the pixels written
        // through it are in the image returned.
        pixels.reset();
        return std::move(image);
    }

private:
    juce::Image image;
    std::unique_ptr<juce::Image::BitmapData> pixels;
};
} // namespace

juce::File findPicture(const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    const auto metadata = folder.getChildFile("metadata");
    // Search order: "thumb" pictures in metadata, then in the folder, then "folder image" pictures
    // in the same two places.
    for (const char* prefix : {"thumb", "folder image"})
        for (const auto& place : {metadata, folder})
            if (auto hit = firstPicture(place, prefix); hit != juce::File())
                return hit;
    return {};
}

juce::File findFolderPicture(const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    const auto metadata = folder.getChildFile("metadata");
    const auto stem = file.getFileNameWithoutExtension();
    // A picture named after the file comes first. For amp.nam: metadata/amp.png, amp.png,
    // metadata/amp.jpg, and so on. Only after that comes any picture whose name starts with
    // "Folder Image".
    for (const auto* extension : {".png", ".jpg", ".jpeg"})
        for (const auto& candidate : {metadata.getChildFile(stem + extension), folder.getChildFile(stem + extension)})
            if (ExternalInput::isRegularFile(candidate))
                return candidate;
    for (const auto& place : {metadata, folder})
        if (auto hit = firstPicture(place, "Folder Image"); hit != juce::File())
            return hit;
    return {};
}

juce::Image decode(const void* data, size_t size, const std::atomic<bool>* stop, PictureDecoder::Outcome* outcome)
{
    PictureDecoder::Limits limits;
    limits.reduceTo = keptSide;
    limits.stop = stop;
    ImageTarget target;
    // Data over maxFileBytes is reported as overLimit without being decoded.
    const auto result = size > (size_t) maxFileBytes ? PictureDecoder::Outcome::overLimit
                                                     : PictureDecoder::decode(data, size, limits, target);
    if (outcome != nullptr)
        *outcome = result;
    if (result != PictureDecoder::Outcome::decoded)
        return {};

    auto image = target.take();
    // The decoder may return a picture larger than keptSide. Each pass halves both sides, kept at
    // least 1 by jmax, until neither side is over keptSide.
    while (image.getWidth() > keptSide || image.getHeight() > keptSide)
        image = image.rescaled(juce::jmax(1, image.getWidth() / 2), juce::jmax(1, image.getHeight() / 2),
                               juce::Graphics::highResamplingQuality);
    return image;
}

juce::Image decode(const juce::File& picture, const std::atomic<bool>* stop, PictureDecoder::Outcome* outcome)
{
    juce::MemoryBlock data;
    // Any failure to read, including a file over maxFileBytes, is reported as unreadable.
    if (! ExternalInput::readRegularFile(picture, maxFileBytes, data))
    {
        if (outcome != nullptr)
            *outcome = PictureDecoder::Outcome::unreadable;
        return {};
    }
    return decode(data.getData(), data.getSize(), stop, outcome);
}

juce::Rectangle<int> fittedSize(juce::Rectangle<int> picture, int aw, int ah) noexcept
{
    // The result sits at the origin, and a negative height counts as 0. For a 400x200 picture
    // (aspect 2) with aw 300: when ah is 100, 150 > 100 gives 200x100; when ah is 200, it gives
    // 300x150.
    if (aw <= 0 || picture.getWidth() <= 0 || picture.getHeight() <= 0)
        return {};
    const float available = (float) juce::jmax(0, ah);
    const float aspect = (float) picture.getWidth() / (float) picture.getHeight();
    if ((float) aw / aspect > available)
        return {(int) (aspect * available), (int) available};
    return {aw, (int) ((float) aw / aspect)};
}

juce::Image scaleTo(const juce::Image& picture, juce::Rectangle<int> target)
{
    if (!picture.isValid() || target.getWidth() <= 0 || target.getHeight() <= 0)
        return {};
    auto copy = picture;
    // Halving steps come first, then one final rescale, so no high-quality step shrinks by much
    // more than half. For 1600x1200 to 200x150: 800x600, then 400x300, then 200x150.
    while (copy.getWidth() > target.getWidth() * 2 && copy.getHeight() > target.getHeight() * 2)
        copy = copy.rescaled(copy.getWidth() / 2, copy.getHeight() / 2, juce::Graphics::highResamplingQuality);
    return copy.rescaled(target.getWidth(), target.getHeight(), juce::Graphics::highResamplingQuality);
}

//==============================================================================
Loader::Loader() = default;

Loader::~Loader()
{
    // Queued jobs are removed, and running ones are asked to stop and given up to 2000 ms.
    pool.removeAllJobs(true, 2000);
}

bool Loader::waitUntilIdle(int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // Polls once a millisecond while jobs are queued or running, and returns false once timeoutMs
    // has passed.
    while (pool.getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(1);
    }
    return true;
}

//==============================================================================
// Shared by the view's request and the loader's thread. `stop` is set only
// on the message thread, where results are delivered, so a result checked
// there is never one its view has given up.
struct Request::Job
{
    std::atomic<bool> stop {false};
    // Written only on the message thread when the result is handed over, and read there by
    // isPending.
    bool delivered = false;
};

Request::~Request()
{
    cancel();
}

void Request::start(std::function<juce::File()> find, std::function<void(juce::Image)> done)
{
    // The previous job is cancelled first, so its result can never arrive after this request's.
    cancel();
    job = std::make_shared<Job>();
    // The job lambda and the queued callback each hold their own shared_ptr to Job, so the flag
    // outlives the Request.
    loader->pool.addJob([job = job, find = std::move(find), done = std::move(done)]() mutable {
        // stop is checked before the search, after the decode (which also watches it), and again
        // in the delivery on the message thread.
        if (job->stop)
            return;
        const auto picture = find();
        // When no picture is found, done still gets called, with an invalid image.
        auto image = picture == juce::File() ? juce::Image() : decode(picture, &job->stop);
        if (job->stop)
            return;
        juce::MessageManager::callAsync([job, done = std::move(done), image]() mutable {
            if (job->stop)
                return;
            job->delivered = true;
            done(image);
        });
    });
}

void Request::cancel()
{
    // This only sets the flag. A job that is already running goes on until its next check, and its
    // result is then dropped.
    if (job != nullptr)
        job->stop = true;
    job = nullptr;
}

bool Request::isPending() const noexcept
{
    // A request is pending from start until its image is delivered, and not after cancel.
    return job != nullptr && ! job->delivered;
}
} // namespace Thumbnail
