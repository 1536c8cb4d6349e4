/*
 * Builds the plug-in's window of six rotary knobs, each with a read-out label and an invisible
 * hover area under that label. The read-out appears while its knob or its area is hovered, pressed
 * or typed into, and hides again afterwards. knobs() is a table that binds each knob's slider,
 * attachment, label, area, parameter ID, bounds and format, and the constructor, resize, refresh
 * and destructor all loop over it. Slider changes reach sliderValueChanged, which refreshes the
 * read-outs through formatReadout. Typed text goes back through parseTypedValue to the slider, and
 * the slider's attachment passes it to the parameter.
 */
#include "PluginEditor.h"

#include "BinaryData.h"
#include "FiniteNumber.h"
#include "NumberText.h"

#include <cmath>

namespace
{
    // The label is made visible before the refresh because updateLabelText only writes labels that
    // are shown or whose knob is hovered or pressed. toFront(false) raises the label above its
    // hover area without taking focus.
    void reveal (QMQuillfenAudioProcessorEditor& editor, juce::Label& label)
    {
        label.setVisible (true);
        editor.updateLabelText();
        label.toFront (false);
    }
}

//==============================================================================
RotaryKnobLookAndFeel::RotaryKnobLookAndFeel (float arcInsetFactor, float thumbSizeFactor)
    : arcInset (arcInsetFactor),
      thumbSize (thumbSizeFactor)
{
    setColour (juce::Slider::thumbColourId, juce::Colours::white);
    setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::transparentWhite);
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::transparentWhite);
}

RotaryKnobLookAndFeel::~RotaryKnobLookAndFeel() = default;

void RotaryKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                              float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // The disc fills the whole bounds less a 1-pixel margin, while the arcs use the x/y area inset
    // by 10 pixels on each side. The rim is drawn last so that it lies over everything else.
    const juce::Rectangle<float> disc (1.0f, 1.0f, (float) width - 2.0f, (float) height - 2.0f);
    g.setColour (juce::Colour::fromString ("FF000000"));
    g.fillEllipse (disc);

    const auto outline = slider.findColour (juce::Slider::rotarySliderOutlineColourId);
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);

    const juce::Rectangle<float> area ((float) x + 10.0f, (float) y + 10.0f,
                                       juce::jmax (0.0f, (float) width - 20.0f), juce::jmax (0.0f, (float) height - 20.0f));
    const auto centre = area.getCentre();
    // For a 138-pixel large knob: the area is 118, radius 118/2.2 ≈ 53.6, lineWidth min(8, 26.8) =
    // 8, arcRadius 53.6 − 0.5·8 = 49.6, and the thumb diameter is 8·2.2 = 17.6.
    const float radius = juce::jmin (area.getWidth(), area.getHeight()) / 2.2f;
    const float lineWidth = juce::jmin (8.0f, radius * 0.5f);
    const float arcRadius = radius - arcInset * lineWidth;
    const juce::PathStrokeType stroke (lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path backgroundArc;
    backgroundArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (outline);
    g.strokePath (backgroundArc, stroke);

    // sliderPos runs from 0 to 1 over the travel, so the value angle moves linearly from the start
    // angle to the end angle.
    const float toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    // A disabled knob shows only the background arc and the thumb.
    if (slider.isEnabled())
    {
        juce::Path valueArc;
        valueArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, toAngle, true);
        g.setColour (fill);
        g.strokePath (valueArc, stroke);
    }

    const float thumbDiameter = lineWidth * thumbSize;
    // Slider angles count clockwise from twelve o'clock, while cos and sin start at three o'clock,
    // hence the quarter turn subtracted.
    const juce::Point<float> thumbCentre (centre.x + arcRadius * std::cos (toAngle - juce::MathConstants<float>::halfPi),
                                          centre.y + arcRadius * std::sin (toAngle - juce::MathConstants<float>::halfPi));
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (juce::Rectangle<float> (thumbDiameter, thumbDiameter).withCentre (thumbCentre));

    g.setColour (juce::Colours::white);
    g.drawEllipse (disc, 1.0f);
}

