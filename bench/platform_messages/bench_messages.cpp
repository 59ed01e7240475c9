// Round trips of SendMessageA: to a window of another thread and of another process, with
// numbers and with a 266-byte WM_COPYDATA (the size of a preparation notice), and, as the
// floor the system gives, a byte bounced over a pair of pipes between threads and processes.
//
// Each round trip's CPU is counted on both sides (cpu_us: this process's threads, and the
// receiving process's when there is one), since a waiting side may spin.
//
// The program runs itself as the receiving process: platform_messages_bench --receiver TITLE
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <time.h>

// Each message benchmark builds a receiver object, takes from it the handle of a window served by
// EchoProc, passes that to one of the three send loops and lets the destructor shut the receiver
// down. EchoProc answers with values the sender can work out beforehand, so the loops check each
// reply as well as time it. main plays two roles: it runs the benchmarks or, when ProcessReceiver
// starts it with --receiver, creates one window and pumps messages until told to quit. The pipe
// benchmarks use no window; PipeEcho is their receiver.
extern char** environ;

namespace {

double CpuSeconds(clockid_t clock) {
  timespec t{};
  return clock_gettime(clock, &t) == 0 ? double(t.tv_sec) + double(t.tv_nsec) / 1e9 : 0.0;
}

// The CPU both sides spent while it lived, per iteration, as the counter cpu_us: every
// thread of this process, and the process `peer` when it is one (-1: none).
class BothSidesCpu {
 public:
  BothSidesCpu(benchmark::State& state, pid_t peer) : m_state(state) {
    if (peer > 0 && clock_getcpuclockid(peer, &m_peer) == 0) m_hasPeer = true;
    m_start = Now();
  }
  ~BothSidesCpu() {
    if (m_state.iterations() > 0)
      m_state.counters["cpu_us"] = (Now() - m_start) * 1e6 / double(m_state.iterations());
  }

 private:
  double Now() const { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) + (m_hasPeer ? CpuSeconds(m_peer) : 0.0); }
  benchmark::State& m_state;
  clockid_t m_peer{};
  bool m_hasPeer = false;
  double m_start = 0;
};

constexpr UINT kEcho = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;

LRESULT CALLBACK EchoProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kEcho) return (LRESULT)(w + 1);
  if (m == WM_COPYDATA) {
    auto* cds = (const COPYDATASTRUCT*)l;
    return cds ? (LRESULT)cds->cbData : -1;
  }
  // PostQuitMessage acts on the calling thread's queue, and a window procedure runs on the thread
  // that owns the window, so this ends the receiver's RunLoop, not the sender's.
  if (m == kQuit) {
    PostQuitMessage(0);
    return 1;
  }
  return DefWindowProcA(h, m, w, l);
}

void RegisterEcho() {
  // The static initialiser runs once per process, however many ThreadReceivers call this;
  // registering the same class name again would fail.
  static bool done = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = EchoProc;
    wc.lpszClassName = "BenchEcho";
    return RegisterClassA(&wc) != 0;
  }();
  (void)done;
}

void RunLoop() {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
}

