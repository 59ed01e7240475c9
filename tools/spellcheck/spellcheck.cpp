// Example host of the spell-check library: checks the words of a text file through the
// library's dialog, which it drives from the terminal as a person would, and writes the
// corrected text. `spellcheck --help` says how the answers work and lists the exit statuses.
//
// At each misspelled word it shows the word, the suggestions in the engine's order (the
// first is the one "Change to" starts with) and the Change-to text, then reads one answer
// a line from standard input. The dialog is shown on standard error; the text goes to OUT
// or to standard output.
#include <fcntl.h>
#include <speller.h>
#include <spell32.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "ConsoleDialogs.h"
#include "SpellDocument.h"

namespace {

constexpr char kProgram[] = "spellcheck";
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
  SpellRequest* request = nullptr;    // the record of the running check, ours
  std::string word;                   // what pszWord points at
  std::atomic<bool> finished{false};  // the document has no next word, or the check ended
};
Host g_host;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != g_host.checkMsg || g_host.checkMsg == 0) return DefWindowProcA(hwnd, msg, wParam, lParam);
  // A registered message reaches us from any process, its lParam a plain number: only the
  // library in this process, asking about our own record, is answered.
  if (TwGetMessageSenderProcessId() != GetCurrentProcessId() || !g_host.request ||
      lParam != reinterpret_cast<LPARAM>(g_host.request))
    return 0;
  SpellRequest* request = g_host.request;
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

const char kAnswers[] =
    "Answers: ignore, ignore all, change, change all, add, cancel. A suggestion's number or\n"
    "\"to TEXT\" only fills \"Change to\"; then \"change\" or \"change all\" puts it in the text.\n"
    "An empty line or the end of the input cancels (the text is written as corrected so far).\n";

// The engine's suggestions for a word in its own order, asked of the engine the library
// uses; empty when it cannot be asked.
std::vector<std::string> EngineSuggestions(const std::string& word) {
  static const auto check = [] {
    HMODULE engine = LoadLibraryA("SPELL32.DLL");
    return engine ? reinterpret_cast<int (*)(const char*, int, int, SpellResult*, int)>(
                        reinterpret_cast<void (*)()>(
                            GetProcAddress(engine, MAKEINTRESOURCEA(SpellOrdinalCheckWord))))
                  : nullptr;
  }();
  std::vector<std::string> out;
  if (!check) return out;
  SpellResult result = {};
  check(word.c_str(), 0, 0, &result, SpellModeSuggest);
  const int32_t count = result.count;  // packed field, read by value
  for (int i = 0; i < count && i < 12; ++i)
    out.emplace_back(result.entries[i], strnlen(result.entries[i], 26));
  return out;
}

// The suggestions as the dialog's list holds them (sorted).
std::vector<std::string> ListItems(HWND list) {
  std::vector<std::string> out;
  const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    char item[256] = "";
    if (SendMessageA(list, LB_GETTEXTLEN, i, 0) < LRESULT(sizeof item))
      SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item));
    out.push_back(item);
  }
  return out;
}

// The suggestions shown, numbered from 1: the engine's order when it holds the same
// words as the list, else the list's; and the list's own order, to select by position.
std::vector<std::string> g_shown, g_listed;