juce::Slider::SliderLayout RotaryKnobLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    return LookAndFeel_V4::getSliderLayout (slider);
}

//==============================================================================
QMQuillfenAudioProcessorEditor::HoverableLabel::HoverableLabel (QMQuillfenAudioProcessorEditor* owner, juce::Slider* knob)
    : juce::Label ({}, {}),
      ownerEditor (owner),
      knobSlider (knob)
{
}

void QMQuillfenAudioProcessorEditor::HoverableSlider::mouseEnter (const juce::MouseEvent&)
{
    // The visibility check keeps reveal from running again while the read-out is already up.
    if (ownerEditor != nullptr && readoutLabel != nullptr && ! readoutLabel->isVisible())
        reveal (*ownerEditor, *readoutLabel);
}

void QMQuillfenAudioProcessorEditor::HoverableSlider::mouseExit (const juce::MouseEvent&)
{
    // While a drag goes on outside the knob the read-out stays; mouseUp hides it once the button
    // is released.
    if (readoutLabel != nullptr && ! isMouseButtonDown (false) && readoutLabel->isVisible())
        readoutLabel->setVisible (false);
}

void QMQuillfenAudioProcessorEditor::HoverableSlider::mouseDown (const juce::MouseEvent& event)
{
    // The base handler runs first so that dragging starts as usual; the read-out is then shown
    // even without a prior enter.
    juce::Slider::mouseDown (event);
    if (ownerEditor != nullptr && readoutLabel != nullptr && ! readoutLabel->isVisible())
        reveal (*ownerEditor, *readoutLabel);
}

void QMQuillfenAudioProcessorEditor::HoverableSlider::mouseUp (const juce::MouseEvent& event)
{
    juce::Slider::mouseUp (event);
    // When a drag ends with the pointer off the knob, this hides the read-out that mouseExit left
    // up.
    if (readoutLabel != nullptr && ! isMouseOver (false) && readoutLabel->isVisible())
        readoutLabel->setVisible (false);
}

// A host's NaN reaches the knob through its attachment, which passes on the
// value it was told rather than the one the parameter kept: the knob takes the
// parameter's own (its default should that not be finite either, so that this
// never calls itself again).
void QMQuillfenAudioProcessorEditor::HoverableSlider::valueChanged()
{
    // A knob with no bound parameter is left as it is.
    if (parameter == nullptr || isFiniteNumber (getValue()))
        return;

    const auto kept = parameter->getValue();
    setValue (parameter->convertFrom0to1 (isFiniteNumber (kept) ? kept : parameter->getDefaultValue()),
              juce::sendNotificationSync);
}

// Text that accessibility tools type into the knob.
double QMQuillfenAudioProcessorEditor::HoverableSlider::getValueFromText (const juce::String& text)
{
    // Text that reads as nothing leaves the knob where it is, because the current value is
    // returned; without a label, no choice names can match.
    return HoverableLabel::parseTypedValue (text, readoutLabel != nullptr ? readoutLabel->choiceNames : juce::StringArray())
        .value_or (getValue());
}

void QMQuillfenAudioProcessorEditor::LabelHoverArea::mouseEnter (const juce::MouseEvent&)
{
    if (ownerEditor != nullptr && readoutLabel != nullptr && ! readoutLabel->isVisible())
        reveal (*ownerEditor, *readoutLabel);
}

void QMQuillfenAudioProcessorEditor::LabelHoverArea::mouseExit (const juce::MouseEvent&)
{
    // After reveal raises the label over this area, moving onto the label counts as leaving the
    // area, but the label's isMouseOver check keeps it shown.
    if (readoutLabel != nullptr && ! readoutLabel->isBeingEdited() && ! readoutLabel->isMouseOver (false)
        && readoutLabel->isVisible())
        readoutLabel->setVisible (false);
}

void QMQuillfenAudioProcessorEditor::HoverableLabel::mouseEnter (const juce::MouseEvent&)
{
    if (ownerEditor != nullptr && ! isVisible())
        reveal (*ownerEditor, *this);
}

