#include "archive/sqlite/lock_owner.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace korvan::archive {
namespace {

using OpenCall = int (*)(const char*, int, int);
using CloseCall = int (*)(int);
using FcntlCall = int (*)(int, int, ...);

// The storage's own calls, which ours wrap.
OpenCall realOpen = nullptr;
CloseCall realClose = nullptr;
FcntlCall realFcntl = nullptr;

using FileKey = std::pair<dev_t, ino_t>;

struct File {
  int descriptors = 0;  // SQLite's open descriptors of the file
  int lockFd = -1;      // ours, holding every lock of the process on it; opened at the first lock
};

// SQLite's descriptors of regular files and the files they open. Every call below may come from
// any of the process's connections' threads.
std::mutex tableMutex;
std::unordered_map<int, FileKey> descriptors;
std::map<FileKey, File> files;
bool noOfdLocks = false;  // the kernel refused them: POSIX locks on SQLite's descriptors as before

// Forgets a descriptor SQLite no longer has; the lock descriptor to close when it was its last
// of the file (-1 otherwise). Under tableMutex.
int Forget(int fd) {
  const auto known = descriptors.find(fd);
  if (known == descriptors.end()) return -1;
  const auto file = files.find(known->second);
  descriptors.erase(known);
  if (file == files.end() || --file->second.descriptors > 0) return -1;
  const int lockFd = file->second.lockFd;
  files.erase(file);
  return lockFd;
}

// A descriptor of its own for the file SQLite has open as fd (a new open file description, not
// a duplicate, so that its access mode does not depend on the connection that locked first); at
// 3 or above, where nothing takes it for standard output. -1 when none can be had.
int OpenLockDescriptor(int fd) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int lockFd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (lockFd < 0) lockFd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (lockFd < 0) return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (lockFd < 3) {
    const int high = ::fcntl(lockFd, F_DUPFD_CLOEXEC, 3);
    ::close(lockFd);
    lockFd = high;
  }
  return lockFd;
}

// The descriptor that carries the process's locks of the file SQLite has open as fd; -1 for a
// descriptor we do not know (its locks stay POSIX locks on it). Under tableMutex.
int LockDescriptorOf(int fd) {
  const auto known = descriptors.find(fd);
  if (known == descriptors.end()) return -1;
  File& file = files[known->second];
  if (file.lockFd < 0) file.lockFd = OpenLockDescriptor(fd);
  return file.lockFd;
}

int Open(const char* path, int flags, int mode) {
  const int fd = realOpen(path, flags, mode);
  if (fd < 0) return fd;
  const int saved = errno;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    int stale = -1;
    {
      const std::lock_guard lock(tableMutex);
      stale = Forget(fd);  // a number SQLite closed behind our back: not its file any more
      descriptors[fd] = {st.st_dev, st.st_ino};
      ++files[{st.st_dev, st.st_ino}].descriptors;
    }
    if (stale >= 0) ::close(stale);
  }
  errno = saved;
  return fd;
}

int Close(int fd) {
  int lockFd = -1;
  {
    const std::lock_guard lock(tableMutex);
    lockFd = Forget(fd);
  }
  // SQLite closes its last descriptor of a file to drop what it still holds there (the shared
  // memory's "in use" lock): the file's lock descriptor goes with it.
  if (lockFd >= 0) ::close(lockFd);
  return realClose(fd);
}

int Fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (command != F_SETLK && command != F_SETLKW && command != F_GETLK) return realFcntl(fd, command, argument);

  int lockFd = -1;
  {
    const std::lock_guard lock(tableMutex);
    if (!noOfdLocks) lockFd = LockDescriptorOf(fd);
  }
  if (lockFd < 0) return realFcntl(fd, command, argument);
  auto* asked = static_cast<struct flock*>(argument);
  struct flock range = *asked;
  range.l_pid = 0;  // required of open-file-description locks
  const int ofdCommand = command == F_SETLK ? F_OFD_SETLK : command == F_SETLKW ? F_OFD_SETLKW : F_OFD_GETLK;
  const int result = realFcntl(lockFd, ofdCommand, &range);
  if (result < 0 && errno == EINVAL) {
    {
      const std::lock_guard lock(tableMutex);
      noOfdLocks = true;
    }
    return realFcntl(fd, command, argument);
  }
  // The lock in the way, for F_GETLK (l_pid -1 when it is another process's open-file-description lock).
  if (result == 0 && command == F_GETLK) *asked = range;
  return result;
}

// A forked child has the parent's lock descriptors but not its connections: were it to open the
// archive it would share the parent's lock owner and never wait for it. It keeps none (the
// parent's locks stay, on the parent's references to them).
void LockTable() { tableMutex.lock(); }
void UnlockTable() { tableMutex.unlock(); }
void ForgetAllInChild() {
  for (const auto& [key, file] : files) {
    if (file.lockFd >= 0) ::close(file.lockFd);
  }
  files.clear();
  descriptors.clear();
  tableMutex.unlock();
}

bool Install() {
  sqlite3_vfs* unix = sqlite3_vfs_find("unix");
  if (unix == nullptr || unix->iVersion < 3 || unix->xSetSystemCall == nullptr) return false;
  realOpen = reinterpret_cast<OpenCall>(unix->xGetSystemCall(unix, "open"));
  realClose = reinterpret_cast<CloseCall>(unix->xGetSystemCall(unix, "close"));
  realFcntl = reinterpret_cast<FcntlCall>(unix->xGetSystemCall(unix, "fcntl"));
  if (realOpen == nullptr || realClose == nullptr || realFcntl == nullptr) return false;
  if (::pthread_atfork(LockTable, UnlockTable, ForgetAllInChild) != 0) return false;
  // Descriptors are tracked from the first open on, so the lock calls go last: a lock is never
  // asked of a file whose descriptor we did not see open.
  const bool replaced =
      unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(Open)) == SQLITE_OK &&
      unix->xSetSystemCall(unix, "close", reinterpret_cast<sqlite3_syscall_ptr>(Close)) == SQLITE_OK &&
      unix->xSetSystemCall(unix, "fcntl", reinterpret_cast<sqlite3_syscall_ptr>(Fcntl)) == SQLITE_OK;
  if (!replaced) {
    for (const char* name : {"open", "close", "fcntl"}) unix->xSetSystemCall(unix, name, nullptr);
  }
  return replaced;
}

}  // namespace

bool KeepArchiveLocksOwnDescriptor() {
  static const bool installed = Install();
  return installed;
}

}  // namespace korvan::archive
