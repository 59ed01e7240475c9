// Builds against the installed headers and libraries and calls into each of them.
#include <windows.h>
#include <afxwin.h>
#include <MarlowImage.h>
#include <speller.h>

#include <cstdio>

int main() {
  char temp[MAX_PATH];
  if (GetTempPathA(sizeof temp, temp) == 0) return 1;
  MarlowImage picture;
  if (picture.GetType() != 8) return 1;
  CString name("Package");
  name.MakeLower();
  std::printf("%s %s %d\n", temp, (LPCSTR)name, SCEngineGetLastError());
  return 0;
}
