/*
 * Feeds the processor's state loading with malformed and oversized XML blobs. It checks that
 * StateBlobReader accepts what the processor writes, reading it as JUCE's own parser does, and
 * refuses everything outside that, and that a refused blob leaves every parameter untouched.
 * Helpers build text of a chosen depth, element count or attribute count, so each limit of the
 * reader is probed at its edge and one past it. Further tests cover strict parsing of stored
 * numbers, clamping of out-of-range values, non-finite values, the fuzzer's seed corpus, and
 * whether the effect still sounds right after a state of NaN values.
 */
#include "AudioMeasurements.h"
#include "StateBlobReader.h"
#include "StateBlobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace
{
    using states::allIds;
    using states::blobWithText;
    using states::restore;
    using states::setDistinctValues;
    using states::valuesOf;

    // nested(n) puts n elements inside the root. The tests accept nested(maxNestingDepth - 1) and
    // refuse nested(maxNestingDepth), which pins the limit exactly.
    std::string nested (int depth)
    {
        std::string text = "<PARAMS>";
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text + "</PARAMS>";
    }

    // repeated("<a/>", maxElements - 1) inside the root makes exactly maxElements elements, which
    // must load; one more must not.
    std::string repeated (const std::string& piece, int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += piece;
        return text;
    }

    // The attribute names a0, a1, ... are all different, so only the count is probed, not the rule
    // against an attribute named twice.
    std::string elementWithAttributes (int count)
    {
        std::string text = "<PARAM";
        for (int i = 0; i < count; ++i)
            text += " a" + std::to_string (i) + "=\"1\"";
        return text + "/>";
    }

    // id and value are inserted unescaped, so quotes or arbitrary bytes in a value reach the
    // reader exactly as written.
    std::string paramsWith (const std::string& id, const std::string& value)
    {
        return "<PARAMS><PARAM id=\"" + id + "\" value=\"" + value + "\"/></PARAMS>";
    }

    // what labels the case in failure output through SCOPED_TRACE; blob is what restore hands to
    // the processor.
    struct HostileBlob
    {
        const char* what;
        std::string blob;
    };

    // Each case gets a fresh processor with distinct values set first, so a restore that applied
    // even one value, or reset one to a default, changes the compared list.
    template <size_t numBlobs>
    void expectEachLeavesEveryParameterUnchanged (const HostileBlob (&blobs)[numBlobs])
    {
        for (const auto& hostile : blobs)
        {
            SCOPED_TRACE (hostile.what);
            QMQuillfenAudioProcessor processor;
            setDistinctValues (processor);
            const auto before = valuesOf (processor);
            restore (processor, hostile.blob);
            EXPECT_EQ (valuesOf (processor), before);
        }
    }

    juce::String savedText (QMQuillfenAudioProcessor& processor)
    {
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        // The saved blob is unwrapped to XML text so tests can search it as a string; the result
        // is dereferenced unchecked, so the processor must save a readable blob.
        return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize())->toString();
    }
}

