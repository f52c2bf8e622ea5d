#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGlobal>

// The id of a process that is surely gone: a child's that has exited and been
// reaped (ids are handed out in turn, so it is not soon given again). -1 when
// no child could be made.
inline qint64 deadProcessId() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    if (child < 0)
        return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    return child;
}
