// The component update one operation at a time: numbered backups, the [Update DLL] states,
// the sweep of old backups, rollbacks, and the refusals that keep every move inside the
// application folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CErrorHelpDlg.h"
#include "Launcher.h"
#include "LauncherTestHost.h"

using namespace launcher_test;

namespace {

// Runs the update operations against real files in a scratch application folder and compares the
// files, the INI keys and the dialogs shown with what is expected. The fixture points the
// launcher's shared state at that folder, so the tests call the operations directly, without an
// export or an engine. A watcher thread answers the dialogs meanwhile, because a modal report
// would otherwise block the test. The parameterized suites derive from the fixture and add the
// numbering cases and the refused entries.
class ComponentUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tw_testing::UseFreshDesktop("launcher-update"); }

  void SetUp() override {
    folder_ = std::make_unique<AppFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Launcher() is one static object for the whole process, so these fields must replace what the
    // previous test left in them.
    LauncherState& s = Launcher();
    s.appDirectory = folder_->appWin;
    // A bare name makes the profile functions look in the Windows folder, which AppFolder sets to
    // its own "windows" folder; UpdateKey reads the same file there.
    s.sharedIniFile = "harbor.ini";
    s.owner = nullptr;
    watcher_.Start();
  }
  void TearDown() override { watcher_.Stop(); }

  fs::path App(const std::string& name = "") const { return folder_->app / name; }
  fs::path NewDll(const std::string& name = "") const { return folder_->app / "newdll" / name; }
  // With an empty name, "folder / name" would end in a separator, which does not suit a path where
  // a link is created or removed.
  fs::path Backup(int n, const std::string& name = "") const {
    const fs::path folder = folder_->app / std::to_string(n);
    return name.empty() ? folder : folder / name;
  }
  // Needs no wait after a modal report: the watcher records a dialog's text before it answers it,
  // so the text is there once the call returns.
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (auto& d : watcher_.Shown()) out.push_back(d.text);
    return out;
  }
  // Components a.dll (replaced), b.dll (not touched) and, in "newdll", a.dll and c.dll (new).
  void ThreeComponents() {
    WriteText(App("a.dll"), "old a");
    WriteText(App("b.dll"), "old b");
    WriteText(NewDll("a.dll"), "new a");
    WriteText(NewDll("c.dll"), "new c");
  }

  std::unique_ptr<AppFolder> folder_;
  DialogWatcher watcher_;
};