TEST (StateBlobReader, ReadsWhatWeWriteAsJuceDoesAndItsHarmlessVariants)
{
    QMQuillfenAudioProcessor processor;
    setDistinctValues (processor);
    juce::MemoryBlock ours;
    processor.getStateInformation (ours);
    const auto tree = StateBlobReader::read (ours.getData(), (int) ours.getSize());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (ours.getData(), (int) ours.getSize());
    // The reader's tree must be equivalent to the tree fromXml builds from the same bytes, so
    // states the processor wrote load exactly as through JUCE.
    EXPECT_TRUE (tree.isEquivalentTo (juce::ValueTree::fromXml (*xml))) << tree.toXmlString();

    const auto gainValueIn = [] (const std::string& text)
    {
        return StateBlobReader::readXmlText (text.data(), text.size()).getChildWithProperty ("id", "gain")["value"].toString();
    };
    // The predefined entities and both decimal and hex character references must be expanded in an
    // attribute value into the UTF-8 string shown.
    EXPECT_EQ (gainValueIn ("<PARAMS><PARAM id=\"gain\" value=\"1&amp;&lt;&gt;&quot;&apos;&#233;&#x1F600;\"/></PARAMS>"),
               juce::String::fromUTF8 ("1&<>\"'\xc3\xa9\xf0\x9f\x98\x80"));
    // An encoding declaration in the prolog does not change how bytes are read: the value comes
    // back as the same bytes.
    EXPECT_EQ (gainValueIn ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><PARAMS><PARAM id=\"gain\" value=\"\xc3\xa9\"/></PARAMS>"),
               juce::String::fromUTF8 ("\xc3\xa9"));

    // Each accepted case stays within every rule and limit: single quotes, whitespace around '=',
    // CRLF line ends and a prolog, text content with an entity, and depth, element count and
    // attribute count each at one below or exactly at their maximum.
    const std::string accepted[] = {
        "<PARAMS/>",
        "<?xml version=\"1.0\"?>\n<PARAMS>\n  <PARAM id='gain'\n\tvalue = \"25.0\" />\r\n</PARAMS>\n",
        "<PARAMS><PARAM id=\"gain\" value=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"/>text &amp; more</PARAMS>",
        nested (StateBlobReader::maxNestingDepth - 1),
        "<PARAMS>" + repeated ("<a/>", StateBlobReader::maxElements - 1) + "</PARAMS>",
        "<PARAMS>" + elementWithAttributes (StateBlobReader::maxAttributesPerElement) + "</PARAMS>",
    };
    for (const auto& text : accepted)
    {
        SCOPED_TRACE (text.substr (0, 200));
        EXPECT_TRUE (StateBlobReader::readXmlText (text.data(), text.size()).isValid());
    }
}

