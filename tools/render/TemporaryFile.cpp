#include "TemporaryFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    juce::String reasonFor (int error) { return juce::String::fromUTF8 (std::strerror (error)); }

    // Makes a rename or a link in the folder last through a power cut.
    void syncFolder (const juce::File& folder)
    {
        const int descriptor = open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor >= 0)
        {
            fsync (descriptor);
            close (descriptor);
        }
    }

    juce::String randomLetters (int count)
    {
        static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device device;
        std::uniform_int_distribution<size_t> pick (0, sizeof (letters) - 2);
        juce::String text;
        for (int i = 0; i < count; ++i)
            text << juce::String::charToString ((juce::juce_wchar) letters[pick (device)]);
        return text;
    }

    // The errors by which a filesystem says it does not do an operation at all
    // (vfat, exFAT and many SMB and FUSE mounts have neither hard links nor
    // renameat2's flags), as opposed to refusing it for this file.
    bool renameFlagsUnsupported (int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }
    bool linksUnsupported (int error) { return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

    // For filesystems with neither: claims the name with an exclusive create,
    // which fails when anything is there, then renames over that empty
    // placeholder, once it is checked to be still ours. Between the two steps
    // another program may see an empty file at the name, and one that removes
    // our placeholder and puts its own file there within that moment would
    // lose it; an existing file is never replaced.
    int renameOverOwnPlaceholder (const char* from, const char* to)
    {
        const int claim = open (to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (claim < 0)
            return errno;
        struct stat claimed, now;
        const bool described = fstat (claim, &claimed) == 0;
        close (claim);
        if (! described || lstat (to, &now) != 0 || now.st_dev != claimed.st_dev || now.st_ino != claimed.st_ino || now.st_size != 0)
            return EEXIST;
        if (rename (from, to) == 0)
            return 0;
        const int error = errno;
        unlink (to);
        return error;
    }

    // Puts `from` at `to` only when nothing is there, in one step where the
    // filesystem can: 0, or the reason it could not.
    int moveWithoutReplacing (const char* from, const char* to)
    {
        if (renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
            return 0;
        if (! renameFlagsUnsupported (errno))
            return errno;
        // A link fails when the target exists, where a plain rename would replace it.
        if (link (from, to) == 0)
        {
            unlink (from);
            return 0;
        }
        if (! linksUnsupported (errno))
            return errno;
        return renameOverOwnPlaceholder (from, to);
    }
}

TemporaryFile::Created TemporaryFile::createBeside (const juce::File& target)
{
    // "NAME-XXXXXX.partial", with NAME shortened when needed so that the whole
    // stays within the 255 bytes a file name may take.
    constexpr size_t maxNameBytes = 255;
    constexpr int uniqueLetters = 6;
    const juce::String suffix (".partial");
    auto name = target.getFileName();
    while (name.getNumBytesAsUTF8() > maxNameBytes - 1 - uniqueLetters - suffix.length())
        name = name.dropLastCharacters (1);

    // Created with the mode any new file gets, the process's umask applied by
    // the kernel: the umask is never read or changed here, as that is
    // process-wide and other threads may create files meanwhile.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto file = target.getSiblingFile (name + "-" + randomLetters (uniqueLetters) + suffix);
        const int descriptor = open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0)
            return { std::unique_ptr<TemporaryFile> (new TemporaryFile (file, target, descriptor)), {} };
        if (errno != EEXIST)
            return { nullptr, reasonFor (errno) };
    }
    return { nullptr, "no free name for a temporary file beside " + target.getFullPathName() };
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
    if (! kept)
        unlink (file.getFullPathName().toRawUTF8());
}

bool TemporaryFile::commit (bool replace, juce::String& error)
{
    if (fsync (descriptor) != 0)
    {
        error = reasonFor (errno);
        return false;
    }

    kept = true;
    const auto from = file.getFullPathName().toStdString(), to = target.getFullPathName().toStdString();
    const int failure = replace ? (rename (from.c_str(), to.c_str()) == 0 ? 0 : errno) : moveWithoutReplacing (from.c_str(), to.c_str());
    if (failure != 0)
    {
        error = (failure == EEXIST ? target.getFullPathName() + " exists (pass --overwrite to replace it)" : reasonFor (failure))
                + "; the finished file is kept as " + file.getFullPathName();
        return false;
    }
    syncFolder (target.getParentDirectory());
    return true;
}