// Only names made of digits count, which leaves out "newdll". Directory iteration has no fixed
// order, so the numbers are sorted for comparison.
std::vector<int> Folders(const fs::path& app) {
  std::vector<int> out;
  for (auto& e : fs::directory_iterator(app)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory() && name.find_first_not_of("0123456789") == std::string::npos)
      out.push_back(std::stoi(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct NumberCase {
  const char* name;
  const char* stored;  // "Update Number" before, nullptr: absent
  // Backup folders present at the start, each with one file, so the sweep has to empty them before
  // removing them.
  std::vector<int> before;
  // The number the installation must take and store, which also names its backup folder.
  int number;
  std::vector<int> after;
};

class UpdateNumbers : public ComponentUpdate, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(UpdateNumbers, TakeTheNextNumberAndKeepTheFiveNewestBackups) {
  const NumberCase& c = GetParam();
  ThreeComponents();
  // Without the key the stored number reads as 0, so the first installation takes 1.
  if (c.stored) folder_->SetUpdateKey("Update Number", c.stored);
  for (int n : c.before) WriteText(Backup(n, "old.dll"), "backup " + std::to_string(n));

  ASSERT_EQ(InstallNewComponents(), 1);

  EXPECT_EQ(folder_->UpdateKey("Update Number"), c.number);
  EXPECT_EQ(folder_->UpdateKey("Move Files Status"), 0);
  // The files are in place but not yet confirmed: 1 lets the next check pass and turn it into 2.
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), 1);
  EXPECT_EQ(Folders(App()), c.after);
  EXPECT_EQ(ReadText(App("a.dll")), "new a");
  EXPECT_EQ(ReadText(App("b.dll")), "old b");
  EXPECT_EQ(ReadText(App("c.dll")), "new c");
  EXPECT_EQ(ReadText(Backup(c.number, "a.dll")), "old a");
  EXPECT_FALSE(fs::exists(Backup(c.number, "c.dll")));  // no old version to keep
  EXPECT_FALSE(fs::exists(NewDll("a.dll")));
  // The sweep ends at a missing folder in these cases, and that must not be shown to the user.
  EXPECT_TRUE(Texts().empty());
}

// Worked numbers: 32765 + 1 wraps to 0, and the sweep starts at 0 - 5 + 32766 = 32761, removes it
// and stops at the missing 32760. From 8 the number is 9, so 4, 3, 2 and 1 go. From 10 it is 11,
// and the missing 6 ends the sweep at once, keeping 3 to 5. From -7 the remainder is -6, and
// adding 32766 gives 32760.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateNumbers,
    ::testing::Values(
        NumberCase{"first", nullptr, {}, 1, {1}},
        NumberCase{"sixth", "5", {1, 2, 3, 4, 5}, 6, {2, 3, 4, 5, 6}},
        NumberCase{"wrap", "32765", {32761, 32762, 32763, 32764, 32765}, 0, {0, 32762, 32763, 32764, 32765}},
        // The sweep goes down from number - 5 and ends at the first gap.
        NumberCase{"older_runs_removed", "8", {1, 2, 3, 4, 5, 6, 7, 8}, 9, {5, 6, 7, 8, 9}},
        NumberCase{"gap_ends_sweep", "10", {3, 4, 5}, 11, {3, 4, 5, 11}},
        NumberCase{"not_a_number", "x", {}, 1, {1}}, NumberCase{"negative", "-7", {}, 32760, {32760}}),
    [](const auto& info) { return std::string(info.param.name); });

// The search still finds "." and ".." in an empty folder, so the listing succeeds and the moves
// pass over both. The verify key goes through its states as after any installation.
TEST_F(ComponentUpdate, AnEmptyNewFolderInstallsNothingAndStillAwaitsConfirmation) {
  WriteText(App("a.dll"), "old a");
  fs::create_directories(NewDll());
  ASSERT_EQ(InstallNewComponents(), 1);
  EXPECT_EQ(ReadText(App("a.dll")), "old a");
  ASSERT_EQ(VerifyComponentUpdate(), 1);
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), 2);
  EXPECT_TRUE(Texts().empty());
}

TEST_F(ComponentUpdate, AMissingNewFolderIsReportedAndUsesUpItsNumber) {
  WriteText(App("a.dll"), "old a");
  EXPECT_EQ(InstallNewComponents(), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Unable to find new dll files."});
  EXPECT_EQ(folder_->UpdateKey("Update Number"), 1);
  // -99 is the default UpdateKey reads with, so it means the key was never written. Both state
  // keys are set only after the listing succeeds, which leaves the next check nothing to roll
  // back.
  EXPECT_EQ(folder_->UpdateKey("Move Files Status"), -99);
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), -99);
}