void ShowDialog(HWND dialog) {
  static bool explained = false;
  if (!explained) std::fputs(kAnswers, stderr);
  explained = true;
  const std::string word = ControlText(dialog, kWord);
  std::fprintf(stderr, "Not in dictionary: %s\n", word.c_str());
  g_listed = ListItems(GetDlgItem(dialog, kSuggestions));
  g_shown = EngineSuggestions(word);
  std::vector<std::string> a = g_shown, b = g_listed;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b) g_shown = g_listed;
  std::fprintf(stderr, "Suggestions:%s\n", g_shown.empty() ? " (none)" : "");
  for (size_t i = 0; i < g_shown.size(); ++i) std::fprintf(stderr, "  %zu. %s\n", i + 1, g_shown[i].c_str());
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
  long n = 0;
  HWND list = GetDlgItem(dialog, kSuggestions);
  size_t index = g_listed.size();
  if (command_line::ParseInt(line.c_str(), 1, long(g_shown.size()), n))
    index = size_t(std::find(g_listed.begin(), g_listed.end(), g_shown[size_t(n) - 1]) - g_listed.begin());
  if (index < g_listed.size()) {
    // As a click in the list: select, then the list tells its dialog.
    SendMessageA(list, LB_SETCURSEL, WPARAM(index), 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(kSuggestions, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    return true;
  }
  if (line != "cancel" && !line.empty()) {
    std::fprintf(stderr, "unknown answer: %s\n%s", line.c_str(), kAnswers);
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

int Help() {
  std::printf(
      "usage: spellcheck FILE [-o OUT]\n"
      "       spellcheck --help | --version\n"
      "\n"
      "Spell-checks the text file FILE through the spell-check library's dialog, shown on\n"
      "standard error and answered from standard input a line at a time, and writes the\n"
      "corrected text to OUT (replaced in one step once the check ends) or, without -o or\n"
      "with -o -, to standard output. OUT is checked before the first question.\n"
      "\n"
      "%s"
      "\n"
      "Exit status: 0 the text was written; 1 FILE cannot be read, the spell-check library\n"
      "cannot be loaded or OUT cannot be written; 2 wrong usage.\n",
      kAnswers);
  return 0;
}

// The corrected text's way to OUT: a temporary file beside it, made before the first
// question, so that a folder that cannot take OUT is known at once, and renamed onto OUT
// at the end, so that OUT is never left half written.
class OutputFile {
 public:
  // False with errno when no file can be made beside `target`.
  bool Open(const std::string& target) {
    m_target = target;
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    m_temp = (slash == std::string::npos ? std::string() : folder) + "." + name + ".XXXXXX";
    m_fd = mkstemp(m_temp.data());
    if (m_fd < 0) {
      m_temp.clear();
      return false;
    }
    // The new file takes an existing OUT's permissions, else those a new file gets.
    struct stat st;
    mode_t mode;
    if (stat(target.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    fchmod(m_fd, mode);
    return true;
  }
  ~OutputFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_temp.empty() && !m_keep) ::unlink(m_temp.c_str());
  }
  // Writes the text and puts it in OUT's place; on failure the reason is printed and the
  // text stays in the temporary file when it got there whole.
  bool Commit(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Failed("cannot write", false);
      done += size_t(n);
    }
    if (::fsync(m_fd) != 0) return Failed("cannot write", false);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) return Failed("cannot write", false);
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) return Failed("cannot replace", true);
    m_temp.clear();
    return true;
  }

 private:
  bool Failed(const char* what, bool whole) {
    std::fprintf(stderr, "spellcheck: %s %s: %s\n", what, m_target.c_str(), std::strerror(errno));
    if (whole) {
      m_keep = true;
      std::fprintf(stderr, "spellcheck: the corrected text is kept in %s\n", m_temp.c_str());
    }
    return false;
  }

  std::string m_target, m_temp;
  int m_fd = -1;
  bool m_keep = false;
};

bool WriteAll(FILE* out, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using command_line::UsageError;
  const char* input = nullptr;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (command_line::IsHelp(a)) return Help();
    if (command_line::IsVersion(a)) return command_line::PrintVersion(kProgram);
    if (a == "-o") {
      if (i + 1 >= argc || !*argv[i + 1])
        return UsageError(kProgram, "-o needs a file name (or - for standard output)");
      if (output) return UsageError(kProgram, "-o is given twice");
      output = argv[++i];
    } else if (a == "-") {
      return UsageError(kProgram, "the text cannot come from standard input, which answers the dialog");
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError(kProgram, "unknown option %s", a.c_str());
    } else if (input) {
      return UsageError(kProgram, "one text file, not %s as well", a.c_str());
    } else {
      input = argv[i];
    }
  }
  if (!input) return UsageError(kProgram, "no text file given");
  struct stat st;
  if (stat(input, &st) == 0 && S_ISDIR(st.st_mode))
    return UsageError(kProgram, "%s is a folder, not a text file", input);
  if (output && std::strcmp(output, "-") == 0) output = nullptr;
  if (output && stat(output, &st) == 0 && S_ISDIR(st.st_mode))
    return UsageError(kProgram, "-o %s is a folder, not a file name", output);

  std::ifstream in(input, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    std::fprintf(stderr, "spellcheck: cannot read %s\n", input);
    return 1;
  }
  OutputFile out;
  if (output && !out.Open(output)) {
    std::fprintf(stderr, "spellcheck: cannot write %s: %s\n", output, std::strerror(errno));
    return 1;
  }
  SpellDocument document(text.str());
  g_host.document = &document;

  HMODULE speller = LoadLibraryA("SPELLER.DLL");
  auto init =
      reinterpret_cast<UINT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(speller, "SCEngineInit")));
  auto check = reinterpret_cast<void (*)(SpellRequest*)>(
      reinterpret_cast<void (*)()>(GetProcAddress(speller, "SCEngineSpellCheck")));
  if (!speller || !init || !check) {
    std::fprintf(stderr, "spellcheck: cannot load the spell-check library\n");
    return 1;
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
    g_host.request = &request;
    check(&request);
    g_host.request = nullptr;
    checkDone = true;
    driver.join();
  }
  DestroyWindow(host);

  const std::string result = document.Text();
  if (output) return out.Commit(result) ? 0 : 1;
  if (!WriteAll(stdout, result)) {
    std::fprintf(stderr, "spellcheck: cannot write the text to standard output\n");
    return 1;
  }
  return 0;
}
