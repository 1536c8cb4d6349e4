#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// A file written beside its target under a unique name, created exclusively
// (so no other file, the input among them, is ever opened in its place) with
// the permissions any new file gets, and removed unless committed. Committing
// syncs it and puts it at the target in one step, so the target is either
// the old file or the whole new one.
class TemporaryFile
{
public:
    struct Created
    {
        std::unique_ptr<TemporaryFile> file;
        juce::String error; // set when file is null: the system's reason
    };

    static Created createBeside (const juce::File& target);

    ~TemporaryFile();
    TemporaryFile (const TemporaryFile&) = delete;
    TemporaryFile& operator= (const TemporaryFile&) = delete;

    int getDescriptor() const { return descriptor; }
    const juce::File& getFile() const { return file; }

    // Syncs the content and moves it to the target: over an existing target
    // when `replace`, otherwise only when nothing is at the target. False,
    // with the reason, when that fails; the target is then as it was. A file
    // that synced is whole, so it is never lost: when it cannot be put in
    // place, it stays under its own name, and the reason names it.
    bool commit (bool replace, juce::String& error);

private:
    TemporaryFile (const juce::File& file, const juce::File& target, int descriptor);

    juce::File file, target;
    int descriptor;
    bool kept = false;
};
