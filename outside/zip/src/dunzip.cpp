// dunzip: unpacks the matching entries of a zip archive into a destination folder, and
// nowhere else.
#include "dunzip.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "EntryName.h"
#include "HostPath.h"
#include "RawNames.h"
#include "ZipLimits.h"
#include "ZipText.h"

namespace {

struct Entry {
  zip_uint64_t index;
  std::string name;
  std::vector<std::string> parts;
  bool isFolder;
  zip_uint64_t size;
  time_t mtime;
  bool hasMtime;
};

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  void reset(int f) {
    if (fd >= 0) close(fd);
    fd = f;
  }
};

// Creates the folder path on the host, like mkdir -p.
bool MakeHostFolders(const std::string& path) {
  std::string sofar;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') sofar = "/", i = 1;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) {
      sofar += path.substr(i, j - i);
      if (mkdir(sofar.c_str(), 0777) != 0 && errno != EEXIST) return false;
      sofar += '/';
    }
    i = j + 1;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens (creating as needed) the folder `parts[0..count)` below `root`, one component at a
// time and never through a symbolic link, so nothing can lead out of the destination.
int OpenFolderBelow(int root, const std::vector<std::string>& parts, size_t count) {
  int fd = dup(root);
  for (size_t k = 0; k < count && fd >= 0; ++k) {
    const char* n = parts[k].c_str();
    if (mkdirat(fd, n, 0777) != 0 && errno != EEXIST) {
      close(fd);
      return -1;
    }
    int next = openat(fd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

// What one unpack may write in all, in bytes: TIDEWELL_UNZIP_LIMIT, by default
// kDefaultUnpackLimit.
uint64_t UnpackLimit() {
  constexpr uint64_t kDefault = kDefaultUnpackLimit;
  const char* text = getenv("TIDEWELL_UNZIP_LIMIT");
  if (!text || !*text) return kDefault;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || !end || *end || text[0] == '-') return kDefault;
  return v;
}

// Unpacked data is written under a hidden temporary name and renamed into place:
// ".~unz.<process>.<number>". One whose process is gone is a leftover of a killed unpack.
const char kTempPrefix[] = ".~unz.";
std::atomic<unsigned long> g_tempNumber{0};

std::string TempName() {
  return kTempPrefix + std::to_string(getpid()) + "." + std::to_string(++g_tempNumber);
}

bool IsStaleTemp(const char* name) {
  size_t n = sizeof kTempPrefix - 1;
  if (strncmp(name, kTempPrefix, n) != 0) return false;
  const char* p = name + n;
  char* end = nullptr;
  errno = 0;
  long pid = strtol(p, &end, 10);
  if (errno != 0 || end == p || *end != '.' || pid <= 0) return false;
  const char* q = end + 1;
  if (!*q) return false;
  for (; *q; ++q)
    if (*q < '0' || *q > '9') return false;
  return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Removes the leftovers of killed unpacks from the folder open at `fd`.
void RemoveStaleTemps(int fd) {
  int listing = dup(fd);
  if (listing < 0) return;
  DIR* dir = fdopendir(listing);
  if (!dir) {
    close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (dirent* e = readdir(dir))
    if (IsStaleTemp(e->d_name)) stale.push_back(e->d_name);
  closedir(dir);
  for (const std::string& n : stale) {
    struct stat st;
    if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(fd, n.c_str(), 0);
  }
}

int ZipErrorToCode(int ze) {
  switch (ze) {
    case ZIP_ER_CRC: return ZipErrCrc;
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return ZipErrPassword;
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_COMPNOTSUPP: return ZipErrUnsupported;
    case ZIP_ER_MEMORY: return ZipErrMemory;
    default: return ZipErrBadArchive;
  }
}

bool Report(ZipProgressFn fn, void* context, const std::string& name, int number) {
  return !fn || fn(name.c_str(), number, context) == 0;
}

int ExtractFile(zip_t* za, const Entry& e, int folderFd, const UnzipCommand* cmd, std::vector<char>& buffer) {
  const std::string& leaf = e.parts.back();
  struct stat st;
  if (fstatat(folderFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return ZipErrWrite;  // a folder or link stands in the way
    if (!cmd->overwrite) return ZipOk;
    if (cmd->query && cmd->query(ZipQueryReplace, int32_t(e.index), int32_t(e.size & 0xffffffffu),
                                 int32_t(e.size >> 32), 0, 0, cmd->queryContext) != 0)
      return ZipOk;
  }
  zip_file_t* zf = zip_fopen_index(za, e.index, 0);
  if (!zf) return ZipErrorToCode(zip_error_code_zip(zip_get_error(za)));
  // Written under a temporary name and renamed, so a damaged entry leaves no torn file.
  std::string temp = TempName();
  Fd out(openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.fd < 0) {
    zip_fclose(zf);
    return ZipErrWrite;
  }
  int code = ZipOk;
  zip_uint64_t done = 0;
  int lastPercent = 0;
  if (!Report(cmd->progressB, cmd->progressBContext, e.name, 0)) code = ZipErrCancelled;
  while (code == ZipOk) {
    zip_int64_t n = zip_fread(zf, buffer.data(), buffer.size());
    if (n < 0) {
      code = ZipErrorToCode(zip_error_code_zip(zip_file_get_error(zf)));
      break;
    }
    if (n == 0) break;
    // The declared size bounds what an entry may write.
    if (zip_uint64_t(n) > e.size - done) {
      code = ZipErrSizeMismatch;
      break;
    }
    const char* p = buffer.data();
    zip_int64_t left = n;
    while (left > 0) {
      ssize_t w = write(out.fd, p, size_t(left));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        code = ZipErrWrite;
        break;
      }
      p += w;
      left -= w;
    }
    done += zip_uint64_t(n);
    int pct = e.size ? int(done >= e.size ? 100 : done * 100 / e.size) : 100;
    if (pct != lastPercent) {
      lastPercent = pct;
      if (!Report(cmd->progressB, cmd->progressBContext, e.name, pct)) code = ZipErrCancelled;
    }
  }
  zip_fclose(zf);
  if (code == ZipOk && done != e.size) code = ZipErrSizeMismatch;
  if (code == ZipOk && e.hasMtime) {
    struct timespec times[2] = {{e.mtime, 0}, {e.mtime, 0}};
    futimens(out.fd, times);
  }
  int closed = close(out.fd);
  out.fd = -1;
  if (code == ZipOk && closed != 0) code = ZipErrWrite;
  if (code == ZipOk && renameat(folderFd, temp.c_str(), folderFd, leaf.c_str()) != 0) code = ZipErrWrite;
  if (code != ZipOk) unlinkat(folderFd, temp.c_str(), 0);
  return code;
}

}  // namespace

extern "C" ZIPAPI int dunzip(UnzipCommand* cmd) {
  if (!cmd || cmd->structSize != int32_t(sizeof(UnzipCommand))) return ZipErrBadRecord;
  if (cmd->function != UnzipFunctionExtract) return ZipErrBadRecord;
  std::string archiveHost, destHost;
  if (!zippath::ToHost(cmd->archivePath, archiveHost)) return ZipErrBadArgument;
  if (!zippath::ToHost(cmd->destination, destHost)) return ZipErrBadArgument;

  int zerr = 0;
  zip_t* za = zip_open(archiveHost.c_str(), ZIP_RDONLY, &zerr);
  if (!za) return zerr == ZIP_ER_OPEN || zerr == ZIP_ER_NOENT ? ZipErrArchiveOpen : ZipErrBadArchive;
  struct Closer {
    zip_t* za;
    ~Closer() { zip_discard(za); }
  } closer{za};

  if (cmd->decrypt && cmd->password && cmd->password[0]) zip_set_default_password(za, cmd->password);

  // libzip turns a NUL in a stored name into a blank; such a name is refused all the same.
  if (zipraw::AnyNameHasNul(archiveHost)) return ZipErrUnsafeName;

  std::vector<std::string> patterns = ziptext::SplitList(cmd->itemList);
  std::vector<Entry> entries;
  try {
    zip_int64_t count = zip_get_num_entries(za, 0);
    // Every name is checked before anything is written: an archive with one hostile name
    // is refused as a whole.
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(za, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0 || !st.name) return ZipErrBadArchive;
      Entry e;
      e.index = zip_uint64_t(i);
      e.name = st.name;
      if (!zipname::SplitSafe(e.name, e.parts, e.isFolder)) return ZipErrUnsafeName;
      if (!(st.valid & ZIP_STAT_SIZE)) return ZipErrBadArchive;
      e.size = st.size;
      e.hasMtime = (st.valid & ZIP_STAT_MTIME) != 0;
      e.mtime = st.mtime;
      bool wanted = patterns.empty();
      std::string forward = ziptext::ForwardSlashes(e.name);
      for (const std::string& p : patterns)
        if (ziptext::WildMatch(ziptext::ForwardSlashes(p), forward)) wanted = true;
      if (wanted) entries.push_back(std::move(e));
    }
  } catch (...) {
    return ZipErrMemory;
  }

  // The declared sizes are checked against the bound before anything is written; each
  // entry is then held to its declared size.
  uint64_t limit = UnpackLimit(), total = 0;
  for (const Entry& e : entries) {
    if (e.size > limit - total) return ZipErrTooLarge;
    total += e.size;
  }

  if (!MakeHostFolders(destHost)) return ZipErrDestination;
  Fd root(open(destHost.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return ZipErrDestination;
  RemoveStaleTemps(root.fd);
  std::set<std::string> cleaned;

  std::vector<char> buffer(1 << 16);
  size_t n = entries.size();
  for (size_t k = 0; k < n; ++k) {
    const Entry& e = entries[k];
    if (!Report(cmd->progressA, cmd->progressAContext, e.name, int(k * 100 / n))) return ZipErrCancelled;
    size_t folders = e.isFolder ? e.parts.size() : e.parts.size() - 1;
    Fd folder(OpenFolderBelow(root.fd, e.parts, folders));
    if (folder.fd < 0) return ZipErrWrite;
    if (e.isFolder) continue;
    if (folders > 0) {
      std::string path;
      for (size_t i = 0; i < folders; ++i) path += e.parts[i] + "/";
      if (cleaned.insert(path).second) RemoveStaleTemps(folder.fd);
    }
    int code = ExtractFile(za, e, folder.fd, cmd, buffer);
    if (code != ZipOk) return code;
  }
  return ZipOk;
}
