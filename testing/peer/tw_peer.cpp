// A hostile program for the tests of who may talk to whom: another process of the same
// user that posts and sends what it likes to another process's windows. It prints the
// result of its call and its own process id, and exits 0 when the call was made (whatever
// its result), 2 on a bad command line, 3 when the call could not be made at all.
//
//   tw_peer post HWND MSG WPARAM LPARAM       PostMessageA; prints 1 or 0
//   tw_peer send HWND MSG WPARAM LPARAM       SendMessageA with numbers; prints the result
//   tw_peer copydata HWND KIND HEX [WPARAM]   SendMessageA(WM_COPYDATA) with the bytes HEX
//                                             ("-" for none); prints the result
//   tw_peer find CLASS TITLE                  prints the handle of the window, or 0
//   tw_peer register NAME                     prints the id of the registered message
//
// Numbers may be decimal or 0x-hex; HWND also names a registered message by "msg:NAME"
// where MSG is expected.
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

unsigned long long Number(const char* s) {
  if (strncmp(s, "msg:", 4) == 0) return RegisterWindowMessageA(s + 4);
  return strtoull(s, nullptr, 0);
}

bool Hex(const char* s, std::vector<unsigned char>& out) {
  if (strcmp(s, "-") == 0) return true;
  size_t n = strlen(s);
  if (n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    char byte[3] = {s[i], s[i + 1], 0};
    char* end = nullptr;
    out.push_back((unsigned char)strtoul(byte, &end, 16));
    if (*end) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string cmd = argv[1];
  if (cmd == "post" && argc == 6) {
    HWND h = (HWND)(uintptr_t)Number(argv[2]);
    BOOL ok = PostMessageA(h, (UINT)Number(argv[3]), (WPARAM)Number(argv[4]), (LPARAM)Number(argv[5]));
    printf("%d %d\n", ok ? 1 : 0, (int)getpid());
    return 0;
  }
  if (cmd == "send" && argc == 6) {
    HWND h = (HWND)(uintptr_t)Number(argv[2]);
    LRESULT r = SendMessageA(h, (UINT)Number(argv[3]), (WPARAM)Number(argv[4]), (LPARAM)Number(argv[5]));
    printf("%lld %d\n", (long long)r, (int)getpid());
    return 0;
  }
  if (cmd == "copydata" && (argc == 5 || argc == 6)) {
    HWND h = (HWND)(uintptr_t)Number(argv[2]);
    std::vector<unsigned char> data;
    if (!Hex(argv[4], data)) return 2;
    COPYDATASTRUCT cds{(ULONG_PTR)Number(argv[3]), (DWORD)data.size(), data.empty() ? nullptr : data.data()};
    WPARAM w = argc == 6 ? (WPARAM)Number(argv[5]) : 0;
    LRESULT r = SendMessageA(h, WM_COPYDATA, w, (LPARAM)&cds);
    printf("%lld %d\n", (long long)r, (int)getpid());
    return 0;
  }
  if (cmd == "find" && argc == 4) {
    printf("0x%lx %d\n", (unsigned long)(uintptr_t)FindWindowA(argv[2], argv[3]), (int)getpid());
    return 0;
  }
  if (cmd == "register" && argc == 3) {
    UINT id = RegisterWindowMessageA(argv[2]);
    printf("%u %d\n", id, (int)getpid());
    return id ? 0 : 3;
  }
  return 2;
}
