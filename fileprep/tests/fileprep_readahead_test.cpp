// The byte-sum pass with its read-ahead: the progress calls and marks are those of reading
// each file in its turn, whatever the number of workers and whichever file finishes first.
#include <gtest/gtest.h>

#include <tw/twpath.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FileChecksum.h"
#include "FileMark.h"
#include "FolderScanner.h"
#include "SumReadAhead.h"
#include "tw_testing/corpus.h"
#include "tw_testing/files.h"
#include "tw_testing/threads.h"

namespace fs = std::filesystem;

namespace {

std::string Win(const fs::path& host) { return TwWindowsPath(host.c_str()); }

// One progress call: a changed file's key, or a tick (empty text).
struct Call {
  std::string text;
  bool operator==(const Call& o) const { return text == o.text; }
};

// A scanner that records its progress calls and the threads they came from.
struct Recorder : CFolderScanner {
  explicit Recorder(const fs::path& root) : CFolderScanner(CPathName(Win(root).c_str()), ScanFullPathKeys) {}
  int OnProgress(const char* text, int tick) override {
    if (std::this_thread::get_id() != owner) ++otherThreadCalls;
    if (throwAtChangedFile && text) {
      thrown = true;
      throw std::runtime_error("receiver gone");
    }
    calls.push_back(Call{text ? text : ""});
    EXPECT_EQ(tick, text ? 0 : 1);
    return 1;
  }
  std::vector<Call> calls;
  std::thread::id owner = std::this_thread::get_id();
  int otherThreadCalls = 0;
  bool throwAtChangedFile = false;
  std::atomic<bool> thrown{false};
};

uint32_t ByteSum(const std::string& data) {
  uint32_t sum = 0;
  for (unsigned char c : data) sum += c;
  return sum;
}

// What a file of `size` bytes reports: a tick per 157 whole 64-byte blocks.
uint32_t TicksOf(size_t size) { return uint32_t(size / 64 / 157); }

std::string Lower(std::string s) {
  for (char& c : s) c = char(tolower((unsigned char)c));
  return s;
}

// The sites of the table: name -> sizes of the files in it.
struct Site {
  const char* name;
  std::vector<size_t> sizes;
};

std::vector<Site> Sites() {
  std::vector<Site> sites = {
      {"empty", {}},
      {"one_small", {20}},
      {"one_empty", {0}},
      {"one_ticking", {20000}},
      // Around the first tick and around the reads of the sum.
      {"edges", {0, 1, 63, 64, 10047, 10048, 10111, 20095, 20096, 65535, 65536, 65600, 131072, 300037}},
  };
  // Many small files and some large ones, in random order.
  std::mt19937 rng(7);
  Site many{"many", {}};
  for (int i = 0; i < 300; ++i) many.sizes.push_back(i % 25 == 0 ? 200000 + rng() % 900000 : rng() % 30000);
  sites.push_back(many);
  return sites;
}

// Every size and every number of workers: the calls are those of the files in the map's order
// (each file's ticks, then its key when its sum differs), all from the caller's thread, and
// each mark ends with the file's sum and the state it would have read in its turn. Half the
// marks start with their right sum (as after a commit), so they stay as they were.
TEST(fileprepReadAhead, CallsAndMarksAreThoseOfTheMapOrder) {
  for (const Site& site : Sites()) {
    fs::path dir = tw_testing::ScratchDir(std::string("fileprep_readahead_") + site.name);
    std::map<std::string, std::string> contents;  // key -> bytes
    std::mt19937 rng(11);
    for (size_t i = 0; i < site.sizes.size(); ++i) {
      std::string data(site.sizes[i], '\0');
      for (char& c : data) c = char(rng());
      fs::path file = dir / ("d" + std::to_string(i % 7)) / ("F" + std::to_string(i) + ".htm");
      tw_testing::WriteFile(file, data);
      contents[Lower(Win(file))] = data;
    }
    for (int workers : {0, 1, 2, 4, 9, -1}) {
      SCOPED_TRACE(std::string(site.name) + ", workers " + std::to_string(workers));
      Recorder scanner(dir);
      ASSERT_EQ(scanner.Walk(), 0);
      ASSERT_EQ(size_t(scanner.m_marks.GetCount()), site.sizes.size());
      std::vector<Call> want;
      std::map<std::string, int> wantState;
      int n = 0;
      scanner.m_marks.ForEachMark([&](const CString& key, CFileMark* mark) {
        const std::string& data = contents[(const char*)key];
        bool committed = n++ % 2 == 1;
        if (committed) {
          mark->m_nChecksum = int32_t(ByteSum(data));
          mark->m_nState = MarkSame;
        }
        for (uint32_t t = 0; t < TicksOf(data.size()); ++t) want.push_back(Call{""});
        bool differs = int32_t(ByteSum(data)) != mark->m_nChecksum;
        if (differs) want.push_back(Call{(const char*)key});
        wantState[(const char*)key] = differs ? MarkChanged : mark->m_nState;
      });
      EXPECT_EQ(scanner.UpdateChecksums(workers, CSumReadAhead::SumWithChecksum), 1);
      EXPECT_EQ(scanner.otherThreadCalls, 0);
      ASSERT_EQ(scanner.calls.size(), want.size());
      EXPECT_TRUE(scanner.calls == want);
      scanner.m_marks.ForEachMark([&](const CString& key, CFileMark* mark) {
        EXPECT_EQ(uint32_t(mark->m_nChecksum), ByteSum(contents[(const char*)key])) << (const char*)key;
        EXPECT_EQ(mark->m_nState, wantState[(const char*)key]) << (const char*)key;
      });
    }
  }
}

// A file gone since the walk and a key that names a folder cannot be read: each is marked
// changed with its old sum kept and no key reported, the files around them are summed, and
// the pass answers 0. An unseen mark (a deleted file) is neither read nor changed.
TEST(fileprepReadAhead, UnreadableFilesInTheMiddleCountAsChanged) {
  fs::path dir = tw_testing::ScratchDir("fileprep_readahead_unreadable");
  std::map<std::string, int> fill;  // key -> the byte the file is made of
  for (int i = 0; i < 12; ++i) {
    tw_testing::WriteFile(dir / ("f" + std::to_string(i)), std::string(30000, char(i)));
    fill[Lower(Win(dir / ("f" + std::to_string(i))))] = i;
  }
  for (int workers : {0, 3}) {
    SCOPED_TRACE(workers);
    Recorder scanner(dir);
    ASSERT_EQ(scanner.Walk(), 0);
    std::string gone = Lower(Win(dir / "f5")), folder = Lower(Win(dir / "sub"));
    fs::create_directories(dir / "sub");
    scanner.m_marks.AddMark(folder.c_str(), CFileMark(4096, 77, MarkSame));
    scanner.m_marks.AddMark("c:\\no\\such\\file", CFileMark(3, 5, MarkUnseen));
    scanner.m_marks.FindMark(gone.c_str())->m_nChecksum = 99;
    fs::rename(dir / "f5", dir / "f5.away");
    std::vector<Call> want;
    scanner.m_marks.ForEachMark([&](const CString& key, CFileMark* mark) {
      std::string k = (const char*)key;
      if (k == gone || k == folder || mark->m_nState == MarkUnseen) return;
      want.insert(want.end(), TicksOf(30000), Call{""});
      if (fill[k] != 0) want.push_back(Call{k});  // the file of zero bytes sums to its mark's 0
    });
    EXPECT_EQ(scanner.UpdateChecksums(workers, CSumReadAhead::SumWithChecksum), 0);
    EXPECT_TRUE(scanner.calls == want);
    EXPECT_EQ(scanner.m_marks.FindMark(gone.c_str())->m_nState, MarkChanged);
    EXPECT_EQ(scanner.m_marks.FindMark(gone.c_str())->m_nChecksum, 99);
    EXPECT_EQ(scanner.m_marks.FindMark(folder.c_str())->m_nState, MarkChanged);
    EXPECT_EQ(scanner.m_marks.FindMark(folder.c_str())->m_nChecksum, 77);
    EXPECT_EQ(scanner.m_marks.FindMark("c:\\no\\such\\file")->m_nState, MarkUnseen);
    EXPECT_EQ(scanner.m_marks.FindMark("c:\\no\\such\\file")->m_nChecksum, 5);
    fs::rename(dir / "f5.away", dir / "f5");
    fs::remove(dir / "sub");
  }
}

// Marks with made-up keys for the summing stand-ins below; their order is the map's.
struct Made {
  Recorder scanner{fs::path("/")};
  std::vector<std::string> keys;  // in the map's order
  explicit Made(int files) {
    for (int i = 0; i < files; ++i)
      scanner.m_marks.AddMark(("c:\\site\\f" + std::to_string(i)).c_str(), CFileMark(1, 0, MarkNew));
    scanner.m_marks.ForEachMark([&](const CString& key, CFileMark*) { keys.push_back((const char*)key); });
  }
  static int Number(const CPathName& path) { return std::stoi(std::string((const char*)path).substr(9)); }
};

// The first files in the map's order are the last to finish, and one in the middle fails after
// three ticks: the calls still come file by file in the map's order, the failed file's ticks
// before it is marked changed (with no key), and the sums land on their own marks.
TEST(fileprepReadAhead, LateFilesFinishingFirstChangeNothingAndAFailureKeepsItsTicks) {
  constexpr int kFiles = 40;
  Made made(kFiles);
  std::vector<int> order(kFiles);  // position in the map -> file number
  for (int i = 0; i < kFiles; ++i) order[i] = Made::Number(CPathName(made.keys[i].c_str()));
  int slowA = order[0], slowB = order[1], failing = order[20];
  std::atomic<int> finished{0};
  std::mutex finishedMutex;
  std::vector<int> finishOrder;
  auto sum = [&](const CPathName& path, uint8_t*, FileSumResult& result) {
    int f = Made::Number(path);
    if (f == slowA || f == slowB) {
      // Waits (bounded) until every other file is done.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (finished.load() < kFiles - 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result.ticks = uint32_t(f % 4);
    result.ok = f != failing;
    result.sum = result.ok ? 1000 + f : 0;
    if (f == failing) result.ticks = 3;
    {
      std::lock_guard<std::mutex> lock(finishedMutex);
      finishOrder.push_back(f);
    }
    ++finished;
  };
  std::vector<Call> want;
  for (int f : order) {
    want.insert(want.end(), f == failing ? 3 : f % 4, Call{""});
    if (f != failing) want.push_back(Call{"c:\\site\\f" + std::to_string(f)});
  }
  EXPECT_EQ(made.scanner.UpdateChecksums(4, sum), 0);
  ASSERT_EQ(finishOrder.size(), size_t(kFiles));
  // It really ran ahead: the two first files finished after all the others.
  EXPECT_TRUE((finishOrder[kFiles - 1] == slowA || finishOrder[kFiles - 1] == slowB) &&
              (finishOrder[kFiles - 2] == slowA || finishOrder[kFiles - 2] == slowB));
  EXPECT_TRUE(made.scanner.calls == want);
  EXPECT_EQ(made.scanner.otherThreadCalls, 0);
  for (int f = 0; f < kFiles; ++f) {
    CFileMark* mark = made.scanner.m_marks.FindMark(("c:\\site\\f" + std::to_string(f)).c_str());
    EXPECT_EQ(mark->m_nState, MarkChanged) << f;
    EXPECT_EQ(mark->m_nChecksum, f == failing ? 0 : 1000 + f) << f;
  }
}

// The worker threads that have summed a file and not ended yet.
std::atomic<int> g_summingThreads{0};
struct SummingThread {
  SummingThread() { ++g_summingThreads; }
  ~SummingThread() { --g_summingThreads; }
};

// A progress call that throws ends the pass with every worker joined: each thread that summed
// has ended by the time the throw comes out, and the workers took no more files once it had
// thrown. The first file in the map's order (whose changed key throws) sums at once; every
// other waits until the throw has come and the caller sleeps, joining the workers, so the
// workers are still busy when it comes and go on only once they are told to stop.
TEST(fileprepReadAhead, WorkersAreJoinedWhenTheCallerThrows) {
  constexpr int kFiles = 200, kWorkers = 4;
  Made made(kFiles);
  made.scanner.throwAtChangedFile = true;
  const int first = Made::Number(CPathName(made.keys[0].c_str()));
  const pid_t caller = gettid();
  std::atomic<int> running{0}, calls{0};
  auto sum = [&](const CPathName& path, uint8_t*, FileSumResult& result) {
    if (std::this_thread::get_id() != made.scanner.owner) {
      thread_local SummingThread counted;
      (void)counted;
    }
    ++running;
    ++calls;
    if (Made::Number(path) != first) {
      EXPECT_TRUE(tw_testing::WaitUntil(
          [&] { return made.scanner.thrown.load() && tw_testing::ThreadSleeps(getpid(), caller); }, 20000))
          << "it never threw";
    }
    result.ok = true;
    result.sum = 5;
    --running;
  };
  EXPECT_THROW(made.scanner.UpdateChecksums(kWorkers, sum), std::runtime_error);
  EXPECT_EQ(g_summingThreads.load(), 0) << "workers still ran after the pass";
  EXPECT_EQ(running.load(), 0);
  EXPECT_LE(calls.load(), 1 + kWorkers) << "the workers took files after the throw";
}

// The summing stand-in that throws counts the file as unreadable, without ending the worker.
TEST(fileprepReadAhead, ASumThatThrowsIsAnUnreadableFile) {
  Made made(10);
  auto sum = [&](const CPathName& path, uint8_t*, FileSumResult& result) {
    if (Made::Number(path) == 3) throw std::bad_alloc();
    result.ok = true;
    result.sum = 1;
  };
  for (int workers : {0, 2}) {
    SCOPED_TRACE(workers);
    EXPECT_EQ(made.scanner.UpdateChecksums(workers, sum), 0);
    EXPECT_EQ(made.scanner.m_marks.FindMark("c:\\site\\f3")->m_nChecksum, 0);
    EXPECT_EQ(made.scanner.m_marks.FindMark("c:\\site\\f4")->m_nChecksum, 1);
  }
}

}  // namespace