TEST_F(ComponentUpdate, HiddenFilesAreUnhiddenAndMoved) {
  ThreeComponents();
  ASSERT_TRUE(SetFileAttributesA((folder_->appWin + "a.dll").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesA((folder_->appWin + "newdll\\c.dll").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(InstallNewComponents(), 1);
  EXPECT_EQ(ReadText(Backup(1, "a.dll")), "old a");
  // Hidden was the only attribute, so clearing it leaves none and NORMAL is set in its place.
  EXPECT_EQ(GetFileAttributesA((folder_->appWin + "1\\a.dll").c_str()), DWORD(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA((folder_->appWin + "c.dll").c_str()), DWORD(FILE_ATTRIBUTE_NORMAL));
}

TEST_F(ComponentUpdate, ASubfolderInTheBackupFolderStopsTheInstallationBeforeItStarts) {
  ThreeComponents();
  // No stored number means the installation takes 1, the folder prepared here. DeleteFileA cannot
  // remove "sub", so emptying the backup fails before the state keys are written.
  fs::create_directories(Backup(1, "sub"));
  EXPECT_EQ(InstallNewComponents(), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{ErrorText("delete files in back up directory", 2013, 0)});
  EXPECT_EQ(ReadText(App("a.dll")), "old a");
  EXPECT_EQ(ReadText(NewDll("a.dll")), "new a");
  EXPECT_EQ(folder_->UpdateKey("Move Files Status"), -99);
}

TEST_F(ComponentUpdate, AnUnconfirmedInstallationIsRolledBackAtTheNextCheck) {
  ThreeComponents();
  ASSERT_EQ(InstallNewComponents(), 1);
  ASSERT_EQ(VerifyComponentUpdate(), 1);  // the run with the new files
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), 2);
  EXPECT_EQ(ReadText(App("a.dll")), "new a");

  // The key is 2 now, so this check moves the backup over the new files. The replaced "new a" is
  // deleted, not kept.
  ASSERT_EQ(VerifyComponentUpdate(), 1);  // the next call: nobody confirmed
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), 0);
  EXPECT_EQ(ReadText(App("a.dll")), "old a");
  EXPECT_EQ(ReadText(App("b.dll")), "old b");
  EXPECT_EQ(ReadText(App("c.dll")), "new c");  // added, with no old version: stays
  // The rollback moves the files out but leaves the folder itself, now empty.
  EXPECT_TRUE(fs::is_directory(Backup(1)));
  EXPECT_TRUE(Texts().empty());
}

TEST_F(ComponentUpdate, AConfirmedInstallationStays) {
  ThreeComponents();
  ASSERT_EQ(InstallNewComponents(), 1);
  ASSERT_EQ(VerifyComponentUpdate(), 1);
  folder_->SetUpdateKey("New Dll Verify", "0");  // the engine's confirmation
  // At 0 neither branch of the check applies, so the backup is left alone.
  ASSERT_EQ(VerifyComponentUpdate(), 1);
  EXPECT_EQ(ReadText(App("a.dll")), "new a");
}

TEST_F(ComponentUpdate, AnInterruptedInstallationIsRolledBack) {
  // Stopped after moving a.dll out and c.dll in, before a.dll came in.
  ThreeComponents();
  // The rollback finds its folder through this number, so it must match the backup made below.
  folder_->SetUpdateKey("Update Number", "3");
  fs::create_directories(Backup(3));
  fs::rename(App("a.dll"), Backup(3, "a.dll"));
  fs::rename(NewDll("c.dll"), App("c.dll"));
  folder_->SetUpdateKey("Move Files Status", "1");
  folder_->SetUpdateKey("New Dll Verify", "1");

  ASSERT_EQ(VerifyComponentUpdate(), 1);
  EXPECT_EQ(ReadText(App("a.dll")), "old a");
  EXPECT_EQ(ReadText(NewDll("a.dll")), "new a");  // still waiting
  EXPECT_EQ(folder_->UpdateKey("Move Files Status"), 0);
  // An unfinished move is handled first and ends the check, so the verify key is still 1 and takes
  // two more calls to reach 0.
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), 1);

  // Two calls later the second rollback finds the backup empty and moves nothing.
  ASSERT_EQ(VerifyComponentUpdate(), 1);
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), 2);
  ASSERT_EQ(VerifyComponentUpdate(), 1);
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), 0);
  EXPECT_EQ(ReadText(App("a.dll")), "old a");
  EXPECT_TRUE(Texts().empty());
}

