// The byte sum of a file, with progress ticks per 157 whole 64-byte blocks.
#include "FileChecksum.h"

#include <vector>

#include "FolderScanner.h"

bool CFileChecksum::SumFile(const CPathName& path, int32_t* sum) {
  if (path.IsEmpty()) return false;
  CFile file;
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary)) return false;
  constexpr UINT kRead = 16384;
  std::vector<uint8_t> buffer(kRead);
  uint32_t total = 0;
  try {
    for (;;) {
      UINT n = file.Read(buffer.data(), kRead);
      total += AddBytes(buffer.data(), n);
      if (n < kRead) break;
    }
  } catch (CException* e) {
    e->Delete();
    return false;
  }
  *sum = int32_t(total);
  return true;
}

uint32_t CFileChecksum::AddBytes(const uint8_t* bytes, uint32_t count) {
  uint32_t sum = 0;
  while (count >= 64) {
    for (int i = 0; i < 64; ++i) sum += bytes[i];
    bytes += 64;
    count -= 64;
    m_nTickBytes += 64;
    if (m_nTickBytes > 10000) {
      m_nTickBytes = 0;
      if (m_pOwner) m_pOwner->OnProgress(nullptr, 1);
    }
  }
  while (count--) sum += *bytes++;
  return sum;
}
