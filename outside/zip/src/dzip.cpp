// dzip: packs the files named by the record's item patterns into a zip archive.
#include "dzip.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "EntryName.h"
#include "FileSource.h"
#include "HostPath.h"
#include "ZipLimits.h"
#include "ZipText.h"

namespace {

struct PackFile {
  std::string hostPath;
  std::string entryName;
  uint64_t size;
};

// Deflating threads of one job: TIDEWELL_ZIP_THREADS, by default the processors up to 8;
// 1 leaves all deflating to libzip as it writes.
unsigned PackThreads() {
  const char* text = getenv("TIDEWELL_ZIP_THREADS");
  if (text && *text) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (end && !*end && v >= 1) return unsigned(std::min(v, 64L));
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : std::min(n, 8u);
}

// What one deflating thread is given at least: starting a thread costs about as much as a
// few milliseconds of deflating (more while other threads of the host spin), which is about
// 4 MB at the fast levels and a few hundred KB at the best.
uint64_t BytesPerThread(int level) { return level <= 3 ? 4u << 20 : level <= 6 ? 1u << 20 : 256u << 10; }

struct Collector {
  bool recurse = false;
  // Patterns with a wildcard or a bracket set, matched one by one; the others match only a
  // name equal to them without regard to ASCII case, so they are looked up by that name.
  std::vector<std::string> exclusions;
  std::unordered_set<std::string> plainExclusions;
  bool haveArchive = false;
  dev_t archiveDev = 0;
  ino_t archiveIno = 0;
  std::string archiveHost;
  std::vector<PackFile> files;
  int failure = 0;  // a ZipResult that ends the collecting

  void AddExclusion(std::string pattern) {
    if (pattern.find_first_of("*?[") == std::string::npos)
      plainExclusions.insert(ziptext::AsciiLower(std::move(pattern)));
    else
      exclusions.push_back(std::move(pattern));
  }

  bool Excluded(const std::string& relative) const {
    if (!plainExclusions.empty() && plainExclusions.count(ziptext::AsciiLower(relative))) return true;
    for (const std::string& pattern : exclusions)
      if (ziptext::WildMatch(pattern, relative)) return true;
    return false;
  }

  bool IsArchive(const std::string& host, const struct stat& st) const {
    if (host == archiveHost) return true;
    return haveArchive && st.st_dev == archiveDev && st.st_ino == archiveIno;
  }

  // libzip writes the archive under the archive's name plus a dot and six characters, then
  // renames it; one left by a killed job is not packed.
  bool IsArchiveTemp(const std::string& host) const {
    if (host.size() != archiveHost.size() + 7 || host.compare(0, archiveHost.size(), archiveHost) != 0 ||
        host[archiveHost.size()] != '.')
      return false;
    for (size_t i = archiveHost.size() + 1; i < host.size(); ++i)
      if (!isalnum((unsigned char)host[i])) return false;
    return true;
  }

