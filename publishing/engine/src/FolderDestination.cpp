// A destination folder on this machine.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "Destination.h"

namespace {

// Publishes into a local folder in two stages that share the queue m_pending. Put writes and
// checks a temporary file beside its target and queues the pair; Finish flushes all queued files
// and then renames them in the order they were put. A pair leaves the queue once its rename has
// succeeded, and the destructor deletes the temporary files still queued. Removing, renaming and
// listing act on the folder at once and do not wait for Finish.
std::string Errno(const std::string& what) { return what + ": " + strerror(errno); }

// The process `pid` is an engine still running: its program name is ours.
bool EngineRunning(pid_t pid) {
  auto comm = [](const std::string& path) {
    char buf[64] = {};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf - 1) : -1;
    if (fd >= 0) close(fd);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
  };
  // A process that is gone, or whose name cannot be read, gives an empty string and counts as not
  // running. Comparing the names keeps another program that got the same process number from
  // passing for an engine.
  std::string theirs = comm("/proc/" + std::to_string(pid) + "/comm");
  return !theirs.empty() && theirs == comm("/proc/self/comm");
}

class FolderDestination : public Destination {
 public:
  explicit FolderDestination(std::string root) : m_root(std::move(root)) {
    while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
  }
  ~FolderDestination() override {
    for (const auto& [temp, target] : m_pending) unlink(temp.c_str());
  }

  bool Finish(std::string& error) override {
    // Every file's data is on the disk before any of them goes live. Their writing was
    // started as each was put, so the file system has given them their blocks already, and
    // the first flush's journal commit takes all of them: the later flushes find little or
    // nothing left to do. (Flushing on threads of their own cost more here than it saved:
    // making and ending threads in a process whose other threads spin is slow.)
    for (const auto& [temp, target] : m_pending) {
      // The first file that cannot be flushed ends Finish before any rename, so nothing of this
      // operation is live yet and the whole queue remains.
      int fd = open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      bool synced = fd >= 0 && fdatasync(fd) == 0;
      if (!synced) error = Errno("cannot flush " + temp);
      if (fd >= 0) close(fd);
      if (!synced) return false;
    }
    while (!m_pending.empty()) {
      // The references point into the queue's front, so the pair may be popped only after its last
      // use. If a rename fails, the files before it are already live, while this one and the later
      // ones stay queued.
      const auto& [temp, target] = m_pending.front();
      if (rename(temp.c_str(), target.c_str()) != 0) {
        error = Errno("cannot rename into " + target);
        return false;
      }
      m_pending.pop_front();
    }
    return true;
  }

