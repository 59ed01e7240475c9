// Fuzz target: loading class-library archives (objects, strings, counts, string arrays
// and string-to-object maps) from untrusted bytes.
#include <afxwin.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <set>

namespace {

// Every live mark, so that the target frees what a damaged input left behind (a map that
// meets a key twice drops the earlier value, as the class library's maps do).
std::set<CObject*>& Live() {
  static std::set<CObject*> s;
  return s;
}

class CFuzzMark : public CObject {
  DECLARE_SERIAL(CFuzzMark)
 public:
  CFuzzMark() { Live().insert(this); }
  ~CFuzzMark() override { Live().erase(this); }
  void Serialize(CArchive& ar) override {
    if (ar.IsLoading()) {
      ar >> m_nSize >> m_nChecksum;
      CString name;
      ar >> name;
    }
  }
  LONG m_nSize = 0, m_nChecksum = 0;
};
IMPLEMENT_SERIAL(CFuzzMark, CObject, 1)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  CMemFile f(data, (UINT)size);
  CArchive ar(&f, CArchive::load, 512);
  CMapStringToOb map;
  try {
    BYTE mode;
    ar >> mode;
    switch (mode % 4) {
      case 0: {
        while (ar.GetBytesLeft() > 0) {
          ar.ReadObject(nullptr);
        }
        break;
      }
      case 1: {
        CStringArray a;
        a.Serialize(ar);
        break;
      }
      case 2: {
        map.Serialize(ar);
        break;
      }
      default: {
        while (ar.GetBytesLeft() > 0) {
          CString s;
          ar >> s;
          (void)ar.ReadCount();
        }
        break;
      }
    }
  } catch (CException* e) {
    e->Delete();
  }
  map.RemoveAll();
  while (!Live().empty()) delete *Live().begin();
  return 0;
}
