// Example host of the publishing launcher: it plays the web-site editor.
//
//   publish setup APPDIR --destination DEST
//   publish OPERATION APPDIR SITE
//
// `setup` makes an application folder: the launcher and engine configurations, the bridge
// with the libraries it needs and the engine program, all listed as the engine's
// components, with the engine publishing to DEST (a folder, or an ftp:// or sftp:// URL).
//
// An OPERATION (publish, update, trial, test, account, close, info) writes SITE as the one
// site folder into the shared INI file, calls the launcher's export of that operation with
// a window of its own and SITE as the text, prints the engine's progress lines as they come
// and the status last. Exit status 0 when the status is 1. The launcher's dialogs and
// message boxes are shown on standard error and answered from standard input by a button's
// name ("ok", "help"); an empty line or the end of the input presses OK.
#include <harborz.h>
#include <publishing.h>
#include <tw/twpath.h>
#include <dlfcn.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleDialogs.h"
#include "EngineSettings.h"

namespace fs = std::filesystem;

namespace {

const struct {
  const char* operation;
  const char* exportName;
} kOperations[] = {
    {"publish", "HarborPublishSite"}, {"update", "HarborUpdateSite"},     {"trial", "HarborTrialPublish"},
    {"test", "HarborTestSocket"},     {"account", "HarborUpdateAccount"}, {"close", "HarborCloseAccount"},
    {"info", "HarborGetEditorInfo"},
};

// The bridge, the libraries it brings in and the engine with its server module and the
// platform libraries: the engine's component files. The application folder holds all the
// engine and the bridge need of ours, as the engine finds its libraries beside itself: it
// works wherever the folder was made from, a build tree (also once that is gone) or an
// installed prefix.
const struct {
  const char* name;
  bool program;  // beside this program, else in the library folder
} kComponents[] = {
    {"libploverz.so", false},  {"libbalerz.so", false},    {"libdzip32.so", false},
    {"libdunzip32.so", false}, {"libthplovnet.so", false}, {"libtwafx.so", false},
    {"libtwuser.so", false},   {"libtwkernel.so", false},  {"thplov", true},
};

// The folder of our libraries: the one this program's platform library was loaded from.
fs::path LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&TwWindowsPath), &info) && info.dli_fname)
    return fs::canonical(info.dli_fname).parent_path();
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib";
}

int Usage() {
  std::fprintf(stderr,
               "usage: publish setup APPDIR --destination DEST\n"
               "       publish publish|update|trial|test|account|close|info APPDIR SITE\n");
  return 2;
}

std::string WindowsPath(const fs::path& p) {
  return TwWindowsPath(fs::absolute(p).lexically_normal().c_str());
}

void WriteProfile(const fs::path& file, const char* section, const char* key, const std::string& value) {
  WritePrivateProfileStringA(section, key, value.c_str(), WindowsPath(file).c_str());
}

int Setup(const fs::path& app, const std::string& destination) {
  const fs::path programs = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path libraries = LibraryFolder();
  std::error_code ec;
  fs::create_directories(app, ec);
  if (!fs::is_directory(app)) {
    std::fprintf(stderr, "publish: cannot make %s\n", app.c_str());
    return 2;
  }
  const fs::path cfg = app / kDefaultEngineConfigFile;
  int count = 0;
  for (auto& c : kComponents) {
    const fs::path from = (c.program ? programs : libraries) / c.name;
    if (!fs::copy_file(from, app / c.name, fs::copy_options::overwrite_existing, ec)) {
      std::fprintf(stderr, "publish: cannot copy %s (are the bridge and the engine built?)\n", from.c_str());
      return 2;
    }
    WriteProfile(cfg, kKeyFileN.section, ("File" + std::to_string(count++)).c_str(), c.name);
  }
  WriteProfile(cfg, kKeyNumberFiles.section, kKeyNumberFiles.key, std::to_string(count));
  WriteProfile(app / kLauncherConfigFile, kKeyPloverConfig.section, kKeyPloverConfig.key,
               kDefaultEngineConfigFile);
  // Each application folder keeps its own shared INI file.
  WriteProfile(cfg, kKeySharedIniFileName.section, kKeySharedIniFileName.key,
               WindowsPath(app / kDefaultSharedIniFile));
  WriteProfile(cfg, kKeyAppName.section, kKeyAppName.key, kKeyAppName.defaultValue);
  WriteProfile(cfg, kKeyBridgeModule.section, kKeyBridgeModule.key, kKeyBridgeModule.defaultValue);
  WriteProfile(cfg, kKeyStubCommandLine.section, kKeyStubCommandLine.key, kKeyStubCommandLine.defaultValue);
  WriteEngineSettings(cfg, app, destination);
  std::printf("%s is ready: the engine publishes to %s\n", app.c_str(), destination.c_str());
  return 0;
}

// The engine configuration and the shared INI file the launcher will read for this folder.
struct Configuration {
  std::string engineConfig;
  std::string sharedIni;
};

Configuration ReadConfiguration(const fs::path& app) {
  const std::string folder = WindowsPath(app) + "\\";
  char value[kFileNameRoom] = "";
  ReadProfileText(kKeyPloverConfig, value, (folder + kLauncherConfigFile).c_str());
  Configuration c;
  c.engineConfig = folder + value;
  ReadProfileText(kKeySharedIniFileName, value, c.engineConfig.c_str());
  c.sharedIni = value;
  return c;
}

