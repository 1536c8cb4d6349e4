/*
 * Tests the processor's saved-state blob: its byte layout (four magic bytes, a little-endian
 * 32-bit length, single-line XML text and a trailing zero), exact round trips, and that malformed
 * blobs change nothing. The helpers read a live parameter value, build blobs with JUCE's
 * copyXmlToBinary, save a processor's state, and restore a blob through JUCE's parser. The last
 * test uses that parser path as a reference for the processor's own reader, on hand-written shapes
 * and on corpus files. Each test starts from fresh processors, and most apply setDistinctValues
 * first so that untouched values differ from the defaults.
 */
#include "StateBlobs.h"
#include "StateValues.h"

#include <gtest/gtest.h>

namespace
{
    using harness::setParameter;
    using states::setDistinctValues;
    using states::valuesOf;

    float valueOf (QMQuillfenAudioProcessor& processor, const juce::String& id)
    {
        return processor.apvts.getRawParameterValue (id)->load();
    }

    juce::MemoryBlock blobFromXml (const juce::String& xmlText)
    {
        juce::MemoryBlock blob;
        // Callers pass well-formed XML, because the parse result is dereferenced without a check.
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), blob);
        return blob;
    }

    // How states were restored before the processor read blobs itself: JUCE's
    // parser, then the same rules for the values. Only for well-formed blobs.
    void restoreThroughJuceParser (QMQuillfenAudioProcessor& processor, const juce::MemoryBlock& blob)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        ASSERT_NE (xml, nullptr);
        // The ASSERT macros return only from this helper, and the test then fails. JUCE's
        // hasTagName compares without regard to case, so a lower-case root passes here too.
        ASSERT_TRUE (xml->hasTagName (processor.apvts.state.getType().toString()));
        auto state = juce::ValueTree::fromXml (*xml);
        // The tree's values are made legal for the tree's parameters before the tree replaces the
        // state, with missing values handled in the leave mode.
        makeStoredValuesLegal (state, processor.apvts, MissingValues::leave);
        processor.apvts.replaceState (state);
    }

    juce::MemoryBlock savedState (QMQuillfenAudioProcessor& processor)
    {
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        return blob;
    }
}

TEST (StateBlob, ByteLayoutIsMagicLengthSingleLineXmlAndZero)
{
    QMQuillfenAudioProcessor processor;
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    const auto* bytes = static_cast<const unsigned char*> (blob.getData());
    // There must be more than nine bytes: eight header bytes, at least one text byte and the final
    // zero.
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);

    // The length is assembled little-endian. For example, bytes 10 02 00 00 give 0x0210, which is
    // 528.
    const uint32_t storedLength = (uint32_t) bytes[4] | ((uint32_t) bytes[5] << 8) | ((uint32_t) bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    // The length counts only the text: the whole blob less the eight header bytes and the trailing
    // zero.
    EXPECT_EQ (storedLength, blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    // The text starts right after the header, and exactly storedLength bytes of it are read.
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)), (size_t) storedLength);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>")) << text;
    // Neither a carriage return nor a line feed may appear anywhere in the text.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // The default freq is written with one decimal place.
    EXPECT_TRUE (text.contains ("<PARAM id=\"freq\" value=\"80.0\"/>")) << text;
}

TEST (StateBlob, RoundTripRestoresAllSixValuesExactly)
{
    QMQuillfenAudioProcessor source;
    setDistinctValues (source);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    QMQuillfenAudioProcessor restored;
    EXPECT_TRUE (restored.restoreState (blob.getData(), (int) blob.getSize()));
    EXPECT_EQ (valuesOf (restored), valuesOf (source));
}

TEST (StateBlob, MalformedBlobsLeaveEveryParameterUnchanged)
{
    QMQuillfenAudioProcessor valid;
    juce::MemoryBlock good;
    valid.getStateInformation (good);
    const auto goodBytes = std::string (static_cast<const char*> (good.getData()), good.getSize());

    // Writes the length little-endian into bytes 4 to 7 of a copy. For example, 0x80000000 becomes
    // 00 00 00 80.
    auto withLength = [&] (uint32_t length)
    {
        auto bytes = goodBytes;
        for (int i = 0; i < 4; ++i)
            bytes[(size_t) (4 + i)] = (char) ((length >> (8 * i)) & 0xff);
        return bytes;
    };

    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // The "negative length" case has its top bit set, so it is below zero when read as a signed
    // 32-bit value. The "truncated xml" case keeps the full stored length but cuts the text and
    // the final zero.
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", goodBytes.substr (0, 8) },
        { "wrong magic", "XXXX" + goodBytes.substr (4) },
        { "zero length", withLength (0) },
        { "negative length", withLength (0x80000000u) },
        { "not xml", states::blobWithText ("this is not xml") },
        { "wrong root", states::blobWithText ("<OTHER><PARAM id=\"mix\" value=\"10.0\"/></OTHER>") },
        { "truncated xml", goodBytes.substr (0, goodBytes.size() / 2) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QMQuillfenAudioProcessor processor;
        setDistinctValues (processor);
        const auto before = valuesOf (processor);
        // Both entry points must refuse these blobs. setStateInformation returns nothing, so only
        // the values can show that it refused.
        EXPECT_FALSE (processor.restoreState (c.bytes.data(), (int) c.bytes.size()));
        EXPECT_EQ (valuesOf (processor), before);
        processor.setStateInformation (c.bytes.data(), (int) c.bytes.size());
        EXPECT_EQ (valuesOf (processor), before);
    }

    QMQuillfenAudioProcessor processor;
    setDistinctValues (processor);
    const auto before = valuesOf (processor);
    // A null pointer with size zero must also leave every value as it was.
    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (valuesOf (processor), before);
}

