// Preloaded into the renderer by its tests: makes the calls a file is put in
// place with behave as on filesystems that lack them (vfat, exFAT, many SMB
// and FUSE mounts), and lets another program take the output's name at the
// last moment.
//   QUILLFEN_SHIM_REFUSE  names among renameat2, link and rename, separated by
//                         commas: renameat2 fails with EINVAL, link with EPERM
//                         (as those filesystems answer), rename with EIO (a
//                         failing device)
//   QUILLFEN_SHIM_TAKE    a path created, with a line of text, when renameat2
//                         is first called
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int refused (const char* call)
{
    const char* list = getenv ("QUILLFEN_SHIM_REFUSE");
    const size_t length = strlen (call);
    for (const char* at = list; at != NULL && *at != '\0'; at = strchr (at, ','), at = at != NULL ? at + 1 : NULL)
        if (strncmp (at, call, length) == 0 && (at[length] == ',' || at[length] == '\0'))
            return 1;
    return 0;
}

static void takeName (void)
{
    const char* path = getenv ("QUILLFEN_SHIM_TAKE");
    if (path == NULL)
        return;
    const int descriptor = open (path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor >= 0)
    {
        static const char text[] = "another program's file\n";
        if (write (descriptor, text, sizeof text - 1) < 0)
            abort();
        close (descriptor);
    }
}

int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    takeName();
    if (refused ("renameat2"))
    {
        errno = EINVAL;
        return -1;
    }
    int (*real) (int, const char*, int, const char*, unsigned int) = (int (*) (int, const char*, int, const char*, unsigned int)) dlsym (RTLD_NEXT, "renameat2");
    return real (fromFolder, from, toFolder, to, flags);
}

int link (const char* from, const char* to)
{
    if (refused ("link"))
    {
        errno = EPERM;
        return -1;
    }
    int (*real) (const char*, const char*) = (int (*) (const char*, const char*)) dlsym (RTLD_NEXT, "link");
    return real (from, to);
}

int rename (const char* from, const char* to)
{
    if (refused ("rename"))
    {
        errno = EIO;
        return -1;
    }
    int (*real) (const char*, const char*) = (int (*) (const char*, const char*)) dlsym (RTLD_NEXT, "rename");
    return real (from, to);
}
