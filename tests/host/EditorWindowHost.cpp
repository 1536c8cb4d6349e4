// A minimal host for the window tests: opens Quillfen's editor in a real,
// borderless window at the screen's top-left corner and prints every
// parameter change as "param <id> <value>" on standard output.
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
    class ParameterPrinter : public juce::AudioProcessorParameter::Listener
    {
    public:
        void parameterValueChanged (int index, float) override
        {
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[index]);
            const auto value = parameter->convertFrom0to1 (parameter->getValue());
            std::cout << "param " << parameter->getParameterID() << " " << value << std::endl;
        }

        void parameterGestureChanged (int, bool) override {}

        juce::AudioProcessor* processor = nullptr;
    };

    // Hosts embed the (non-opaque) editor in a window of their own.
    struct Window : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    };
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    QMQuillfenAudioProcessor processor;
    ParameterPrinter printer;
    printer.processor = &processor;
    for (auto* parameter : processor.getParameters())
        parameter->addListener (&printer);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    Window window;
    window.setOpaque (true);
    window.addAndMakeVisible (*editor);
    window.setBounds (editor->getBounds().withPosition (0, 0));
    window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible (true);
    window.toFront (true);
    std::cout << "ready" << std::endl;

    // Runs until the test ends the process.
    juce::MessageManager::getInstance()->runDispatchLoop();

    window.removeFromDesktop();
    editor.reset();
    for (auto* parameter : processor.getParameters())
        parameter->removeListener (&printer);
    return 0;
}