TEST (StateBlob, LengthBeyondTheBlobReadsOnlyWhatIsThere)
{
    QMQuillfenAudioProcessor source;
    setParameter (source, ParamIDs::gain, 12.0f);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    auto* bytes = static_cast<unsigned char*> (blob.getData());
    // Stores the length 0x7fffffff, far beyond the blob. The reader must still restore from the
    // bytes that are present.
    bytes[4] = bytes[5] = bytes[6] = 0xff;
    bytes[7] = 0x7f;

    QMQuillfenAudioProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (valueOf (restored, ParamIDs::gain), 12.0f);
}

TEST (StateBlob, LowerCaseRootIsAccepted)
{
    const auto blob = blobFromXml ("<params><PARAM id=\"gain\" value=\"25.0\"/><PARAM id=\"mix\" value=\"60.0\"/></params>");
    QMQuillfenAudioProcessor processor;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (valueOf (processor, ParamIDs::gain), 25.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, ParamIDs::mix), 60.0f);
}

TEST (StateBlob, MissingChildTakesItsDefault)
{
    const auto blob = blobFromXml ("<PARAMS><PARAM id=\"gain\" value=\"25.0\"/><PARAM id=\"freq\" value=\"200.0\"/>"
                                   "<PARAM id=\"octave\" value=\"1.0\"/><PARAM id=\"output\" value=\"-3.0\"/>"
                                   "<PARAM id=\"input\" value=\"2.0\"/></PARAMS>");
    QMQuillfenAudioProcessor processor;
    setParameter (processor, ParamIDs::mix, 30.0f);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());

    // Mix has no entry, so it takes its default of 100 instead of keeping the 30 set before. The
    // expected values are in valuesOf's order: gain, freq, octave, output, input, mix.
    EXPECT_EQ (valuesOf (processor), (std::vector<float> { 25.0f, 200.0f, 1.0f, -3.0f, 2.0f, 100.0f }));
}

// Every shape of state that a build of ours wrote (values as JUCE writes
// floats or rounded, "nan" and "inf" from before values were kept finite, an
// entry without a value or missing, a lower-case root saved back) and the
// fuzzer's well-formed seeds restore as they did through JUCE's parser.
TEST (StateBlob, EveryShapeWeWroteRestoresAsBefore)
{
    const auto six = [] (const char* gain, const char* freq, const char* octave, const char* output, const char* input, const char* mix)
    {
        return juce::String ("<PARAM id=\"gain\" value=\"") + gain + "\"/><PARAM id=\"freq\" value=\"" + freq
               + "\"/><PARAM id=\"octave\" value=\"" + octave + "\"/><PARAM id=\"output\" value=\"" + output
               + "\"/><PARAM id=\"input\" value=\"" + input + "\"/><PARAM id=\"mix\" value=\"" + mix + "\"/>";
    };
    std::vector<std::pair<juce::String, juce::MemoryBlock>> blobs {
        { "rounded values", blobFromXml ("<PARAMS>" + six ("12.5", "151.3", "1.0", "-6.2", "3.4", "42.1") + "</PARAMS>") },
        { "float values", blobFromXml ("<PARAMS>" + six ("37.5", "151.3000030517578", "2.0", "-6.199999809265137", "3.400000095367432", "42.09999847412109") + "</PARAMS>") },
        { "non-finite values", blobFromXml ("<PARAMS>" + six ("nan", "inf", "-nan", "-inf", "nan", "2.5") + "</PARAMS>") },
        { "entry without a value", blobFromXml ("<PARAMS><PARAM id=\"gain\" value=\"20.0\"/><PARAM id=\"mix\"/></PARAMS>") },
        { "lower-case root saved back", blobFromXml ("<params>" + six ("5.0", "90.0", "0.0", "1.0", "2.0", "50.0") + "</params>") },
    };
    // QUILLFEN_STATE_CORPUS names the folder of the fuzzer's seed files. A file that cannot be
    // loaded stops the test at once.
    for (const auto* name : { "valid-default.bin", "valid-distinct.bin", "huge-exponent.bin", "nan-values.bin",
                              "octave-inf.bin", "out-of-range.bin", "lowercase-root.bin", "entities.bin" })
    {
        juce::MemoryBlock blob;
        ASSERT_TRUE (juce::File (QUILLFEN_STATE_CORPUS).getChildFile (name).loadFileAsData (blob)) << name;
        blobs.emplace_back (name, blob);
    }

    for (const auto& [name, blob] : blobs)
    {
        SCOPED_TRACE (name);
        // Both processors start from the same distinct values, so entries a blob leaves alone
        // compare equal too.
        QMQuillfenAudioProcessor before, now;
        setDistinctValues (before);
        setDistinctValues (now);
        restoreThroughJuceParser (before, blob);
        now.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (valuesOf (now), valuesOf (before));
        // Comparing the saved blobs checks the whole state as it would be written back, beyond the
        // six parameter values.
        EXPECT_EQ (savedState (now), savedState (before));
    }
}
