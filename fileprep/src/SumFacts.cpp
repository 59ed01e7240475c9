// The facts of each byte sum: the work file's layout, the look at a file, and the rule that
// decides whether a sum still holds.
#include "SumFacts.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>

#include <afx.h>
#include <tw/twpath.h>

#include <cstring>
#include <fstream>

#include "FileName.h"

int64_t g_sumFactsForcedFsType = 0;
int64_t g_sumFactsSettleNs = -1;

namespace {

const char kMagic[4] = {'T', 'W', 'S', 'F'};
constexpr uint32_t kVersion = 1;
// Magic, version, count, and the hash at the end.
constexpr size_t kFixedBytes = 4 + 4 + 4 + 8;
// Key length, then device, inode, size, three times and the sum.
constexpr uint64_t kEntryBytes = 4 + 8 * 6 + 4;
// Far more than 1000 files with the longest paths the layer allows.
constexpr uint64_t kMaxFileBytes = 64u << 20;
constexpr int64_t kSecond = 1000000000;
constexpr int64_t kCoarseClockLagNs = kSecond / 10;

// FNV-1a over the bytes before it: a damaged value must not read as another valid one.
uint64_t Hash(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  while (n--) h = (h ^ *p++) * 0x100000001b3ull;
  return h;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint64_t Get(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

// Seconds and nanoseconds as one count, for times from 1970 to 2255 only.
bool ToNs(const struct timespec& t, int64_t* ns) {
  if (t.tv_sec < 0 || t.tv_sec > 9000000000ll || t.tv_nsec < 0 || t.tv_nsec >= kSecond) return false;
  *ns = int64_t(t.tv_sec) * kSecond + t.tv_nsec;
  return true;
}

// The kernel's write-back time for dirty pages, from its settings; a minute when unknown.
int64_t WriteBackNs() {
  auto centis = [](const char* path) -> int64_t {
    std::ifstream in(path);
    int64_t v = -1;
    if (!(in >> v) || v < 0 || v > 100000000) return -1;
    return v;
  };
  int64_t expire = centis("/proc/sys/vm/dirty_expire_centisecs");
  int64_t interval = centis("/proc/sys/vm/dirty_writeback_centisecs");
  if (expire < 0 || interval < 0) return 60 * kSecond;
  return (expire + interval) * (kSecond / 100);
}

}  // namespace

std::vector<uint8_t> CSumFacts::Encode() const {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  Put32(out, kVersion);
  Put32(out, uint32_t(m_facts.size()));
  for (const auto& [key, f] : m_facts) {
    Put32(out, uint32_t(key.size()));
    out.insert(out.end(), key.begin(), key.end());
    Put64(out, f.device);
    Put64(out, f.inode);
    Put64(out, f.size);
    Put64(out, uint64_t(f.mtimeNs));
    Put64(out, uint64_t(f.ctimeNs));
    Put64(out, uint64_t(f.sumTimeNs));
    Put32(out, f.sum);
  }
  Put64(out, Hash(out.data(), out.size()));
  return out;
}

bool CSumFacts::Decode(const uint8_t* data, size_t size) {
  m_facts.clear();
  if (!data || size < kFixedBytes || memcmp(data, kMagic, 4) != 0 || Get(data + 4, 4) != kVersion)
    return false;
  size_t body = size - 8;
  if (Get(data + body, 8) != Hash(data, body)) return false;
  uint64_t count = Get(data + 8, 4);
  size_t pos = 12;
  if (count * kEntryBytes > body - pos) return false;
  uint64_t i = 0;
  for (; i < count; ++i) {
    if (body - pos < 4) break;
    uint64_t len = Get(data + pos, 4);
    pos += 4;
    if (len > body - pos || kEntryBytes - 4 > body - pos - len) break;
    std::string key(reinterpret_cast<const char*>(data + pos), size_t(len));
    pos += size_t(len);
    if (key.empty() || key.find('\0') != std::string::npos) break;
    SumFact f;
    f.device = Get(data + pos, 8);
    f.inode = Get(data + pos + 8, 8);
    f.size = Get(data + pos + 16, 8);
    f.mtimeNs = int64_t(Get(data + pos + 24, 8));
    f.ctimeNs = int64_t(Get(data + pos + 32, 8));
    f.sumTimeNs = int64_t(Get(data + pos + 40, 8));
    f.sum = uint32_t(Get(data + pos + 48, 4));
    pos += kEntryBytes - 4;
    m_facts[key] = f;
  }
  if (i == count && pos == body) return true;
  m_facts.clear();
  return false;
}

bool CSumFacts::Load(const CPathName& path) {
  m_facts.clear();
  CFile file;
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary)) return false;
  std::vector<uint8_t> bytes;
  bool ok = false;
  try {
    uint64_t length = file.GetLength();
    if (length <= kMaxFileBytes) {
      bytes.resize(size_t(length));
      ok = bytes.empty() || file.Read(bytes.data(), UINT(bytes.size())) == bytes.size();
    }
  } catch (CException* e) {
    e->Delete();
    ok = false;
  }
  file.Close();
  return ok && Decode(bytes.data(), bytes.size());
}

bool CSumFacts::Save(const CPathName& path) const {
  std::vector<uint8_t> bytes = Encode();
  return CFileName(path).WriteReplacing(bytes.data(), bytes.size());
}

const SumFact* CSumFacts::Find(const char* key) const {
  auto it = m_facts.find(key);
  return it == m_facts.end() ? nullptr : &it->second;
}

void CSumFacts::Put(const char* key, const SumFact& fact) { m_facts[key] = fact; }

int64_t SumClockNs() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * kSecond + t.tv_nsec;
}

bool LookAtFile(const char* key, SumFact* fact, int64_t* stepNs) {
  std::string host = TwHostPath(key);
  if (host.empty()) return false;
  struct stat st;
  struct statfs sfs;
  if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || statfs(host.c_str(), &sfs) != 0) return false;
  if (!ToNs(st.st_mtim, &fact->mtimeNs) || !ToNs(st.st_ctim, &fact->ctimeNs)) return false;
  fact->device = uint64_t(st.st_dev);
  fact->inode = uint64_t(st.st_ino);
  fact->size = uint64_t(st.st_size);
  *stepNs = TimestampStepNs(g_sumFactsForcedFsType ? g_sumFactsForcedFsType : int64_t(sfs.f_type));
  return true;
}

int64_t TimestampStepNs(int64_t fsType) {
  switch (uint32_t(fsType)) {
    // ext2/3/4 share one magic; inodes of 128 bytes keep whole seconds only.
    case EXT4_SUPER_MAGIC: return kSecond;
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC: return 1;
    // Not tmpfs: its pages are never written back, so a page written once through a shared
    // mapping takes every later write there without touching the file's times.
    default: return -1;
  }
}

int64_t SettleNs() { return g_sumFactsSettleNs >= 0 ? g_sumFactsSettleNs : WriteBackNs(); }

int64_t ReuseMarginNs(int64_t stepNs, int64_t settleNs) { return stepNs + kCoarseClockLagNs + settleNs; }

bool SumStillHolds(const SumFact& old, const SumFact& now, int64_t marginNs, int64_t clockNs) {
  if (old.device != now.device || old.inode != now.inode || old.size != now.size ||
      old.mtimeNs != now.mtimeNs || old.ctimeNs != now.ctimeNs)
    return false;
  if (marginNs < 0 || clockNs < old.sumTimeNs) return false;
  int64_t limit = 0;
  if (__builtin_sub_overflow(old.sumTimeNs, marginNs, &limit)) return false;
  return now.mtimeNs < limit && now.ctimeNs < limit;
}
