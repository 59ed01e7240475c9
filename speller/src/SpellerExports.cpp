// The four exports and the word-by-word protocol with the host.
#include <speller.h>

#include <cstring>

#include "CSpellCheckDlg.h"
#include "Spell32.h"

namespace {
// Stays 0, which is WM_NULL, until SCEngineInit runs, so that call must come before any check.
UINT g_nCheckMsg = 0;
int g_nLastError = 0;

LRESULT Ask(SpellRequest* request) {
  return ::SendMessageA(request->hwndHost, g_nCheckMsg, 0, reinterpret_cast<LPARAM>(request));
}
}  // namespace

UINT SCEngineInit() {
  g_nLastError = 0;
  char path[256] = "";
  ::GetModuleFileNameA(AfxGetInstanceHandle(), path, sizeof path);
  // The engine gets this library's folder without its trailing backslash.
  char* cut = std::strrchr(path, '\\');
  // For example, C:\App\x.dll becomes C:\App; a path without a backslash becomes empty.
  if (cut)
    *cut = '\0';
  else
    path[0] = '\0';
  Spell32::Open(path);
  g_nCheckMsg = ::RegisterWindowMessageA("QoSpellCheckerMsg");
  return g_nCheckMsg;
}

void SCEngineSpellCheck(SpellRequest* request) {
  if (request == nullptr || request->pszWord == nullptr) return;
  Spell32::StartCheck();
  // Accepted words pass without any dialog; the host moves pszWord on, and a 0 answer or null word
  // ends the check.
  for (;;) {
    if (!Spell32::CheckWord(request->pszWord, nullptr, SpellModeTest)) break;
    request->dwFlags |= SpellFlagNextWord;
    if (Ask(request) == 0 || request->pszWord == nullptr) return;
  }
  // The flag is raised for this one notice only, so later requests aren't taken for it.
  request->dwFlags |= SpellFlagMisspelled;
  Ask(request);
  request->dwFlags &= ~static_cast<DWORD>(SpellFlagMisspelled);

  CSpellCheckDlg dialog(nullptr);
  dialog.m_pRequest = request;
  dialog.m_nCheckMsg = g_nCheckMsg;
  // The dialog walks the remaining words itself, so nothing loops here afterwards.
  dialog.DoModal();
}

void SCEngineTerm() {}

int SCEngineGetLastError() { return g_nLastError; }