void QMQuillfenAudioProcessorEditor::HoverableLabel::mouseExit (const juce::MouseEvent&)
{
    // An open text editor keeps the read-out up; editorAboutToBeHidden decides once typing ends.
    if (! isBeingEdited() && isVisible())
        setVisible (false);
}

void QMQuillfenAudioProcessorEditor::HoverableLabel::editorShown (juce::TextEditor* textEditor)
{
    // Opening the editor also reveals a hidden read-out, so the value being typed over is visible.
    juce::Label::editorShown (textEditor);
    if (ownerEditor != nullptr && ! isVisible())
        reveal (*ownerEditor, *this);
}

void QMQuillfenAudioProcessorEditor::HoverableLabel::editorAboutToBeHidden (juce::TextEditor* textEditor)
{
    juce::Label::editorAboutToBeHidden (textEditor);
    // After typing ends, the read-out hides only if the pointer has left it.
    if (! isMouseOver (false) && isVisible())
        setVisible (false);
}

std::optional<double> QMQuillfenAudioProcessorEditor::HoverableLabel::parseTypedValue (const juce::String& typed,
                                                                                       const juce::StringArray& choiceNames)
{
    // Trimming first lets a name such as " None " still match a choice, and keeps outer blanks out
    // of the unit checks.
    const auto text = typed.trim();
    auto leadingNumber = [] (const juce::String& number)
    { return NumberText::parseLeadingFinite (number.toStdString()); };
    // The unit is removed together with its space and the rest is trimmed, so "250 Hz" becomes
    // "250". "250Hz" keeps its unit, but the leading-number read stops before it.
    auto leadingNumberWithout = [&] (const char* unit)
    { return leadingNumber (text.replace (unit, "").trim()); };

    // Whole names first: the host's "-1" is a choice, not the number -1.
    if (const auto choice = choiceNames.indexOf (text, true); choice >= 0)
        return (double) choice;
    // kHz is tested before Hz because "kHz" also contains "Hz". "1.5 kHz" reads 1.5 and returns
    // 1500.
    if (text.contains ("kHz"))
    {
        // Checked again after scaling: a finite number of kHz may not be a finite number of Hz.
        const auto kiloHertz = leadingNumberWithout (" kHz");
        if (! kiloHertz || ! isFiniteNumber (*kiloHertz * 1000.0))
            return std::nullopt;
        return *kiloHertz * 1000.0;
    }
    if (text.contains ("Hz"))
        return leadingNumberWithout (" Hz");
    // These texts mirror formatReadout's octave words; names the host gives the choices are
    // already matched above.
    if (text.containsIgnoreCase ("No octaves"))
        return 0.0;
    // Text containing a plus is never read as one octave; it falls through to the checks below.
    if (text.containsIgnoreCase ("1 Octave") && ! text.contains ("+"))
        return 1.0;
    if (text.containsIgnoreCase ("1 + 2 Octaves"))
        return 2.0;
    // Anything without a recognised unit or word is read as a bare leading number, so "abc" gives
    // 0.
    if (text.contains ("dB"))
        return leadingNumberWithout (" dB");
    return leadingNumber (text);
}

void QMQuillfenAudioProcessorEditor::HoverableLabel::textWasEdited()
{
    // A label that has no knob has nowhere to send its value.
    if (knobSlider == nullptr)
        return;

    // Setting the slider runs its valueChanged guard, its attachment and the editor's listener.
    // Unreadable text instead puts the current value's read-out back in the label.
    if (const auto value = parseTypedValue (getText(), choiceNames))
        knobSlider->setValue (*value, juce::sendNotificationSync);
    else if (ownerEditor != nullptr)
        ownerEditor->showCurrentValue (*this);
}

