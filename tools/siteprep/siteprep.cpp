// siteprep: an example host of the file-preparation library. It creates a notice receiver
// window, fills a FilePrepBlock, calls FilePrep and prints every notice as it arrives.
//
//   siteprep prepare FOLDER [--clean] [--level N] [--code CODE] [--stop-at 6|7]
//   siteprep commit FOLDER
//   siteprep short PATH
//   siteprep mkdir PATH
//   siteprep unpack ARCHIVE DESTINATION [--code CODE]
//
// FOLDER and the other paths are host paths or Windows paths (C: is the host root unless
// TIDEWELL_DRIVE_C says otherwise). The result code is printed last; the exit status is 0
// for the results 0 and 100 (and for a successful unpack, whose result is 1).
#include <afxcoll.h>
#include <tw/twpath.h>
#include <unistd.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fileprep.h"
#include "zipcallbacks.h"

namespace {

int g_stopAt = -1;

LRESULT CALLBACK ReceiverProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {
    auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
    if (!cds || cds->dwData != KindPrepNotice || cds->cbData != sizeof(PrepNotice)) return 0;
    PrepNotice n;
    memcpy(&n, cds->lpData, sizeof n);
    n.text[sizeof n.text - 1] = 0;
    printf("notice %d percent %d value %d text \"%s\"\n", n.code, n.percent, n.value, n.text);
    fflush(stdout);
    return (n.code == NoticeTotalSize || n.code == NoticeSendSize) && n.code == g_stopAt ? 1 : 0;
  }
  if (msg == WM_CLOSE) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// The receiver window runs its own message loop on its own thread, so FilePrep's
// synchronous sends from this thread are handled while it works.
class ReceiverThread {
 public:
  explicit ReceiverThread(const std::string& caption) {
    m_thread = std::thread([this, caption] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = ReceiverProc;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.lpszClassName = "SiteprepReceiver";
      RegisterClassA(&wc);
      HWND hwnd = CreateWindowExA(0, wc.lpszClassName, caption.c_str(), 0, 0, 0, 10, 10, nullptr, nullptr,
                                  wc.hInstance, nullptr);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hwnd = hwnd;
        m_ready = true;
      }
      m_cv.notify_all();
      MSG msg;
      if (hwnd)
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_ready; });
  }
  ~ReceiverThread() {
    if (m_hwnd) PostMessageA(m_hwnd, WM_CLOSE, 0, 0);
    if (m_ready)
      m_thread.join();
    else
      m_thread.detach();
  }
  HWND hwnd() const { return m_hwnd; }

 private:
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  HWND m_hwnd = nullptr;
  bool m_ready = false;
};

// A Windows path as given, or the Windows path of a host path.
std::string WindowsPath(const std::string& path) {
  bool windows = path.find('\\') != std::string::npos ||
                 (path.size() >= 2 && path[1] == ':' && isalpha((unsigned char)path[0]));
  if (windows) return path;
  char* real = realpath(path.c_str(), nullptr);
  std::string host = real ? real : path;
  free(real);
  return TwWindowsPath(host.c_str());
}

// Why the zip library refused, in a user's words.
const char* ZipReason(int code) {
  switch (code) {
    case ZipErrBadRecord: return "the zip library refused its command record";
    case ZipErrBadArgument: return "a path or item pattern is missing or malformed";
    case ZipErrArchiveOpen: return "the archive cannot be opened or created";
    case ZipErrRead: return "a file to pack cannot be read";
    case ZipErrWrite: return "writing the archive or an unpacked file failed";
    case ZipErrCancelled: return "cancelled by the receiver";
    case ZipErrMemory: return "out of memory";
    case ZipErrBadArchive: return "the archive is not a zip archive, or it is damaged";
    case ZipErrUnsafeName: return "an entry's name would leave the destination folder or is not a plain name";
    case ZipErrPassword: return "an entry is encrypted and the code is missing or wrong";
    case ZipErrUnsupported: return "an entry's compression or encryption is not supported";
    case ZipErrNothingToDo: return "no file matched";
    case ZipErrDestination: return "the destination folder cannot be created or entered";
    case ZipErrCrc: return "an entry's data does not match its CRC";
    case ZipErrSizeMismatch: return "an entry holds more or less data than its declared size";
    case ZipErrTooLarge: return "the archive would unpack to more than TIDEWELL_UNZIP_LIMIT bytes";
    default: return nullptr;
  }
}

