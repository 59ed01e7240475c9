// Where a process listens for the messages of others: a socket file in the desktop's
// endpoints folder, which only the desktop's owner can write. A name someone else holds
// stops the process from serving (it makes no windows) instead of leaving its messages to
// the holder; a sender talks only to the process the name stands for; another user can do
// neither.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tw_testing/peer.h>
#include <tw_testing/ui_driver.h>
#include <vector>

extern char** environ;

namespace {

const std::string kDesktop = tw_testing::UseFreshDesktop("user_endpoint");

unsigned long long StartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t rp = s.rfind(')');
  if (rp == std::string::npos) return 0;
  std::istringstream fields(s.substr(rp + 2));
  std::string f;
  for (int i = 3; i <= 22 && fields >> f; ++i)
    if (i == 22) return std::stoull(f);
  return 0;
}

std::string EndpointPath(pid_t pid) {
  return kDesktop + "/endpoints/" + std::to_string(pid) + "-" + std::to_string(StartTime(pid));
}

// A listening Unix socket at `path` (a leading '@' names the abstract namespace); -1 when
// it cannot be made, errno telling why.
int Listen(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t n = std::min(path.size(), sizeof addr.sun_path - 1);
  memcpy(addr.sun_path, path.data(), n);
  if (path[0] == '@') addr.sun_path[0] = 0;
  socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + n + (path[0] == '@' ? 0 : 1));
  if (fd < 0 || bind(fd, (sockaddr*)&addr, len) != 0 || listen(fd, 8) != 0) {
    int e = errno;
    if (fd >= 0) close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// The abstract name a desktop service could take: anyone may bind it first.
std::string AbstractName(pid_t pid) {
  char real[PATH_MAX];
  std::string key = realpath(kDesktop.c_str(), real) ? real : kDesktop;
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  char buf[128];
  snprintf(buf, sizeof buf, "@tidewell-%016llx-%d-%llu", (unsigned long long)h, int(pid), StartTime(pid));
  return buf;
}

// The child program, forked and held before it runs, so that its process id and start
// time (the name of its endpoint) are known before it starts to serve.
struct HeldChild {
  pid_t pid = -1;
  int go = -1;
  std::string err;  // its standard error
  HeldChild(const char* cls, const char* title, const std::string& errFile, const std::string& desktop = "")
      : err(errFile) {
    // Everything the child needs is made before the fork: this process has threads, so
    // the child may only make system calls until it runs the program.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (desktop.empty() || strncmp(*e, "TIDEWELL_DESKTOP=", 17) != 0) env.push_back(*e);
    if (!desktop.empty()) env.push_back("TIDEWELL_DESKTOP=" + desktop);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = USER_CHILD_PATH, c = cls, t = title;
    char* argv[] = {program.data(), c.data(), t.data(), nullptr};
    int p[2];
    if (pipe(p) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(p[1]);
      char byte;
      if (read(p[0], &byte, 1) != 1) _exit(3);
      int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) dup2(fd, 2);
      execve(argv[0], argv, envp.data());
      _exit(4);
    }
    close(p[0]);
    go = p[1];
  }
  void Release() {
    if (go >= 0 && write(go, "x", 1) == 1) close(go);
    go = -1;
  }
  // Its exit code within timeoutMs, else -1 (and it is killed).
  int Exit(int timeoutMs) {
    int status = 0;
    bool ended = tw_testing::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      pid = -1;
      return -1;
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~HeldChild() {
    if (go >= 0) close(go);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

LRESULT SendSum(HWND h, const std::string& data) {
  COPYDATASTRUCT cds{0, DWORD(data.size()), const_cast<char*>(data.data())};
  return SendMessageA(h, WM_COPYDATA, 0, (LPARAM)&cds);
}

LRESULT Sum(const std::string& data) {
  LRESULT s = 0;
  for (unsigned char c : data) s += c;
  return s;
}

class UserEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is there once this process has started its own service.
    CreateWindowExA(0, "Static", "endpoint test", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    mkdir((kDesktop + "/endpoints").c_str(), 0700);
    dir_ = tw_testing::ScratchDir(
        "user_endpoint/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  std::filesystem::path dir_;
};

TEST_F(UserEndpoint, ANameSomeoneHoldsStopsTheProcessFromServingInsteadOfLeavingItTheMessages) {
  HeldChild child("EndpointHeld", "held", (dir_ / "child.err").string());
  ASSERT_GT(child.pid, 0);
  // The same user holds the child's names before it runs: the socket file and the
  // abstract name.
  int file = Listen(EndpointPath(child.pid));
  ASSERT_GE(file, 0) << strerror(errno);
  int abstract = Listen(AbstractName(child.pid));
  child.Release();
  // It cannot make its window, and says why.
  EXPECT_EQ(child.Exit(10000), 2) << "it ran with a window whose messages go to another";
  EXPECT_NE(ReadAll((dir_ / "child.err").string()).find("the message service cannot start"),
            std::string::npos);
  close(file);
  if (abstract >= 0) close(abstract);
}

TEST_F(UserEndpoint, ASenderTalksOnlyToTheProcessItsNameStandsFor) {
  HeldChild child("EndpointSwapped", "swapped", (dir_ / "child.err").string());
  ASSERT_GT(child.pid, 0);
  child.Release();
  HWND h = tw_testing::WaitForWindow("swapped", 10000, "EndpointSwapped");
  ASSERT_NE(h, nullptr);
  // Someone of this user puts a socket of its own in place of the child's.
  std::string path = EndpointPath(child.pid);
  ASSERT_EQ(unlink(path.c_str()), 0) << path << ": " << strerror(errno);
  int impostor = Listen(path);
  ASSERT_GE(impostor, 0) << strerror(errno);
  SetLastError(0);
  EXPECT_EQ(SendSum(h, "sum of these bytes"), 0);
  EXPECT_NE(GetLastError(), 0u);
  // The impostor got not a byte of the request.
  int conn = accept4(impostor, nullptr, nullptr, SOCK_NONBLOCK);
  char buf[64];
  EXPECT_TRUE(conn < 0 || recv(conn, buf, sizeof buf, 0) <= 0);
  if (conn >= 0) close(conn);
  close(impostor);
  PostMessageA(h, WM_USER + 1, 0, 0);
}

TEST_F(UserEndpoint, AnotherUserCanNeitherTakeNorReplaceAnEndpoint) {
  if (geteuid() != 0) GTEST_SKIP() << "runs a squatter as user 65534, which needs root";
  HeldChild child("EndpointOther", "other", (dir_ / "child.err").string());
  ASSERT_GT(child.pid, 0);
  const std::string path = EndpointPath(child.pid), abstract = AbstractName(child.pid);
  // The squatter, as another user, tries the socket file and holds the abstract name; it
  // reports what it could bind and, once the child runs, how many bytes reached it.
  int report[2], done[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t squatter = fork();
  if (squatter == 0) {
    close(report[0]);
    close(done[1]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fileFd = Listen(path);
    int fileErrno = errno;
    int abstractFd = Listen(abstract);
    char line[64];
    int n = snprintf(line, sizeof line, "%d %d\n", fileFd >= 0 ? 0 : fileErrno, abstractFd >= 0 ? 1 : 0);
    if (write(report[1], line, n) != n) _exit(4);
    // Until the test is done: what reached it.
    // Woken by a connection or by the test closing its end of `done`.
    long got = 0;
    pollfd fds[3] = {{done[0], POLLIN, 0}, {fileFd, POLLIN, 0}, {abstractFd, POLLIN, 0}};
    while (poll(fds, 3, 60000) > 0 && !(fds[0].revents & (POLLIN | POLLHUP))) {
      for (int i = 1; i < 3; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & POLLIN)) continue;
        int conn = accept4(fds[i].fd, nullptr, nullptr, 0);
        if (conn < 0) continue;
        char buf[256];
        ssize_t r;
        timeval tv{0, 200000};
        setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while ((r = recv(conn, buf, sizeof buf, 0)) > 0) got += r;
        close(conn);
      }
    }
    n = snprintf(line, sizeof line, "%ld\n", got);
    if (write(report[1], line, n) != n) _exit(4);
    _exit(0);
  }
  close(report[1]);
  close(done[0]);
  FILE* from = fdopen(report[0], "r");
  int fileErrno = -1, abstractBound = -1;
  ASSERT_EQ(fscanf(from, "%d %d", &fileErrno, &abstractBound), 2);
  EXPECT_EQ(fileErrno, EACCES) << "another user made a socket in the endpoints folder";
  child.Release();
  HWND h = tw_testing::WaitForWindow("other", 10000, "EndpointOther");
  EXPECT_NE(h, nullptr);
  if (h) {
    const std::string data = "sum of the child's own bytes";
    EXPECT_EQ(SendSum(h, data), Sum(data));
    PostMessageA(h, WM_USER + 1, 0, 0);
    EXPECT_EQ(child.Exit(10000), 5);
  }
  close(done[1]);
  long reached = -1;
  EXPECT_EQ(fscanf(from, "%ld", &reached), 1);
  EXPECT_EQ(reached, 0) << "bytes meant for the child reached the squatter";
  fclose(from);
  waitpid(squatter, nullptr, 0);
}

TEST_F(UserEndpoint, ADesktopFolderTooDeepForASocketPathStillServes) {
  // Two other processes on a desktop whose endpoint paths are longer than sun_path holds.
  std::string deep = (dir_ / std::string(70, 'd') / std::string(70, 'e')).string();
  ASSERT_GT(deep.size() + sizeof("/endpoints/4194304-18446744073709551615"), sizeof(sockaddr_un::sun_path));
  std::filesystem::create_directories(deep);
  HeldChild child("EndpointDeep", "deep", (dir_ / "child.err").string(), deep);
  ASSERT_GT(child.pid, 0);
  child.Release();
  tw_testing::PeerResult found;
  tw_testing::WaitUntil(
      [&] {
        return (found = tw_testing::RunPeer({"find", "EndpointDeep", "deep"}, deep)).value > 0;
      },
      10000);
  const std::string data = "sum over a long path";
  auto sum = tw_testing::RunPeer({"copydata", tw_testing::HandleText((void*)(uintptr_t)found.value), "0",
                                  tw_testing::Hex(data.data(), data.size())},
                                 deep);
  ASSERT_GT(found.value, 0) << ReadAll(child.err);
  EXPECT_EQ(sum.value, Sum(data));
}

}  // namespace