// The labels of a dialog's buttons, without their '&' marks, with their ids.
std::vector<std::pair<std::string, int>> Buttons(HWND dialog) {
  std::vector<std::pair<std::string, int>> out;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[16] = "", text[64] = "";
    GetClassNameA(c, cls, sizeof cls);
    if (strcasecmp(cls, "Button") != 0 || !IsWindowEnabled(c)) continue;
    GetWindowTextA(c, text, sizeof text);
    std::string label;
    for (const char* p = text; *p; ++p)
      if (*p != '&') label += char(std::tolower(static_cast<unsigned char>(*p)));
    out.emplace_back(label, GetDlgCtrlID(c));
  }
  return out;
}

void Show(HWND dialog, const std::vector<std::pair<std::string, int>>& buttons) {
  char caption[256] = "";
  GetWindowTextA(dialog, caption, sizeof caption);
  std::string text = console_dialogs::ControlText(dialog, 1000);
  if (!GetDlgItem(dialog, 1000)) text = console_dialogs::ControlText(dialog, TW_MB_TEXT_ID);
  std::fprintf(stderr, "--- %s ---\n%s\n", caption, text.c_str());
  for (auto& b : buttons) std::fprintf(stderr, "[%s] ", b.first.c_str());
  std::fprintf(stderr, "\n> ");
  std::fflush(stderr);
}

// Runs on a thread of its own, as the person in front of the screen.
void DriveDialogs(const std::atomic<bool>& done) {
  while (!done) {
    HWND dialog = console_dialogs::WaitForDialog(nullptr, done);
    if (!dialog) break;
    for (bool open = true; open && !done && IsWindow(dialog);) {
      const auto buttons = Buttons(dialog);
      Show(dialog, buttons);
      std::string choice = console_dialogs::ReadChoice();
      if (choice.empty()) choice = "ok";
      bool known = false;
      for (auto& b : buttons)
        if (b.first == choice) {
          known = true;
          // Posted: a handler may open another dialog, which this thread answers next.
          console_dialogs::PostClick(dialog, b.second);
          open = b.second == 1003;  // Help leaves the dialog open
        }
      if (!known) std::fprintf(stderr, "unknown choice: %s\n", choice.c_str());
      if (open && known) Sleep(50);  // let the dialog handle the click before it is shown again
    }
    console_dialogs::WaitUntilClosed(dialog, done);
  }
}

// Prints the lines the engine appends to its log past `offset` while the operation runs.
void FollowLog(const fs::path& log, std::uintmax_t offset, const std::atomic<bool>& done) {
  std::string partial;
  for (bool last = false; !last;) {
    last = done;
    std::ifstream in(log, std::ios::binary);
    if (in) {
      in.seekg(std::streamoff(offset));
      std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      offset += chunk.size();
      partial += chunk;
      for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1))
        std::printf("%s\n", partial.substr(0, end).c_str());
      std::fflush(stdout);
    }
    if (!last) Sleep(20);
  }
  if (!partial.empty()) std::printf("%s\n", partial.c_str());
}

int Run(const char* exportName, const fs::path& app, const fs::path& site) {
  if (!fs::is_directory(app)) {
    std::fprintf(stderr, "publish: no application folder %s (run publish setup first)\n", app.c_str());
    return 2;
  }
  // The launcher takes the host program's folder for its application folder.
  setenv("TIDEWELL_HOST_PROGRAM", (fs::absolute(app) / "publish").c_str(), 1);
  const Configuration config = ReadConfiguration(app);
  const std::string siteFolder = WindowsPath(site);
  WritePrivateProfileStringA(kKeySiteTotal.section, kKeySiteTotal.key, "1", config.sharedIni.c_str());
  WritePrivateProfileStringA(kKeyDirN.section, "Dir0", siteFolder.c_str(), config.sharedIni.c_str());

  HMODULE launcher = LoadLibraryA("HARBORZ.DLL");
  auto call =
      reinterpret_cast<HarborExport>(reinterpret_cast<void (*)()>(GetProcAddress(launcher, exportName)));
  if (!call) {
    std::fprintf(stderr, "publish: cannot load the launcher library\n");
    return 2;
  }
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "PublishHost";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, wc.lpszClassName, "publish", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);

  std::atomic<bool> done{false};
  std::thread dialogs(DriveDialogs, std::cref(done));
  const fs::path log = EngineLogFile(TwHostPath(config.engineConfig.c_str()), app);
  std::thread progress;
  if (!log.empty()) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(log, ec);
    progress = std::thread(FollowLog, log, ec ? 0 : size, std::cref(done));
  }
  const int status = call(window, siteFolder.c_str(), GetModuleHandleA(nullptr));
  done = true;
  dialogs.join();
  if (progress.joinable()) progress.join();
  DestroyWindow(window);
  FreeLibrary(launcher);
  std::printf("status %d\n", status);
  return status == StatusOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "setup") == 0) {
    if (argc != 5 || std::strcmp(argv[3], "--destination") != 0) return Usage();
    std::string destination = argv[4];
    // A folder is given to the engine whole: it runs in the application folder.
    if (destination.find("://") == std::string::npos)
      destination = fs::absolute(destination).lexically_normal();
    return Setup(fs::absolute(argv[2]), destination);
  }
  if (argc != 4) return Usage();
  for (auto& op : kOperations)
    if (std::strcmp(argv[1], op.operation) == 0) return Run(op.exportName, argv[2], argv[3]);
  return Usage();
}
