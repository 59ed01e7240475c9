// The local FTP server of the engine tests (ftp_server.py, run by Debian's interpreter) as a
// child process of the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace engine_testing {

inline bool FtpServerAvailable() {
  return system("/usr/bin/python3 -c 'import pyftpdlib, OpenSSL' > /dev/null 2>&1") == 0;
}

// The server as a child process: started with its arguments, its port read from its first
// line, ended by its process id.
class FtpServer {
 public:
  FtpServer(const std::filesystem::path& root, const std::vector<std::string>& extra,
            const std::filesystem::path& work) {
    std::vector<std::string> args = {"/usr/bin/python3", FTP_SERVER_SCRIPT, root.string(), "tester",
                                     "secret"};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    if (pipe(out) != 0) return;
    std::string err = (work / "server.err").string();
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) dup2(fd, 2);
      close(out[0]);
      // Nothing of this process's own (its window connections) goes with the server.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // The port line, waited for at most 60 s.
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{out[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
      char buf[64];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, (size_t)n);
    }
    close(out[0]);
    if (line.rfind("port ", 0) == 0) m_port = atoi(line.c_str() + 5);
  }
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;
  ~FtpServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  int port() const { return m_port; }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace engine_testing
