/*
 * Runs a piece of a test in a child process, so that a crash ends only that
 * piece: the child's text comes back through a pipe, with how it ended.
 */
#ifndef QLU_TESTS_RUN_IN_CHILD_H
#define QLU_TESTS_RUN_IN_CHILD_H

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

struct CHILD_RESULT {
    bool bExited = false; /* ended through _exit(0) */
    int iExitCode = -1;   /* its exit code when it ended by itself */
    int iSignal = 0;      /* the signal that ended it */
    std::string sText;    /* what the child's function returned */

    /* How the child ended, for a failure message. */
    std::string Ending() const
    {
        if (bExited)
            return "exited";
        if (iSignal == 0)
            return "exited with code " + std::to_string(iExitCode);
        return std::string("killed by signal ") + std::to_string(iSignal) + " (" +
               strsignal(iSignal) + ")";
    }
};

inline CHILD_RESULT RunInChild(const std::function<std::string()> &fnRun)
{
    CHILD_RESULT sResult;
    int aiPipe[2];
    if (pipe(aiPipe) != 0)
        return sResult;
    std::fflush(nullptr);
    pid_t iChild = fork();
    if (iChild == 0) {
        close(aiPipe[0]);
        std::string sText = fnRun();
        size_t uDone = 0;
        while (uDone < sText.size()) {
            ssize_t iWritten = write(aiPipe[1], sText.data() + uDone, sText.size() - uDone);
            if (iWritten <= 0)
                _exit(1);
            uDone += (size_t)iWritten;
        }
        _exit(0);
    }
    close(aiPipe[1]);
    if (iChild < 0) {
        close(aiPipe[0]);
        return sResult;
    }
    char acBuffer[4096];
    ssize_t iRead;
    while ((iRead = read(aiPipe[0], acBuffer, sizeof(acBuffer))) > 0)
        sResult.sText.append(acBuffer, (size_t)iRead);
    close(aiPipe[0]);
    int iStatus = 0;
    if (waitpid(iChild, &iStatus, 0) == iChild) {
        sResult.bExited = WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
        sResult.iExitCode = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
        sResult.iSignal = WIFSIGNALED(iStatus) ? WTERMSIG(iStatus) : 0;
    }
    return sResult;
}

#endif /* QLU_TESTS_RUN_IN_CHILD_H */
