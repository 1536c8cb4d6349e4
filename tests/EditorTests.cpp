/*
 * Tests the plug-in's editor: the fixed layout of six knobs, each with a hidden read-out and a
 * hover area over it, how read-outs format values, how typed or accessibility text becomes a
 * parameter value, how the knobs are drawn and where the artwork places their names. Children are
 * reached by position through partsOf, and the layouts table gives both that order and each knob's
 * parameter ID. Values are checked through the processor's apvts, and message-loop runs let the
 * attachments' updates reach the knobs. Other tests drive parameters from another thread or send
 * NaN, and check that the editor and its values keep their state.
 */
#include "BinaryData.h"
#include "PluginEditor.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <thread>

namespace
{
    using Editor = QMQuillfenAudioProcessorEditor;

    // One row per knob in the editor's child order: parameter ID, knob bounds, read-out bounds
    // (which the hover area shares), and whether the large look-and-feel draws it.
    struct KnobLayout
    {
        const char* id;
        juce::Rectangle<int> knob, readout;
        bool large;
    };

    // Every read-out sits 30 px above its knob and may be wider than it, as for octave (125
    // against 63) and for input and mix (80 against 40).
    const KnobLayout layouts[] = {
        { "gain", { 106, 148, 138, 138 }, { 106, 118, 138, 20 }, true },
        { "freq", { 240, 360, 63, 63 }, { 240, 330, 63, 20 }, false },
        { "octave", { 398, 360, 63, 63 }, { 366, 330, 125, 20 }, false },
        { "output", { 456, 148, 138, 138 }, { 456, 118, 138, 20 }, true },
        { "input", { 30, 410, 40, 40 }, { 10, 380, 80, 20 }, false },
        { "mix", { 630, 410, 40, 40 }, { 610, 380, 80, 20 }, false },
    };

    // Children are added knob, read-out, hover area for each knob in order.
    struct Parts
    {
        juce::Slider* knob;
        juce::Label* readout;
        juce::Component* hoverArea;
    };

    // The child index is the knob index times three plus the part, so octave at index 2 gives
    // children 6, 7 and 8; a child of the wrong type comes back null from dynamic_cast, which the
    // layout test asserts against.
    Parts partsOf (Editor& editor, int index)
    {
        return { dynamic_cast<juce::Slider*> (editor.getChildComponent (index * 3)),
                 dynamic_cast<juce::Label*> (editor.getChildComponent (index * 3 + 1)),
                 editor.getChildComponent (index * 3 + 2) };
    }

    struct EditorFixture : testing::Test
    {
        QMQuillfenAudioProcessor processor;
        // Declared after processor, so it is destroyed before the processor it was created from.
        std::unique_ptr<Editor> editor { dynamic_cast<Editor*> (processor.createEditor()) };
    };

    using EditorLayout = EditorFixture;
    using EditorReadouts = EditorFixture;
    using EditorTyping = EditorFixture;
}

TEST_F (EditorLayout, FixedSizeKnobsReadoutsAndHoverAreas)
{
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 700);
    EXPECT_EQ (editor->getHeight(), 500);
    EXPECT_FALSE (editor->isResizable());
    // Six knobs of three parts each.
    ASSERT_EQ (editor->getNumChildComponents(), 18);

    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (layouts[i].id);
        const auto parts = partsOf (*editor, i);
        ASSERT_NE (parts.knob, nullptr);
        ASSERT_NE (parts.readout, nullptr);
        EXPECT_EQ (parts.knob->getBounds(), layouts[i].knob);
        EXPECT_EQ (parts.readout->getBounds(), layouts[i].readout);
        // The hover area lies exactly over the read-out, and unlike the read-out it starts
        // visible.
        EXPECT_EQ (parts.hoverArea->getBounds(), layouts[i].readout);
        EXPECT_EQ (parts.knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (parts.knob->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_TRUE (parts.knob->isVisible());
        EXPECT_FALSE (parts.readout->isVisible());
        EXPECT_TRUE (parts.hoverArea->isVisible());
        EXPECT_TRUE (parts.readout->isEditableOnSingleClick());
        EXPECT_TRUE (parts.readout->isEditableOnDoubleClick());
        EXPECT_EQ (parts.readout->findColour (juce::Label::backgroundColourId), juce::Colours::black.withAlpha (0.7f));
        EXPECT_EQ (parts.readout->findColour (juce::Label::textColourId), juce::Colours::white);
        EXPECT_EQ (parts.knob->findColour (juce::Slider::thumbColourId), juce::Colours::white);

        // Each knob must use exactly one of the two look-and-feels, as chosen by the table's large
        // flag.
        const bool usesLarge = dynamic_cast<LargeKnobLookAndFeel*> (&parts.knob->getLookAndFeel()) != nullptr;
        const bool usesSmall = dynamic_cast<SmallKnobLookAndFeel*> (&parts.knob->getLookAndFeel()) != nullptr;
        EXPECT_EQ (usesLarge, layouts[i].large);
        EXPECT_EQ (usesSmall, ! layouts[i].large);
    }

    // The knob's own text reads 37.5 % here, where the read-out shows 37.50 % for the same value.
    EXPECT_EQ (partsOf (*editor, 0).knob->getTextFromValue (37.5), "37.5 %");
    EXPECT_EQ (partsOf (*editor, 1).knob->getRange(), juce::Range<double> (20.0, 300.0));
}

