#include "TemporaryFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    juce::String systemReason() { return juce::String::fromUTF8 (std::strerror (errno)); }

    // Makes a rename or a link in the folder last through a power cut.
    void syncFolder (const juce::File& folder)
    {
        const int descriptor = open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
        if (descriptor >= 0)
        {
            fsync (descriptor);
            close (descriptor);
        }
    }
}

TemporaryFile::Created TemporaryFile::createBeside (const juce::File& target)
{
    // "NAME-XXXXXX.partial", with NAME shortened when needed so that the whole
    // stays within the 255 bytes a file name may take.
    constexpr size_t maxNameBytes = 255;
    const juce::String unique ("-XXXXXX"), suffix (".partial");
    auto name = target.getFileName();
    while (name.getNumBytesAsUTF8() > maxNameBytes - unique.length() - suffix.length())
        name = name.dropLastCharacters (1);

    auto pattern = target.getSiblingFile (name + unique + suffix).getFullPathName().toStdString();
    const int descriptor = mkostemps (pattern.data(), (int) suffix.length(), O_CLOEXEC);
    if (descriptor < 0)
        return { nullptr, systemReason() };

    // mkstemp makes the file private; the result gets what any new file would.
    const auto mask = umask (0);
    umask (mask);
    fchmod (descriptor, 0666 & ~mask);
    return { std::unique_ptr<TemporaryFile> (new TemporaryFile (juce::File (juce::String::fromUTF8 (pattern.c_str())), target, descriptor)), {} };
}

TemporaryFile::TemporaryFile (const juce::File& temporary, const juce::File& destination, int openDescriptor)
    : file (temporary),
      target (destination),
      descriptor (openDescriptor)
{
}

TemporaryFile::~TemporaryFile()
{
    close (descriptor);
    if (! committed)
        unlink (file.getFullPathName().toRawUTF8());
}

bool TemporaryFile::commit (bool replace, juce::String& error)
{
    if (fsync (descriptor) != 0)
    {
        error = systemReason();
        return false;
    }

    const auto from = file.getFullPathName().toStdString(), to = target.getFullPathName().toStdString();
    // A link fails when the target exists, where a rename would replace it.
    if (replace ? rename (from.c_str(), to.c_str()) != 0 : link (from.c_str(), to.c_str()) != 0)
    {
        error = errno == EEXIST ? target.getFullPathName() + " exists (pass --overwrite to replace it)" : systemReason();
        return false;
    }
    if (! replace)
        unlink (from.c_str());
    committed = true;
    syncFolder (target.getParentDirectory());
    return true;
}
