// quillfen-voice-diff: renders a bass line and noise through the two voices'
// pitch shifters (one and two octaves down) and either writes the output as a
// reference or measures how far it lies from one. Built against a different
// Rubber Band build (QUILLFEN_RUBBERBAND_PREFIX), it shows what a change to the
// library does to the voices' sound.
//
// Usage: quillfen-voice-diff write REFERENCE [RATE]
//        quillfen-voice-diff compare REFERENCE [RATE] [LIMIT_DB]
// "compare" prints, per signal and voice, the difference's energy relative to
// the output's in dB, and fails when any lies above LIMIT_DB (default -100).
#include "FastRubberBandPitchShifter.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
    constexpr int blockSize = 512;
    constexpr double pi = 3.14159265358979323846;

    // Plucked-looking notes from E1 up, each a sawtooth-like sum of harmonics
    // below 4 kHz with a decaying envelope: what the voices are made for.
    std::vector<float> bassLine (int sampleRate)
    {
        const double notes[] = { 41.20, 49.00, 55.00, 73.42, 41.20, 61.74, 82.41, 36.71, 41.20 };
        const auto noteLength = (size_t) (0.5 * sampleRate);
        std::vector<float> signal (noteLength * std::size (notes));
        for (size_t note = 0; note < std::size (notes); ++note)
            for (size_t i = 0; i < noteLength; ++i)
            {
                const double t = (double) i / sampleRate;
                double sample = 0.0;
                for (int harmonic = 1; harmonic * notes[note] < 4000.0; ++harmonic)
                    sample += std::sin (2.0 * pi * harmonic * notes[note] * t) / harmonic;
                signal[note * noteLength + i] = (float) (0.3 * std::exp (-3.0 * t) * sample);
            }
        return signal;
    }

    // White noise from a fixed generator, the same on every machine.
    std::vector<float> noise (int sampleRate)
    {
        std::vector<float> signal ((size_t) (3 * sampleRate));
        uint64_t state = 0x9e3779b97f4a7c15u;
        for (auto& sample : signal)
        {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            sample = 0.3f * (float) ((double) (state >> 11) / (double) (1ull << 53) * 2.0 - 1.0);
        }
        return signal;
    }

    // The voice's whole output for the signal, its latency's worth of tail included.
    std::vector<float> throughVoice (const std::vector<float>& input, int sampleRate, float ratio)
    {
        FastRubberBandPitchShifter shifter (sampleRate, 1, ratio);
        std::vector<float> padded (input);
        padded.resize (input.size() + shifter.getLatencyInSamples() + (size_t) sampleRate / 2);
        padded.resize ((padded.size() + blockSize - 1) / blockSize * blockSize);
        std::vector<float> output (padded.size());
        for (size_t start = 0; start < padded.size(); start += blockSize)
        {
            const float* in[] = { padded.data() + start, nullptr };
            float* out[] = { output.data() + start, nullptr };
            shifter.process (in, out, blockSize);
        }
        return output;
    }

    struct Render
    {
        std::string name;
        std::vector<float> samples;
    };

    std::vector<Render> renderAll (int sampleRate)
    {
        std::vector<Render> renders;
        const std::pair<const char*, std::vector<float>> signals[] = { { "bass line", bassLine (sampleRate) },
                                                                       { "noise", noise (sampleRate) } };
        for (const auto& [signalName, signal] : signals)
            for (float ratio : { 0.5f, 0.25f })
                renders.push_back ({ std::string (signalName) + (ratio == 0.5f ? ", -1 octave" : ", -2 octaves"),
                                     throughVoice (signal, sampleRate, ratio) });
        return renders;
    }

    bool writeAtomically (const std::string& path, const std::vector<Render>& renders)
    {
        const auto temporary = path + ".partial";
        {
            std::ofstream file (temporary, std::ios::binary | std::ios::trunc);
            for (const auto& render : renders)
                file.write (reinterpret_cast<const char*> (render.samples.data()),
                            (std::streamsize) (render.samples.size() * sizeof (float)));
            file.flush();
            if (! file)
            {
                std::remove (temporary.c_str());
                return false;
            }
        }
        return std::rename (temporary.c_str(), path.c_str()) == 0;
    }

    int compare (const std::string& path, const std::vector<Render>& renders, double limitDb)
    {
        std::ifstream file (path, std::ios::binary);
        bool withinLimit = true;
        for (const auto& render : renders)
        {
            std::vector<float> reference (render.samples.size());
            file.read (reinterpret_cast<char*> (reference.data()), (std::streamsize) (reference.size() * sizeof (float)));
            if (! file)
            {
                std::cerr << path << ": shorter than this build's output (another rate?)\n";
                return 2;
            }
            double outputEnergy = 0.0, differenceEnergy = 0.0;
            for (size_t i = 0; i < reference.size(); ++i)
            {
                outputEnergy += (double) reference[i] * reference[i];
                const double difference = (double) render.samples[i] - reference[i];
                differenceEnergy += difference * difference;
            }
            const double db = differenceEnergy == 0.0 ? -INFINITY : 10.0 * std::log10 (differenceEnergy / outputEnergy);
            withinLimit = withinLimit && db <= limitDb;
            std::printf ("%-24s %s\n", render.name.c_str(),
                         differenceEnergy == 0.0 ? "identical" : (std::to_string (db) + " dB").c_str());
        }
        if (file.peek() != std::ifstream::traits_type::eof())
        {
            std::cerr << path << ": longer than this build's output (another rate?)\n";
            return 2;
        }
        return withinLimit ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    const std::string mode = argc > 2 ? argv[1] : "";
    if ((mode != "write" && mode != "compare") || argc > 5)
    {
        std::cerr << "usage: quillfen-voice-diff write REFERENCE [RATE]\n"
                     "       quillfen-voice-diff compare REFERENCE [RATE] [LIMIT_DB]\n";
        return 2;
    }
    const int sampleRate = argc > 3 ? std::atoi (argv[3]) : 48000;
    const double limitDb = argc > 4 ? std::atof (argv[4]) : -100.0;
    const auto renders = renderAll (sampleRate);
    if (mode == "write")
    {
        if (writeAtomically (argv[2], renders))
            return 0;
        std::cerr << argv[2] << ": cannot write\n";
        return 2;
    }
    return compare (argv[2], renders, limitDb);
}
