// What each file looked like when its byte sum was taken, kept in a work file of its own
// beside the file lists, so that a later preparation can reuse the sum of a file that has
// not been written since instead of reading it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PathName.h"

struct SumFact {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  int64_t sumTimeNs = 0;  // the clock just before the file was looked at and read
  uint32_t sum = 0;
};

class CSumFacts {
 public:
  // Reads the facts at `path`. A file that is missing, too large, cut short, of another
  // version or damaged anywhere leaves no facts at all (false), so every file is read.
  bool Load(const CPathName& path);
  // Writes the facts under a temporary name and renames them into place; false on failure.
  bool Save(const CPathName& path) const;

  std::vector<uint8_t> Encode() const;
  // False (and no facts) when the bytes are not a whole, undamaged facts file.
  bool Decode(const uint8_t* data, size_t size);

  const SumFact* Find(const char* key) const;
  void Put(const char* key, const SumFact& fact);

  std::map<std::string, SumFact> m_facts;
};

// The realtime clock in nanoseconds since 1970.
int64_t SumClockNs();
// The device, inode, size and times of the regular file that `key` (a Windows path) names,
// and the timestamp step of its file system: -1 where the file system's change time is not
// known to be kept by the kernel on every write, so that no sum may be reused there. False
// when the file cannot be looked at or its times are out of range.
bool LookAtFile(const char* key, SumFact* fact, int64_t* stepNs);
// The timestamp step of a file system by its statfs type: ext2/3/4, XFS and Btrfs; -1 for
// one whose times may miss a write (FAT, exFAT, NTFS, network and FUSE file systems,
// tmpfs, anything unknown).
int64_t TimestampStepNs(int64_t fsType);
// How long after a file's last change its times may still miss a write: the step of the
// file system, the lag of the kernel's coarse clock, and the time the kernel takes to write
// back pages dirtied through a shared mapping (until then, further writes to them do not
// touch the times).
int64_t ReuseMarginNs(int64_t stepNs, int64_t settleNs);
// The kernel's write-back time for dirty pages, from its settings (a minute when unknown),
// or the test hook's settle time.
int64_t SettleNs();
// True when the sum taken as `old` still holds for the file seen as `now` at `clockNs`: all
// five values equal, both times older than the moment of the sum by more than `marginNs`,
// and the clock not set back since.
bool SumStillHolds(const SumFact& old, const SumFact& now, int64_t marginNs, int64_t clockNs);

// Test hooks: a statfs type taken for every file when non-zero, and a settle time used in
// place of the kernel's write-back time when not negative.
extern int64_t g_sumFactsForcedFsType;
extern int64_t g_sumFactsSettleNs;