//==============================================================================
std::array<QMQuillfenAudioProcessorEditor::Knob, 6> QMQuillfenAudioProcessorEditor::knobs()
{
    using F = ReadoutFormat;
    // Each entry gives: slider, attachment, label, hover area, parameter ID, whether the large
    // look is used, knob bounds, read-out bounds, slider text suffix, read-out format and the
    // label's first text. The array is rebuilt on every call but holds references, so each loop
    // works on the editor's own members.
    return { {
        { gainSlider, gainAttachment, gainLabel, gainHoverArea, ParamIDs::gain, true, { 106, 148, 138, 138 }, { 106, 118, 138, 20 }, " %", F::percent, "Gain" },
        { freqSlider, freqAttachment, freqLabel, freqHoverArea, ParamIDs::freq, false, { 240, 360, 63, 63 }, { 240, 330, 63, 20 }, " Hz", F::frequency, "Freq" },
        { octaveSlider, octaveAttachment, octaveLabel, octaveHoverArea, ParamIDs::octave, false, { 398, 360, 63, 63 }, { 366, 330, 125, 20 }, "", F::octaves, "Octaves" },
        { outputSlider, outputAttachment, outputLabel, outputHoverArea, ParamIDs::output, true, { 456, 148, 138, 138 }, { 456, 118, 138, 20 }, " dB", F::decibels, "Output" },
        { inputSlider, inputAttachment, inputLabel, inputHoverArea, ParamIDs::input, false, { 30, 410, 40, 40 }, { 10, 380, 80, 20 }, " dB", F::decibels, "Input" },
        { mixSlider, mixAttachment, mixLabel, mixHoverArea, ParamIDs::mix, false, { 630, 410, 40, 40 }, { 610, 380, 80, 20 }, " %", F::percent, "Mix" },
    } };
}

QMQuillfenAudioProcessorEditor::QMQuillfenAudioProcessorEditor (QMQuillfenAudioProcessor& processorToEdit,
                                                                juce::AudioProcessorValueTreeState& state)
    : AudioProcessorEditor (processorToEdit),
      gainLabel (this, &gainSlider),
      freqLabel (this, &freqSlider),
      octaveLabel (this, &octaveSlider),
      outputLabel (this, &outputSlider),
      inputLabel (this, &inputSlider),
      mixLabel (this, &mixSlider),
      apvts (state)
{
    // The slider's parameter pointer is set before its attachment is made, so the first value the
    // attachment pushes already passes through valueChanged's guard.
    for (auto& knob : knobs())
    {
        knob.slider.ownerEditor = this;
        knob.slider.readoutLabel = &knob.label;
        knob.slider.parameter = apvts.getParameter (knob.parameterID);
        knob.hoverArea.ownerEditor = this;
        knob.hoverArea.readoutLabel = &knob.label;

        knob.slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob.slider.setTextBoxStyle (juce::Slider::NoTextBox, false, knob.slider.getTextBoxWidth(), knob.slider.getTextBoxHeight());
        // The octave knob gets no suffix, because its read-out is a word.
        if (knob.format != ReadoutFormat::octaves)
            knob.slider.setTextValueSuffix (knob.suffix);
        knob.slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentWhite);
        // The look-and-feel members are declared after the sliders and so are destroyed before
        // them; the destructor detaches the sliders first.
        knob.slider.setLookAndFeel (knob.large ? static_cast<juce::LookAndFeel*> (&largeKnobLookAndFeel) : &smallKnobLookAndFeel);
        addAndMakeVisible (knob.slider);

        // Making the attachment sets the slider to the parameter's current value.
        knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, knob.parameterID, knob.slider);

        // Only the choice parameter has names; for float parameters choiceNames stays empty and
        // parseTypedValue skips the name match.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (knob.slider.parameter))
            knob.label.choiceNames = choice->choices;

        knob.label.setText (knob.initialText, juce::dontSendNotification);
        knob.label.setJustificationType (juce::Justification::centred);
        // Editing opens on a single or a double click, and typed text is kept rather than dropped
        // when focus is lost.
        knob.label.setEditable (true, true, false);
        knob.label.setColour (juce::Label::backgroundColourId, juce::Colours::black.withAlpha (0.7f));
        knob.label.setColour (juce::Label::textColourId, juce::Colours::white);
        // The label is added hidden and only appears through reveal.
        addChildComponent (knob.label);

        // Added after the label, the area lies in front of it until reveal brings the label
        // forward.
        addAndMakeVisible (knob.hoverArea);
    }

    // Listeners are added only after every attachment has set its slider, so those first values
    // trigger no refresh.
    for (auto& knob : knobs())
        knob.slider.addListener (this);

    // Labels are still hidden here, so each keeps its first text unless its knob is already
    // hovered or pressed.
    updateLabelText();
    setSize (editorWidth, editorHeight);
}

