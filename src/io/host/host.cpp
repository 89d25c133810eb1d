// The host seam on a POSIX system: thin wrappers over the system calls that
// retry interrupted calls and give -errno on failure.
#include "io/host/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace qp {
namespace {

void FillInfo(const struct stat& st, HostFileInfo& info) {
  info.IsDirectory = S_ISDIR(st.st_mode);
  info.IsRegular = S_ISREG(st.st_mode);
  info.IsLink = S_ISLNK(st.st_mode);
  info.IsPipe = S_ISFIFO(st.st_mode);
  info.OwnerWritable = (st.st_mode & S_IWUSR) != 0;
  info.Owner = static_cast<std::uint32_t>(st.st_uid);
  info.Permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.ModifiedTime = static_cast<std::int64_t>(st.st_mtime);
  info.ChangeTimeNs =
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  info.Size = static_cast<std::uint64_t>(st.st_size);
  info.AllocatedBytes = static_cast<std::uint64_t>(st.st_blocks) * 512;
  info.Device = static_cast<std::uint64_t>(st.st_dev);
  info.Inode = static_cast<std::uint64_t>(st.st_ino);
  info.LinkCount = static_cast<std::uint64_t>(st.st_nlink);
}

// Runs `call` again while a signal interrupts it; its result, or -errno.
template <typename Call>
long Retried(Call call) {
  long rc;
  do {
    rc = static_cast<long>(call());
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? -errno : rc;
}

int ListOpenDirectory(DIR* dir, std::string& names) {
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.append(entry->d_name, std::strlen(entry->d_name) + 1);
  }
  const int error = errno;
  ::closedir(dir);
  return error != 0 ? -error : 0;
}

// PATH for the child: the prefix, so that our own filter wins over a
// system command of the same name, then the absolute entries of ours. An
// empty or relative entry would find a program in the directory the run
// works in, which anyone who can write there could have put.
std::string ChildPath(const std::string& prefix) {
  const char* old = std::getenv("PATH");
  std::string given;
  if (old != nullptr) {
    given = old;
  } else {
    // Without a PATH the shell would still find the usual commands; keep that.
    std::size_t size = confstr(_CS_PATH, nullptr, 0);
    if (size > 0) {
      given.resize(size);
      confstr(_CS_PATH, given.data(), size);
      given.resize(size - 1);
    }
  }
  std::string path = prefix;
  std::size_t start = 0;
  while (start <= given.size()) {
    std::size_t end = given.find(':', start);
    if (end == std::string::npos) end = given.size();
    if (end > start && given[start] == '/') {
      if (!path.empty()) path += ':';
      path.append(given, start, end - start);
    }
    start = end + 1;
  }
  return path;
}

class PosixHost final : public Host {
 public:
  int OpenAt(int directory, const std::string& name, int flags, int mode) override {
    return static_cast<int>(
        Retried([&] { return ::openat(directory, name.c_str(), flags | O_CLOEXEC, mode); }));
  }

  int Reopen(int fd, int flags) override {
    // The directory of our descriptors, held: one part to look up per reopen.
    if (proc_fds_ == -1) {
      proc_fds_ = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (proc_fds_ < 0) proc_fds_ = -2;
    }
    // Without /proc the descriptor cannot be reopened at all.
    if (proc_fds_ == -2) return -ENOSYS;
    const std::string number = std::to_string(fd);
    // A pipe's open would wait for a writer, which may have written all and
    // gone: it is opened without waiting, and reads as asked afterwards.
    const int again = static_cast<int>(Retried(
        [&] { return ::openat(proc_fds_, number.c_str(), flags | O_NONBLOCK | O_CLOEXEC); }));
    if (again >= 0 && (flags & O_NONBLOCK) == 0 &&
        ::fcntl(again, F_SETFL, ::fcntl(again, F_GETFL) & ~O_NONBLOCK) < 0) {
      const int error = errno;
      ::close(again);
      return -error;
    }
    return again;
  }

  int OpenRegularAt(int directory, const std::string& name, int flags) override {
    if (!open_regular_) return -ENOSYS;
    // The flag that refuses all but a regular file lies above the 32 bits
    // that openat takes; a kernel without it calls the flags invalid.
    constexpr std::uint64_t kRegularOnly = std::uint64_t{1} << 32;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC) | kRegularOnly;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const long fd =
        Retried([&] { return ::syscall(SYS_openat2, directory, name.c_str(), &how, sizeof how); });
    if (fd == -ENOSYS || fd == -EINVAL || fd == -E2BIG) {
      open_regular_ = false;
      return -ENOSYS;
    }
    return static_cast<int>(fd);
  }

