// The operations: publish and update (prepare through the bridge, send, delete, commit),
// trial publish, test socket, the account file, and the component update.
#include "Operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tw/twpath.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BridgeProcess.h"
#include "Destination.h"
#include "DestinationSurvey.h"
#include "EngineLimits.h"
#include "EngineLog.h"
#include "EngineSettings.h"
#include "NoticeReceiver.h"
#include "SiteArchive.h"
#include "fileprep.h"

namespace {

// Opens for reading a file that a listing found to be a plain file: null when it is no
// longer one (a link or a named pipe put in its place since), without waiting on a pipe.
FILE* OpenListedFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

constexpr char kAccountFile[] = "thplov-account.txt";
constexpr char kProbeFile[] = ".thplov-probe";
constexpr char kTrialFolder[] = "trial";

std::string Field(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string data) : m_data(std::move(data)) {}
  long Read(char* buf, size_t n) override {
    size_t k = std::min(n, m_data.size() - m_pos);
    memcpy(buf, m_data.data() + m_pos, k);
    m_pos += k;
    return (long)k;
  }

 private:
  std::string m_data;
  size_t m_pos = 0;
};

class FileSource : public ByteSource {
 public:
  explicit FileSource(FILE* f) : m_file(f) {}
  ~FileSource() override { fclose(m_file); }
  long Read(char* buf, size_t n) override {
    size_t k = fread(buf, 1, n, m_file);
    return ferror(m_file) ? -1 : (long)k;
  }

 private:
  FILE* m_file;
};

struct Context {
  const EntryRequest& request;
  HWND reply;
  HWND self;
  EngineSettings settings;
  EngineLog log;
};

// The site folder: the request's text when it names a folder, else the first site folder
// of the shared INI file. Windows form (for the file preparation) and host form.
bool SiteFolder(const Context& c, std::string& windowsPath, std::string& hostPath) {
  std::string text = Field(c.request.text, sizeof c.request.text);
  struct stat st;
  if (!text.empty()) {
    std::string host = HostPathOf(text);
    if (!host.empty() && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      hostPath = host;
      windowsPath = text[0] == '/' ? TwWindowsPath(text.c_str()) : text;
      return true;
    }
  }
  char dir[kSiteDirRoom];
  GetPrivateProfileStringA(kKeyDirN.section, "Dir0", "", dir, sizeof dir, c.settings.sharedIni.c_str());
  std::string host = HostPathOf(dir);
  if (dir[0] && !host.empty() && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    hostPath = host;
    windowsPath = dir[0] == '/' ? TwWindowsPath(dir) : dir;
    return true;
  }
  return false;
}

LRESULT SendPrepRequest(const Context& c, const FilePrepBlock& block) {
  COPYDATASTRUCT cds{KindPrepRequest, sizeof block, const_cast<FilePrepBlock*>(&block)};
  // The bridge clears its busy mark just after its worker's last notice: a request refused
  // right then is taken a moment later.
  for (int attempt = 0; attempt < kPrepRequestAttempts; ++attempt) {
    if (attempt) Sleep(5);
    if (!IsWindow(c.reply)) return FALSE;
    if (SendMessageA(c.reply, WM_COPYDATA, reinterpret_cast<WPARAM>(c.self), reinterpret_cast<LPARAM>(&cds)))
      return TRUE;
  }
  return FALSE;
}

// Has the bridge run one file preparation for us and returns its result, or -1.
int Prepare(const Context& c, NoticeReceiver& notices, int mode, bool cleanFirst, const std::string& site) {
  FilePrepBlock block;
  memset(&block, 0, sizeof block);
  block.blockSize = sizeof block;
  block.reserved1 = 1;
  block.mode = mode;
  block.zipLevel = c.settings.zipLevel;
  block.cleanFirst = cleanFirst ? 1 : 0;
  snprintf(block.notifyCaption, sizeof block.notifyCaption, "%s", notices.caption().c_str());
  if (site.size() >= sizeof block.folder) return -1;
  memcpy(block.folder, site.c_str(), site.size() + 1);
  if (!SendPrepRequest(c, block)) {
    c.log.Line("the bridge did not take the preparation request");
    return -1;
  }
  return notices.WaitFor(mode == ModeCommit ? NoticeCommitDone : NoticeComplete, kPrepareTimeoutMs, c.reply);
}