// A window of another thread of this process, running its message loop.
struct ThreadReceiver {
  std::atomic<HWND> hwnd{nullptr};
  std::thread thread;
  ThreadReceiver() {
    RegisterEcho();
    thread = std::thread([this] {
      // Created on this thread because a window's messages go to the thread that created it. The
      // atomic store releases the waiting constructor, so no send can start before the window
      // exists.
      hwnd =
          CreateWindowExA(0, "BenchEcho", "thread", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
      RunLoop();
      DestroyWindow(hwnd);
    });
    while (!hwnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ThreadReceiver() {
    SendMessageA(hwnd, kQuit, 0, 0);
    thread.join();
  }
};

// A window of a child process.
struct ProcessReceiver {
  pid_t pid = -1;
  HWND hwnd = nullptr;
  ProcessReceiver() {
    // The pid in the title keeps FindWindowA from picking the receiver of another run on the same
    // desktop.
    std::string title = "bench-receiver-" + std::to_string(getpid());
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), (char*)"--receiver", title.data(), nullptr};
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    // The spawn returns before the child has its window, so the title is polled for up to 10
    // seconds; hwnd stays null if it does not appear, and the benchmarks test for that.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(hwnd = FindWindowA("BenchEcho", title.c_str())) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~ProcessReceiver() {
    if (hwnd) SendMessageA(hwnd, kQuit, 0, 0);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

void SendNumbers(benchmark::State& state, HWND h) {
  // The number changes every round, so the answer to an earlier send cannot pass for this one: 5
  // must bring back 6.
  WPARAM i = 0;
  for (auto _ : state) {
    if (SendMessageA(h, kEcho, i, 0) != (LRESULT)(i + 1)) {
      state.SkipWithError("wrong answer");
      break;
    }
    ++i;
  }
}

void SendCopyData(benchmark::State& state, HWND h) {
  char notice[266];
  memset(notice, 'n', sizeof notice);
  COPYDATASTRUCT cds{7, sizeof notice, notice};
  for (auto _ : state) {
    if (SendMessageA(h, WM_COPYDATA, 0, (LPARAM)&cds) != (LRESULT)sizeof notice) {
      state.SkipWithError("wrong answer");
      break;
    }
  }
}

// A send to a receiver that has been idle for a millisecond, long enough to be asleep.
void SendAfterIdle(benchmark::State& state, HWND h) {
  WPARAM i = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto start = std::chrono::steady_clock::now();
    LRESULT r = SendMessageA(h, kEcho, i, 0);
    // Only the send is counted, in seconds, and the sleep is left out; this takes effect because
    // the benchmarks calling it are registered with UseManualTime.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (r != (LRESULT)(i + 1)) {
      state.SkipWithError("wrong answer");
      break;
    }
    ++i;
  }
}

void BM_SendCrossThread(benchmark::State& state) {
  ThreadReceiver r;
  {
    BothSidesCpu cpu(state, -1);
    SendNumbers(state, r.hwnd);
  }
}
BENCHMARK(BM_SendCrossThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SendCrossThreadCopyData(benchmark::State& state) {
  ThreadReceiver r;
  {
    BothSidesCpu cpu(state, -1);
    SendCopyData(state, r.hwnd);
  }
}
BENCHMARK(BM_SendCrossThreadCopyData)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SendCrossThreadAfterIdle(benchmark::State& state) {
  ThreadReceiver r;
  {
    BothSidesCpu cpu(state, -1);
    SendAfterIdle(state, r.hwnd);
  }
}
BENCHMARK(BM_SendCrossThreadAfterIdle)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(500);

void BM_SendCrossProcess(benchmark::State& state) {
  ProcessReceiver r;
  if (!r.hwnd) {
    state.SkipWithError("no receiver");
    return;
  }
  BothSidesCpu cpu(state, r.pid);
  SendNumbers(state, r.hwnd);
}
BENCHMARK(BM_SendCrossProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SendCrossProcessCopyData(benchmark::State& state) {
  ProcessReceiver r;
  if (!r.hwnd) {
    state.SkipWithError("no receiver");
    return;
  }
  BothSidesCpu cpu(state, r.pid);
  SendCopyData(state, r.hwnd);
}
BENCHMARK(BM_SendCrossProcessCopyData)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SendCrossProcessAfterIdle(benchmark::State& state) {
  ProcessReceiver r;
  if (!r.hwnd) {
    state.SkipWithError("no receiver");
    return;
  }
  BothSidesCpu cpu(state, r.pid);
  SendAfterIdle(state, r.hwnd);
}
BENCHMARK(BM_SendCrossProcessAfterIdle)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(500);

// The floor: one byte there and back over two pipes, the other side blocking in read().
void PipeEcho(int in, int out) {
  char c;
  while (read(in, &c, 1) == 1 && c != 'q')
    if (write(out, &c, 1) != 1) break;
}

void PipeRoundTrips(benchmark::State& state, int to, int from) {
  char c = 'x';
  for (auto _ : state) {
    if (write(to, &c, 1) != 1 || read(from, &c, 1) != 1) {
      state.SkipWithError("pipe");
      break;
    }
  }
  // End of file cannot stop PipeEcho, since the write end stays open until after the join or
  // waitpid; the 'q' does, and it is sent after a failed round too.
  c = 'q';
  if (write(to, &c, 1) != 1) state.SkipWithError("pipe");
}

void BM_PipeCrossThread(benchmark::State& state) {
  int a[2], b[2];
  if (pipe(a) || pipe(b)) return state.SkipWithError("pipe");
  std::thread t(PipeEcho, a[0], b[1]);
  {
    BothSidesCpu cpu(state, -1);
    PipeRoundTrips(state, a[1], b[0]);
  }
  t.join();
  for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}
BENCHMARK(BM_PipeCrossThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PipeCrossProcess(benchmark::State& state) {
  int a[2], b[2];
  if (pipe(a) || pipe(b)) return state.SkipWithError("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    PipeEcho(a[0], b[1]);
    _exit(0);
  }
  {
    BothSidesCpu cpu(state, pid);
    PipeRoundTrips(state, a[1], b[0]);
  }
  waitpid(pid, nullptr, 0);
  for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}
BENCHMARK(BM_PipeCrossProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--receiver") == 0) {
    RegisterEcho();
    if (!CreateWindowExA(0, "BenchEcho", argv[2], WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                         nullptr))
      return 2;
    RunLoop();
    return 0;
  }
  // A desktop of our own, shared with the receiving process through the environment.
  char dir[] = "/tmp/tw-bench-desktop-XXXXXX";
  if (!getenv("TIDEWELL_DESKTOP") && mkdtemp(dir)) setenv("TIDEWELL_DESKTOP", dir, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // If the variable was set beforehand, dir still ends in XXXXXX, the comparison fails and the
  // caller's own desktop folder is kept.
  if (strcmp(getenv("TIDEWELL_DESKTOP"), dir) == 0) std::filesystem::remove_all(dir, ec);
  return 0;
}