TEST (StateBlobReader, RefusesWhatOurStateNeverHolds)
{
    struct Case
    {
        const char* what;
        std::string text;
    };
    // Each case must give an invalid tree, never a partial one. The cases cover constructs the
    // processor never writes (DTDs, comments, CDATA, processing instructions), bytes that are not
    // well-formed UTF-8, bad references, malformed markup, each limit passed by one, and empty
    // input.
    const Case cases[] = {
        { "processing instruction in the tree", "<PARAMS><?x?>b</PARAMS>" },
        { "processing instruction before the root", "<?a?><PARAMS/>" },
        { "declaration after the start", "<PARAMS/><?xml version=\"1.0\"?>" },
        { "comment", "<PARAMS><!-- x --></PARAMS>" },
        { "DTD", "<!DOCTYPE p [<!ENTITY e \"<a>\">]><PARAMS>&e;</PARAMS>" },
        { "DTD without declarations", "<!DOCTYPE PARAMS><PARAMS/>" },
        { "external DTD", "<!DOCTYPE PARAMS SYSTEM \"file:///etc/hostname\"><PARAMS/>" },
        { "CDATA", "<PARAMS><![CDATA[x]]></PARAMS>" },
        { "invalid UTF-8 in a quoted value", "<PARAMS><PARAM id=\"gain\" value=\"5\xbb\xa6\"/></PARAMS>" },
        { "overlong UTF-8", "<PARAMS>\xc0\xaf</PARAMS>" },
        { "UTF-16 surrogate", "<PARAMS>\xed\xa0\x80</PARAMS>" },
        { "code point past U+10FFFF", "<PARAMS>\xf4\x90\x80\x80</PARAMS>" },
        { "lead byte at the end", "<PARAMS><PARAM id=\"gain\" value=\"2\xf0" },
        { "zero byte", std::string ("<PARAMS>\0</PARAMS>", 18) },
        { "control character", "<PARAMS>\x01</PARAMS>" },
        { "unknown entity", "<PARAMS>&foo;</PARAMS>" },
        { "unterminated numeric reference", "<PARAMS>&#x" },
        { "reference to zero", "<PARAMS>&#0;</PARAMS>" },
        { "reference past U+10FFFF", "<PARAMS>&#x110000;</PARAMS>" },
        { "'<' in a quoted value", "<PARAMS><a b c=\"<d><d>\"/></PARAMS>" },
        { "attribute without value", "<PARAMS><PARAM id/></PARAMS>" },
        { "attribute named twice", "<PARAMS><PARAM id=\"gain\" value=\"37.5\" value=\"3.0\"/></PARAMS>" },
        { "unterminated tag", "<PARAMS><PARAM id=\"gain\"" },
        { "unclosed element", "<PARAMS><PARAM>" },
        { "stray closing tag", "</PARAMS><PARAMS/>" },
        { "element name JUCE's parser does not read", "<PARAMS><\xd2\xaf/></PARAMS>" },
        { "attribute name JUCE's parser does not read", "<PARAMS><PARAM \xc3\xa9=\"1\"/></PARAMS>" },
        { "closing tag of another element", "<PARAMS><PARAM></OTHER></PARAMS>" },
        { "second root", "<PARAMS/><PARAMS/>" },
        { "nesting one level too deep", nested (StateBlobReader::maxNestingDepth) },
        { "1,650 levels", nested (1650) },
        { "one element too many", "<PARAMS>" + repeated ("<a/>", StateBlobReader::maxElements) + "</PARAMS>" },
        { "one attribute too many", "<PARAMS>" + elementWithAttributes (StateBlobReader::maxAttributesPerElement + 1) + "</PARAMS>" },
        { "over the size limit", "<PARAMS>" + std::string (StateBlobReader::maxTextBytes, ' ') + "</PARAMS>" },
        { "empty", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (StateBlobReader::readXmlText (c.text.data(), c.text.size()).isValid());
    }
}

// Each of these hung, crashed or over-read inside JUCE's parser when it read a
// host's bytes; now each is ignored like any other malformed blob.
TEST (HostileState, ReproducersLeaveEveryParameterUnchanged)
{
    // The length passed to blobWithText stops just after the first \xf0 byte, so the text ends
    // inside both a quoted value and a multi-byte sequence.
    const std::string cutValue = "<PARAMS><PARAM id=\"gain\" value=\"2\xf0\x9f\x98\x80\xbb\xa6\"/></PARAMS>";

    const HostileBlob cases[] = {
        { "processing instruction then text", blobWithText ("<PARAMS><?x?>b</PARAMS>") },
        { "invalid UTF-8 in a quoted value", blobWithText (paramsWith ("gain", "5\xbb\xa6")) },
        { "26,000 levels", blobWithText (nested (26000)) },
        { "10,000 levels", blobWithText (nested (10000)) },
        { "1,650 levels", blobWithText (nested (1650)) },
        { "length cuts a quoted value with invalid UTF-8", blobWithText (cutValue, (int64_t) cutValue.find ('\xf0') + 1) },
    };
    expectEachLeavesEveryParameterUnchanged (cases);
}

// A hostile blob around valid values is refused whole: none of its values is applied.
TEST (HostileState, HostileBlobsAroundValidValuesAreRefusedWhole)
{
    // Two valid values come ahead of the bad part. A reader that committed values as it went would
    // apply them, so gain and mix keeping their distinct values shows the whole blob was refused.
    const std::string validValues = "<PARAM id=\"gain\" value=\"1.0\"/><PARAM id=\"mix\" value=\"5.0\"/>";

    // Each of lol1 to lol9 expands to ten references to the one below, so lol9 would grow to 10^9
    // copies of "lol".
    std::string billionLaughs = "<!DOCTYPE PARAMS [<!ENTITY lol0 \"lol\">";
    for (int i = 1; i <= 9; ++i)
        billionLaughs += "<!ENTITY lol" + std::to_string (i) + " \"" + repeated ("&lol" + std::to_string (i - 1) + ";", 10) + "\">";
    billionLaughs += "]>";

    const HostileBlob cases[] = {
        { "1,000 levels deep", blobWithText ("<PARAMS>" + validValues + repeated ("<a>", 1000) + repeated ("</a>", 1000) + "</PARAMS>") },
        { "10 MB", blobWithText ("<PARAMS>" + validValues + std::string (10 << 20, ' ') + "</PARAMS>") },
        { "external entity", blobWithText ("<!DOCTYPE PARAMS [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><PARAMS>" + validValues + "&x;</PARAMS>") },
        { "billion laughs", blobWithText (billionLaughs + "<PARAMS>" + validValues + "&lol9;</PARAMS>") },
        { "invalid UTF-8 in an attribute", blobWithText ("<PARAMS>" + validValues + "<PARAM id=\"output\" value=\"1\xbb\xa6\"/></PARAMS>") },
    };
    expectEachLeavesEveryParameterUnchanged (cases);
}

// A value that is not a finite number leaves its parameter as it was; the
// other values of the same blob still load.
TEST (HostileState, NonFiniteValuesLeaveTheirParameterAsItWas)
{
    // The spellings cover signs and case variants that a lenient number parser could read as
    // non-finite.
    for (const char* word : { "nan", "-nan", "NaN", "inf", "-inf", "Infinity" })
    {
        for (const auto& id : allIds)
        {
            SCOPED_TRACE (juce::String (word) + " for " + id);
            juce::String text = "<PARAMS>";
            for (const auto& other : allIds)
                text << "<PARAM id=\"" << other << "\" value=\"" << (other == id ? juce::String (word) : "1.0") << "\"/>";
            text << "</PARAMS>";

            QMQuillfenAudioProcessor processor;
            setDistinctValues (processor);
            auto expected = valuesOf (processor);
            // Every other parameter is stored as 1.0, so its expected value is 1.0 clamped to that
            // parameter's range; the parameter given the word keeps the distinct value set before.
            for (size_t i = 0; i < expected.size(); ++i)
                if (allIds[i] != id)
                    expected[i] = juce::jlimit (processor.apvts.getParameterRange (allIds[i]).start,
                                                processor.apvts.getParameterRange (allIds[i]).end, 1.0f);

            restore (processor, blobWithText (text.toStdString()));
            const auto restored = valuesOf (processor);
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_NEAR (restored[i], expected[i], 1.0e-4f) << allIds[i];
            // An empty result from savedStateFault is how these tests check that the state now
            // held saves and loads back cleanly.
            EXPECT_EQ (states::savedStateFault (processor), "");
        }
    }
}

// Stored values are read by our own strict reader: text that is not a number
// in full leaves its parameter as it was, like a value that is not finite.
// "1e4444444444" overflowed JUCE's reader (undefined behaviour) before.
TEST (HostileState, ValuesAreReadStrictly)
{
    struct Case
    {
        const char* stored;
        std::optional<float> restored; // none: the parameter keeps its value
    };
    // Accepted: an optional leading minus, digits with an optional fraction, and an optional
    // signed exponent. Refused: a leading plus, spaces, hex, a comma decimal, a bare sign or
    // point, and a missing exponent. An exponent that overflows float, such as 1e400, is refused
    // rather than turned into infinity.
    const Case cases[] = {
        { "-3.5", -3.5f },
        { "1e1", 10.0f },
        { ".5", 0.5f },
        { "-0", 0.0f },
        { "-2.0E+0", -2.0f },
        { "1e4444444444", {} },
        { "-1e4444444444", {} },
        { "1e400", {} },
        { "12abc", {} },
        { " 5", {} },
        { "5 ", {} },
        { "+5", {} },
        { "0x10", {} },
        { "", {} },
        { "1e", {} },
        { "--1", {} },
        { "1,5", {} },
        { "nan(1)", {} },
        { "-", {} },
        { ".", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("\"") + c.stored + "\"");
        QMQuillfenAudioProcessor processor;
        setDistinctValues (processor);
        // A refused string must leave output at this value.
        const auto before = processor.apvts.getRawParameterValue (ParamIDs::output)->load();

        restore (processor, blobWithText (paramsWith ("output", c.stored)));
        // value_or(before) lets one comparison serve both accepted and refused cases.
        EXPECT_NEAR (processor.apvts.getRawParameterValue (ParamIDs::output)->load(), c.restored.value_or (before), 1.0e-4f);
        EXPECT_EQ (states::savedStateFault (processor), "");
    }
}

// Every seed of the state fuzzer, its reproducers among them ("1e4444444444"
// in huge-exponent.bin), restores to a state that saves and loads back cleanly.
TEST (HostileState, FuzzSeedsRestoreSafely)
{
    // An empty seed folder fails at once, so a wrong corpus path cannot let the loop pass with
    // nothing checked.
    const auto seeds = juce::File (QUILLFEN_STATE_CORPUS).findChildFiles (juce::File::findFiles, false, "*.bin");
    ASSERT_FALSE (seeds.isEmpty());
    EXPECT_TRUE (juce::File (QUILLFEN_STATE_CORPUS).getChildFile ("huge-exponent.bin").existsAsFile());

    for (const auto& seed : seeds)
    {
        SCOPED_TRACE (seed.getFileName());
        juce::MemoryBlock blob;
        ASSERT_TRUE (seed.loadFileAsData (blob));
        QMQuillfenAudioProcessor processor;
        setDistinctValues (processor);
        // Each seed is handed to setStateInformation as raw bytes, exactly as read from its file.
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (states::savedStateFault (processor), "");
    }

    // The reproducer's other value still loads.
    QMQuillfenAudioProcessor processor;
    setDistinctValues (processor);
    juce::MemoryBlock blob;
    juce::File (QUILLFEN_STATE_CORPUS).getChildFile ("huge-exponent.bin").loadFileAsData (blob);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    // These values show that the rest of the blob was applied even though one of its numbers
    // overflows.
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (ParamIDs::gain)->load(), 37.5f);
    EXPECT_NEAR (processor.apvts.getRawParameterValue (ParamIDs::freq)->load(), 120.0f, 1.0e-4f);
}