// The destination of the settings; a transfer to it ends once the bridge has gone.
std::unique_ptr<Destination> OpenDestination(const Context& c, std::string& error) {
  std::unique_ptr<Destination> dest = MakeDestination(c.settings, error);
  if (dest) dest->StopWhen(BridgeGone);
  return dest;
}

STATUS Fail(const Context& c, const std::string& what) {
  c.log.Line("FAILED: " + what + "; nothing was committed");
  return StatusFailed;
}

// The names in one folder of the site, without "." and ".." and, at the top, without the
// work files; false with the error when the folder is nested too deep or cannot be read.
bool ListSiteFolder(const std::string& host, int depth, std::vector<std::string>& names, std::string& error) {
  if (depth > 64) {
    error = "folders nested too deep";
    return false;
  }
  DIR* dir = opendir(host.c_str());
  if (!dir) {
    error = "cannot read " + host;
    return false;
  }
  while (dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && !(depth == 0 && IsWorkFileName(e->d_name)))
      names.push_back(e->d_name);
  closedir(dir);
  return true;
}

// The files and folders of the site folder as it spells them, the work files left out.
struct SiteTree {
  struct File {
    std::string rel;
    uint64_t size;
  };
  std::vector<File> files;
  std::set<std::string> folders;
};

bool ReadSiteTree(const std::string& host, const std::string& rel, int depth, SiteTree& tree,
                  std::string& error) {
  std::vector<std::string> names;
  if (!ListSiteFolder(host, depth, names, error)) return false;
  for (const std::string& n : names) {
    std::string child = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (!SafeRelativePath(child) || lstat((host + "/" + n).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      tree.folders.insert(child);
      if (!ReadSiteTree(host + "/" + n, child, depth + 1, tree, error)) return false;
    } else if (S_ISREG(st.st_mode)) {  // links are not followed
      tree.files.push_back({child, (uint64_t)st.st_size});
    }
  }
  return true;
}

// A put, tried again up to kPutAttempts in all while its failure is a transient one; every
// new try is logged with the failure before it. Once the bridge has gone, a put that stopped
// for it, or failed otherwise, is not tried again.
template <class Put>
bool PutRetried(const Context& c, Destination& dest, const std::string& name, std::string& error, Put put) {
  for (int attempt = 1;; ++attempt) {
    if (put(error)) return true;
    if (BridgeGone()) {
      error = "the bridge has gone (" + error + ")";
      return false;
    }
    if (attempt == kPutAttempts || !dest.LastFailureTransient()) return false;
    c.log.Line("retrying " + name + " (try " + std::to_string(attempt + 1) + " of " +
               std::to_string(kPutAttempts) + ") after: " + error);
    Sleep(200 * attempt);  // a moment for a server that is shedding load
  }
}

// Puts a file of the site folder as it is there now.
bool PutSiteFile(Destination& dest, const std::string& siteHost, const SiteTree::File& f,
                 std::string& error) {
  FILE* file = OpenListedFile(siteHost + "/" + f.rel);
  if (!file) {
    error = "cannot read " + f.rel;
    return false;
  }
  FileSource source(file);
  return dest.Put(f.rel, source, f.size, error);
}

// Removes the temporary files that earlier runs, killed or failed, left at the destination.
bool RemoveLeftovers(const Context& c, Destination& dest, const DestinationSurvey& survey,
                     std::string& error) {
  for (const std::string& rel : survey.Leftovers())
    if (!dest.RemoveFile(rel, error)) {
      error = "removing the temporary file " + rel + ": " + error;
      return false;
    }
  if (!survey.Leftovers().empty())
    c.log.Line("removed " + std::to_string(survey.Leftovers().size()) + " temporary files of an earlier run");
  return true;
}

// Publish (the whole site) or update (what changed): prepare, send every new and changed
// file, then delete, and commit only when all of it arrived. The site's lists name files in
// lower case; the destination's listing says how it spells them, so that a file in a folder
// named with capitals is found for deletion, and a file whose name changed only in case is
// put under its new name and the old one removed.
STATUS PublishOrUpdate(const Context& c, bool whole) {
  const char* name = whole ? "publish" : "update";
  std::string site, siteHost, error;
  if (!SiteFolder(c, site, siteHost)) return Fail(c, std::string(name) + ": no site folder");
  std::unique_ptr<Destination> dest = OpenDestination(c, error);
  if (!dest) return Fail(c, std::string(name) + ": " + error);
  c.log.Line(std::string(name) + ": " + site + " to " + dest->Describe());

  NoticeReceiver notices(c.log);
  if (!notices.ok()) return Fail(c, "no notice window");
  int prepared = Prepare(c, notices, ModePrepare, whole, site);
  if (prepared != PrepOk && prepared != PrepNothingChanged) {
    const std::string why = notices.Failure();
    return Fail(c, "the preparation of the site folder ended with " + std::to_string(prepared) +
                       (why.empty() ? "" : ": " + why));
  }

  std::vector<std::string> deleted;
  if (!ReadDeletedList(siteHost + "/_a_c_c_t.del", site, deleted, error)) return Fail(c, error);
  SiteArchive archive;
  const std::string archivePath = siteHost + "/_a_c_c_t.zip";
  if (!archive.Open(archivePath, error)) return Fail(c, error);
  SiteTree tree;
  if (!ReadSiteTree(siteHost, "", 0, tree, error)) return Fail(c, error);

  // The destination's folders that the site and the deleted files name.
  std::set<std::string> wanted;
  for (const std::string& folder : tree.folders) wanted.insert(FoldCase(folder));
  for (const std::string& rel : deleted)
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
      wanted.insert(rel.substr(0, slash));
  DestinationSurvey survey;
  if (!survey.Take(*dest, wanted, error) || !RemoveLeftovers(c, *dest, survey, error)) return Fail(c, error);

  // Files the destination spells otherwise than the site: put again under the site's name
  // unless the archive carries them anyway; the old names go with the deletions. A
  // destination that finds the site's spelling too folds case: its file is the site's file
  // already, and only takes the new spelling, below.
  std::set<std::string> inArchive;
  for (const SiteArchive::Entry& e : archive.Entries()) inArchive.insert(e.name);
  std::vector<const SiteTree::File*> respelled;
  std::vector<std::pair<std::string, std::string>> oldNames;  // old name, the site's name
  for (const SiteTree::File& f : tree.files) {
    std::vector<std::string> there = survey.FilesOf(FoldCase(f.rel));
    bool same = std::find(there.begin(), there.end(), f.rel) != there.end();
    for (const std::string& t : there)
      if (t != f.rel) oldNames.emplace_back(t, f.rel);
    if (!there.empty() && !same && !inArchive.count(f.rel) && !dest->Finds(f.rel)) respelled.push_back(&f);
  }

  c.log.Line("sending " + std::to_string(archive.Entries().size() + respelled.size()) +
             " files, then deleting " + std::to_string(deleted.size()));
  size_t sent = 0;
  for (const SiteArchive::Entry& e : archive.Entries()) {
    if (BridgeGone()) return Fail(c, std::string(name) + ": the bridge has gone");
    if (!PutRetried(c, *dest, e.name, error,
                    [&](std::string& why) { return archive.PutEntry(e, *dest, why); }))
      return Fail(c, e.name + ": " + error);
    ++sent;
  }
  for (const SiteTree::File* f : respelled) {
    if (BridgeGone()) return Fail(c, std::string(name) + ": the bridge has gone");
    if (!PutRetried(c, *dest, f->rel, error,
                    [&](std::string& why) { return PutSiteFile(*dest, siteHost, *f, why); }))
      return Fail(c, f->rel + ": " + error);
    ++sent;
  }
  if (!dest->Finish(error)) return Fail(c, error);
  if (BridgeGone()) return Fail(c, std::string(name) + ": the bridge has gone");
  // The archive has served. It is the site folder's largest work file (the whole site after
  // a publish), and the next preparation would only delete it, at the cost of its blocks.
  unlink(archivePath.c_str());

  // Deletions only once every file is in place. A file that is not there counts as gone;
  // one that stays is a failure.
  std::vector<std::string> removed;
  size_t gone = 0;
  for (const std::string& rel : deleted) {
    std::vector<std::string> there = survey.FilesOf(rel);
    if (there.empty()) ++gone;
    for (const std::string& t : there) {
      if (!dest->RemoveFile(t, error)) return Fail(c, "deleting " + t + ": " + error);
      removed.push_back(t);
    }
  }
  // An old spelling goes only where the destination holds it beside the new one: on a
  // destination that does not tell them apart, it is the new file, and is given the new
  // spelling, so that the next update finds the site's name there.
  size_t renamed = 0, respelledThere = 0;
  for (const auto& [old, now] : oldNames) {
    bool two = false;
    if (!TwoNames(*dest, old, now, two, error)) return Fail(c, "checking " + old + ": " + error);
    if (!two) {
      bool respelledNow = false;
      if (!RespellInPlace(*dest, old, now, respelledNow, error))
        return Fail(c, "renaming " + old + " to " + now + ": " + error);
      if (respelledNow) ++respelledThere;
      continue;
    }
    if (!dest->RemoveFile(old, error)) return Fail(c, "deleting the old name " + old + ": " + error);
    removed.push_back(old);
    ++renamed;
  }
  int folders = 0;
  if (!RemoveEmptiedFolders(*dest, removed, tree.folders, folders, error))
    return Fail(c, "removing emptied folders: " + error);

  c.log.Line("committing the new file list");
  int committed = Prepare(c, notices, ModeCommit, false, site);
  if (committed != PrepOk) return Fail(c, "the commit ended with " + std::to_string(committed));
  std::string done = std::string(name) + " done: " + std::to_string(sent) + " files sent, " +
                     std::to_string(removed.size() - renamed) + " deleted";
  if (gone) done += ", " + std::to_string(gone) + " already gone";
  if (renamed) done += ", " + std::to_string(renamed) + " old spellings removed";
  if (respelledThere) done += ", " + std::to_string(respelledThere) + " renamed to the site's spelling";
  if (folders) done += ", " + std::to_string(folders) + " emptied folders removed";
  c.log.Line(done);
  return StatusOk;
}

// Every file of the site into the trial folder; nothing is committed.
bool PutTree(Destination& dest, const std::string& host, const std::string& rel, int depth, size_t& sent,
             std::string& error) {
  std::vector<std::string> names;
  if (!ListSiteFolder(host, depth, names, error)) return false;
  for (const std::string& n : names) {
    std::string path = host + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string child = rel.empty() ? n : rel + "/" + n;
    if (S_ISDIR(st.st_mode)) {
      if (!PutTree(dest, path, child, depth + 1, sent, error)) return false;
    } else if (S_ISREG(st.st_mode)) {  // links are not followed
      if (BridgeGone()) {
        error = "the bridge has gone";
        return false;
      }
      FILE* f = OpenListedFile(path);
      if (!f) {
        error = "cannot read " + path;
        return false;
      }
      FileSource source(f);
      if (!dest.Put(std::string(kTrialFolder) + "/" + child, source, (uint64_t)st.st_size, error)) {
        error = child + ": " + (BridgeGone() ? std::string("the bridge has gone") : error);
        return false;
      }
      ++sent;
    }
  }
  return true;
}

STATUS TrialPublish(const Context& c) {
  std::string site, siteHost, error;
  if (!SiteFolder(c, site, siteHost)) return Fail(c, "trial: no site folder");
  std::unique_ptr<Destination> dest = OpenDestination(c, error);
  if (!dest) return Fail(c, "trial: " + error);
  c.log.Line("trial: " + site + " to " + dest->Describe() + "/" + kTrialFolder);
  SiteTree tree;
  if (!ReadSiteTree(siteHost, "", 0, tree, error)) return Fail(c, "trial: " + error);
  std::set<std::string> wanted = {kTrialFolder};
  for (const std::string& folder : tree.folders) wanted.insert(kTrialFolder + ("/" + FoldCase(folder)));
  DestinationSurvey survey;
  if (!survey.Take(*dest, wanted, error) || !RemoveLeftovers(c, *dest, survey, error))
    return Fail(c, "trial: " + error);
  size_t sent = 0;
  if (!PutTree(*dest, siteHost, "", 0, sent, error) || !dest->Finish(error))
    return Fail(c, "trial: " + error);
  c.log.Line("trial done: " + std::to_string(sent) + " files sent");
  return StatusOk;
}

// The destination can be reached and written: a probe file goes up and is removed.
STATUS TestSocket(const Context& c) {
  std::string error;
  std::unique_ptr<Destination> dest = OpenDestination(c, error);
  if (!dest) return Fail(c, "test: " + error);
  MemorySource probe("thplov probe\n");
  bool removed = false;
  if (!dest->Put(kProbeFile, probe, 13, error) || !dest->Finish(error) ||
      !RemoveNoCase(*dest, kProbeFile, removed, error))
    return Fail(c, "test: " + dest->Describe() + ": " + error);
  c.log.Line("test: " + dest->Describe() + " can be reached and written");
  return StatusOk;
}

STATUS UpdateAccount(const Context& c) {
  std::string error;
  std::unique_ptr<Destination> dest = OpenDestination(c, error);
  if (!dest) return Fail(c, "account: " + error);
  char app[kAppNameRoom];
  ReadProfileText(kKeyAppName, app, c.settings.configPath.c_str());
  time_t now = time(nullptr);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", gmtime(&now));
  std::string site, siteHost;
  SiteFolder(c, site, siteHost);
  std::string text =
      std::string("application: ") + app + "\nsite folder: " + site + "\nupdated: " + stamp + "\n";
  MemorySource source(text);
  if (!dest->Put(kAccountFile, source, text.size(), error) || !dest->Finish(error))
    return Fail(c, "account: " + error);
  c.log.Line("account: written at " + dest->Describe());
  return StatusOk;
}

STATUS CloseAccount(const Context& c) {
  std::string error;
  std::unique_ptr<Destination> dest = OpenDestination(c, error);
  if (!dest) return Fail(c, "close: " + error);
  bool removed = false;
  if (!RemoveNoCase(*dest, kAccountFile, removed, error)) return Fail(c, "close: " + error);
  c.log.Line("close: the account file is removed from " + dest->Describe());
  return StatusOk;
}

constexpr char kPendingFilesKey[] = "Pending Components";

// The size and a 64-bit FNV-1a sum of a file's bytes, "" when it cannot be read: enough to
// tell a component handed over from the one it replaced.
std::string FileDigest(const std::string& path) {
  FILE* f = OpenListedFile(path);
  if (!f) return "";
  uint64_t hash = 1469598103934665603ull, size = 0;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    size += n;
    for (size_t i = 0; i < n; ++i) hash = (hash ^ (unsigned char)buf[i]) * 1099511628211ull;
  }
  const bool failed = ferror(f);
  fclose(f);
  if (failed) return "";
  char text[48];
  snprintf(text, sizeof text, "%llu/%016llx", (unsigned long long)size, (unsigned long long)hash);
  return text;
}