  // Lists `folder` in name order; files matching `pattern` are taken, sub-folders walked
  // when recursing. Symbolic links are never followed, to files or folders, so nothing from
  // outside the folder is packed and the walk cannot loop.
  void Walk(const std::string& folder, const std::string& prefix, const std::string& pattern, int depth) {
    if (depth > 256 || failure) return;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
      // Its files would be missing from the archive without a word.
      failure = ZipErrRead;
      return;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::string base = folder.back() == '/' ? folder : folder + "/";
    for (const std::string& n : names) {
      std::string host = base + n;
      struct stat st;
      if (lstat(host.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      std::string relative = prefix + n;
      if (S_ISDIR(st.st_mode)) {
        if (recurse) {
          if (!SafeName(n)) return;
          Walk(host, relative + "/", pattern, depth + 1);
          if (failure) return;
        }
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      if (!ziptext::WildMatch(pattern, n)) continue;
      if (IsArchive(host, st) || IsArchiveTemp(host)) continue;
      if (Excluded(relative)) continue;
      if (!SafeName(n)) return;
      files.push_back({host, relative, uint64_t(st.st_size)});
    }
  }

  // A name that an unpacker could not write back as one name in its folder (a control
  // character, a backslash or colon, only dots and blanks) fails the job.
  bool SafeName(const std::string& name) {
    std::vector<std::string> parts;
    bool isFolder = false;
    if (name.find('\\') == std::string::npos && zipname::SplitSafe(name, parts, isFolder) &&
        parts.size() == 1 && !isFolder)
      return true;
    failure = ZipErrUnsafeName;
    return false;
  }

  // One item pattern: a file, a folder (all its files), or a pattern in a folder.
  bool AddItem(const std::string& item) {
    std::string host;
    std::string spec = ziptext::ForwardSlashes(item);
    size_t slash = spec.find_last_of('/');
    std::string last = slash == std::string::npos ? spec : spec.substr(slash + 1);
    if (!ziptext::HasWildcard(last)) {
      if (!zippath::ToHost(item.c_str(), host)) return false;
      struct stat st;
      if (stat(host.c_str(), &st) != 0) return true;  // matches nothing
      if (S_ISDIR(st.st_mode)) {
        Walk(host, "", "*", 0);
      } else if (S_ISREG(st.st_mode) && !IsArchive(host, st)) {
        struct stat lst;
        std::string name = host.substr(host.find_last_of('/') + 1);
        if (lstat(host.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) return true;  // links are not packed
        if (!Excluded(name) && SafeName(name)) files.push_back({host, name, uint64_t(st.st_size)});
      }
      return true;
    }
    // The wildcard part stays as given; only the folder part is looked up.
    std::string folderSpec;
    if (slash == std::string::npos) {
      folderSpec = ".";
    } else if (slash == 0) {
      folderSpec = "/";
    } else {
      folderSpec = item.substr(0, slash);
      if (folderSpec.size() == 2 && folderSpec[1] == ':') folderSpec += '\\';
    }
    if (!zippath::ToHost(folderSpec.c_str(), host)) return false;
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    Walk(host, "", last, 0);
    return true;
  }
};

int ErrorCode(zip_error_t* error, const PackProgress& progress) {
  if (progress.cancelled) return ZipErrCancelled;
  if (progress.readFailed) return ZipErrRead;
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_MEMORY: return ZipErrMemory;
    case ZIP_ER_OPEN:
    case ZIP_ER_READ: return ZipErrRead;
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS: return ZipErrBadArchive;
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_COMPNOTSUPP: return ZipErrUnsupported;
    default: return ZipErrWrite;
  }
}

// The archive's own name and file, so that neither it nor libzip's temporary beside it is
// packed; then every file the items name, less the exclusions. ZipOk or the job's failure.
int CollectFiles(const ZipCommand* cmd, const std::string& archiveHost, Collector& collector) {
  collector.recurse = cmd->recurse != 0;
  collector.archiveHost = archiveHost;
  struct stat ast;
  if (stat(archiveHost.c_str(), &ast) == 0) {
    collector.haveArchive = true;
    collector.archiveDev = ast.st_dev;
    collector.archiveIno = ast.st_ino;
  }
  std::vector<std::string> items;
  try {
    if (cmd->useExclusions && cmd->exclusionList) {
      for (std::string& e : ziptext::SplitList(cmd->exclusionList))
        collector.AddExclusion(ziptext::ForwardSlashes(e));
    }
    items = ziptext::SplitList(cmd->itemList);
    if (items.empty()) return ZipErrNothingToDo;
    for (const std::string& item : items) {
      if (!collector.AddItem(item)) return ZipErrBadArgument;
      if (collector.failure) return collector.failure;
    }
  } catch (...) {
    return ZipErrMemory;
  }
  return collector.files.empty() ? ZipErrNothingToDo : ZipOk;
}

// Deflating ahead on worker threads gives the same entries; stored entries and single files
// gain nothing from it, and a job too small to share keeps fewer threads. Null when there is
// no pool: libzip then deflates as it writes.
std::unique_ptr<DeflatePool> StartPool(const std::vector<PackFile>& files, int level) {
  unsigned threads = PackThreads();
  uint64_t total = 0;
  for (const PackFile& f : files) total += f.size;
  threads = unsigned(std::min<uint64_t>(threads, total / BytesPerThread(level) + 1));
  if (level == 0 || threads <= 1 || files.size() <= 1) return nullptr;
  try {
    std::vector<std::string> paths;
    std::vector<uint64_t> sizes;
    for (const PackFile& f : files) {
      paths.push_back(f.hostPath);
      sizes.push_back(f.size);
    }
    return std::make_unique<DeflatePool>(std::move(paths), std::move(sizes), level,
                                         std::min<unsigned>(threads, unsigned(files.size())),
                                         kDeflateAheadBudget);
  } catch (...) {
    return nullptr;
  }
}

// One entry per file, its source the pool's stream when deflated ahead, else the file.
// ZipOk, or the job's failure with the archive discarded.
int AddEntries(zip_t* za, const std::vector<PackFile>& files, DeflatePool* pool, int level,
               const char* password, PackProgress* progress) {
  for (size_t k = 0; k < files.size(); ++k) {
    const PackFile& f = files[k];
    bool held = pool && pool->Held(k);
    zip_source_t* src = held ? CreateHeldSource(za, pool, k, f.entryName, progress)
                             : CreateFileSource(za, f.hostPath, f.entryName, progress);
    if (!src) {
      zip_discard(za);
      return ZipErrMemory;
    }
    zip_int64_t index = zip_file_add(za, f.entryName.c_str(), src, ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(src);
      zip_discard(za);
      return ZipErrBadArgument;
    }
    zip_uint64_t i = zip_uint64_t(index);
    // An entry deflated ahead keeps the default method, so that libzip copies its stream.
    if (level == 0)
      zip_set_file_compression(za, i, ZIP_CM_STORE, 0);
    else if (!held)
      zip_set_file_compression(za, i, ZIP_CM_DEFLATE, zip_uint32_t(level));
    if (password && zip_file_set_encryption(za, i, ZIP_EM_AES_256, password) != 0) {
      zip_discard(za);
      return ZipErrUnsupported;
    }
  }
  return ZipOk;
}

// libzip writes a temporary file beside the archive and renames it into place, so a failed
// or cancelled job leaves the former archive (or none) rather than a torn one.
int WriteArchive(zip_t* za, const PackProgress& progress) {
  if (zip_close(za) != 0) {
    int code = ErrorCode(zip_get_error(za), progress);
    zip_discard(za);
    return code;
  }
  return ZipOk;
}

}  // namespace

extern "C" ZIPAPI int dzip(ZipCommand* cmd) {
  if (!cmd || cmd->structSize != int32_t(sizeof(ZipCommand))) return ZipErrBadRecord;
  if (cmd->function != ZipFunctionAdd) return ZipErrBadRecord;
  std::string archiveHost;
  if (!zippath::ToHost(cmd->archivePath, archiveHost)) return ZipErrBadArgument;

  Collector collector;
  if (int code = CollectFiles(cmd, archiveHost, collector); code != ZipOk) return code;

  int level = cmd->level < 0 ? 0 : cmd->level > 9 ? 9 : cmd->level;
  const char* password = cmd->encrypt && cmd->password && cmd->password[0] ? cmd->password : nullptr;

  int zerr = 0;
  zip_t* za = zip_open(archiveHost.c_str(), ZIP_CREATE, &zerr);
  if (!za) return zerr == ZIP_ER_NOZIP || zerr == ZIP_ER_INCONS ? ZipErrBadArchive : ZipErrArchiveOpen;

  // The sources report to it until the archive is written.
  PackProgress progress;
  progress.entryFn = cmd->progressA;
  progress.entryContext = cmd->progressAContext;
  progress.bytesFn = cmd->progressB;
  progress.bytesContext = cmd->progressBContext;
  progress.entryCount = collector.files.size();

  std::unique_ptr<DeflatePool> pool = StartPool(collector.files, level);
  if (int code = AddEntries(za, collector.files, pool.get(), level, password, &progress); code != ZipOk)
    return code;
  return WriteArchive(za, progress);
}
