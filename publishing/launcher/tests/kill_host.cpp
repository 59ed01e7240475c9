// A host that runs one HarborPublishSite with a window of its own and exits 0 when the
// status is 1. The interrupted-installation test kills it part way (see kill_at_step.c).
#include <harborz.h>

#include <cstdio>

int main() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "KillHost";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, wc.lpszClassName, "kill host", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
  const int status = HarborPublishSite(window, "site", nullptr);
  std::printf("%d\n", status);
  return status == 1 ? 0 : 1;
}
