// What the launcher's tests share: an application folder in the scratch tree that the
// platform sees as the host program's folder, the recorder bridge's log, and a watcher that
// answers every dialog of the process as a person would and remembers what it showed.
#pragma once

#include <tw/twpath.h>
#include <tw_testing/files.h>
#include <tw_testing/ui_driver.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace launcher_test {

namespace fs = std::filesystem;

// Whole files as text, under names that stay clear of the platform's WriteFile and ReadFile.
inline void WriteText(const fs::path& p, const std::string& text) { tw_testing::WriteFile(p, text); }
inline std::string ReadText(const fs::path& p) { return tw_testing::ReadFile(p); }

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// A dialog as the watcher saw it.
struct ShownDialog {
  std::string caption;
  std::string text;  // the error dialog's message, or the message box's text
  bool helpEnabled = false;
  bool hasHelp = false;
  HWND owner = nullptr;
};

// Answers every visible dialog of this process. `answer` may act on it first (press Help,
// read controls); then OK is clicked.
class DialogWatcher {
 public:
  std::function<void(HWND)> answer;

  void Start() {
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~DialogWatcher() { Stop(); }

  std::vector<ShownDialog> Shown() {
    std::lock_guard<std::mutex> lock(mu_);
    return shown_;
  }
  // Waits until `count` dialogs have been answered and closed.
  bool WaitProcessed(int count) {
    return tw_testing::WaitUntil([&] { return processed_ >= count; }, 5000);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    shown_.clear();
  }

 private:
  static BOOL CALLBACK Collect(HWND h, LPARAM p) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    char cls[32] = "";
    GetClassNameA(h, cls, sizeof cls);
    if (pid == DWORD(getpid()) && IsWindowVisible(h) && std::string(cls) == "#32770")
      reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
    return TRUE;
  }

  void Run() {
    while (!stop_) {
      std::vector<HWND> found;
      EnumWindows(Collect, reinterpret_cast<LPARAM>(&found));
      for (HWND h : found) {
        // Answered once the dialog's own loop runs, i.e. after it has been filled.
        SendMessageA(h, WM_NULL, 0, 0);
        ShownDialog d;
        d.caption = tw_testing::WindowText(h);
        d.owner = GetWindow(h, GW_OWNER);
        d.text = GetDlgItem(h, 1000) ? tw_testing::ControlText(h, 1000)
                                     : tw_testing::ControlText(h, TW_MB_TEXT_ID);
        if (HWND help = GetDlgItem(h, 1003)) {
          d.hasHelp = true;
          d.helpEnabled = IsWindowEnabled(help) != 0;
        }
        {
          std::lock_guard<std::mutex> lock(mu_);
          shown_.push_back(d);
        }
        if (answer) answer(h);
        if (IsWindow(h) && IsWindowVisible(h)) tw_testing::ClickButton(h, IDOK);
        // An ended dialog is hidden at once; its handle may come back for the next one.
        tw_testing::WaitUntil([&] { return !IsWindow(h) || !IsWindowVisible(h); }, 3000);
        ++processed_;
      }
      Sleep(5);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> processed_{0};
  std::thread thread_;
  std::mutex mu_;
  std::vector<ShownDialog> shown_;
};

// The text of the error dialog for an action and its numbers.
inline std::string ErrorText(const std::string& action, int code, int detail) {
  return "Tidewell was unable to " + action +
         " due to an application error.\n\nPress 'Help' for instructions on how to remedy this error, or "
         "click on "
         "'OK' to cancel the requested operation.\n\nThe error code is " +
         std::to_string(code) + " " + std::to_string(detail) + " 0 0.";
}

// A scratch tree with the application folder "app" (the host program's folder), the Windows
// folder "windows" and a folder "outside" that no update may touch.
struct AppFolder {
  fs::path root, app, windows, outside;
  std::string appWin;  // the application folder as the launcher sees it, with a backslash

  explicit AppFolder(const std::string& name) {
    root = tw_testing::ScratchDir("launcher-" + name + "-" + std::to_string(getpid()));
    app = root / "app";
    windows = root / "windows";
    outside = root / "outside";
    fs::create_directories(app);
    fs::create_directories(windows);
    fs::create_directories(outside);
    setenv("TIDEWELL_WINDOWS_DIR", windows.c_str(), 1);
    setenv("TIDEWELL_HOST_PROGRAM", (app / "host.exe").c_str(), 1);
    appWin = TwWindowsPath(app.c_str()) + "\\";
  }
  fs::path SharedIni() const { return windows / "harbor.ini"; }
  int UpdateKey(const char* key) const {
    return int(GetPrivateProfileIntA("Update DLL", key, -99, SharedIni().c_str()));
  }
  void SetUpdateKey(const char* key, const std::string& value) const {
    WritePrivateProfileStringA("Update DLL", key, value.c_str(), SharedIni().c_str());
  }
};

}  // namespace launcher_test
