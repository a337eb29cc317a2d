/*
 * Checks the mode of a newly created lock file, exclusion between two processes, and the messages
 * logged when the file cannot be opened. Temporary paths end in the process id, so parallel runs
 * do not share a file.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "log_capture.h"
#include "vesk_file_lock.h"

namespace {

std::string TempPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

TEST(FileLock, CreatesTheFileReadableNotExecutable) {
  std::string path = TempPath("vesk_lock_mode");
  unlink(path.c_str());
  // With the mask cleared, the mode seen is the one FileLock asked for; a mask of 077 would turn
  // 0644 into 0600.
  mode_t old = umask(0);
  { FileLock lock(path); }
  umask(old);
  struct stat st = {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  unlink(path.c_str());
}

TEST(FileLock, SecondProcessWaitsForUnlock) {
  std::string path = TempPath("vesk_lock_wait");
  FileLock lock(path);
  lock.Lock();

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    FileLock other(path);
    other.Lock();
    char byte = 1;
    // _exit keeps the child from running the test program's exit handlers.
    _exit(write(ready[1], &byte, 1) == 1 ? 0 : 1);
  }
  // With this end closed, a child that dies early wakes poll by hang-up, and the exit status below
  // reveals it.
  close(ready[1]);

  struct pollfd pfd = {ready[0], POLLIN, 0};
  // Silence for 200 ms counts as waiting; the 10 s below is only an upper limit.
  EXPECT_EQ(poll(&pfd, 1, 200), 0) << "the child got the lock while it was held";
  lock.Unlock();
  EXPECT_EQ(poll(&pfd, 1, 10000), 1) << "the child never got the lock";

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  unlink(path.c_str());
}

TEST(FileLock, ReportsAFileItCannotOpen) {
  LogCapture::Get().Clear();
  FileLock lock("/nonexistent-dir/lock");
  EXPECT_TRUE(LogCapture::Get().Saw("open /nonexistent-dir/lock failed"));
  lock.Lock();
  EXPECT_TRUE(LogCapture::Get().Saw("the file /nonexistent-dir/lock locked fail"));
}

}  // namespace
