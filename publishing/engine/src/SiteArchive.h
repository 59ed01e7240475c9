// What a preparation left in the site folder for the engine: the archive of new and changed
// files and the list of deleted ones.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Destination.h"

class SiteArchive {
 public:
  struct Entry {
    zip_uint64_t index;
    std::string name;  // relative, '/' between components
    uint64_t size;
  };

  SiteArchive() = default;
  ~SiteArchive();
  SiteArchive(const SiteArchive&) = delete;
  SiteArchive& operator=(const SiteArchive&) = delete;

  // Opens the archive and lists its files; the work files at the top are left out. False
  // with the reason for an archive that cannot be read or names an unsafe path.
  bool Open(const std::string& hostPath, std::string& error);
  const std::vector<Entry>& Entries() const { return m_entries; }
  // Sends one entry to the destination.
  bool PutEntry(const Entry& entry, Destination& to, std::string& error);

 private:
  zip_t* m_zip = nullptr;
  std::vector<Entry> m_entries;
};

// The deleted files of the list at hostPath, relative to the site folder: each line is a
// lower-case full path below `siteWindowsPath`. False with the reason for a line outside it.
bool ReadDeletedList(const std::string& hostPath, const std::string& siteWindowsPath,
                     std::vector<std::string>& out, std::string& error);

// True for a name that starts with the work files' prefix, in any case.
bool IsWorkFileName(const std::string& name);