TEST_F (EditorReadouts, StartHiddenWithTheirNamesAndFormatWhenShown)
{
    // Until first updated, each read-out shows its control's name.
    const char* initial[] = { "Gain", "Freq", "Octaves", "Output", "Input", "Mix" };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (partsOf (*editor, i).readout->getText(), initial[i]);

    struct Case
    {
        int knob;
        double value;
        const char* text;
    };
    // Frequencies are cut to whole hertz, not rounded, so 299.9 shows 299 and 150.9 shows 150;
    // percent and decibels keep two decimals, and −0.004 dB shows 0.00 dB with no minus sign.
    const Case cases[] = {
        { 0, 0.004, "0.00 %" },
        { 0, 100.0, "100.00 %" },
        { 0, 37.5, "37.50 %" },
        { 3, -6.0, "-6.00 dB" },
        { 4, 0.003, "0.00 dB" },
        { 4, -0.004, "0.00 dB" },
        { 5, 12.5, "12.50 %" },
        { 1, 299.9, "299 Hz" },
        { 1, 20.0, "20 Hz" },
        { 1, 150.9, "150 Hz" },
        { 2, 0.0, "No Octaves" },
        { 2, 1.0, "1 Octave" },
        { 2, 2.0, "1 + 2 Octaves" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto parts = partsOf (*editor, c.knob);
        // The read-out is made visible first, since a hidden one keeps its name (see the next
        // test), and the knob is set silently so only updateLabelText changes the text.
        parts.readout->setVisible (true);
        parts.knob->setValue (c.value, juce::dontSendNotification);
        editor->updateLabelText();
        EXPECT_EQ (parts.readout->getText(), c.text);
        parts.readout->setVisible (false);
    }
}

TEST_F (EditorReadouts, HiddenReadoutKeepsItsTextWhenAutomationMovesTheKnob)
{
    harness::setParameter (processor, ParamIDs::gain, 55.0f);
    // Runs the message loop so the parameter change reaches the knob through its attachment before
    // anything is checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (partsOf (*editor, 0).readout->getText(), "Gain");
    EXPECT_NEAR (partsOf (*editor, 0).knob->getValue(), 55.0, 1.0e-6);
}

TEST (EditorTypedValues, RulesInOrder)
{
    // The octave choice names passed when a case is read as the octave read-out.
    const juce::StringArray octaveChoices { "None", "-1", "-1 & -2" };
    // An empty optional: what the parser gives for text that is not a finite number.
    const std::optional<double> notANumber;

    struct Case
    {
        const char* text;
        std::optional<double> value;
        // Cases that give only a text and a value leave this false, so they parse with no choices.
        bool octaveReadout = false; // the knob's choices are the host's octave names
    };
    // Traced from the cases: kHz multiplies by 1000, Hz, dB and % are dropped, surrounding spaces
    // are ignored, text without a leading number gives 0, and NaN, infinity or overflow gives
    // nothing; 1e306 kHz becomes 1e309 and so overflows a double.
    const Case cases[] = {
        { "2 kHz", 2000.0 },
        { "0.1kHz", 100.0 },
        { "150 Hz", 150.0 },
        { "  90Hz ", 90.0 },
        { "No octaves", 0.0 },
        { "No Octaves", 0.0 },
        { "1 Octave", 1.0 },
        { "1 + 2 Octaves", 2.0 },
        { "1 Octave + more", 1.0 },
        { "-6 dB", -6.0 },
        { "-3dB", -3.0 },
        { "12.5%", 12.5 },
        { "12.5 %", 12.5 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "1e1", 10.0 },
        // Not a finite number: nothing.
        { "nan", notANumber },
        { "-nan", notANumber },
        { "NaN dB", notANumber },
        { "nan %", notANumber },
        { "inf", notANumber },
        { "-inf Hz", notANumber },
        { "Infinity", notANumber },
        { "1e400", notANumber },
        { "1e306 kHz", notANumber },
        { "1e4444444444", notANumber },
        { "+7.5", 7.5 },
        { "-6 dB", -6.0, true },
        // The host's names and the read-out's words, in any letter case.
        { "None", 0.0, true },
        { "-1", 1.0, true },
        { "-1 & -2", 2.0, true },
        { " none ", 0.0, true },
        { "NONE", 0.0, true },
        { "-1", -1.0 },
        { "-1 & -2", -1.0 },
        { "no octaves", 0.0, true },
        { "NO OCTAVES", 0.0 },
        { "1 octave", 1.0, true },
        { "1 OCTAVE", 1.0 },
        { "1 + 2 octaves", 2.0, true },
        { "1 + 2 OCTAVES", 2.0 },
    };
    for (const auto& c : cases)
    {
        // With choices, text equal to one of them in any letter case gives its index, so "-1"
        // gives 1, but without choices only the leading number counts and "-1" gives −1; the
        // read-out's own octave words are read either way.
        const auto parsed = Editor::HoverableLabel::parseTypedValue (c.text, c.octaveReadout ? octaveChoices : juce::StringArray());
        EXPECT_EQ (parsed, c.value) << '"' << c.text << '"' << (c.octaveReadout ? " in the octave read-out" : "");
    }
}

namespace
{
    // Types into a read-out and commits with Return.
    void type (juce::Label& readout, const juce::String& text)
    {
        readout.setVisible (true);
        readout.showEditor();
        // An ASSERT in a void helper returns from this helper only, so the calling test carries
        // on.
        ASSERT_NE (readout.getCurrentTextEditor(), nullptr);
        readout.getCurrentTextEditor()->setText (text, false);
        // Passing false keeps the editor's text, as Return does.
        readout.hideEditor (false);
    }

    // Counts the parameter changes the host would be told of.
    struct HostNotifications : juce::AudioProcessorListener
    {
        // Value changes and gesture starts both count, so a typed text that only begins a gesture
        // still registers.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++changes; }

        int changes = 0;
    };
}

TEST_F (EditorTyping, TypedTextReachesTheParameterThroughTheKnob)
{
    struct Case
    {
        int knob;
        const char* id;
        const char* typed;
        float expected;
    };
    // Typed values pass through the knob's range, so 2 kHz lands at freq's top of 300 and −6 dB at
    // mix's bottom of 0; only the octave knob reads the host's names, so "-1" on output gives −1.
    const Case cases[] = {
        { 1, "freq", "2 kHz", 300.0f }, // clamped to the top of the range
        { 1, "freq", "abc", 20.0f }, // no number: 0, clamped to the bottom
        { 2, "octave", "1 + 2 Octaves", 2.0f },
        { 2, "octave", "none", 0.0f },
        { 2, "octave", "-1", 1.0f },
        { 2, "octave", "-1 & -2", 2.0f },
        { 2, "octave", "1 octave", 1.0f },
        { 3, "output", "-6 dB", -6.0f },
        { 3, "output", "-1", -1.0f },
        { 5, "mix", "-6 dB", 0.0f },
        { 0, "gain", "12.5%", 12.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        type (*partsOf (*editor, c.knob).readout, c.typed);
        // The raw value is read straight after typing, with no message-loop run in between.
        EXPECT_NEAR (processor.apvts.getRawParameterValue (c.id)->load(), c.expected, 1.0e-4f);
    }

    // Typing the current value changes nothing, so the read-out keeps the typed text.
    auto* gainLabel = partsOf (*editor, 0).readout;
    type (*gainLabel, "12.5");
    EXPECT_EQ (gainLabel->getText(), "12.5");

    // Escape discards.
    gainLabel->setVisible (true);
    gainLabel->showEditor();
    gainLabel->getCurrentTextEditor()->setText ("90", false);
    // Passing true discards the editor's text, so the 90 never reaches gain.
    gainLabel->hideEditor (true);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("gain")->load(), 12.5f);
}

// Text that is not a finite number changes nothing and tells the host nothing;
// the read-out shows the current value again, and a number typed after works.
TEST_F (EditorTyping, NonFiniteTextChangesNothing)
{
    struct Knob
    {
        int index;
        const char* id;
        float value;
        const char* shown;
        float valueTypedAfter;
    };
    // The octave knob is left out; each of the others gets a starting value, the text its read-out
    // shows for it, and a finite value to type afterwards.
    const Knob knobs[] = {
        { 0, "gain", 37.5f, "37.50 %", 10.0f },
        { 1, "freq", 150.0f, "150 Hz", 100.0f },
        { 3, "output", -6.0f, "-6.00 dB", 10.0f },
        { 4, "input", 3.0f, "3.00 dB", 10.0f },
        { 5, "mix", 40.0f, "40.00 %", 10.0f },
    };

    for (const auto& knob : knobs)
    {
        harness::setParameter (processor, knob.id, knob.value);
        // Lets the attachment move the knob before any text is typed.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        auto* readout = partsOf (*editor, knob.index).readout;

        for (const char* typed : { "nan", "-nan", "NaN dB", "nan %", "inf", "-inf Hz", "1e400" })
        {
            SCOPED_TRACE (juce::String (knob.id) + ": " + typed);
            // A fresh counter for each text, listening only around the typing, so notifications
            // from the setup do not count.
            HostNotifications host;
            processor.addListener (&host);
            type (*readout, typed);
            processor.removeListener (&host);

            EXPECT_EQ (host.changes, 0);
            EXPECT_NEAR (processor.apvts.getRawParameterValue (knob.id)->load(), knob.value, 1.0e-4f);
            // After a rejected text the read-out shows the formatted current value, not what was
            // typed.
            EXPECT_EQ (readout->getText(), knob.shown);
        }

        // A plain number typed after the rejected texts must still reach the parameter.
        type (*readout, juce::String (knob.valueTypedAfter));
        EXPECT_NEAR (processor.apvts.getRawParameterValue (knob.id)->load(), knob.valueTypedAfter, 1.0e-4f);
    }
}

// Accessibility tools set a knob's value as text: read by the same rules.
TEST_F (EditorTyping, TextSetThroughAccessibilityIsReadTheSameWay)
{
    auto* output = partsOf (*editor, 3).knob;
    auto* octave = partsOf (*editor, 2).knob;
    output->setValue (-3.0);
    EXPECT_DOUBLE_EQ (output->getValueFromText ("-6 dB"), -6.0);
    // For text that is not a finite number the knob returns its current value, −3, and a negative
    // overflow gives the same.
    EXPECT_DOUBLE_EQ (output->getValueFromText ("nan"), -3.0);
    EXPECT_DOUBLE_EQ (output->getValueFromText ("-1e400 dB"), -3.0);
    // The octave knob reads the host's choice names, so this gives index 2.
    EXPECT_DOUBLE_EQ (octave->getValueFromText ("-1 & -2"), 2.0);
}

// The knob's attachment passes on the value the host sent, not the one the
// parameter kept: the knob keeps the parameter's value and its read-out shows
// it (the octave choice takes a NaN as its first choice).
TEST_F (EditorReadouts, NaNFromTheHostLeavesTheKnobsAndReadoutsAsTheyWere)
{
    for (int index = 0; index < 6; ++index)
    {
        const auto parts = partsOf (*editor, index);
        SCOPED_TRACE (layouts[index].id);
        // Octave goes to its middle choice and the rest to 50; the knob's value is read back
        // rather than assumed, since a range may clamp 50.
        harness::setParameter (processor, layouts[index].id, index == 2 ? 1.0f : 50.0f);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        parts.readout->setVisible (true);
        editor->updateLabelText();
        // The octave knob expects its first choice after the NaN; every other knob expects what it
        // showed before.
        const auto value = index == 2 ? 0.0 : parts.knob->getValue();
        const auto text = index == 2 ? juce::String ("No Octaves") : parts.readout->getText();

        processor.apvts.getParameter (layouts[index].id)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        EXPECT_EQ (parts.knob->getValue(), value);
        // Knob and parameter must still agree exactly after the NaN.
        EXPECT_EQ (parts.knob->getValue(), processor.apvts.getRawParameterValue (layouts[index].id)->load());
        EXPECT_EQ (parts.readout->getText(), text);
        parts.readout->setVisible (false);
    }
}

namespace
{
    juce::Image drawKnob (juce::LookAndFeel& style, int size, double proportion)
    {
        // The slider is never shown; it only supplies its rotary angles and itself to
        // drawRotarySlider.
        juce::Slider knob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        knob.setRange (0.0, 1.0);
        knob.setValue (proportion, juce::dontSendNotification);
        knob.setLookAndFeel (&style);
        knob.setSize (size, size);

        // Passing true clears the image to transparent, so pixels left undrawn fail both colour
        // tests below.
        juce::Image image (juce::Image::ARGB, size, size, true);
        juce::Graphics g (image);
        const auto parameters = knob.getRotaryParameters();
        style.drawRotarySlider (g, 0, 0, size, size, (float) proportion, parameters.startAngleRadians,
                                parameters.endAngleRadians, knob);
        knob.setLookAndFeel (nullptr);
        return image;
    }

    // White needs mostly opaque, bright pixels; black needs nearly full alpha and near-zero
    // brightness, so transparent background never passes either.
    bool isWhite (juce::Colour c) { return c.getAlpha() > 200 && c.getBrightness() > 0.8f; }
    bool isBlack (juce::Colour c) { return c.getAlpha() > 250 && c.getBrightness() < 0.05f; }

    // The 1 px white rim, antialiased across the disc's edge: a light pixel
    // within the outer two pixels, walking inwards from (x, y).
    bool hasRim (const juce::Image& image, int x, int y, int dx, int dy)
    {
        for (int step = 0; step < 3; ++step)
        {
            const auto c = image.getPixelAt (x + step * dx, y + step * dy);
            // Looser than isWhite, since antialiasing spreads the thin rim across neighbouring
            // pixels at partial alpha.
            if (c.getAlpha() > 100 && c.getBrightness() > 0.4f)
                return true;
        }
        return false;
    }
}

TEST (KnobDrawing, DiscRimAndThumbAtStartMiddleAndEnd)
{
    LargeKnobLookAndFeel large;
    SmallKnobLookAndFeel small;

    struct Case
    {
        juce::LookAndFeel* style;
        int size;
        float arcRadius;
        float thumbDiameter;
    };
    // The arc radius is the thumb's distance from the centre for each style and size: large at 138
    // px, small at 63 and 40 px.
    const Case cases[] = { { &large, 138, 49.636f, 17.6f }, { &small, 63, 17.145f, 11.2f }, { &small, 40, 7.727f, 6.364f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        // A 10 px margin on each side puts the centre at half the size, 69 for 138 px.
        const float centre = 10.0f + ((float) c.size - 20.0f) / 2.0f;

        for (double proportion : { 0.0, 0.5, 1.0 })
        {
            SCOPED_TRACE (proportion);
            const auto image = drawKnob (*c.style, c.size, proportion);

            // Disc: black just inside the rim on the side away from the thumb; rim: white at the edge.
            EXPECT_TRUE (isBlack (image.getPixelAt (c.size / 2, c.size - 4)) || proportion == 0.5);
            // The rim is looked for walking inwards from the middle of the top edge and the middle
            // of the left edge.
            EXPECT_TRUE (hasRim (image, c.size / 2, 0, 0, 1));
            EXPECT_TRUE (hasRim (image, 0, c.size / 2, 1, 0));

            // The expected thumb angle runs from 1.2π to 2.8π clockwise from twelve o'clock, and
            // subtracting half π below turns it into a screen angle from three o'clock; large at
            // 0.5 gives 2π − π/2, so cos 0 and sin −1, and the thumb at (69, 19).
            const float angle = juce::MathConstants<float>::pi * (1.2f + 1.6f * (float) proportion);
            const int thumbX = juce::roundToInt (centre + c.arcRadius * std::cos (angle - juce::MathConstants<float>::halfPi));
            const int thumbY = juce::roundToInt (centre + c.arcRadius * std::sin (angle - juce::MathConstants<float>::halfPi));
            EXPECT_TRUE (isWhite (image.getPixelAt (thumbX, thumbY))) << "thumb at " << thumbX << ", " << thumbY;

            // The point opposite the thumb across the centre is black disc.
            const int oppositeX = juce::roundToInt (2.0f * centre - (float) thumbX);
            const int oppositeY = juce::roundToInt (2.0f * centre - (float) thumbY);
            EXPECT_TRUE (isBlack (image.getPixelAt (oppositeX, oppositeY)));
        }
    }
}

TEST (Artwork, SizeOpacityAndControlNamesCentredUnderTheirKnobs)
{
    const auto image = juce::ImageFileFormat::loadFrom (BinaryData::background_png, BinaryData::background_pngSize);
    ASSERT_TRUE (image.isValid());
    // Twice the editor's 700 × 500, so two artwork pixels make one editor pixel.
    EXPECT_EQ (image.getWidth(), 1400);
    EXPECT_EQ (image.getHeight(), 1000);

    // Every seventh pixel in each direction must be fully opaque.
    for (int y = 0; y < 1000; y += 7)
        for (int x = 0; x < 1400; x += 7)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 255) << x << ", " << y;

    // Text rows (artwork pixels) of each name, under its knob.
    struct Name
    {
        const char* text;
        double knobCentreX;
        int top, bottom, left, right;
    };
    const Name names[] = {
        { "Gain", 175.0, 600, 660, 250, 450 },
        { "Output", 525.0, 600, 660, 930, 1170 },
        { "Freq", 271.5, 880, 930, 470, 620 },
        { "Octaves", 429.5, 880, 925, 760, 960 },
        { "Input", 50.0, 905, 945, 30, 180 },
        { "Mix", 650.0, 905, 945, 1240, 1360 },
    };

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.text);
        int minX = 100000, maxX = -1;
        for (int y = name.top; y < name.bottom; ++y)
            for (int x = name.left; x < name.right; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                // Name text is near white in every channel; darker artwork inside the box is
                // ignored.
                if (c.getRed() > 235 && c.getGreen() > 235 && c.getBlue() > 235)
                {
                    minX = std::min (minX, x);
                    maxX = std::max (maxX, x);
                }
            }
        ASSERT_GE (maxX, 0);
        // The white span's midpoint, halved into editor pixels: a span from 330 to 369 gives (330
        // + 369 + 1) / 4 = 175, the gain knob's centre 106 + 138 / 2.
        EXPECT_NEAR ((minX + maxX + 1) / 4.0, name.knobCentreX, 1.0);
    }
}

TEST (EditorLifecycle, OpeningAndClosingWhileAnotherThreadAutomates)
{
    QMQuillfenAudioProcessor processor;
    std::atomic<bool> running { true };
    // Sets every parameter's normalised value in steps of 0.01 from 0 to 0.99 and round again, as
    // fast as the thread runs, for the whole test.
    std::thread automation ([&]
                            {
        for (int step = 0; running; ++step)
            for (auto* parameter : processor.getParameters())
                parameter->setValueNotifyingHost ((float) (step % 100) / 100.0f); });

    // Twenty times, while automation keeps running, an editor is opened, the message loop delivers
    // pending updates, and the editor is closed and the loop drained again.
    for (int round = 0; round < 20; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    // The thread is stopped and joined before the processor it writes to goes out of scope.
    running = false;
    automation.join();
    // Reaching this line without a crash or a hang is the check.
    SUCCEED();
}