// Whether the components handed over are the ones in the application folder now: each
// name of the record ("name/size/sum/..."; a name holds no '/') is there with its bytes.
bool PendingComponentsInPlace(const Context& c) {
  char record[16384] = "";
  GetPrivateProfileStringA(kEngineSection, kPendingFilesKey, "", record, sizeof record,
                           c.settings.configPath.c_str());
  std::vector<std::string> fields;
  std::string field;
  for (const char* p = record; *p; ++p) {
    if (*p == '/') {
      fields.push_back(field);
      field.clear();
    } else {
      field += *p;
    }
  }
  if (!field.empty() || !fields.empty()) fields.push_back(field);
  if (fields.size() % 3 != 0) return false;
  for (size_t i = 0; i < fields.size(); i += 3)
    if (FileDigest(c.settings.appFolder + fields[i]) != fields[i + 1] + "/" + fields[i + 2]) return false;
  return true;
}

// After an operation, what became of components handed over by an earlier one. The
// launcher installs them, runs the operation again and waits for the confirmation ("New
// Dll Verify" 2); at its next call it rolls back what is still unconfirmed, and a failed
// installation leaves the old files too. Only a successful run on the new files confirms.
void SettlePendingComponents(const Context& c, STATUS status) {
  const int verify =
      GetPrivateProfileIntA(kSectionUpdateDll, kKeyNewDllVerify.key, 0, c.settings.sharedIni.c_str());
  if (verify <= 0 || !PendingComponentsInPlace(c)) {
    WriteEngineSetting(c.settings, "Components Pending", nullptr);
    WriteEngineSetting(c.settings, kPendingFilesKey, nullptr);
    c.log.Line(
        "components: the new components are not in use (not installed, or rolled back by the launcher)");
    return;
  }
  if (status != StatusOk) {
    c.log.Line("components: the new components are not confirmed: the operation failed on them");
    return;
  }
  WritePrivateProfileStringA(kSectionUpdateDll, kKeyNewDllVerify.key, "0", c.settings.sharedIni.c_str());
  WriteEngineSetting(c.settings, "Components Pending", nullptr);
  WriteEngineSetting(c.settings, kPendingFilesKey, nullptr);
  c.log.Line("components: the new components are confirmed");
}