TEST_F(ComponentUpdate, AReadOnlyNewFileFailsTheRollbackWithoutAReport) {
  ThreeComponents();
  ASSERT_EQ(InstallNewComponents(), 1);
  ASSERT_EQ(VerifyComponentUpdate(), 1);
  // DeleteFileA refuses a read-only file, so the move stops before the backup copy is touched, and
  // that path makes no report.
  ASSERT_TRUE(SetFileAttributesA((folder_->appWin + "a.dll").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(VerifyComponentUpdate(), 0);
  // The key becomes 0 only after a complete restore.
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), 2);  // tried again at every later call
  EXPECT_EQ(ReadText(App("a.dll")), "new a");
  EXPECT_EQ(ReadText(Backup(1, "a.dll")), "old a");
  EXPECT_TRUE(Texts().empty());
}

TEST_F(ComponentUpdate, AMissingBackupFolderAtARollbackIsReported) {
  folder_->SetUpdateKey("Update Number", "4");
  folder_->SetUpdateKey("New Dll Verify", "2");
  EXPECT_EQ(VerifyComponentUpdate(), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Unable to find new dll files."});
  // A failed rollback leaves the key at 2, so the next check tries again and reports again while
  // the folder is missing.
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), 2);
}

TEST_F(ComponentUpdate, OldBackupsThatCannotGoStopTheSweepAndTheInstallationStands) {
  ThreeComponents();
  // The installation takes 7, so the sweep starts at 7 - 5 = 2, the folder that cannot be removed,
  // and never reaches 1.
  folder_->SetUpdateKey("Update Number", "6");
  fs::create_directories(Backup(2));
  fs::permissions(Backup(2), fs::perms::owner_read | fs::perms::owner_exec);  // read-only
  WriteText(Backup(1, "old.dll"), "backup 1");
  ASSERT_EQ(InstallNewComponents(), 1);
  const std::string folder2 = folder_->appWin + "2";
  // Folder 2 is empty, so deleting its files succeeds; it is RemoveDirectoryA that fails, and that
  // failure has a message box.
  EXPECT_EQ(Texts(), std::vector<std::string>{"Unable to delete directory " + folder2});
  EXPECT_TRUE(fs::exists(Backup(1, "old.dll")));  // the sweep stopped at 2
  // The sweep runs after all moves, and its failure only ends the loop; the status is still set to
  // 0.
  EXPECT_EQ(folder_->UpdateKey("Move Files Status"), 0);
  fs::permissions(Backup(2), fs::perms::owner_all);

  // A subfolder keeps a backup from being emptied: the sweep stops without a report.
  watcher_.Clear();
  WriteText(NewDll("a.dll"), "newer a");
  fs::create_directories(Backup(3, "sub"));
  ASSERT_EQ(InstallNewComponents(), 1);  // number 8, the sweep starts at 3
  EXPECT_TRUE(fs::exists(Backup(3, "sub")));
  EXPECT_TRUE(Texts().empty());
}

// Entries of "newdll" that would put or take a file outside the application folder.
struct HostileCase {
  const char* name;
  // Adds the one bad entry to a folder tree that would otherwise install.
  std::function<void(const AppFolder&)> make;
};

class HostileNewFiles : public ComponentUpdate, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileNewFiles, AreNotMovedAndTheInstallationFails) {
  WriteText(App("a.dll"), "old a");
  // A good component stands beside the bad entry: that it stays put shows the whole list is
  // checked before the first move.
  WriteText(NewDll("a.dll"), "new a");
  WriteText(folder_->outside / "victim", "outside");
  GetParam().make(*folder_);

  EXPECT_EQ(InstallNewComponents(), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{ErrorText("move files", 2018, 0)});
  EXPECT_EQ(ReadText(App("a.dll")), "old a");  // nothing moved
  EXPECT_EQ(ReadText(folder_->outside / "victim"), "outside");
  // The status is set to 1 before the check of the names, so a refused installation looks like an
  // interrupted one to the next call. Its backup folder was just emptied, so the rollback moves
  // nothing and only resets the status.
  EXPECT_EQ(folder_->UpdateKey("Move Files Status"), 1);

