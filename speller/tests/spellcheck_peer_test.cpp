// The example host's window against another process: the registered message the library
// sends it carries the address of the host's request record, so one posted or sent by
// another process with any number in it must be refused, and the check go on untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tw_testing/peer.h>
#include <tw_testing/ui_driver.h>
#include <vector>

extern char** environ;

namespace {

const std::string kDesktop = tw_testing::UseFreshDesktop("spellcheck_peer");

TEST(SpellcheckHost, ARequestFromAnotherProcessIsRefusedAndTheCheckGoesOn) {
  signal(SIGPIPE, SIG_IGN);  // a host that died must fail the test, not end it
  auto dir = tw_testing::ScratchDir("spellcheck_peer");
  setenv("TIDEWELL_SPELL_WORDS", (dir / "words.txt").c_str(), 1);
  std::ofstream(dir / "input.txt") << "Teh fox.\n";

  int in[2];
  ASSERT_EQ(pipe(in), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "dialog.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::string input = (dir / "input.txt").string(), output = (dir / "output.txt").string();
  std::vector<char*> argv = {const_cast<char*>(SPELLCHECK_PATH), input.data(), const_cast<char*>("-o"),
                             output.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, SPELLCHECK_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);

  // The dialog is up at the first misspelled word: the host's thread runs its loop.
  HWND dialog = tw_testing::WaitForWindow("Spelling: American English", 20000);
  HWND host = FindWindowA("SpellcheckHost", "spellcheck");
  EXPECT_NE(dialog, nullptr);
  EXPECT_NE(host, nullptr);
  if (dialog && host) {
    const std::string h = tw_testing::HandleText(host);
    for (const char* lParam : {"0x10", "0x7ffff000", "0"}) {
      SCOPED_TRACE(lParam);
      auto sent = tw_testing::RunPeer({"send", h, "msg:QoSpellCheckerMsg", "0", lParam});
      EXPECT_EQ(sent.exitCode, 0);
      EXPECT_EQ(sent.value, 0);  // refused
      auto posted = tw_testing::RunPeer({"post", h, "msg:QoSpellCheckerMsg", "0", lParam});
      EXPECT_EQ(posted.exitCode, 0);
    }
    // The person cancels with a click that is posted too: it is taken after everything the
    // peer posted, so the dialog is gone only once the host has handled all of it.
    auto cancel = tw_testing::RunPeer({"post", tw_testing::HandleText(dialog), std::to_string(WM_COMMAND),
                                       std::to_string(MAKEWPARAM(IDCANCEL, BN_CLICKED)), "0"});
    EXPECT_EQ(cancel.value, 1);
    EXPECT_TRUE(tw_testing::WaitForWindowGone(dialog, 20000));
  }
  // No choice is read any more: the end of the input lets the host end.
  close(in[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::stringstream got;
  got << std::ifstream(output).rdbuf();
  EXPECT_EQ(got.str(), "Teh fox.\n");
}

}  // namespace
