// The class library unloaded with its last user and loaded again in one process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <tw/twmodule.h>
#include <tw/twpath.h>
#include <tw_testing/ui_driver.h>
#include <utility>
#include <vector>

namespace {

const std::string g_desktop = tw_testing::UseFreshDesktop("afx_reload_tests");

bool ClassLibraryMapped() {
  void* h = dlopen(AFX_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

template <typename F>
F Proc(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

std::vector<std::pair<HMODULE, TwModuleEvent>> g_events;
void RecordHook(HMODULE m, TwModuleEvent e) { g_events.push_back({m, e}); }

int Count(HMODULE m, TwModuleEvent e) {
  int n = 0;
  for (auto& [mm, ee] : g_events) n += mm == m && ee == e;
  return n;
}

// This program does not link the class library: only the test library brings it in. The
// class library finds either no module hook or one of the program's in place.
class afxReload : public ::testing::TestWithParam<bool> {};

TEST_P(afxReload, ApplicationStartsAgainAfterTheClassLibraryWasUnloaded) {
  const bool recording = GetParam();
  ASSERT_FALSE(ClassLibraryMapped());
  TwModuleHook mine = recording ? &RecordHook : nullptr;
  TwModuleHook before = TwSetModuleHook(mine);
  const std::string path = TwWindowsPath(AFX_TESTAPP_PATH);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    g_events.clear();
    HMODULE m = LoadLibraryA(path.c_str());
    ASSERT_NE(m, nullptr) << GetLastError();
    ASSERT_TRUE(ClassLibraryMapped());
    auto initCount = Proc<int (*)()>(m, "AfxTestInitCount");
    auto initInstance = Proc<HINSTANCE (*)()>(m, "AfxTestInitInstance");
    auto setExit = Proc<void (*)(int*)>(m, "AfxTestSetExitCounter");
    auto appName = Proc<const char* (*)()>(m, "AfxTestAppName");
    auto isOurs = Proc<int (*)()>(m, "AfxTestAppIsOurs");
    ASSERT_TRUE(initCount && initInstance && setExit && appName && isOurs);
    EXPECT_EQ(initCount(), 1);
    EXPECT_EQ(initInstance(), m);
    EXPECT_EQ(isOurs(), 1);
    EXPECT_STREQ(appName(), "afxtestapp");
    // The class library's hook passes every event on to the one it replaced, once.
    if (recording) {
      EXPECT_EQ(Count(m, TwModuleLoaded), 1);
    }

    int exits = 0;
    setExit(&exits);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(exits, 1);
    if (recording) {
      EXPECT_EQ(Count(m, TwModuleUnloading), 1);
    }
    EXPECT_FALSE(ClassLibraryMapped());
    // Nothing of the unloaded class library is left for the next load to call.
    TwModuleHook now = TwSetModuleHook(mine);
    EXPECT_EQ(now, mine);
    TwSetModuleHook(now);
  }
  TwSetModuleHook(before);
}

INSTANTIATE_TEST_SUITE_P(Hooks, afxReload, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ProgramHook" : "NoHook"; });

}  // namespace
