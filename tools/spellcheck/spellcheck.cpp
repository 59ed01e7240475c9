// Example host of the spell-check library: checks the words of a text file through the
// library's dialog, which it drives from the terminal as a person would, and writes the
// corrected text.
//
//   spellcheck FILE [-o OUT]
//
// At each misspelled word it shows the word, the suggestions as the list shows them and
// the Change-to text, then reads one choice per line from standard input: "ignore",
// "ignore all", "change", "change all", "add", "cancel", a suggestion's number (selects
// it) or "to TEXT" (types TEXT into the Change-to field). An empty line or the end of the
// input means "cancel". The dialog is shown on standard error; the text goes to OUT or to
// standard output.
#include <speller.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ConsoleDialogs.h"
#include "SpellDocument.h"

namespace {

const char kDialogCaption[] = "Spelling: American English";
enum {
  kWord = 1000,
  kChangeTo = 1002,
  kSuggestions = 1003,
  kIgnore = 1004,
  kIgnoreAll = 1005,
  kChange = 1006,
  kChangeAll = 1007,
  kAdd = 1008
};

struct Host {
  SpellDocument* document = nullptr;
  UINT checkMsg = 0;
  std::string word;                   // what pszWord points at
  std::atomic<bool> finished{false};  // the document has no next word, or the check ended
};
Host g_host;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != g_host.checkMsg || g_host.checkMsg == 0) return DefWindowProcA(hwnd, msg, wParam, lParam);
  auto* request = reinterpret_cast<SpellRequest*>(lParam);
  if (request->dwFlags & SpellFlagMisspelled) return 0;
  if (request->dwFlags & (SpellFlagChange | SpellFlagChangeAll)) {
    const std::string replacement = request->pszReplacement ? request->pszReplacement : "";
    if (request->dwFlags & SpellFlagChangeAll)
      g_host.document->ReplaceAll(replacement);
    else
      g_host.document->ReplaceCurrent(replacement);
    return 0;
  }
  if (!g_host.document->NextWord()) {
    g_host.finished = true;
    return 0;
  }
  g_host.word = g_host.document->CurrentWord();
  request->pszWord = g_host.word.data();
  return 1;
}

using console_dialogs::Click;
using console_dialogs::ControlText;

void ShowDialog(HWND dialog) {
  std::fprintf(stderr, "Not in dictionary: %s\n", ControlText(dialog, kWord).c_str());
  HWND list = GetDlgItem(dialog, kSuggestions);
  const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
  std::fprintf(stderr, "Suggestions:%s\n", count > 0 ? "" : " (none)");
  for (LRESULT i = 0; i < count; ++i) {
    char item[256] = "";
    if (SendMessageA(list, LB_GETTEXTLEN, i, 0) < LRESULT(sizeof item))
      SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item));
    std::fprintf(stderr, "  %ld. %s\n", long(i + 1), item);
  }
  std::fprintf(stderr, "Change to: %s\n> ", ControlText(dialog, kChangeTo).c_str());
  std::fflush(stderr);
}

// Carries out one line of input; false when the dialog is to be closed.
bool Act(HWND dialog, const std::string& line) {
  static const struct {
    const char* word;
    int id;
  } kButtons[] = {{"ignore", kIgnore},
                  {"ignore all", kIgnoreAll},
                  {"change", kChange},
                  {"change all", kChangeAll},
                  {"add", kAdd}};
  for (auto& b : kButtons)
    if (line == b.word) {
      Click(dialog, b.id);
      return true;
    }
  if (line.rfind("to ", 0) == 0) {
    SendMessageA(GetDlgItem(dialog, kChangeTo), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(line.c_str() + 3));
    return true;
  }
  char* end = nullptr;
  const long n = std::strtol(line.c_str(), &end, 10);
  HWND list = GetDlgItem(dialog, kSuggestions);
  if (end && *end == '\0' && n >= 1 && n <= SendMessageA(list, LB_GETCOUNT, 0, 0)) {
    // As a click in the list: select, then the list tells its dialog.
    SendMessageA(list, LB_SETCURSEL, n - 1, 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(kSuggestions, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    return true;
  }
  if (line != "cancel" && !line.empty()) {
    std::fprintf(stderr, "unknown choice: %s\n", line.c_str());
    return true;
  }
  Click(dialog, IDCANCEL);
  return false;
}

// Runs on a thread of its own, as the person in front of the dialog.
void DriveDialogs(std::atomic<bool>& checkDone) {
  while (!checkDone) {
    HWND dialog = console_dialogs::WaitForDialog(kDialogCaption, checkDone);
    if (!dialog) break;
    while (!checkDone && !g_host.finished && IsWindow(dialog)) {
      ShowDialog(dialog);
      if (!Act(dialog, console_dialogs::ReadChoice())) break;
    }
    while (!checkDone) Sleep(5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* input = nullptr;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
      output = argv[++i];
    else if (!input)
      input = argv[i];
    else
      input = nullptr, i = argc;
  }
  if (!input) {
    std::fprintf(stderr, "usage: spellcheck FILE [-o OUT]\n");
    return 2;
  }
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "spellcheck: cannot read %s\n", input);
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  SpellDocument document(text.str());
  g_host.document = &document;

  HMODULE speller = LoadLibraryA("SPELLER.DLL");
  auto init =
      reinterpret_cast<UINT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(speller, "SCEngineInit")));
  auto check = reinterpret_cast<void (*)(SpellRequest*)>(
      reinterpret_cast<void (*)()>(GetProcAddress(speller, "SCEngineSpellCheck")));
  if (!speller || !init || !check) {
    std::fprintf(stderr, "spellcheck: cannot load the spell-check library\n");
    return 2;
  }

  WNDCLASSA wc = {};
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = "SpellcheckHost";
  RegisterClassA(&wc);
  HWND host = CreateWindowExA(0, wc.lpszClassName, "spellcheck", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr);
  g_host.checkMsg = init();

  if (document.NextWord()) {
    g_host.word = document.CurrentWord();
    char replacement[256] = "";
    SpellRequest request = {};
    request.hwndHost = host;
    request.pszWord = g_host.word.data();
    request.pszReplacement = replacement;
    request.cchReplacement = sizeof replacement;

    std::atomic<bool> checkDone{false};
    std::thread driver(DriveDialogs, std::ref(checkDone));
    check(&request);
    checkDone = true;
    driver.join();
  }
  DestroyWindow(host);

  const std::string result = document.Text();
  if (output) {
    std::ofstream out(output, std::ios::binary);
    out << result;
    if (!out) {
      std::fprintf(stderr, "spellcheck: cannot write %s\n", output);
      return 2;
    }
  } else {
    std::fwrite(result.data(), 1, result.size(), stdout);
  }
  return 0;
}