  long Read(int fd, void* buffer, std::size_t size) override {
    return Retried([&] { return ::read(fd, buffer, size); });
  }

  long ReadAt(int fd, void* buffer, std::size_t size, long offset) override {
    return Retried([&] { return ::pread(fd, buffer, size, static_cast<off_t>(offset)); });
  }

  long Write(int fd, const void* buffer, std::size_t size) override {
    return Retried([&] { return ::write(fd, buffer, size); });
  }

  long CopyRange(int from, long offset, int to, std::size_t size) override {
    off64_t at = offset;
    return Retried([&] { return ::copy_file_range(from, &at, to, nullptr, size, 0); });
  }

  long Seek(int fd, long offset, int whence) override {
    off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
    return at < 0 ? -errno : static_cast<long>(at);
  }

  int Truncate(int fd, long length) override {
    return static_cast<int>(Retried([&] { return ::ftruncate(fd, static_cast<off_t>(length)); }));
  }

  int Close(int fd) override {
    // On Linux the descriptor is gone even when close reports EINTR, so a
    // retry could close a descriptor that another open has just reused.
    int rc = ::close(fd);
    if (rc < 0 && errno != EINTR) return -errno;
    return 0;
  }

  int ReserveSpace(int fd, long offset, long length) override {
    return static_cast<int>(Retried([&] {
      return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                         static_cast<off_t>(length));
    }));
  }

  int SyncData(int fd) override {
    return static_cast<int>(Retried([&] { return ::fdatasync(fd); }));
  }

  int StartWriteback(int fd, long offset, long length) override {
    return static_cast<int>(Retried([&] {
      return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                               SYNC_FILE_RANGE_WRITE);
    }));
  }

  int SyncDirectory(int directory) override {
    // An O_PATH descriptor cannot be synced: the directory is opened anew.
    const int fd = static_cast<int>(Retried(
        [&] { return ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW); }));
    if (fd < 0) return fd;
    const int rc = static_cast<int>(Retried([&] { return ::fsync(fd); }));
    ::close(fd);
    return rc;
  }

  void HoldSignals() override {
    sigset_t held;
    sigfillset(&held);
    // A fault of the program's own held back would be undefined; these end it anyway.
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
      sigdelset(&held, fault);
    }
    sigprocmask(SIG_BLOCK, &held, &before_hold_);
  }

  void ReleaseSignals() override { sigprocmask(SIG_SETMASK, &before_hold_, nullptr); }

  int TryLock(int fd) override {
    // The lock flock(1) takes, so that a sysop's script can hold runs off.
    const long rc = Retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
    return rc == -EWOULDBLOCK ? -EAGAIN : static_cast<int>(rc);
  }

  void Pause(int milliseconds) override {
    struct timespec wait {
      milliseconds / 1000, (milliseconds % 1000) * 1000000L
    };
    while (::nanosleep(&wait, &wait) < 0 && errno == EINTR) {
    }
  }

  int UnlinkAt(int directory, const std::string& name) override {
    return ::unlinkat(directory, name.c_str(), 0) < 0 ? -errno : 0;
  }

  int UnlinkAtForExit(int directory, const char* name) override {
    return ::unlinkat(directory, name, 0) < 0 ? -errno : 0;
  }

  int RenameAt(int fromDirectory, const std::string& from, int toDirectory,
               const std::string& to) override {
    return ::renameat(fromDirectory, from.c_str(), toDirectory, to.c_str()) < 0 ? -errno : 0;
  }

  int ChangeMode(int fd, std::uint32_t permissions) override {
    return static_cast<int>(
        Retried([&] { return ::fchmod(fd, static_cast<mode_t>(permissions)); }));
  }

  int StatAt(int directory, const std::string& name, HostFileInfo& info, bool follow) override {
    struct stat st;
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | (name.empty() ? AT_EMPTY_PATH : 0);
    if (::fstatat(directory, name.c_str(), &st, flags) < 0) return -errno;
    FillInfo(st, info);
    return 0;
  }

  int StatOpen(int fd, HostFileInfo& info) override {
    struct stat st;
    if (::fstat(fd, &st) < 0) return -errno;
    FillInfo(st, info);
    return 0;
  }

  int ReadLink(int fd, std::string& target) override {
    char text[4096];
    const ssize_t length = ::readlinkat(fd, "", text, sizeof text);
    if (length < 0) return -errno;
    if (static_cast<std::size_t>(length) >= sizeof text) return -ENAMETOOLONG;
    target.assign(text, static_cast<std::size_t>(length));
    return 0;
  }

  int ListNamesAt(int directory, std::string& names) override {
    names.clear();
    const int fd = static_cast<int>(Retried(
        [&] { return ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW); }));
    if (fd < 0) return fd;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      ::close(fd);
      return -error;
    }
    return ListOpenDirectory(dir, names);
  }

  std::string CurrentDirectory() override {
    std::vector<char> buffer(256);
    for (;;) {
      if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
      if (errno != ERANGE) return std::string();
      buffer.resize(buffer.size() * 2);
    }
  }

  std::int64_t Now() override { return static_cast<std::int64_t>(std::time(nullptr)); }

  bool BreakDownTime(std::int64_t time, std::tm& parts) override {
    const std::time_t seconds = static_cast<std::time_t>(time);
    if (static_cast<std::int64_t>(seconds) != time) return false;
    return ::localtime_r(&seconds, &parts) != nullptr;
  }

  std::string ExecutablePath() override {
    char target[4096];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof target) {
      return std::string(target, static_cast<std::size_t>(length));
    }
    return StartedProgramPath();
  }

  long ProcessId() override { return static_cast<long>(::getpid()); }

  std::uint32_t EffectiveUser() override { return static_cast<std::uint32_t>(::geteuid()); }

  bool ProcessExists(long pid) override {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  }

  std::uint64_t RandomNumber() override {
    std::uint64_t number = 0;
    if (::getrandom(&number, sizeof number, 0) == static_cast<ssize_t>(sizeof number)) {
      return number;
    }
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }

  bool IsTerminal(int fd) override { return ::isatty(fd) == 1; }

  int RunProgram(const std::string& program, const std::vector<std::string>& arguments, int input,
                 int output, const std::string& pathPrefix) override {
    // The child gets our environment with PATH replaced. An empty PATH would
    // name the working directory: with no entry left the child has none.
    const std::string child_path = ChildPath(pathPrefix);
    const std::string path_entry = "PATH=" + child_path;
    std::vector<char*> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (std::strncmp(*e, "PATH=", 5) != 0) env.push_back(*e);
    }
    if (!child_path.empty()) env.push_back(const_cast<char*>(path_entry.c_str()));
    env.push_back(nullptr);
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (const int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return -rc;
    int rc = ::posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    pid_t pid = 0;
    // posix_spawn reports a failed exec as its result, which a bare fork
    // could only tell through an extra pipe.
    if (rc == 0) {
      rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    }
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -rc;
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) return -errno;
    // Without WUNTRACED only an ended child is reported: by exit or by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : kSignalledStatus + WTERMSIG(status);
  }

 private:
  int proc_fds_ = -1;         // /proc/self/fd; -2 where there is none
  bool open_regular_ = true;  // until the kernel says it has no such open
  sigset_t before_hold_{};    // the mask that ReleaseSignals puts back
};

// Constant-initialised, so that a signal handler may reach it at any moment.
constinit PosixHost g_real_host;

}  // namespace

Host& RealHost() { return g_real_host; }

namespace {

Host* g_host = nullptr;
void (*g_before_change)() = nullptr;

}  // namespace

Host& CurrentHost() { return g_host != nullptr ? *g_host : RealHost(); }

void SetHost(Host* host) {
  if (g_before_change != nullptr) g_before_change();
  g_host = host;
}

void BeforeHostChange(void (*letGo)()) { g_before_change = letGo; }

int WriteWhole(int fd, std::string_view bytes, Host& host) {
  while (!bytes.empty()) {
    const long written = host.Write(fd, bytes.data(), bytes.size());
    if (written < 0) return static_cast<int>(-written);
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

std::string StartedProgramPath() {
  if (::getauxval(AT_SECURE) != 0) return std::string();
  const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (started == nullptr) return std::string();
  // Relative to the working directory the program started in, which the
  // run never leaves.
  char* resolved = ::realpath(started, nullptr);
  if (resolved == nullptr) return std::string();
  std::string path(resolved);
  std::free(resolved);
  return path;
}

}  // namespace qp