// Hands the files of the "Component Source" folder over in "newdll"; true when done. The
// names, sizes and sums of what was handed over are kept under "Pending Components".
bool LeaveComponents(const Context& c) {
  const std::string& from = c.settings.componentSource;
  std::string to = c.settings.appFolder + kNewComponentsFolder;
  mkdir(to.c_str(), 0755);
  DIR* dir = opendir(from.c_str());
  if (!dir) {
    c.log.Line("FAILED: cannot read the component folder " + from);
    return false;
  }
  bool ok = true;
  int count = 0;
  std::string record;
  while (dirent* e = readdir(dir)) {
    std::string src = from + "/" + e->d_name;
    struct stat st;
    if (lstat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    FILE* in = OpenListedFile(src);
    std::string dst = to + "/" + e->d_name;
    FILE* out = in ? fopen(dst.c_str(), "wb") : nullptr;
    char buf[65536];
    size_t n;
    while (out && (n = fread(buf, 1, sizeof buf, in)) > 0)
      if (fwrite(buf, 1, n, out) != n) ok = false;
    if (!in || !out || ferror(in)) ok = false;
    if (out && fclose(out) != 0) ok = false;
    if (in) fclose(in);
    chmod(dst.c_str(), st.st_mode & 0777);
    const std::string digest = ok ? FileDigest(dst) : "";
    if (digest.empty()) ok = false;
    record += (record.empty() ? "" : "/") + std::string(e->d_name) + "/" + digest;
    ++count;
  }
  closedir(dir);
  if (!ok) {
    c.log.Line("FAILED: the new components could not be copied");
    return false;
  }
  WriteEngineSetting(c.settings, kPendingFilesKey, record.c_str());
  c.log.Line("components: " + std::to_string(count) + " new files left in " + to);
  return true;
}

}  // namespace

