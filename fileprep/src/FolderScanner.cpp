// The marks of a scan, the byte-sum pass, and the file list written and read.
#include "FolderScanner.h"

#include <afx.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "FileName.h"
#include "ScannerWalker.h"
#include "fileprep.h"

namespace {

const char kMarkClass[] = "CFileMark";
constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassOneTag = 0x8001;
// The least an entry can take: a one-byte key length, an empty key, a two-byte class tag
// and the two numbers.
constexpr uint64_t kMinEntryBytes = 1 + 2 + 8;

// Little-endian values from a list's bytes; every read checks what is left.
class Source {
 public:
  virtual ~Source() {}
  virtual bool Get(void* out, size_t n) = 0;
  uint64_t left = 0;
  bool Get8(uint8_t& v) { return Get(&v, 1); }
  bool Get16(uint16_t& v) {
    uint8_t b[2];
    if (!Get(b, 2)) return false;
    v = uint16_t(b[0] | b[1] << 8);
    return true;
  }
  bool Get32(uint32_t& v) {
    uint8_t b[4];
    if (!Get(b, 4)) return false;
    v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  }
};

class MemorySource : public Source {
 public:
  MemorySource(const uint8_t* data, size_t size) : m_p(data) { left = size; }
  bool Get(void* out, size_t n) override {
    if (n > left) return false;
    memcpy(out, m_p, n);
    m_p += n;
    left -= n;
    return true;
  }

 private:
  const uint8_t* m_p;
};

// Reads an open file through a small buffer; `left` is what the file still holds, so a
// damaged length never sizes an allocation larger than the file.
class FileSource : public Source {
 public:
  FileSource(CFile& file) : m_file(file) { left = file.GetLength(); }
  bool Get(void* out, size_t n) override {
    if (n > left) return false;
    auto* dst = static_cast<uint8_t*>(out);
    while (n > 0) {
      if (m_pos == m_end) {
        UINT got = m_file.Read(m_buf, sizeof m_buf);
        if (got == 0) return false;
        m_pos = 0;
        m_end = got;
      }
      size_t take = std::min(n, m_end - m_pos);
      memcpy(dst, m_buf + m_pos, take);
      m_pos += take;
      dst += take;
      n -= take;
      left -= take;
    }
    return true;
  }

 private:
  CFile& m_file;
  uint8_t m_buf[16384];
  size_t m_pos = 0, m_end = 0;
};

// Reads a whole list into `marks`; false (and no marks) when the list is damaged.
//
// Reading is done here byte by byte rather than through CArchive, because a list is outside
// input and the archive reader accepts more than a list may hold: an object tag that refers
// back to an earlier mark would put one mark under two keys of a map that owns and deletes
// its marks, another class name would create another class, and a damaged list would throw
// out of a half-filled map. Here every length is checked against what the file still holds
// before it sizes anything, only the two tags of a list are accepted, and a list that departs
// from the layout reads as empty as a whole.
bool DecodeFrom(Source& in, CFileMarkMap& marks) {
  marks.DeleteAllMarks();
  uint32_t version = 0;
  if (!in.Get32(version) || version != 1) return false;
  uint16_t count16 = 0;
  uint32_t count = 0;
  if (!in.Get16(count16)) return false;
  count = count16;
  if (count16 == 0xFFFF && !in.Get32(count)) return false;
  // A count the rest of the file cannot hold means the list is cut short.
  if (uint64_t(count) * kMinEntryBytes > in.left) return false;
  std::string key;
  uint32_t i = 0;
  for (; i < count; ++i) {
    uint8_t len8 = 0;
    uint64_t len = 0;
    if (!in.Get8(len8)) break;
    len = len8;
    if (len8 == 0xFF) {
      uint16_t len16 = 0;
      if (!in.Get16(len16)) break;
      len = len16;
      if (len16 == 0xFFFF) {
        uint32_t len32 = 0;
        if (!in.Get32(len32)) break;
        len = len32;
      }
    }
    if (len > in.left) break;
    key.resize(size_t(len));
    if (len && !in.Get(key.data(), size_t(len))) break;
    uint16_t tag = 0;
    if (!in.Get16(tag)) break;
    if (i == 0) {
      uint16_t schema = 0, nameLen = 0;
      char name[sizeof kMarkClass - 1];
      if (tag != kNewClassTag || !in.Get16(schema) || schema != 1 || !in.Get16(nameLen) ||
          nameLen != sizeof name || !in.Get(name, sizeof name) || memcmp(name, kMarkClass, sizeof name) != 0)
        break;
    } else if (tag != kClassOneTag) {
      break;
    }
    uint32_t markSize = 0, markSum = 0;
    if (!in.Get32(markSize) || !in.Get32(markSum)) break;
    // A key with a NUL names no file and cannot be a map key.
    if (key.find('\0') != std::string::npos) break;
    marks.PutMark(key.c_str(), new CFileMark(int32_t(markSize), int32_t(markSum), MarkUnseen));
  }
  if (i == count) return true;
  marks.DeleteAllMarks();
  return false;
}

}  // namespace