  // The next call's rollback has nothing to undo.
  ASSERT_EQ(VerifyComponentUpdate(), 1);
  EXPECT_EQ(folder_->UpdateKey("Move Files Status"), 0);
  EXPECT_EQ(ReadText(App("a.dll")), "old a");
  EXPECT_EQ(ReadText(folder_->outside / "victim"), "outside");
}

// The host treats a backslash as an ordinary character, so "..\outside\victim" is a single file in
// "newdll" there, but a climbing path once joined as a Windows path.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileNewFiles,
    ::testing::Values(
        HostileCase{
            "link_to_outside_file",
            [](const AppFolder& f) { fs::create_symlink(f.outside / "victim", f.app / "newdll" / "b.dll"); }},
        HostileCase{"folder", [](const AppFolder& f) { fs::create_directories(f.app / "newdll" / "sub"); }},
        HostileCase{
            "backslash_climbs_out",
            [](const AppFolder& f) { WriteText(f.app / "newdll" / "..\\outside\\victim", "replaced"); }},
        HostileCase{"wildcard", [](const AppFolder& f) { WriteText(f.app / "newdll" / "*", "star"); }},
        HostileCase{"control_byte", [](const AppFolder& f) { WriteText(f.app / "newdll" / "a\tb", "tab"); }},
        HostileCase{"current_version_is_a_folder",
                    [](const AppFolder& f) {
                      // The new file itself is fine here; the folder with the same name in the
                      // application folder causes the refusal, since it could not be backed up as
                      // a regular file.
                      fs::create_directories(f.app / "c.dll");
                      WriteText(f.app / "newdll" / "c.dll", "new c");
                    }},
        HostileCase{"path_past_the_limit",
                    [](const AppFolder& f) {
                      // The name has 260 - appWin.size() characters, so joined to the application
                      // folder it makes 260, one more than the 259 that JoinPath accepts. The path
                      // inside "newdll" is longer still.
                      WriteText(f.app / "newdll" / std::string(250 - f.appWin.size() + 10, 'n'), "long");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComponentUpdate, LinkedFoldersAreNeverEmptiedOrTakenFrom) {
  ThreeComponents();
  WriteText(folder_->outside / "victim", "outside");
  // The backup folder about to be used and one the sweep would remove lead outside.
  fs::create_directory_symlink(folder_->outside, Backup(1));
  // Emptying the folder checks for a link first; without that, "victim" would be deleted through
  // it.
  EXPECT_EQ(InstallNewComponents(), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{ErrorText("delete files in back up directory", 2013, 0)});
  EXPECT_EQ(ReadText(folder_->outside / "victim"), "outside");

  watcher_.Clear();
  // Removes the link itself, not the folder it leads to.
  fs::remove(Backup(1));
  folder_->SetUpdateKey("Update Number", "5");
  fs::create_directory_symlink(folder_->outside, Backup(1));
  // The sweep starts at 6 - 5 = 1. The link is found as a folder, but its files are not deleted,
  // so the sweep ends without harming the installation.
  ASSERT_EQ(InstallNewComponents(), 1);  // number 6: the sweep stops at the link
  EXPECT_EQ(ReadText(folder_->outside / "victim"), "outside");

  // A rollback from a linked backup folder takes nothing from outside.
  fs::remove_all(Backup(6));
  fs::create_directory_symlink(folder_->outside, Backup(6));
  folder_->SetUpdateKey("New Dll Verify", "2");
  EXPECT_EQ(VerifyComponentUpdate(), 0);
  EXPECT_EQ(ReadText(folder_->outside / "victim"), "outside");
  // Had the rollback listed the linked folder, it would have moved "victim" here.
  EXPECT_FALSE(fs::exists(App("victim")));
}

// The file and folder operations on their own.
TEST_F(ComponentUpdate, FolderOperations) {
  const std::string app = folder_->appWin;
  EXPECT_EQ(CreateOneDirectory(app + "one"), 1);
  EXPECT_EQ(CreateOneDirectory(app + "one"), 1);  // existing: success
  EXPECT_TRUE(Texts().empty());
  // Only the last folder of the path is created, so a missing parent is a reported failure;
  // CreateDirectoryPath below makes the parents as well.
  EXPECT_EQ(CreateOneDirectory(app + "missing\\two"), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{ErrorText("create directory", 2014, 0)});
  watcher_.Clear();
  EXPECT_EQ(CreateDirectoryPath(app + "x\\y\\z"), 1);
  EXPECT_TRUE(fs::is_directory(App("x/y/z")));

  EXPECT_EQ(DirectoryExists(app + "x"), 1);
  // The search pattern gets a backslash only when the path does not already end in one.
  EXPECT_EQ(DirectoryExists(app + "x\\"), 1);
  EXPECT_EQ(DirectoryExists(app + "nothing"), 0);

  WriteText(App("x/f1"), "1");
  WriteText(App("x/f2"), "2");
  // Only the result is checked: whether f1 and f2 are already gone depends on the order in which
  // the search returns the entries.
  EXPECT_EQ(DeleteFilesInDirectory(app + "x"), 0);  // y is a folder: stops there
  EXPECT_EQ(DeleteFilesInDirectory(app + "nothing"), 0);
  // Removed from the inside out, because a folder that still holds a subfolder cannot be emptied.
  EXPECT_EQ(RemoveDirectoryTree(app + "x\\y\\z"), 1);
  EXPECT_EQ(RemoveDirectoryTree(app + "x\\y"), 1);
  EXPECT_EQ(RemoveDirectoryTree(app + "x"), 1);
  EXPECT_FALSE(fs::exists(App("x")));
  // A missing folder gives 0 without a message, which is how the sweep of old backups ends
  // quietly.
  EXPECT_EQ(RemoveDirectoryTree(app + "x"), 0);
  EXPECT_TRUE(Texts().empty());

  WriteText(App("f"), "f");
  EXPECT_EQ(FileExists(""), 0);
  // The file is "f": names are matched without regard to case.
  EXPECT_EQ(FileExists(app + "F"), 1);
  EXPECT_EQ(FileExists(app + "*"), 1);
  EXPECT_EQ(FileExists(app + "g"), 0);
  EXPECT_EQ(DeleteFileIfExists(""), 0);
  // Nothing to delete is a success, whereas clearing the attribute of a missing file, below, is a
  // failure.
  EXPECT_EQ(DeleteFileIfExists(app + "g"), 1);
  EXPECT_EQ(ClearHiddenAttribute(""), 0);
  EXPECT_EQ(ClearHiddenAttribute(app + "g"), 0);
  ASSERT_TRUE(SetFileAttributesA((app + "f").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ClearHiddenAttribute(app + "f"), 1);
  // Only the hidden bit goes; the read-only bit stays, which makes the deletion below fail.
  EXPECT_EQ(GetFileAttributesA((app + "f").c_str()), DWORD(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(DeleteFileIfExists(app + "f"), 0);  // read-only
  EXPECT_TRUE(Texts().empty());
}

// The error dialog: its text, its caption, Help and OK.
TEST_F(ComponentUpdate, ErrorDialogShowsTheMessageAndOpensHelp) {
  const fs::path viewerLog = folder_->root / "viewer.log";
  const fs::path viewer = folder_->root / "viewer.sh";
  // The viewer runs on its own: it writes its arguments under another name and renames the
  // file into place, so the test never reads it half-written.
  WriteText(viewer, "#!/bin/sh\necho \"$@\" > '" + viewerLog.string() + ".tmp' && mv '" + viewerLog.string() +
                        ".tmp' '" + viewerLog.string() + "'\n");
  fs::permissions(viewer, fs::perms::owner_all);
  setenv("TIDEWELL_HELP_VIEWER", viewer.c_str(), 1);

  std::vector<std::string> controls;
  bool openAfterHelp = false;
  // Runs on the watcher's thread while ReportAppError is still inside its modal loop. The captured
  // locals can be read afterwards because the report returns only once the watcher has clicked OK.
  watcher_.answer = [&](HWND dlg) {
    for (auto& c : tw_testing::Controls(dlg))
      controls.push_back(c.kind + " " + std::to_string(c.id) + " " + c.text);
    tw_testing::ClickButton(dlg, IDC_ERROR_HELP);
    // OK is clicked as soon as this function returns, so it first waits until the viewer has
    // written its log.
    tw_testing::WaitUntil([&] { return fs::exists(viewerLog); });
    openAfterHelp = IsWindow(dlg) && IsWindowVisible(dlg);
  };
  ReportAppError("find all wizard components", 2003, 2);
  unsetenv("TIDEWELL_HELP_VIEWER");

  const auto shown = watcher_.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, ErrorText("find all wizard components", 2003, 2));
  EXPECT_TRUE(shown[0].text.ends_with("The error code is 2003 2 0 0."));
  EXPECT_TRUE(shown[0].helpEnabled);
  EXPECT_EQ(shown[0].caption, AfxGetAppName());
  EXPECT_TRUE(openAfterHelp);
  // The viewer gets the help file in the application folder and the context number that
  // ReportAppError passes, kHelpContext.
  EXPECT_EQ(ReadText(viewerLog), (folder_->app / "plover.hlp").string() + " 31000\n");
  // The order is that of the template's items, which is also the tab order.
  EXPECT_EQ(controls,
            (std::vector<std::string>{"Button 1 &OK", "Button 1003 &Help", "Static -1 ",  // the icon
                                      "Static 1000 " + shown[0].text}));
}

TEST_F(ComponentUpdate, ErrorDialogEndsWithEnterEscapeOrTheCloseBox) {
  const struct {
    const char* name;
    bool (*press)(HWND);
  } kWays[] = {{"enter", tw_testing::PressEnter},
               {"escape", tw_testing::PressEscape},
               {"close box", tw_testing::PressCloseBox}};
  // The watcher's count of answered dialogs is never reset during a test, so the expected total
  // grows by one each round.
  int count = 0;
  for (const auto& way : kWays) {
    bool closed = false;
    watcher_.answer = [&](HWND dlg) {
      way.press(dlg);
      // If the key or button did not end the dialog, this is false after three seconds and the
      // watcher clicks OK, so the test fails instead of hanging.
      closed = tw_testing::WaitUntil([&] { return !IsWindow(dlg) || !IsWindowVisible(dlg); }, 3000);
    };
    ReportAppError("run wizard", 2006, 0);
    // The report can return while the watcher is still in the answer function; waiting here keeps
    // "closed" alive until it is written and the function free to be replaced.
    ASSERT_TRUE(watcher_.WaitProcessed(++count));
    EXPECT_TRUE(closed) << way.name;
  }
  watcher_.answer = nullptr;
  EXPECT_EQ(watcher_.Shown().size(), 3u);
}

TEST_F(ComponentUpdate, ErrorDialogWithoutHelpContextDisablesHelp) {
  // Built directly because ReportAppError always passes kHelpContext; a context of 0 must leave
  // the Help button visible to the watcher but disabled.
  CErrorHelpDlg dialog("no help here", 0, nullptr);
  dialog.DoModal();
  const auto shown = watcher_.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "no help here");
  EXPECT_TRUE(shown[0].hasHelp);
  EXPECT_FALSE(shown[0].helpEnabled);
}

}  // namespace
