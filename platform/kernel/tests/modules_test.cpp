// LoadLibraryA by mapped name, GetProcAddress by name and ordinal, FreeLibrary unloading,
// the module hook, module names.
#include <dlfcn.h>

#include <tw/twmodule.h>
#include <tw/twpath.h>

#include "kernel_fixture.h"

using kt::DriveD;
namespace fs = std::filesystem;

namespace {

std::vector<std::pair<HMODULE, TwModuleEvent>> g_events;
void RecordHook(HMODULE m, TwModuleEvent e) { g_events.push_back({m, e}); }

bool Mapped(const fs::path& p) {
  void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

class kernelModules : public DriveD {
 protected:
  void SetUp() override {
    DriveD::SetUp();
    g_events.clear();
    previous = TwSetModuleHook(RecordHook);
    fs::create_directories(d() / "app");
    fs::create_directories(d() / "work");
  }
  void TearDown() override {
    TwSetModuleHook(previous);
    unsetenv("TIDEWELL_HOST_PROGRAM");
    DriveD::TearDown();
  }
  TwModuleHook previous = nullptr;
};

using AddFn = int (*)(int, int);
using NameFn = const char* (*)();
using IntFn = int (*)(int);

// Through void* so that the cast between function types draws no warning.
template <class F>
F Proc(HMODULE m, LPCSTR name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

}  // namespace

TEST_F(kernelModules, LoadsByMappedNameAndUnloads) {
  fs::copy_file(TESTMOD_PATH, d() / "work" / "libtwktestmod.so");
  setenv("TIDEWELL_HOST_PROGRAM", (d() / "work" / "host").c_str(), 1);
  fs::path copy = d() / "work" / "libtwktestmod.so";
  HMODULE m = LoadLibraryA("TWKTESTMOD.DLL");  // lib<stem in lower case>.so in the program's folder
  ASSERT_NE(m, nullptr) << GetLastError();
  EXPECT_LT((uintptr_t)m, uintptr_t(1) << 31);
  EXPECT_TRUE(Mapped(copy));
  char name[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(m, name, MAX_PATH), 0u);
  EXPECT_STREQ(name, "D:\\work\\libtwktestmod.so");
  EXPECT_EQ(GetModuleHandleA("twktestmod.dll"), m);

  // The hook saw the dependency first, then the library, once.
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[1], std::make_pair(m, TwModuleLoaded));
  HMODULE dep = g_events[0].first;
  EXPECT_NE(dep, m);
  ASSERT_GT(GetModuleFileNameA(dep, name, MAX_PATH), 0u);
  EXPECT_EQ(TwHostPath(name), fs::path(TESTDEP_PATH).string());

  // A repeated load is counted, not announced again.
  EXPECT_EQ(LoadLibraryA("D:\\work\\LIBTWKTESTMOD.SO"), m);
  EXPECT_EQ(g_events.size(), 2u);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_TRUE(Mapped(copy));
  EXPECT_EQ(g_events.size(), 2u);

  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_FALSE(Mapped(copy));
  EXPECT_FALSE(Mapped(TESTDEP_PATH));
  ASSERT_EQ(g_events.size(), 4u);
  EXPECT_EQ(g_events[2], std::make_pair(m, TwModuleUnloading));
  EXPECT_EQ(g_events[3], std::make_pair(dep, TwModuleUnloading));
  EXPECT_FALSE(FreeLibrary(m));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  // Loaded again, it is announced again.
  HMODULE again = LoadLibraryA("twktestmod");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(g_events.size(), 6u);
  EXPECT_TRUE(FreeLibrary(again));
}

TEST_F(kernelModules, FindsTheFileAsNamedWithoutRegardToCase) {
  fs::copy_file(TESTMOD_PATH, d() / "app" / "TwkTestMod.Dll");
  HMODULE m = LoadLibraryA("d:\\APP\\twktestmod.dll");
  ASSERT_NE(m, nullptr);
  char name[MAX_PATH];
  GetModuleFileNameA(m, name, MAX_PATH);
  EXPECT_STREQ(name, "D:\\app\\TwkTestMod.Dll");
  FreeLibrary(m);
  // The host program's folder is searched for bare names.
  setenv("TIDEWELL_HOST_PROGRAM", (d() / "app" / "host").c_str(), 1);
  ASSERT_TRUE(SetCurrentDirectoryA("D:\\work"));
  m = LoadLibraryA("TWKTESTMOD.DLL");
  ASSERT_NE(m, nullptr);
  GetModuleFileNameA(m, name, MAX_PATH);
  EXPECT_STREQ(name, "D:\\app\\TwkTestMod.Dll");
  FreeLibrary(m);

  EXPECT_EQ(LoadLibraryA("NOSUCHLIB.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  kt::WriteText(d() / "app" / "broken.dll", "not a library");
  EXPECT_EQ(LoadLibraryA("D:\\app\\broken.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
}

// A library in the current folder is taken only when no folder searched before it has one
// of that name: a copy planted where the user stands never stands in for ours.
TEST_F(kernelModules, TheCurrentFolderIsSearchedLast) {
  const fs::path platformCopy = TESTMOD_PATH;  // built beside the platform's own libraries
  struct Case {
    const char* planted;  // copied into the current folder
    const char* inProgramFolder;
    const char* load;
    std::string expected;  // the host path of the file loaded
  } cases[] = {
      {"libtwktestmod.so", nullptr, "TWKTESTMOD.DLL", platformCopy.string()},
      {"TwkTestMod.dll", nullptr, "twktestmod.dll", platformCopy.string()},
      {"libtwktestmod.so", "libtwktestmod.so", "TWKTESTMOD.DLL", (d() / "app" / "libtwktestmod.so").string()},
      {"libtwkstray.so", nullptr, "TWKSTRAY.DLL", (d() / "work" / "libtwkstray.so").string()},
  };
  setenv("TIDEWELL_HOST_PROGRAM", (d() / "app" / "host").c_str(), 1);
  ASSERT_TRUE(SetCurrentDirectoryA("D:\\work"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.planted) + " / " + c.load);
    fs::remove_all(d() / "work");
    fs::remove_all(d() / "app");
    fs::create_directories(d() / "work");
    fs::create_directories(d() / "app");
    fs::copy_file(TESTMOD_PATH, d() / "work" / c.planted);
    if (c.inProgramFolder) fs::copy_file(TESTMOD_PATH, d() / "app" / c.inProgramFolder);
    HMODULE m = LoadLibraryA(c.load);
    ASSERT_NE(m, nullptr) << GetLastError();
    char name[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(m, name, MAX_PATH), 0u);
    EXPECT_EQ(TwHostPath(name), c.expected);
    EXPECT_TRUE(FreeLibrary(m));
  }
}

TEST_F(kernelModules, ProcAddressesByNameAndOrdinal) {
  HMODULE m = LoadLibraryA(TwWindowsPath(TESTMOD_PATH).c_str());
  ASSERT_NE(m, nullptr);
  auto add = Proc<AddFn>(m, "ModAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  auto byOrdinal = Proc<AddFn>(m, MAKEINTRESOURCEA(1));
  EXPECT_EQ(byOrdinal, add);
  auto name = Proc<NameFn>(m, MAKEINTRESOURCEA(2));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name(), "testmod");
  // A C++ export by its listed name and by its ordinal.
  auto cxx = Proc<IntFn>(m, "ModCxx");
  ASSERT_NE(cxx, nullptr);
  EXPECT_EQ(cxx(4), 12);
  EXPECT_EQ(Proc<IntFn>(m, MAKEINTRESOURCEA(3)), cxx);
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(9)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(m, "NotThere"), nullptr);
  // Only this module: the dependency's export is not the module's.
  EXPECT_EQ(GetProcAddress(m, "DepValue"), nullptr);
  EXPECT_EQ(TwModuleOfAddress(reinterpret_cast<void*>(add)), m);

  // A module without a table of its own does not answer with its dependency's.
  HMODULE plain = LoadLibraryA(TwWindowsPath(TESTPLAIN_PATH).c_str());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(GetProcAddress(plain, MAKEINTRESOURCEA(1)), nullptr);
  auto pv = Proc<int (*)()>(plain, "PlainValue");
  ASSERT_NE(pv, nullptr);
  EXPECT_EQ(pv(), 8);
  // While the plain module holds the dependency, freeing the first one keeps it mapped.
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_TRUE(Mapped(TESTDEP_PATH));
  EXPECT_TRUE(FreeLibrary(plain));
  EXPECT_FALSE(Mapped(TESTDEP_PATH));
}

TEST_F(kernelModules, HostProgram) {
  static int local;
  HMODULE self = GetModuleHandleA(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(TwModuleOfAddress(&local), self);
  EXPECT_EQ(TwModuleOfAddress(nullptr), nullptr);
  char name[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, name, MAX_PATH), 0u);
  EXPECT_EQ(TwHostPath(name), fs::read_symlink("/proc/self/exe").string());
  setenv("TIDEWELL_HOST_PROGRAM", (d() / "app" / "editor.exe").c_str(), 1);
  ASSERT_EQ(GetModuleFileNameA(nullptr, name, MAX_PATH), 17u);
  EXPECT_STREQ(name, "D:\\app\\editor.exe");
  GetModuleFileNameA(self, name, MAX_PATH);
  EXPECT_STREQ(name, "D:\\app\\editor.exe");
  // Too small: cut, terminated, and the size comes back.
  char small[8];
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 8u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_STREQ(small, "D:\\app\\");
}