  bool Put(const std::string& rel, ByteSource& source, uint64_t size, std::string& error) override {
    if (!CheckSafeRelativePath(rel, error)) return false;
    std::vector<std::string> parts = SplitRelativePath(rel);
    std::string folder = m_root;
    struct stat st;
    // Only the last level of the root is made when missing; the folder above it must exist.
    if (stat(folder.c_str(), &st) != 0 && !EnsureFolder(folder, error)) return false;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      folder += "/" + parts[i];
      if (!EnsureFolder(folder, error)) return false;
    }
    if (!Writable(folder, error)) return false;
    const std::string& name = parts.back();
    std::string target = folder + "/" + name;
    // `index.html` put by process 4321 is written as `.index.html.thplov-4321.part`. Being in the
    // target's folder keeps the later rename within one file system, and IsLeftover reads the
    // process number back from the name.
    std::string temp = folder + "/." + name + ".thplov-" + std::to_string(getpid()) + ".part";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = Errno("cannot create " + temp);
      return false;
    }
    bool ok = Copy(source, fd, error);
    // The result is ignored, since this only starts the writing; the fdatasync in Finish decides
    // whether the data has arrived.
    if (ok) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // start writing it out
    // A failed close can report a write error that came late. It counts only when the copy
    // succeeded, so an earlier error message is not overwritten.
    if (close(fd) != 0 && ok) ok = (error = Errno("cannot write " + temp), false);
    // Catches a source that ended early or gave more bytes than announced.
    if (ok && (stat(temp.c_str(), &st) != 0 || (uint64_t)st.st_size != size)) {
      error = "the copy holds " + std::to_string(st.st_size) + " bytes of " + std::to_string(size);
      ok = false;
    }
    // A target that does not exist yet is fine. lstat looks at the name itself, so a link there is
    // refused, not replaced.
    if (ok && lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      error = target + " is not a plain file";
      ok = false;
    }
    if (!ok) {
      unlink(temp.c_str());
      return false;
    }
    m_pending.emplace_back(temp, target);
    return true;
  }

  bool List(const std::string& folder, std::vector<DestinationEntry>& entries, bool& exists,
            std::string& error) override {
    entries.clear();
    exists = true;
    if (!folder.empty() && !SafeRelativePath(folder)) {
      error = "an unsafe name";
      return false;
    }
    std::string path = folder.empty() ? m_root : m_root + "/" + folder;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // ENOTDIR below the root means that something other than a folder has the name, so the folder
    // is not there. For the root itself it is an error, as nothing could be published into it.
    if (fd < 0 && (errno == ENOENT || (errno == ENOTDIR && !folder.empty()))) {
      exists = false;
      return true;
    }
    // Once fdopendir succeeds the stream owns the descriptor and closedir closes it; only after a
    // failure is it closed by hand.
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
      error = Errno("cannot read the folder " + path);
      if (fd >= 0) close(fd);
      return false;
    }
    while (dirent* e = readdir(dir)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      struct stat st;
      // The entry itself is examined, not what a link points to, so a link to a folder is not
      // reported as a folder and a survey does not walk through it.
      bool isFolder = fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      entries.push_back({e->d_name, isFolder});
    }
    closedir(dir);
    return true;
  }

  bool RemoveFile(const std::string& rel, std::string& error) override {
    if (!CheckSafeRelativePath(rel, error)) return false;
    std::string path = m_root + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      // ENOTDIR means that a component above is no folder, so the file cannot exist either.
      if (errno == ENOENT || errno == ENOTDIR) return true;
      error = Errno("cannot see " + path);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      error = path + " is a folder";
      return false;
    }
    if (!Writable(path.substr(0, path.find_last_of('/')), error)) return false;
    // ENOENT here means that the file went away after the look above, which is the result wanted.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      error = Errno("cannot delete " + path);
      return false;
    }
    return true;
  }

  bool RemoveFolder(const std::string& rel, std::string& error) override {
    if (!CheckSafeRelativePath(rel, error)) return false;
    std::string path = m_root + "/" + rel;
    if (!Writable(path.substr(0, path.find_last_of('/')), error)) return false;
    // rmdir itself refuses a folder that holds anything, so one filled since the caller listed it
    // stays and is reported as an error.
    if (rmdir(path.c_str()) != 0 && errno != ENOENT) {
      error = Errno("cannot remove the folder " + path);
      return false;
    }
    return true;
  }

  bool Finds(const std::string& rel) override {
    struct stat st;
    return SafeRelativePath(rel) && lstat((m_root + "/" + rel).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool Rename(const std::string& from, const std::string& to, std::string& error) override {
    if (!CheckSafeRelativePath(from, error) || !CheckSafeRelativePath(to, error)) return false;
    std::string a = m_root + "/" + from, b = m_root + "/" + to;
    // The flag makes the kernel check and rename in one step, so an existing `to` is never
    // overwritten on this path.
    int rc = renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE);
    struct stat sa, sb;
    if (rc != 0 && errno == EINVAL) {  // a file system without the flag: looked at first
      // Setting errno to EEXIST lets the check for the same file below serve both ways of
      // renaming.
      rc = lstat(b.c_str(), &sb) == 0 ? (errno = EEXIST, -1) : rename(a.c_str(), b.c_str());
    }
    if (rc == 0) return true;
    // Taken by the file itself: a file system that folds case and keeps the spelling.
    if (errno == EEXIST && lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 &&
        sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
      return true;
    error = Errno("cannot rename " + a + " to " + b);
    return false;
  }

  // ".NAME.thplov-PID.part", PID neither this process nor an engine still running.
  bool IsLeftover(const std::string& name, const std::vector<DestinationEntry>&) const override {
    static const std::string kMark = ".thplov-", kEnd = ".part";
    // The 2 stands for the leading dot and at least one character of the file's name.
    if (name.size() < 2 + kMark.size() + kEnd.size() || name[0] != '.' ||
        name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
      return false;
    // The last mark counts, because the file's own name may contain the same text. In
    // `.a.html.thplov-4321.part`, 24 characters long, the mark is at 7 and the digits are the 24 -
    // 5 - 7 - 8 = 4 characters from 15.
    size_t mark = name.rfind(kMark, name.size() - kEnd.size());
    if (mark == std::string::npos || mark < 2) return false;
    std::string digits = name.substr(mark + kMark.size(), name.size() - kEnd.size() - mark - kMark.size());
    // Nine digits reach at most 999999999, which fits a 32-bit pid_t, so neither the conversion
    // nor the cast can overflow.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    pid_t pid = (pid_t)std::stol(digits);
    return pid != getpid() && !EngineRunning(pid);
  }

  std::string Describe() const override { return m_root; }

 private:
  // A folder of the path, made when missing; links are not followed.
  static bool EnsureFolder(const std::string& folder, std::string& error) {
    struct stat st;
    if (lstat(folder.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return true;
      error = folder + " is not a folder";
      return false;
    }
    if (mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) return true;
    error = Errno("cannot make the folder " + folder);
    return false;
  }

  // A folder its owner made read-only is not written, whoever runs the engine.
  static bool Writable(const std::string& folder, std::string& error) {
    struct stat st;
    // The owner's bit is read from the mode because an access check would let root write despite
    // it.
    if (stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IWUSR)) return true;
    error = "the folder " + folder + " is read-only";
    return false;
  }

  bool Copy(ByteSource& source, int fd, std::string& error) {
    std::vector<char> buf(1 << 16);
    for (;;) {
      // Asked before each block of up to 65536 bytes, so a stop takes effect within one block; Put
      // then deletes the partial file.
      if (StopAsked()) {
        error = "the copy was stopped";
        return false;
      }
      long n = source.Read(buf.data(), buf.size());
      if (n < 0) {
        error = "cannot read the file to send";
        return false;
      }
      if (n == 0) return true;
      for (long off = 0; off < n;) {
        // write may take fewer bytes than offered, so the loop goes on from `off` until the block
        // is out. An interrupted call is repeated from the same place.
        ssize_t w = write(fd, buf.data() + off, (size_t)(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          error = Errno("cannot write");
          return false;
        }
        off += w;
      }
    }
  }

  std::string m_root;
  std::deque<std::pair<std::string, std::string>> m_pending;  // temporary name, target
};

}  // namespace

std::unique_ptr<Destination> MakeFolderDestination(const std::string& hostRoot) {
  return std::make_unique<FolderDestination>(hostRoot);
}