TEST (HostileState, OutOfRangeValuesAreSavedBackInsideTheRange)
{
    QMQuillfenAudioProcessor processor;
    // Values far outside each range are stored: 7 for octave, -1e300 for gain, and 1e39 for freq,
    // which is beyond float's largest finite value. Each must be clamped to its range end, which
    // is 2, 0 and 300 in turn.
    restore (processor, blobWithText ("<PARAMS><PARAM id=\"octave\" value=\"7\"/><PARAM id=\"gain\" value=\"-1e300\"/>"
                                      "<PARAM id=\"freq\" value=\"1e39\"/></PARAMS>"));
    EXPECT_EQ (processor.apvts.getRawParameterValue (ParamIDs::octave)->load(), 2.0f);
    EXPECT_EQ (processor.apvts.getRawParameterValue (ParamIDs::gain)->load(), 0.0f);
    EXPECT_EQ (processor.apvts.getRawParameterValue (ParamIDs::freq)->load(), 300.0f);
    EXPECT_EQ (states::savedStateFault (processor), "");

    // The non-finite octave is refused, so octave keeps its clamped 2, and no text such as "inf"
    // may appear when the state is saved again.
    restore (processor, blobWithText (paramsWith ("octave", "inf")));
    EXPECT_FALSE (savedText (processor).contains ("inf")) << savedText (processor);
    EXPECT_EQ (states::savedStateFault (processor), "");
}

