// Run-time classes, the registry of classes created by name, and CObject.
#include <afx.h>

#include <cstring>
#include <mutex>

namespace {

// The lock is built on the first call, so AFX_CLASSINIT objects constructed during static
// initialisation can take it whatever order the source files initialise in.
std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}
// Head of the chain of registered classes (through m_pNextClass), newest first.
CRuntimeClass* g_pFirstClass = nullptr;

}  // namespace

// The schema 0xFFFF is the value IsSerializable tests for, and the null base ends the walk in
// IsDerivedFrom. This object is not put on the chain; FromName answers for it directly.
CRuntimeClass CObject::classCObject = {"CObject", (int)sizeof(CObject), 0xFFFF, nullptr, nullptr, nullptr};

CRuntimeClass* CObject::GetRuntimeClass() const { return &CObject::classCObject; }
CObject::~CObject() {}
void CObject::Serialize(CArchive&) {}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }

BOOL CObject::IsSerializable() const { return GetRuntimeClass()->m_wSchema != 0xFFFF; }

// Null means that the class has no factory or that construction failed with a CException or
// bad_alloc. Exceptions of other types pass through to the caller.
CObject* CRuntimeClass::CreateObject() {
  if (!m_pfnCreateObject) return nullptr;
  try {
    return m_pfnCreateObject();
  } catch (CException* e) {
    e->Delete();
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Classes are compared by address, not by name, and a class counts as derived from itself.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
  if (!pBaseClass) return FALSE;
  for (const CRuntimeClass* p = this; p; p = p->m_pBaseClass) {
    if (p == pBaseClass) return TRUE;
  }
  return FALSE;
}

CRuntimeClass* CRuntimeClass::FromName(LPCSTR lpszClassName) {
  if (!lpszClassName) return nullptr;
  if (std::strcmp(lpszClassName, "CObject") == 0) return &CObject::classCObject;
  std::lock_guard<std::mutex> lock(RegistryLock());
  // Newest first, so when two modules register the same name the later one is found until it
  // unloads.
  for (CRuntimeClass* p = g_pFirstClass; p; p = p->m_pNextClass) {
    if (std::strcmp(p->m_lpszClassName, lpszClassName) == 0) return p;
  }
  return nullptr;
}

CObject* CRuntimeClass::CreateObject(LPCSTR lpszClassName) {
  CRuntimeClass* p = FromName(lpszClassName);
  return p ? p->CreateObject() : nullptr;
}

AFX_CLASSINIT::AFX_CLASSINIT(CRuntimeClass* pNewClass) : m_pClass(pNewClass) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  pNewClass->m_pNextClass = g_pFirstClass;
  g_pFirstClass = pNewClass;
}

// A class goes from the registry when its module is unloaded.
AFX_CLASSINIT::~AFX_CLASSINIT() {
  std::lock_guard<std::mutex> lock(RegistryLock());
  // pp is the link that leads to the current class, so the head needs no special case. With C -> B
  // -> A, removing B stops at C's m_pNextClass and leaves C -> A.
  for (CRuntimeClass** pp = &g_pFirstClass; *pp; pp = &(*pp)->m_pNextClass) {
    if (*pp == m_pClass) {
      *pp = m_pClass->m_pNextClass;
      m_pClass->m_pNextClass = nullptr;
      break;
    }
  }
}