QMQuillfenAudioProcessorEditor::~QMQuillfenAudioProcessorEditor()
{
    // Attachments go first so that no parameter change reaches a knob being torn down.
    for (auto& knob : knobs())
        knob.attachment.reset();
    // Listeners are removed while the sliders still exist; they are destroyed as members after
    // this body.
    for (auto& knob : knobs())
        knob.slider.removeListener (this);
    // The look-and-feel members are destroyed before the sliders, so every slider drops its
    // pointer to them here.
    for (auto& knob : knobs())
        knob.slider.setLookAndFeel (nullptr);
}

void QMQuillfenAudioProcessorEditor::paint (juce::Graphics& g)
{
    // ImageCache keeps the decoded image, so later paints reuse it; an image that fails to load
    // leaves the background unpainted.
    const auto background = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);
    if (background.isValid())
        g.drawImage (background, getLocalBounds().toFloat());
}

void QMQuillfenAudioProcessorEditor::resized()
{
    for (auto& knob : knobs())
    {
        // Each hover area takes its label's bounds, covering exactly the spot where the hidden
        // read-out appears.
        knob.slider.setBounds (knob.knobBounds);
        knob.label.setBounds (knob.readoutBounds);
        knob.hoverArea.setBounds (knob.label.getBounds());
    }
}

void QMQuillfenAudioProcessorEditor::sliderValueChanged (juce::Slider*)
{
    // A change on any knob refreshes all the read-outs, but only those shown, hovered or pressed
    // are written.
    updateLabelText();
}

juce::String QMQuillfenAudioProcessorEditor::formatReadout (ReadoutFormat format, double value)
{
    switch (format)
    {
        case ReadoutFormat::frequency:
            // Hz values are cut to whole numbers: 80.9 shows as "80 Hz".
            return juce::String ((int) value) + " Hz";

        case ReadoutFormat::octaves:
        {
            const auto choice = (int) value;
            // Any choice other than 1 or 2, 0 included, reads "No Octaves", which parseTypedValue
            // maps back to 0.
            return choice == 1 ? "1 Octave" : (choice == 2 ? "1 + 2 Octaves" : "No Octaves");
        }

        case ReadoutFormat::percent:
        case ReadoutFormat::decibels:
        {
            const auto v = (float) value;
            const auto hundredths = 100.0f * v;
            // Values within ±0.005 print as "0.00", so rounding never shows "-0.00": −0.004 gives
            // "0.00", while −0.006 gives "-0.01".
            const auto number = (hundredths > -0.5f && hundredths < 0.5f) ? juce::String ("0.00") : juce::String (v, 2);
            return number + (format == ReadoutFormat::percent ? " %" : " dB");
        }
    }

    // Reached only for a format value outside the enum.
    return {};
}

void QMQuillfenAudioProcessorEditor::showCurrentValue (HoverableLabel& label)
{
    // The label is found in the table by its address, which gives its format and its knob.
    for (auto& knob : knobs())
        if (&knob.label == &label)
            label.setText (formatReadout (knob.format, knob.slider.getValue()), juce::dontSendNotification);
}

void QMQuillfenAudioProcessorEditor::updateLabelText()
{
    // A hidden label whose knob is neither hovered nor pressed keeps its old text until reveal
    // refreshes it.
    for (auto& knob : knobs())
        if (knob.label.isVisible() || knob.slider.isMouseOver (false) || knob.slider.isMouseButtonDown (false))
            knob.label.setText (formatReadout (knob.format, knob.slider.getValue()), juce::dontSendNotification);
}
