// Modules: LoadLibraryA, FreeLibrary, GetProcAddress over dlopen. An HMODULE is a small
// table id, not a dlopen pointer; the table follows the dynamic linker's list of objects.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <tw/twexport.h>
#include <tw/twmodule.h>
#include <tw/twpath.h>

#include "KernelLimits.h"
#include "kernel_internal.h"

namespace twk {
namespace {

struct Module {
  DWORD id = 0;
  link_map* lm = nullptr;
  void* handle = nullptr;            // our dlopen handle while loadCount > 0
  int loadCount = 0;                 // LoadLibraryA references
  bool announced = false;            // the hook has seen its mapping
  std::vector<link_map*> broughtIn;  // mapped together with it
};

struct Modules {
  std::mutex mu;                // the table
  std::recursive_mutex loadMu;  // loads and unloads, one at a time (constructors may load)
  std::map<DWORD, Module> byId;
  DWORD nextId = 1;
};
Modules& M() {
  static Modules* m = new Modules;
  return *m;
}
std::atomic<TwModuleHook> g_hook{nullptr};

// Module ids become handles like 0x10010000: pointer-sized, below 2^31, low word 0.
constexpr uintptr_t kModuleBase = 0x10000000;
HMODULE ToHandle(DWORD id) { return (HMODULE)(kModuleBase + (uintptr_t(id) << 16)); }
DWORD FromHandle(HMODULE h) {
  uintptr_t v = (uintptr_t)h;
  if (v < kModuleBase || (v & 0xFFFF)) return 0;
  return DWORD((v - kModuleBase) >> 16);
}

link_map* MainMap() {
  void* h = dlopen(nullptr, RTLD_NOW);
  link_map* lm = nullptr;
  if (h) {
    dlinfo(h, RTLD_DI_LINKMAP, &lm);
    dlclose(h);
  }
  return lm;
}

std::vector<link_map*> LinkMaps() {
  std::vector<link_map*> v;
  link_map* lm = MainMap();
  while (lm && lm->l_prev) lm = lm->l_prev;
  for (; lm; lm = lm->l_next) v.push_back(lm);
  return v;
}

// Drops the entries of objects that are no longer mapped. Caller holds mu.
void PruneLocked() {
  auto maps = LinkMaps();
  std::set<link_map*> live(maps.begin(), maps.end());
  for (auto it = M().byId.begin(); it != M().byId.end();) {
    if (!live.count(it->second.lm))
      it = M().byId.erase(it);
    else
      ++it;
  }
}

Module* FindByLmLocked(link_map* lm) {
  for (auto& [id, m] : M().byId)
    if (m.lm == lm) return &m;
  return nullptr;
}

Module* EntryLocked(link_map* lm) {
  if (Module* m = FindByLmLocked(lm)) return m;
  // Ids go round: a host that loads and frees libraries all day never runs out.
  DWORD id = 0;
  for (DWORD tries = 0; tries < kMaxModuleId && !id; ++tries) {
    DWORD candidate = M().nextId;
    M().nextId = M().nextId >= kMaxModuleId ? 1 : M().nextId + 1;
    if (!M().byId.count(candidate)) id = candidate;
  }
  if (!id) return nullptr;
  Module m;
  m.id = id;
  m.lm = lm;
  return &(M().byId[m.id] = m);
}

std::string Basename(const std::string& p) {
  size_t s = p.find_last_of("\\/");
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string LibNameOf(const std::string& name) {
  std::string base = Basename(name);
  size_t dot = base.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  return "lib" + LowerAscii(stem) + ".so";
}

std::string HostDirOf(const std::string& hostPath) {
  size_t s = hostPath.rfind('/');
  if (s == std::string::npos) return ".";
  return s == 0 ? "/" : hostPath.substr(0, s);
}

// The host files that LoadLibraryA tries, in order.
std::vector<std::string> Candidates(const std::string& name) {
  std::vector<std::string> out;
  std::string lib = LibNameOf(name);
  auto tryDir = [&](const std::string& dir) {
    if (dir.empty()) return;
    for (const std::string& n : {Basename(name), lib}) {
      std::string e = FindEntry(dir, n);
      if (!e.empty()) out.push_back((dir == "/" ? "" : dir) + "/" + e);
    }
  };
  bool hasFolder = name.find_first_of("\\/") != std::string::npos || (name.size() >= 2 && name[1] == ':');
  if (hasFolder) {
    HostLookup l;
    std::string folder = name.substr(0, name.find_last_of("\\/:") + 1);
    if (Lookup(folder.c_str(), l) && l.isDir) tryDir(l.host);
    return out;
  }
  // The safe search order: the program's folder, the system's folders, and only then the
  // current folder, so a library planted where the user happens to stand is never taken
  // in place of one of ours.
  std::string program = HostProgramPath();
  if (!program.empty()) tryDir(HostDirOf(program));
  // The platform's own folder plays the part of the system folder. dlopen's run-path search
  // below would find it too, but not when a sanitizer runtime stands in for the caller.
  Dl_info self;
  if (dladdr(reinterpret_cast<const void*>(&Candidates), &self) && self.dli_fname)
    tryDir(HostDirOf(self.dli_fname));
  std::string ld = Env("LD_LIBRARY_PATH");
  for (size_t i = 0; i <= ld.size();) {
    size_t j = ld.find(':', i);
    if (j == std::string::npos) j = ld.size();
    if (j > i) tryDir(ld.substr(i, j - i));
    i = j + 1;
  }
  out.push_back(lib);  // dlopen's own search (run paths, system folders)
  HostLookup cur;
  if (Lookup(".", cur) && cur.isDir) tryDir(cur.host);
  return out;
}

void CallHook(const std::vector<std::pair<DWORD, TwModuleEvent>>& calls) {
  TwModuleHook hook = g_hook.load();
  if (!hook) return;
  for (auto& [id, ev] : calls) hook(ToHandle(id), ev);
}

// A dlopen handle for a module of the table (the caller closes it), or none.
void* HandleFor(Module& m, bool& mustClose) {
  mustClose = false;
  if (m.handle) return m.handle;
  mustClose = true;
  if (m.lm == MainMap()) return dlopen(nullptr, RTLD_NOW);
  return dlopen(m.lm->l_name, RTLD_NOW | RTLD_NOLOAD);
}

bool InModule(const void* addr, link_map* lm) {
  Dl_info info;
  link_map* found = nullptr;
  if (!addr || !dladdr1(addr, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP)) return false;
  return found == lm;
}

}  // namespace
}  // namespace twk

using namespace twk;

TWAPI TwModuleHook TwSetModuleHook(TwModuleHook hook) { return g_hook.exchange(hook); }

TWAPI HMODULE TwModuleOfAddress(const void* address) {
  Dl_info info;
  link_map* lm = nullptr;
  if (!address || !dladdr1(address, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) || !lm)
    return nullptr;
  std::lock_guard<std::mutex> lock(M().mu);
  Module* m = EntryLocked(lm);
  return m ? ToHandle(m->id) : nullptr;
}

extern "C" {

TWAPI HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetErr(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> load(M().loadMu);
  std::vector<link_map*> before;
  {
    std::lock_guard<std::mutex> lock(M().mu);
    PruneLocked();
    before = LinkMaps();
  }
  DWORD failure = ERROR_MOD_NOT_FOUND;
  for (const std::string& candidate : Candidates(lpLibFileName)) {
    void* h = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      // A file that is there but does not load: a missing library it needs (as Windows
      // says for a missing dependency), a missing import, or no library at all.
      const char* why = dlerror();
      if (candidate.find('/') != std::string::npos && why) {
        if (strstr(why, "undefined symbol"))
          failure = ERROR_PROC_NOT_FOUND;
        else if (strstr(why, "cannot open shared object"))
          failure = ERROR_MOD_NOT_FOUND;
        else
          failure = ERROR_BAD_EXE_FORMAT;
      }
      continue;
    }
    link_map* lm = nullptr;
    dlinfo(h, RTLD_DI_LINKMAP, &lm);
    std::vector<std::pair<DWORD, TwModuleEvent>> calls;
    DWORD id = 0;
    {
      std::lock_guard<std::mutex> lock(M().mu);
      Module* m = lm ? EntryLocked(lm) : nullptr;
      if (!m) {
        dlclose(h);
        SetErr(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      id = m->id;
      if (m->loadCount++ > 0)
        dlclose(h);  // one dlopen reference is enough
      else
        m->handle = h;
      std::set<link_map*> old(before.begin(), before.end());
      std::vector<DWORD> fresh;
      auto after = LinkMaps();
      for (link_map* x : after) {
        if (old.count(x)) continue;
        Module* e = EntryLocked(x);
        if (!e || e->announced) continue;
        e->announced = true;
        if (x != lm) {
          m = &M().byId[id];
          m->broughtIn.push_back(x);
        }
        fresh.push_back(e->id);
      }
      // What the library brought in gets its call first, the library itself last.
      std::reverse(fresh.begin(), fresh.end());
      auto self = std::find(fresh.begin(), fresh.end(), id);
      if (self != fresh.end()) std::rotate(self, self + 1, fresh.end());
      for (DWORD f : fresh) calls.push_back({f, TwModuleLoaded});
    }
    CallHook(calls);
    SetErr(NO_ERROR);
    return ToHandle(id);
  }
  SetErr(failure);
  return nullptr;
}

TWAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  std::lock_guard<std::recursive_mutex> load(M().loadMu);
  std::vector<std::pair<DWORD, TwModuleEvent>> calls;
  void* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(M().mu);
    auto it = M().byId.find(FromHandle(hLibModule));
    if (it == M().byId.end()) {
      SetErr(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    Module& m = it->second;
    if (m.loadCount == 0) return TRUE;  // not loaded by LoadLibraryA: stays
    if (--m.loadCount > 0) return TRUE;
    handle = m.handle;
    m.handle = nullptr;
    calls.push_back({m.id, TwModuleUnloading});
    // Libraries it brought in go too unless something else still holds them.
    for (link_map* dep : m.broughtIn) {
      Module* d = FindByLmLocked(dep);
      if (!d || d->loadCount > 0 || !d->announced) continue;
      bool shared = false;
      for (auto& [id, other] : M().byId)
        if (&other != &m && other.loadCount > 0 &&
            std::find(other.broughtIn.begin(), other.broughtIn.end(), dep) != other.broughtIn.end())
          shared = true;
      if (!shared) calls.push_back({d->id, TwModuleUnloading});
    }
  }
  CallHook(calls);
  dlclose(handle);
  {
    std::lock_guard<std::mutex> lock(M().mu);
    PruneLocked();
    // Whatever stays mapped (held elsewhere) is announced again on its next real load only.
    for (auto& [id, ev] : calls) {
      auto it = M().byId.find(id);
      if (it != M().byId.end() && it->second.loadCount == 0) it->second.announced = false;
    }
  }
  return TRUE;
}

TWAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (!lpProcName) {
    SetErr(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(M().mu);
  Module* m = nullptr;
  if (!hModule) {
    m = EntryLocked(MainMap());
  } else {
    auto it = M().byId.find(FromHandle(hModule));
    if (it != M().byId.end()) m = &it->second;
  }
  if (!m) {
    SetErr(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  bool mustClose = false;
  void* h = HandleFor(*m, mustClose);
  if (!h) {
    SetErr(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The module's own ordinal table (a dependency's table is not the module's).
  const TwExport* table = static_cast<const TwExport*>(dlsym(h, "TwExportTable"));
  if (table && !InModule(table, m->lm)) table = nullptr;
  std::string symbol;
  if (IS_INTRESOURCE(lpProcName)) {
    unsigned ordinal = unsigned((uintptr_t)lpProcName);
    for (const TwExport* e = table; e && e->ordinal; ++e)
      if (e->ordinal == ordinal) symbol = e->symbol;
  } else {
    symbol = lpProcName;
    for (const TwExport* e = table; e && e->ordinal; ++e)
      if (e->name && !strcmp(e->name, lpProcName)) symbol = e->symbol;
  }
  void* addr = symbol.empty() ? nullptr : dlsym(h, symbol.c_str());
  if (addr && !InModule(addr, m->lm)) addr = nullptr;
  if (mustClose) dlclose(h);
  if (!addr) {
    SetErr(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(addr);
}

TWAPI HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  std::lock_guard<std::mutex> lock(M().mu);
  PruneLocked();
  if (!lpModuleName) {
    Module* m = EntryLocked(MainMap());
    return m ? ToHandle(m->id) : nullptr;
  }
  std::string want = Basename(lpModuleName);
  std::string lib = LibNameOf(lpModuleName);
  for (link_map* lm : LinkMaps()) {
    if (!lm->l_name || !*lm->l_name) continue;
    std::string base = Basename(lm->l_name);
    if (EqualNoCase(base, want) || base == lib) {
      Module* m = EntryLocked(lm);
      return m ? ToHandle(m->id) : nullptr;
    }
  }
  SetErr(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

TWAPI DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string host;
  {
    std::lock_guard<std::mutex> lock(M().mu);
    if (hModule) {
      auto it = M().byId.find(FromHandle(hModule));
      if (it == M().byId.end()) {
        SetErr(ERROR_MOD_NOT_FOUND);
        return 0;
      }
      if (it->second.lm != MainMap() && it->second.lm->l_name) host = it->second.lm->l_name;
    }
  }
  if (host.empty()) host = HostProgramPath();
  std::string win = TwWindowsPath(host.c_str());
  if (!lpFilename || nSize == 0) {
    SetErr(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Too small: cut, NUL-terminated, the size comes back.
  if (win.size() >= nSize) {
    memcpy(lpFilename, win.data(), nSize - 1);
    lpFilename[nSize - 1] = 0;
    SetErr(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  memcpy(lpFilename, win.c_str(), win.size() + 1);
  SetErr(NO_ERROR);
  return DWORD(win.size());
}

TWAPI BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) { return TRUE; }

}  // extern "C"
