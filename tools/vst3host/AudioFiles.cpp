/*
 * Writes and reads the render mode's output files: a 32-bit float WAV when the extension is wav,
 * otherwise raw floats, frame after frame with the channels interleaved. write() fills a temporary
 * file beside the target and moves it into place only when every step worked. read() takes either
 * form back. Both report failure as false, with a message in error.
 */
#include "AudioFiles.h"

namespace audiofiles
{
bool isWav(const juce::File& file)
{
    return file.hasFileExtension("wav");
}

bool write(const juce::File& file, const juce::AudioBuffer<float>& buffer, int numSamples,
           double sampleRate, juce::String& error)
{
    // createDirectory() also succeeds when the folder already exists, so only a folder that cannot
    // be made stops here.
    if (! file.getParentDirectory().createDirectory())
    {
        error = "cannot create folder " + file.getParentDirectory().getFullPathName();
        return false;
    }

    // Write next to the target and move into place, so a failed run never
    // leaves a half-written file under the final name.
    juce::TemporaryFile temp(file);

    if (isWav(file))
    {
        std::unique_ptr<juce::OutputStream> stream = temp.getFile().createOutputStream();
        if (stream == nullptr)
        {
            error = "cannot write " + temp.getFile().getFullPathName();
            return false;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), sampleRate, (unsigned) buffer.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
        {
            error = "cannot create a WAV writer for " + file.getFullPathName();
            return false;
        }
        stream.release(); // the writer owns the stream now

        // Only the first numSamples frames from the buffer's start are written, and the flush
        // result is checked too.
        if (! writer->writeFromAudioSampleBuffer(buffer, 0, numSamples) || ! writer->flush())
        {
            error = "cannot write samples to " + file.getFullPathName();
            return false;
        }
    }
    else
    {
        juce::FileOutputStream stream(temp.getFile());
        if (stream.failedToOpen())
        {
            error = "cannot write " + temp.getFile().getFullPathName();
            return false;
        }

        // Frames go one after another: for two channels and three frames the floats go L0 R0 L1 R1
        // L2 R2.
        for (int i = 0; i < numSamples; ++i)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                if (! stream.writeFloat(buffer.getSample(ch, i)))
                {
                    error = "cannot write samples to " + file.getFullPathName();
                    return false;
                }

        stream.flush();
        if (stream.getStatus().failed())
        {
            error = stream.getStatus().getErrorMessage();
            return false;
        }
    }

    // Only now does the target name change; on any earlier return TemporaryFile's destructor
    // removes the temporary, and an existing target stays as it was.
    if (! temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot move the output into " + file.getFullPathName();
        return false;
    }
    return true;
}

bool read(const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "no such file: " + file.getFullPathName();
        return false;
    }

    if (isWav(file))
    {
        juce::WavAudioFormat wav;
        // If opening fails the format deletes the stream; on success the reader owns it.
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
        if (reader == nullptr)
        {
            error = "not a readable WAV file: " + file.getFullPathName();
            return false;
        }
        // Buffer sizes are int, so a longer file is refused rather than cut short by the casts
        // below.
        if (reader->lengthInSamples > std::numeric_limits<int>::max())
        {
            error = "file too long: " + file.getFullPathName();
            return false;
        }

        buffer.setSize((int) reader->numChannels, (int) reader->lengthInSamples);
        sampleRate = reader->sampleRate;
        if (! reader->read(&buffer, 0, (int) reader->lengthInSamples, 0, true, true))
        {
            error = "cannot read samples from " + file.getFullPathName();
            return false;
        }
        return true;
    }

    juce::MemoryBlock data;
    if (! file.loadFileAsData(data))
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }
    // A size that is not a multiple of four bytes cannot hold whole floats: 10 bytes is refused,
    // while 12 bytes gives 3 samples.
    if (data.getSize() % sizeof(float) != 0 || data.getSize() / sizeof(float) > (size_t) std::numeric_limits<int>::max())
    {
        error = "not a raw 32-bit float file: " + file.getFullPathName();
        return false;
    }

    // Every value goes into channel 0: a stereo file of 2 frames comes back as 4 samples, L0 R0 L1
    // R1.
    const int numSamples = (int) (data.getSize() / sizeof(float));
    buffer.setSize(1, numSamples);
    juce::MemoryInputStream in(data, false);
    for (int i = 0; i < numSamples; ++i)
        buffer.setSample(0, i, in.readFloat());
    // Raw files store no rate, so 0 is returned in its place.
    sampleRate = 0.0;
    return true;
}
} // namespace audiofiles