// Why a request failed, or nothing for success and for results that say it themselves.
const char* PrepReason(int result) {
  switch (result) {
    case PrepOk:
    case PrepNothingChanged: return nullptr;
    case PrepDeleteFailed: return "a work file cannot be deleted";
    case PrepRenameFailed: return "the new file list cannot take the committed list's place";
    case PrepListWriteFailed: return "a file list cannot be written";
    case PrepFolderNotEntered: return "the folder or one of its sub-folders cannot be entered";
    case PrepCancelled: return "stopped at a size notice";
    case PrepTooLarge: return "more than 1000 files or 100000000 bytes";
    case PrepNoShortPath: return "no short form of the path is available";
    case PrepMakeFolderFailed: return "a folder cannot be created";
    case PrepUnsafeName:
      return "a name in the folder holds a control character or line break, a backslash or a colon, or only "
             "dots and blanks";
    case PrepCaseTwins: return "two names in one folder differ only in case";
    case PrepBusy: return "another preparation or commit of this folder is running";
    default: return ZipReason(result);
  }
}

int Usage() {
  fprintf(stderr,
          "usage: siteprep prepare FOLDER [--clean] [--level N] [--code CODE] [--stop-at 6|7]\n"
          "       siteprep commit FOLDER\n"
          "       siteprep short PATH\n"
          "       siteprep mkdir PATH\n"
          "       siteprep unpack ARCHIVE DESTINATION [--code CODE]\n");
  return 2;
}

bool CopyField(char* field, size_t size, const std::string& text, const char* what) {
  if (text.size() >= size) {
    fprintf(stderr, "siteprep: %s is longer than %zu characters\n", what, size - 1);
    return false;
  }
  strcpy(field, text.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string command = argv[1];
  std::string caption = "siteprep receiver " + std::to_string(getpid());

  if (command == "unpack") {
    std::string code;
    if (argc == 6 && std::string(argv[4]) == "--code")
      code = argv[5];
    else if (argc != 4)
      return Usage();
    CStringArray none;
    int result = UnCompressFile(CString(WindowsPath(argv[2]).c_str()), CString(WindowsPath(argv[3]).c_str()),
                                none, CString(code.c_str()));
    if (result != 1) {
      DWORD error = GetLastError();
      const char* why = error & UnpackErrorFlag ? ZipReason(int(error & ~UnpackErrorFlag)) : nullptr;
      fprintf(stderr, "siteprep: unpack failed: %s\n", why ? why : "no reason given");
    }
    printf("result %d\n", result);
    return result == 1 ? 0 : 1;
  }

  FilePrepBlock block;
  memset(&block, 0, sizeof block);
  block.blockSize = sizeof block;
  block.reserved1 = 1;
  block.zipLevel = 9;
  if (command == "prepare")
    block.mode = ModePrepare;
  else if (command == "commit")
    block.mode = ModeCommit;
  else if (command == "short")
    block.mode = ModeShortPath;
  else if (command == "mkdir")
    block.mode = ModeMakeFolders;
  else
    return Usage();

  std::string folder = argv[2];
  // mkdir's path need not exist, so it is not resolved on the host.
  std::string winFolder = command == "mkdir" && folder.find('\\') == std::string::npos &&
                                  !(folder.size() >= 2 && folder[1] == ':')
                              ? TwWindowsPath(folder.c_str())
                              : WindowsPath(folder);
  if (!CopyField(block.folder, sizeof block.folder, winFolder, "the folder")) return 2;

  for (int i = 3; i < argc; ++i) {
    std::string opt = argv[i];
    if (command != "prepare") return Usage();
    if (opt == "--clean") {
      block.cleanFirst = 1;
    } else if (opt == "--level" && i + 1 < argc) {
      block.zipLevel = atoi(argv[++i]);
    } else if (opt == "--code" && i + 1 < argc) {
      // The code goes to the zip library only; it is never printed.
      if (!CopyField(block.archiveCode, sizeof block.archiveCode, argv[++i], "the code")) return 2;
    } else if (opt == "--stop-at" && i + 1 < argc) {
      g_stopAt = atoi(argv[++i]);
    } else {
      return Usage();
    }
  }

  ReceiverThread receiver(caption);
  if (!receiver.hwnd()) {
    fprintf(stderr, "siteprep: cannot create the receiver window\n");
    return 1;
  }
  strcpy(block.notifyCaption, caption.c_str());
  printf("folder %s\n", block.folder);
  int result = FilePrep(&block);
  if (block.mode == ModeShortPath) printf("short %s\n", block.folder);
  if (const char* why = PrepReason(result))
    fprintf(stderr, "siteprep: %s failed: %s\n", command.c_str(), why);
  printf("result %d\n", result);
  return result == 0 || result == 100 ? 0 : 1;
}
