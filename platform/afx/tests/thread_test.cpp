// Worker threads: suspended start, priority, and the object deleting itself at the end.
#include <afxwin.h>
#include <gtest/gtest.h>
#include <tw_testing/threads.h>

#include <atomic>

namespace {

struct Work {
  std::atomic<int> runs{0};
  std::atomic<int> priority{-99};
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~Work() { CloseHandle(done); }
};

UINT Worker(LPVOID p) {
  Work* w = (Work*)p;
  w->priority = GetThreadPriority(GetCurrentThread());
  ++w->runs;
  SetEvent(w->done);
  return 42;
}

// Waits on a copy of the thread's handle, which outlives the object.
HANDLE CopyHandle(HANDLE h) {
  HANDLE dup = nullptr;
  EXPECT_TRUE(
      DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
  return dup;
}

TEST(afxThread, SuspendedWorkerRunsAfterResume) {
  Work w;
  CWinThread* t = AfxBeginThread(Worker, &w, THREAD_PRIORITY_BELOW_NORMAL, 0, CREATE_SUSPENDED);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->m_hThread, nullptr);
  EXPECT_TRUE(t->m_bAutoDelete);
  HANDLE h = CopyHandle(t->m_hThread);
  // It has started and sleeps until resumed; one that ran instead would have ended.
  pid_t tid = (pid_t)t->m_nThreadID;
  ASSERT_TRUE(tw_testing::WaitUntil([&] { return tw_testing::ThreadSleeps(getpid(), tid); }, 20000))
      << "the suspended worker never went to sleep";
  EXPECT_EQ(w.runs, 0);
  t->ResumeThread();  // from here on the object may be gone
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(w.runs, 1);
  EXPECT_EQ(w.priority, THREAD_PRIORITY_BELOW_NORMAL);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(h);
}

std::atomic<int> g_deleted{0};

class CCountedThread : public CWinThread {
 public:
  CCountedThread(AFX_THREADPROC pfn, LPVOID p) : CWinThread(pfn, p) {}
  ~CCountedThread() override { ++g_deleted; }
};

TEST(afxThread, AutoDeleteObjectGoesWhenTheThreadEnds) {
  for (BOOL autoDelete : {TRUE, FALSE}) {
    g_deleted = 0;
    Work w;
    CCountedThread* t = new CCountedThread(Worker, &w);
    t->m_bAutoDelete = autoDelete;
    ASSERT_TRUE(t->CreateThread(CREATE_SUSPENDED));
    HANDLE h = CopyHandle(t->m_hThread);
    t->ResumeThread();
    ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    // The object goes just before the thread ends, so it is gone once the handle signals.
    EXPECT_EQ(g_deleted, autoDelete ? 1 : 0);
    if (!autoDelete) delete t;
    CloseHandle(h);
  }
}

TEST(afxThread, WorkerStartsAtOnceWithoutTheSuspendFlag) {
  Work w;
  // The object may be gone as soon as AfxBeginThread returns: only the event is looked at.
  ASSERT_NE(AfxBeginThread(Worker, &w), nullptr);
  ASSERT_EQ(WaitForSingleObject(w.done, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(w.runs, 1);
  EXPECT_EQ(w.priority, THREAD_PRIORITY_NORMAL);
}

}  // namespace
