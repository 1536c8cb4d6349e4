// The demo's picture: numbers from the two files, drawn by gnuplot with the
// plot script beside this file.
#include "DemoSteps.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>

namespace demo
{
    namespace
    {
        // The upper edge of both the average spectra and the spectrograms; each analysis keeps
        // just enough bins to reach it.
        constexpr double highestFrequency = 500.0;
        // The lowest level written to the plot data, so silence draws as a flat floor instead of
        // minus infinity.
        constexpr double floorDb = -120.0;

        struct MonoAudio
        {
            std::vector<float> samples;
            double sampleRate = 0.0;
        };

        // Returns empty audio for an unreadable or empty file, one longer than an int can count
        // (AudioBuffer sizes are int) or one below 8 kHz; callers test samples.empty().
        MonoAudio readMono (const juce::File& file)
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            // Rates below 8 kHz leave nothing of a bass to look at.
            if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0
                || reader->lengthInSamples > std::numeric_limits<int>::max() || reader->sampleRate < 8000.0)
                return {};

            juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);

            // Mixes the channels down with a weight of 1 / channel count each, so a stereo file
            // carrying the same signal on both sides keeps its level.
            MonoAudio mono { std::vector<float> ((size_t) buffer.getNumSamples(), 0.0f), reader->sampleRate };
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                juce::FloatVectorOperations::addWithMultiply (mono.samples.data(), buffer.getReadPointer (channel),
                                                              1.0f / (float) buffer.getNumChannels(), buffer.getNumSamples());
            return mono;
        }

        // The Hann-windowed power spectrum of one frame, zero-padded to the
        // transform's size, scaled so that a full-scale sine reads 0 dB.
        class FrameAnalyser
        {
        public:
            // frame holds twice the FFT's size because JUCE's frequency-only transform works in
            // place on a buffer of 2 × size; a window shorter than the FFT is zero-padded.
            FrameAnalyser (int windowLength, int fftOrder)
                : fft (fftOrder),
                  window ((size_t) windowLength),
                  frame ((size_t) (2 << fftOrder))
            {
                // A periodic Hann window: 0 at i = 0 and 1 at i = N / 2, with N the window length
                // rather than N − 1.
                for (size_t i = 0; i < window.size(); ++i)
                    window[i] = 0.5f - 0.5f * (float) std::cos (juce::MathConstants<double>::twoPi * (double) i / (double) window.size());
            }

            int size() const { return fft.getSize(); }

            // Power per bin, up to `bins` bins, of the frame starting at `start`.
            std::vector<double> power (const std::vector<float>& samples, size_t start, size_t bins)
            {
                // Clearing first zero-pads past the window and also fills the tail of a last frame
                // that runs beyond the samples.
                std::fill (frame.begin(), frame.end(), 0.0f);
                for (size_t i = 0; i < window.size() && start + i < samples.size(); ++i)
                    frame[i] = samples[start + i] * window[i];
                fft.performFrequencyOnlyForwardTransform (frame.data(), true);

                // A Hann window halves a sine's amplitude and one side of the spectrum holds half
                // again, so a full-scale sine peaks at N / 4; times 4 / N gives 1, a power of 0
                // dB.
                const double scale = 4.0 / (double) window.size(); // Hann's coherent gain and both sides
                std::vector<double> result (bins);
                for (size_t bin = 0; bin < bins; ++bin)
                    result[bin] = juce::square ((double) frame[bin] * scale);
                return result;
            }

        private:
            juce::dsp::FFT fft;
            std::vector<float> window, frame;
        };

        // The 1e-30 floor keeps log10 away from zero; power 1e-6 gives -60 dB, and anything under
        // 1e-12 is clamped to -120.
        double toDb (double power) { return std::max (floorDb, 10.0 * std::log10 (std::max (power, 1.0e-30))); }

        // Equal temperament around note 69 = 440 Hz; E1, note 28, comes to about 41.2 Hz.
        double noteNumberToHz (double noteNumber) { return 440.0 * std::pow (2.0, (noteNumber - 69.0) / 12.0); }

        // Columns: frequency, dry dB, processed dB (the average over all frames).
        bool writeAverageSpectra (const MonoAudio& dry, const MonoAudio& processed, const juce::File& file)
        {
            // A 16384-sample window in a 32768-point FFT: at 48 kHz the bins are 48000 / 32768 ≈
            // 1.46 Hz apart, and 500 Hz needs 341 + 2 = 343 bins. The dry rate serves both files,
            // which drawSpectrumPicture has checked to be equal.
            FrameAnalyser analyser (16384, 15);
            const double binWidth = dry.sampleRate / analyser.size();
            const auto bins = (size_t) (highestFrequency / binWidth) + 2;
            const size_t hop = 4096;

            auto average = [&] (const MonoAudio& audio)
            {
                std::vector<double> sum (bins, 0.0);
                size_t frames = 0;
                // Frames start every 4096 samples while another full hop remains; audio shorter
                // than one hop gives no frames, and the division below uses at least 1, so its
                // spectrum stays all zeros.
                for (size_t start = 0; start + hop < audio.samples.size(); start += hop, ++frames)
                {
                    const auto power = analyser.power (audio.samples, start, bins);
                    for (size_t bin = 0; bin < bins; ++bin)
                        sum[bin] += power[bin];
                }
                for (auto& value : sum)
                    value /= (double) std::max<size_t> (frames, 1);
                return sum;
            };

            const auto drySpectrum = average (dry), processedSpectrum = average (processed);
            std::ofstream out (file.getFullPathName().toStdString());
            out << std::fixed << std::setprecision (2);
            for (size_t bin = 1; bin < bins; ++bin)
                out << (double) bin * binWidth << ' ' << toDb (drySpectrum[bin]) << ' ' << toDb (processedSpectrum[bin]) << '\n';
            return out.good();
        }

        // Up to a quarter second after the last sample above -80 dBFS in either
        // file, so that the spectrograms end with the sound, not the file.
        size_t audibleLength (const MonoAudio& first, const MonoAudio& second)
        {
            // Scanning back from each file's end stops at the length already found, so the second
            // file is only searched beyond the first one's last loud sample.
            size_t length = 0;
            for (const auto* audio : { &first, &second })
                for (size_t i = audio->samples.size(); i > length; --i)
                    if (std::abs (audio->samples[i - 1]) > 1.0e-4f)
                    {
                        length = i;
                        break;
                    }
            // Uses the first file's rate for both; at 48 kHz the tail is 12000 samples, and a
            // result past the end is clamped by writeSpectrogram's loop.
            return length + (size_t) (first.sampleRate / 4);
        }

        // Lines of time, MIDI note number and dB on an even grid, quarter
        // semitones up from E0, so that an octave is as tall at the bottom as
        // at the top; a blank line after each frame.
        bool writeSpectrogram (const MonoAudio& audio, size_t length, const juce::File& file)
        {
            constexpr int windowLength = 8192; // long enough to part the lowest octave's semitones
            constexpr double lowestNote = 16.0, highestNote = 71.0, rowsPerSemitone = 4.0;
            // At 48 kHz the 16384-point FFT spaces its bins 48000 / 16384 ≈ 2.93 Hz apart, so 172
            // bins cover 500 Hz.
            FrameAnalyser analyser (windowLength, 14);
            const double binWidth = audio.sampleRate / analyser.size();
            const auto bins = (size_t) (highestFrequency / binWidth) + 2;
            // A new column every 20 ms, which is 960 samples at 48 kHz.
            const auto hop = (size_t) (audio.sampleRate * 0.02);

            std::ofstream out (file.getFullPathName().toStdString());
            out << std::fixed << std::setprecision (2);
            for (size_t start = 0; start + hop < std::min (length, audio.samples.size()); start += hop)
            {
                const auto power = analyser.power (audio.samples, start, bins);
                // Each column is stamped with its window's centre, 4096 samples after its start.
                const auto seconds = ((double) start + windowLength / 2.0) / audio.sampleRate;
                // Notes 16 to 71 in quarter steps give 221 rows per column; note 71 is about 494
                // Hz, just under highestFrequency.
                for (double note = lowestNote; note <= highestNote; note += 1.0 / rowsPerSemitone)
                {
                    // Between the two nearest bins, as the low notes fall between them.
                    const double position = noteNumberToHz (note) / binWidth;
                    // Clamping to bins − 2 keeps below + 1 inside the result; note 16, about 20.6
                    // Hz, sits at position 7.03 and takes 97 % of bin 7 and 3 % of bin 8.
                    const auto below = std::min ((size_t) position, bins - 2);
                    const double fraction = position - (double) below;
                    out << seconds << ' ' << note << ' '
                        << toDb ((1.0 - fraction) * power[below] + fraction * power[below + 1]) << '\n';
                }
                // gnuplot reads a blank line in grid data as the end of one scan, which separates
                // the columns.
                out << '\n';
            }
            return out.good();
        }
    }

    StepOutcome drawSpectrumPicture (const juce::File& dry, const juce::File& processed,
                                     const juce::String& processedTitle, const juce::File& png)
    {
        // A picture left from an earlier run would pass for this one's.
        png.deleteFile();
        // A missing gnuplot is reported as toolMissing, not failed, and is checked before any
        // audio is read.
        const auto gnuplot = findExecutable ("gnuplot");
        if (! gnuplot.existsAsFile())
            return { StepOutcome::Result::toolMissing, "gnuplot is not installed" };

        const auto dryAudio = readMono (dry), processedAudio = readMono (processed);
        if (dryAudio.samples.empty() || processedAudio.samples.empty())
        {
            const auto& unreadable = dryAudio.samples.empty() ? dry : processed;
            return { StepOutcome::Result::failed, "cannot read " + unreadable.getFullPathName() + " as audio at 8 kHz or more" };
        }
        // Both analyses use a single bin width for the two files, so their rates have to match.
        if (dryAudio.sampleRate != processedAudio.sampleRate)
            return { StepOutcome::Result::failed, "the two files have different sample rates" };

        const auto data = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("quillfen-plot", {}, false);
        if (! data.createDirectory())
            return { StepOutcome::Result::failed, "cannot create " + data.getFullPathName() };

        // Removes the data folder and everything in it on every return from here on, the failures
        // included.
        struct Cleanup
        {
            juce::File folder;
            ~Cleanup() { folder.deleteRecursively(); }
        } cleanup { data };

        const auto shownLength = audibleLength (dryAudio, processedAudio);
        if (! writeAverageSpectra (dryAudio, processedAudio, data.getChildFile ("spectra.dat"))
            || ! writeSpectrogram (dryAudio, shownLength, data.getChildFile ("dry.dat"))
            || ! writeSpectrogram (processedAudio, shownLength, data.getChildFile ("processed.dat")))
            return { StepOutcome::Result::failed, "cannot write the plot data in " + data.getFullPathName() };

        // gnuplot's single-quoted strings write a quote as two quotes, so a title or path with an
        // apostrophe stays one string: it's becomes 'it''s'.
        const auto quoted = [] (const juce::String& text)
        { return "'" + text.replace ("'", "''") + "'"; };
        const auto settings = "data=" + quoted (data.getFullPathName() + "/") + "; picture=" + quoted (png.getFullPathName())
                              + "; width=" + juce::String (pictureWidth) + "; height=" + juce::String (pictureHeight)
                              + "; processed_title=" + quoted (processedTitle);
        // -e runs the settings before the script file named after it.
        auto outcome = runTool ({ gnuplot.getFullPathName(), "-e", settings, QUILLFEN_DEMO_PLOT_SCRIPT }, 60000);
        if (outcome.result == StepOutcome::Result::done && ! png.existsAsFile())
            return { StepOutcome::Result::failed, "gnuplot wrote no picture" };
        return outcome;
    }
}