STATUS RunOperation(const EntryRequest& request, HWND reply, HWND self) {
  std::string config = Field(request.configPath, sizeof request.configPath);
  Context c{request, reply, self, ReadEngineSettings(config), EngineLog("")};
  c.log = EngineLog(c.settings.logFile);

  if (!c.settings.componentSource.empty()) {
    bool left = LeaveComponents(c);
    WriteEngineSetting(c.settings, "Component Source", nullptr);
    if (!left) return StatusFailed;
    WriteEngineSetting(c.settings, "Components Pending", "1");
    return StatusUpdateComponents;
  }

  // Credentials are never taken from the site folder: they would be published with it.
  std::string site, siteHost;
  if (!c.settings.netrcFile.empty() && SiteFolder(c, site, siteHost)) {
    char netrc[PATH_MAX], folder[PATH_MAX];
    if (realpath(c.settings.netrcFile.c_str(), netrc) && realpath(siteHost.c_str(), folder) &&
        std::string(netrc).rfind(std::string(folder) + "/", 0) == 0)
      return Fail(c, "the netrc file lies in the site folder");
  }

  STATUS status = StatusFailed;
  switch (request.index) {
    case RequestPublishSite: status = PublishOrUpdate(c, true); break;
    case RequestUpdateSite: status = PublishOrUpdate(c, false); break;
    case RequestUpdateAccount: status = UpdateAccount(c); break;
    case RequestCloseAccount: status = CloseAccount(c); break;
    case RequestTrialPublish: status = TrialPublish(c); break;
    case RequestTestSocket: status = TestSocket(c); break;
    default: c.log.Line("unknown request " + std::to_string(request.index)); break;
  }
  if (c.settings.componentsPending) SettlePendingComponents(c, status);
  return status;
}