// Non-finite values never reach the chain: after such a blob and then a valid
// one the effect sounds as a fresh instance with the valid state does.
TEST (HostileState, EffectWorksAfterNonFiniteValuesAndThenAValidState)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    const auto tone = audio::sine (220.0, sampleRate, 24000, 0.25f);

    QMQuillfenAudioProcessor reference;
    juce::MemoryBlock valid;
    reference.getStateInformation (valid);

    QMQuillfenAudioProcessor processor;
    // The processor is prepared before the NaN state arrives, so the chain is already running when
    // those values would reach it.
    processor.prepareToPlay (sampleRate, blockSize);
    juce::String poisoned = "<PARAMS>";
    for (const auto& id : allIds)
        poisoned << "<PARAM id=\"" << id << "\" value=\"nan\"/>";
    restore (processor, blobWithText ((poisoned + "</PARAMS>").toStdString()));
    // The output is discarded; this run only lets any NaN that got through reach the filter state.
    harness::run (processor, { tone, tone }, blockSize);

    // The valid blob is a fresh instance's saved state, so afterwards the parameters must equal
    // the reference's.
    processor.setStateInformation (valid.getData(), (int) valid.getSize());
    EXPECT_EQ (valuesOf (processor), valuesOf (reference));
    const auto output = harness::run (processor, { tone, tone }, blockSize);

    // Only the second half is judged, which leaves the chain time to settle after the state
    // change.
    const auto tail = output[0].size() / 2;
    const auto* samples = output[0].data() + tail;
    for (size_t i = 0; i < tail; ++i)
        ASSERT_TRUE (std::isfinite (samples[i])) << i;
    double mean = 0.0;
    for (size_t i = 0; i < tail; ++i)
        mean += samples[i];
    // A near-zero mean, enough RMS and a peak near 220 Hz together show a processed tone rather
    // than silence, a stuck offset or noise.
    EXPECT_LT (std::abs (mean / (double) tail), 0.01);
    EXPECT_GT (audio::rms (samples, tail), 0.05);
    EXPECT_NEAR (audio::dominantFrequency (samples, tail, sampleRate, 50.0, 2000.0), 220.0, 5.0);
}
