#include "StateBlobReader.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace StateBlobReader
{
    namespace
    {
        // The header that juce::AudioProcessor::copyXmlToBinary writes: a magic
        // number, then the text length, both little-endian 32-bit.
        constexpr uint32_t binaryXmlMagic = 0x21324356;
        constexpr size_t headerBytes = 8;

        // Letters, digits and _ - : . in ASCII: what JUCE's XML parser (and so
        // every earlier build) reads as a name, so that a state saved after
        // this one reads back anywhere. Our own names are all of these.
        bool isPortableName (const XML_Char* name) noexcept
        {
            for (; *name != 0; ++name)
            {
                const auto c = *name;
                if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                       || c == '_' || c == '-' || c == ':' || c == '.'))
                    return false;
            }
            return true;
        }

        // Builds the tree from libexpat's callbacks and stops the parser at the
        // first thing our state never holds.
        class TreeBuilder
        {
        public:
            explicit TreeBuilder (XML_Parser parserToStop) : parser (parserToStop)
            {
                XML_SetUserData (parser, this);
                XML_SetElementHandler (parser, startElement, endElement);
                // A DTD is refused before any of its declarations is read, so no
                // entity is ever defined, expanded or loaded.
                XML_SetStartDoctypeDeclHandler (parser, refuse);
                XML_SetEntityDeclHandler (parser, refuse);
                XML_SetCommentHandler (parser, refuse);
                XML_SetProcessingInstructionHandler (parser, refuse);
                XML_SetStartCdataSectionHandler (parser, refuse);
            }

            juce::ValueTree takeTree() { return refused ? juce::ValueTree() : root; }

        private:
            XML_Parser parser;
            juce::ValueTree root;
            std::vector<juce::ValueTree> openElements;
            int numElements = 0;
            bool refused = false;

            void stop()
            {
                refused = true;
                XML_StopParser (parser, XML_FALSE);
            }

            static TreeBuilder& from (void* userData) { return *static_cast<TreeBuilder*> (userData); }

            template <typename... Ignored>
            static void XMLCALL refuse (void* userData, Ignored...)
            {
                from (userData).stop();
            }

            static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
            {
                auto& builder = from (userData);
                if (builder.refused)
                    return;
                if ((int) builder.openElements.size() == maxNestingDepth || ++builder.numElements > maxElements
                    || ! isPortableName (name))
                    return builder.stop();

                juce::ValueTree element { juce::Identifier (juce::String::fromUTF8 (name)) };
                for (int i = 0; attributes[i] != nullptr; i += 2)
                {
                    if (i / 2 == maxAttributesPerElement || ! isPortableName (attributes[i]))
                        return builder.stop();
                    element.setProperty (juce::String::fromUTF8 (attributes[i]), juce::String::fromUTF8 (attributes[i + 1]), nullptr);
                }

                if (builder.openElements.empty())
                    builder.root = element;
                else
                    builder.openElements.back().appendChild (element, nullptr);
                builder.openElements.push_back (element);
            }

            static void XMLCALL endElement (void* userData, const XML_Char*)
            {
                auto& builder = from (userData);
                if (! builder.refused)
                    builder.openElements.pop_back();
            }
        };
    }

    juce::ValueTree readXmlText (const char* text, size_t numBytes)
    {
        if (text == nullptr || numBytes == 0 || numBytes > maxTextBytes)
            return {};

        // UTF-8 whatever the text's declaration says, as JUCE has always written and read it.
        const std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> parser { XML_ParserCreate ("UTF-8"), XML_ParserFree };
        if (parser == nullptr)
            return {};

        TreeBuilder builder { parser.get() };
        if (XML_Parse (parser.get(), text, (int) numBytes, XML_TRUE) != XML_STATUS_OK)
            return {};
        return builder.takeTree();
    }

    juce::ValueTree read (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= (int) headerBytes)
            return {};

        const auto* bytes = static_cast<const unsigned char*> (data);
        if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
            return {};

        // JUCE takes the stored length as a signed number, cuts it to the bytes
        // present and ends the text at a zero byte. A text longer than the limit
        // is refused however it ends, so the search for the zero stops there.
        const auto storedLength = (int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
        if (storedLength <= 0)
            return {};

        const auto* text = reinterpret_cast<const char*> (bytes + headerBytes);
        auto textBytes = std::min ({ (size_t) storedLength, (size_t) sizeInBytes - headerBytes, maxTextBytes + 1 });
        if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, textBytes)))
            textBytes = (size_t) (zero - text);

        return readXmlText (text, textBytes);
    }
}