CFolderScanner::CFolderScanner(const CPathName& root, UINT flags) : m_strRoot(root) {
  int n = m_strRoot.GetLength();
  if (n > 0 && m_strRoot[n - 1] == '\\') m_strRoot = CPathName(m_strRoot.Left(n - 1));
  m_bRecurse = (flags & ScanNoRecursion) == 0;
  m_bFlag2 = (flags & ScanReserved2) != 0;
  m_bKeyWithFolder = (flags & ScanFullPathKeys) != 0;
}

CFolderScanner::~CFolderScanner() {}

int CFolderScanner::OnFileFound(const CPathName& folder, const FolderEntry& entry) {
  if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  CPathName key;
  if (m_bKeyWithFolder) {
    key = folder;
    key.AppendName(entry.cFileName);
  } else {
    key = CPathName(entry.cFileName);
  }
  key.MakeLower();
  int32_t size = int32_t(entry.nFileSizeLow);
  if (size == 0) {
    // A file still being written may be listed with 0: ask the open file.
    CFileMark probe;
    probe.SetSize(key, 0);
    size = probe.m_nSize;
  }
  CFileMark* mark = m_marks.FindMark(key);
  if (!mark) {
    m_marks.AddMark(key, CFileMark(size, 0, MarkNew));
  } else if (mark->m_nSize == size) {
    mark->m_nState = MarkSame;
  } else {
    mark->m_nSize = size;
    mark->m_nState = MarkChanged;
  }
  return 0;
}

int CFolderScanner::OnProgress(const char* text, int tick) { return 1; }

int CFolderScanner::Walk() {
  CScannerWalker walker(this);
  return walker.Walk(m_strRoot, m_bRecurse, CPathName("*.*"));
}

int CFolderScanner::UpdateChecksums() { return UpdateChecksums(-1, CSumReadAhead::SumWithChecksum); }

int CFolderScanner::UpdateChecksums(int workers, const CSumReadAhead::SumFunction& sum) {
  // The marks and their paths are gathered first: the workers get copies of the paths and
  // never see a mark, so only this thread reads or changes the map.
  std::vector<CFileMark*> marks;
  std::vector<CPathName> paths;
  uint64_t bytes = 0;
  m_marks.ForEachMark([&](const CString& key, CFileMark* mark) {
    if (mark->m_nState == MarkUnseen) return;
    marks.push_back(mark);
    paths.emplace_back(key);
    bytes += uint32_t(mark->m_nSize);
  });
  if (workers < 0) workers = CSumReadAhead::WorkersFor(paths.size(), bytes);
  // Joined when it goes, also when a progress call throws.
  CSumReadAhead ahead(paths, workers, sum);
  int result = 1;
  for (size_t i = 0; i < marks.size(); ++i) {
    const FileSumResult& got = ahead.Take(i);
    // The ticks of the blocks read, also those before a read failed.
    for (uint32_t t = 0; t < got.ticks; ++t) OnProgress(nullptr, 1);
    CFileMark* mark = marks[i];
    if (!got.ok) {
      mark->m_nState = MarkChanged;
      result = 0;
      continue;
    }
    if (got.sum != mark->m_nChecksum) {
      OnProgress(paths[i], 0);
      mark->m_nChecksum = got.sum;
      mark->m_nState = MarkChanged;
    }
  }
  return result;
}

// Written through the class library's archive: the list is the map's own serialised form
// (version, count, then each key and its mark as an object).
std::vector<uint8_t> CFolderScanner::EncodeList() const {
  CMemFile memory;
  {
    CArchive ar(&memory, CArchive::store);
    ar << LONG(1);
    ar.WriteCount(DWORD_PTR(m_marks.GetCount()));
    m_marks.ForEachMark([&](const CString& key, CFileMark* mark) {
      ar << key;
      ar.WriteObject(mark);
    });
    ar.Close();
  }
  return std::vector<uint8_t>(memory.Data().begin(), memory.Data().end());
}

bool CFolderScanner::DecodeList(const uint8_t* data, size_t size) {
  MemorySource in(data, size);
  return DecodeFrom(in, m_marks);
}

void CFolderScanner::LoadList(const CPathName& path) {
  m_marks.DeleteAllMarks();
  CFile file;
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary)) return;
  try {
    FileSource in(file);
    DecodeFrom(in, m_marks);
  } catch (CException* e) {
    e->Delete();
    m_marks.DeleteAllMarks();
  }
  file.Close();
}

int CFolderScanner::SaveList(const CPathName& path) {
  std::vector<uint8_t> bytes = EncodeList();
  return CFileName(path).WriteReplacing(bytes.data(), bytes.size()) ? 0 : PrepListWriteFailed;
}
