// The VST3 plug-in's state as a host hands it over: raw bytes through
// IComponent::setState, loaded straight from the bundle's binary with only
// Steinberg's interfaces between, so every byte reaches the framework's wrapper
// as a host sends it. Built and run under AddressSanitizer too.
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "public.sdk/source/common/memorystream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

using namespace Steinberg;

namespace
{
    // The trailer the wrapper appends to our own state: a zero, its private
    // data, the private data's size, then this identifier.
    const std::string privateDataIdentifier = "JUCEPrivateData";
    constexpr size_t sizeFieldBytes = sizeof (uint64_t);

    std::string withSizeField (std::string bytes, size_t offset, uint64_t size)
    {
        std::memcpy (bytes.data() + offset, &size, sizeFieldBytes); // little-endian, as the wrapper writes it
        return bytes;
    }

    // The bundle's binary, its factory and one component, released in reverse.
    class LoadedComponent
    {
    public:
        explicit LoadedComponent (const std::string& binary)
        {
            module = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr)
            {
                error = dlerror();
                return;
            }

            using ModuleEntry = bool (*) (void*);
            using GetFactory = IPluginFactory* (*) ();
            auto entry = reinterpret_cast<ModuleEntry> (dlsym (module, "ModuleEntry"));
            auto getFactory = reinterpret_cast<GetFactory> (dlsym (module, "GetPluginFactory"));
            if (entry == nullptr || getFactory == nullptr || ! entry (module))
            {
                error = "no VST3 entry points";
                return;
            }
            entered = true;

            factory = getFactory();
            for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
            {
                PClassInfo info {};
                if (factory->getClassInfo (i, &info) == kResultOk
                    && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                {
                    void* created = nullptr;
                    if (factory->createInstance (info.cid, Vst::IComponent::iid, &created) == kResultOk)
                        component = static_cast<Vst::IComponent*> (created);
                }
            }
            if (component == nullptr || component->initialize (nullptr) != kResultOk)
                error = "the factory made no audio component";
        }

        ~LoadedComponent()
        {
            if (component != nullptr)
            {
                component->terminate();
                component->release();
            }
            if (factory != nullptr)
                factory->release();
            if (entered)
                reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit"))();
            if (module != nullptr)
                dlclose (module);
        }

        LoadedComponent (const LoadedComponent&) = delete;
        LoadedComponent& operator= (const LoadedComponent&) = delete;

        std::string error;
        Vst::IComponent* component = nullptr;

        std::string state() const
        {
            MemoryStream stream;
            if (component->getState (&stream) != kResultOk)
                return {};
            return std::string (stream.getData(), (size_t) stream.getSize());
        }

        tresult restore (const std::string& bytes) const
        {
            MemoryStream stream (const_cast<char*> (bytes.data()), (TSize) bytes.size());
            return component->setState (&stream);
        }

    private:
        void* module = nullptr;
        bool entered = false;
        IPluginFactory* factory = nullptr;
    };

    std::string vst3Binary()
    {
        const char* given = std::getenv ("QUILLFEN_VST3_BUNDLE");
        return std::string (given != nullptr && *given != '\0' ? given : QUILLFEN_VST3_BUNDLE)
               + "/Contents/x86_64-linux/Quillfen.so";
    }

    // Our state with one parameter's stored value replaced: a state the
    // plug-in takes, holding something it does not hold yet.
    std::string withChangedValue (const std::string& saved, const std::string& parameter, const std::string& value)
    {
        // JUCE's binary XML wrapper: a magic number, the text's length, the text.
        constexpr size_t lengthOffset = 4, textOffset = 8;
        uint32_t savedLength = 0;
        std::memcpy (&savedLength, saved.data() + lengthOffset, sizeof savedLength);
        std::string text = saved.substr (textOffset, savedLength);

        const auto attribute = "id=\"" + parameter + "\" value=\"";
        const auto start = text.find (attribute);
        if (start == std::string::npos)
            return {};
        const auto valueStart = start + attribute.size();
        text.replace (valueStart, text.find ('"', valueStart) - valueStart, value);

        const auto length = (uint32_t) text.size();
        std::string result = saved.substr (0, lengthOffset);
        result.append (reinterpret_cast<const char*> (&length), sizeof length);
        // Then the text's terminating zero and the wrapper's trailer, as they were.
        return result + text + saved.substr (textOffset + savedLength);
    }

    struct HostileBlob
    {
        const char* name;
        std::string (*make) (const std::string& valid);
        // Whether the wrapper sees a private-data section and tells the host
        // it refused the blob; otherwise the bytes are all ours, and our state
        // reader refuses them without a word to the host.
        bool wrapperSaysRefused = true;
    };

    // Where the private data's size sits in a blob that ends with the trailer.
    size_t sizeFieldOffset (const std::string& blob)
    {
        return blob.size() - privateDataIdentifier.size() - sizeFieldBytes;
    }

    const HostileBlob hostileBlobs[] = {
        { "a private-data size that wraps round to point past the blob",
          [] (const std::string& valid)
          { return withSizeField (valid, sizeFieldOffset (valid), ~uint64_t { 0 } - privateDataIdentifier.size() - 64); } },
        { "a private-data size that wraps round to point far outside the blob",
          [] (const std::string& valid)
          { return withSizeField (valid, sizeFieldOffset (valid), uint64_t { 1 } << 63); } },
        { "a private-data size past the start of the blob",
          [] (const std::string& valid)
          { return withSizeField (valid, sizeFieldOffset (valid), (uint64_t) valid.size()); } },
        { "a private-data size that leaves no room for the zero before it",
          [] (const std::string& valid)
          { return withSizeField (valid, sizeFieldOffset (valid), (uint64_t) sizeFieldOffset (valid) - sizeFieldBytes + 1); } },
        { "a marker with its size but nothing before it",
          [] (const std::string& valid)
          { return valid.substr (sizeFieldOffset (valid)); } },
        { "a marker too short to hold its size",
          [] (const std::string& valid)
          { return valid.substr (sizeFieldOffset (valid) + 3); },
          false },
    };

    class Vst3State : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_EQ (plugin.error, "") << vst3Binary();
            saved = plugin.state();
            ASSERT_GT (saved.size(), privateDataIdentifier.size() + 2 * sizeFieldBytes);
            ASSERT_EQ (saved.substr (saved.size() - privateDataIdentifier.size()), privateDataIdentifier);
            changed = withChangedValue (saved, "mix", "37.5");
            ASSERT_FALSE (changed.empty()) << "the saved state has no mix value";
        }

        LoadedComponent plugin { vst3Binary() };
        std::string saved, changed;
    };

    TEST_F (Vst3State, HostileBlobsAreRefusedAndChangeNothing)
    {
        // Each blob is made from a state the plug-in would take, so a blob that
        // got through would show as a changed state. The state holds every
        // parameter's value (and its trailer the bypass): the same bytes, the
        // same parameters.
        for (const auto& hostile : hostileBlobs)
        {
            SCOPED_TRACE (hostile.name);
            const auto result = plugin.restore (hostile.make (changed));
            if (hostile.wrapperSaysRefused)
            {
                EXPECT_NE (result, kResultOk);
            }
            EXPECT_EQ (plugin.state(), saved);
        }
    }

    TEST_F (Vst3State, ValidStateIsTaken)
    {
        ASSERT_EQ (plugin.restore (changed), kResultOk);
        EXPECT_EQ (plugin.state(), changed);
    }
}
