#pragma once

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

// Collects what is written to standard error (file descriptor 2, so C and C++
// streams and libraries alike) while the scope is open.
class ScopedStderrCapture
{
public:
    ScopedStderrCapture()
    {
        std::fflush (stderr);
        file = std::tmpfile();
        savedDescriptor = dup (2);
        if (file != nullptr && savedDescriptor >= 0)
            dup2 (fileno (file), 2);
    }

    ~ScopedStderrCapture() { restore(); }

    ScopedStderrCapture (const ScopedStderrCapture&) = delete;
    ScopedStderrCapture& operator= (const ScopedStderrCapture&) = delete;

    // Ends the capture and returns everything written during it.
    std::string finish()
    {
        restore();
        std::string text;
        if (file != nullptr)
        {
            std::rewind (file);
            char chunk[4096];
            for (size_t read; (read = std::fread (chunk, 1, sizeof (chunk), file)) > 0;)
                text.append (chunk, read);
            std::fclose (file);
            file = nullptr;
        }
        return text;
    }

private:
    void restore()
    {
        if (savedDescriptor < 0)
            return;
        std::fflush (stderr);
        std::cerr.flush();
        dup2 (savedDescriptor, 2);
        close (savedDescriptor);
        savedDescriptor = -1;
    }

    std::FILE* file = nullptr;
    int savedDescriptor = -1;
};
