// The host seam on a POSIX system: thin wrappers over the system calls that
// retry interrupted calls and give -errno on failure.
#include "io/host_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace qp {
namespace {

void FillInfo(const struct stat& st, HostFileInfo& info) {
  info.IsDirectory = S_ISDIR(st.st_mode);
  info.IsRegular = S_ISREG(st.st_mode);
  info.IsLink = S_ISLNK(st.st_mode);
  info.OwnerWritable = (st.st_mode & S_IWUSR) != 0;
  info.Owner = static_cast<std::uint32_t>(st.st_uid);
  info.Permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.ModifiedTime = static_cast<std::int64_t>(st.st_mtime);
  info.ChangeTimeNs =
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  info.Size = static_cast<std::uint64_t>(st.st_size);
  info.Device = static_cast<std::uint64_t>(st.st_dev);
  info.Inode = static_cast<std::uint64_t>(st.st_ino);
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
  int Open(const std::string& path, int flags, int mode) override {
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -errno : fd;
  }

  long Read(int fd, void* buffer, std::size_t size) override {
    ssize_t n;
    do {
      n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : static_cast<long>(n);
  }

  long ReadAt(int fd, void* buffer, std::size_t size, long offset) override {
    ssize_t n;
    do {
      n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : static_cast<long>(n);
  }

  long Write(int fd, const void* buffer, std::size_t size) override {
    ssize_t n;
    do {
      n = ::write(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : static_cast<long>(n);
  }

  long Seek(int fd, long offset, int whence) override {
    off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
    return at < 0 ? -errno : static_cast<long>(at);
  }

  int Truncate(int fd, long length) override {
    int rc;
    do {
      rc = ::ftruncate(fd, static_cast<off_t>(length));
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -errno : 0;
  }

  int Close(int fd) override {
    // On Linux the descriptor is gone even when close reports EINTR, so a
    // retry could close a descriptor that another open has just reused.
    int rc = ::close(fd);
    if (rc < 0 && errno != EINTR) return -errno;
    return 0;
  }

  int LockExclusive(int fd, bool wait) override {
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -errno : 0;
  }

  int Unlink(const std::string& path) override { return ::unlink(path.c_str()) < 0 ? -errno : 0; }

  int UnlinkForExit(const char* path) override { return ::unlink(path) < 0 ? -errno : 0; }

  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) < 0 ? -errno : 0;
  }

  int ChangeMode(int fd, std::uint32_t permissions) override {
    int rc;
    do {
      rc = ::fchmod(fd, static_cast<mode_t>(permissions));
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -errno : 0;
  }

  int Stat(const std::string& path, HostFileInfo& info) override {
    struct stat st;
    if (::stat(path.c_str(), &st) < 0) return -errno;
    FillInfo(st, info);
    return 0;
  }

  int LinkStat(const std::string& path, HostFileInfo& info) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) < 0) return -errno;
    FillInfo(st, info);
    return 0;
  }

  int ResolvePath(const std::string& path, std::string& resolved) override {
    char* full = ::realpath(path.c_str(), nullptr);
    if (full == nullptr) return -errno;
    resolved = full;
    std::free(full);
    return 0;
  }

  int StatOpen(int fd, HostFileInfo& info) override {
    struct stat st;
    if (::fstat(fd, &st) < 0) return -errno;
    FillInfo(st, info);
    return 0;
  }

  int ListNames(const std::string& path, std::string& names) override {
    names.clear();
    DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
    if (dir == nullptr) return -errno;
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      names.append(entry->d_name, std::strlen(entry->d_name) + 1);
    }
    int error = errno;
    ::closedir(dir);
    return error != 0 ? -error : 0;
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
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::string();
    return std::string(target, static_cast<std::size_t>(length));
  }

  long ProcessId() override { return static_cast<long>(::getpid()); }

  bool ProcessExists(long pid) override {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  }

  bool IsTerminal(int fd) override { return ::isatty(fd) == 1; }

  int RunShell(const std::string& command, const std::string& pathPrefix) override {
    // The child gets our environment with PATH replaced. An empty PATH would
    // name the working directory: with no entry left the child has none, and
    // the shell's own default.
    const std::string child_path = ChildPath(pathPrefix);
    const std::string path_entry = "PATH=" + child_path;
    std::vector<char*> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (std::strncmp(*e, "PATH=", 5) != 0) env.push_back(*e);
    }
    if (!child_path.empty()) env.push_back(const_cast<char*>(path_entry.c_str()));
    env.push_back(nullptr);

    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    std::string command_copy = command;
    char* argv[] = {sh, dash_c, command_copy.data(), nullptr};

    pid_t pid = 0;
    // posix_spawn reports a failed exec as its result, which a bare fork
    // could only tell through an extra pipe.
    int rc = ::posix_spawn(&pid, sh, nullptr, nullptr, argv, env.data());
    if (rc != 0) return -rc;
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) return -errno;
    // Without WUNTRACED only an ended child is reported: by exit or by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Constant-initialised, so that a signal handler may reach it at any moment.
constinit PosixHost g_real_host;

}  // namespace

Host& RealHost() { return g_real_host; }

}  // namespace qp
