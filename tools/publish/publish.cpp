// Example host of the publishing launcher: it plays the web-site editor. `publish --help`
// lists the commands and the exit statuses.
//
// `setup` makes an application folder: the launcher and engine configurations, the bridge
// with the libraries it needs and the engine program, all listed as the engine's
// components, with the engine publishing to DEST (a folder, or an ftp:// or sftp:// URL).
//
// An OPERATION (publish, update, trial, test, account, close, info) writes SITE as the one
// site folder into the shared INI file, calls the launcher's export of that operation with
// a window of its own and SITE as the text, prints the engine's progress lines as they come
// and the status last. The launcher's dialogs and message boxes are shown on standard error
// and answered from standard input by a button's name ("ok", "help"); an empty line or the
// end of the input presses OK. An error dialog is followed by what its code means.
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

#include "CommandLine.h"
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
    {"libploverz.so", false},   {"libbalerz.so", false}, {"libdzip32.so", false}, {"libdunzip32.so", false},
    {"libthplovnet.so", false}, {"libtwafx.so", false},  {"libtwgdi.so", false},  {"libtwuser.so", false},
    {"libtwkernel.so", false},  {"thplov", true},
};

// The folder of our libraries: the one this program's platform library was loaded from.
fs::path LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&TwWindowsPath), &info) && info.dli_fname)
    return fs::canonical(info.dli_fname).parent_path();
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib";
}

constexpr char kProgram[] = "publish";

int Help() {
  std::printf(
      "usage: publish setup APPDIR --destination DEST\n"
      "       publish OPERATION APPDIR SITE\n"
      "       publish --help | --version\n"
      "\n"
      "Plays the web-site editor over the publishing launcher, its bridge and the engine.\n"
      "\n"
      "  setup      makes the application folder APPDIR: the configurations, the bridge and its\n"
      "             libraries and the engine, listed as the engine's components, publishing to\n"
      "             DEST (a folder, ftp://HOST[:PORT]/PATH or sftp://HOST[:PORT]/PATH)\n"
      "\n"
      "OPERATION, with SITE as the one site folder:\n"
      "  publish    sends the whole site (prepared with the clean-first pass)\n"
      "  update     sends what changed since the last publish or update\n"
      "  trial      puts every file of the site into the folder trial of the destination\n"
      "  test       puts a probe file at the destination and removes it\n"
      "  account    writes thplov-account.txt at the destination\n"
      "  close      removes thplov-account.txt\n"
      "  info       asks for the editor information: starts the engine, which answers at once;\n"
      "             shows status 1 when the launcher, the bridge and the engine work, and\n"
      "             touches neither the site nor the destination\n"
      "\n"
      "It prints the engine's progress lines as they come and \"status N\" last. The launcher's\n"
      "dialogs are shown on standard error and answered from standard input (ok, help; an\n"
      "empty line or the end of the input presses OK); an error dialog is followed by what its\n"
      "code means.\n"
      "\n"
      "Exit status: 0 status 1 (done); 1 any other status; 2 wrong usage, no application\n"
      "folder, or the launcher cannot be loaded or set up.\n");
  return 0;
}

// The engine configuration and application folder of the running operation, to name a
// missing component.
std::string g_engineConfig;
fs::path g_app;

// What an error code of the launcher's dialog means, with the detail it carries.
std::string ExplainAppError(int code, int detail) {
  static const char* const kEntryPoints[] = {"PublishSite",  "UpdateSite", "UpdateAccount",    "CloseAccount",
                                             "TrialPublish", "TestSocket", "GetSiteEditorInfo"};
  switch (code) {
    case 2003: {
      char key[32], name[kFileNameRoom] = "";
      std::snprintf(key, sizeof key, kKeyFileN.format, detail);
      GetPrivateProfileStringA(kKeyFileN.section, key, "", name, sizeof name, g_engineConfig.c_str());
      const std::string file = *name ? std::string(name) : "(no name)";
      return "the component file " + file + " (" + key + " in [" + kKeyFileN.section + "] of " +
             TwHostPath(g_engineConfig.c_str()) + ") is missing from " + g_app.string();
    }
    case 2004:
      if (detail >= 3 && detail <= 9)
        return std::string("the bridge library has no entry point ") + kEntryPoints[detail - 3];
      return "the bridge library lacks an entry point";
    case 2006: return "the launcher was called without a window";
    case 2009: return "the application folder " + g_app.string() + " cannot be made the current folder";
    case 2010: return "the previous current folder cannot be made current again";
    case 2012: return "the bridge library cannot be unloaded";
    case 2013: return "the new backup folder cannot be emptied";
    case 2014: return "a folder cannot be created, since a folder above it is missing";
    case 2016: return "the path of the host program cannot be read";
    case 2018: return "a component file cannot be moved";
    default: return "";
  }
}

// After an error dialog's text: what its code means, on standard error.
void ExplainDialog(const std::string& text) {
  const size_t at = text.rfind("The error code is ");
  int code = 0, detail = 0;
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at, "The error code is %d %d", &code, &detail) != 2)
    return;
  const std::string meaning = ExplainAppError(code, detail);
  if (!meaning.empty()) std::fprintf(stderr, "publish: error %d: %s\n", code, meaning.c_str());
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
  ExplainDialog(text);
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
  g_engineConfig = config.engineConfig;
  g_app = fs::absolute(app).lexically_normal();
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
  using command_line::UsageError;
  std::vector<std::string> operands;
  std::string destination;
  bool destinationGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (command_line::IsHelp(a)) return Help();
    if (command_line::IsVersion(a)) return command_line::PrintVersion(kProgram);
    if (a == "--destination") {
      if (i + 1 >= argc || !*argv[i + 1]) return UsageError(kProgram, "--destination needs a value");
      destination = argv[++i];
      destinationGiven = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError(kProgram, "unknown option %s", a.c_str());
    } else {
      operands.push_back(a);
    }
  }
  if (operands.empty()) return UsageError(kProgram, "no operation given");
  const std::string& command = operands[0];
  if (command == "setup") {
    if (!destinationGiven) return UsageError(kProgram, "setup needs --destination DEST");
    if (operands.size() != 2) return UsageError(kProgram, "setup takes APPDIR and --destination DEST");
    // A folder is given to the engine whole: it runs in the application folder.
    if (destination.find("://") == std::string::npos)
      destination = fs::absolute(destination).lexically_normal();
    return Setup(fs::absolute(operands[1]), destination);
  }
  for (auto& op : kOperations) {
    if (command != op.operation) continue;
    if (destinationGiven) return UsageError(kProgram, "--destination applies to setup only");
    if (operands.size() != 3) return UsageError(kProgram, "%s takes APPDIR and SITE", op.operation);
    return Run(op.exportName, operands[1], operands[2]);
  }
  return UsageError(kProgram, "unknown operation %s", command.c_str());
}
