// The notice window: which WM_COPYDATA messages reach the handler and what they are
// answered, from this process and from another one, and who may close the window.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include "PrepNoticeWindow.h"
#include "tw_testing/peer.h"

namespace {

PrepNotice MakeNotice(int code, int value) {
  PrepNotice n{};
  n.code = code;
  n.percent = 42;
  n.value = value;
  strcpy(n.text, "index.html");
  return n;
}

LRESULT SendCopy(HWND to, ULONG_PTR kind, const void* data, DWORD size) {
  COPYDATASTRUCT cds{kind, size, const_cast<void*>(data)};
  return SendMessageA(to, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

std::string Caption(const char* what) {
  return std::string("notice window test ") + what + " " + std::to_string(getpid());
}

}  // namespace

TEST(PrepNoticeWindow, OnlyAWholeNoticeOfItsKindReachesTheHandler) {
  std::atomic<int> calls{0};
  PrepNotice seen{};
  PrepNoticeWindow window(Caption("kinds"), [&](const PrepNotice& n) {
    seen = n;
    ++calls;
    return LRESULT(7);
  });
  ASSERT_NE(window.hwnd(), nullptr);
  EXPECT_EQ(FindWindowA(nullptr, window.caption().c_str()), window.hwnd()) << "found by its caption";

  struct Case {
    const char* name;
    ULONG_PTR kind;
    DWORD size;
    bool counts;
  } cases[] = {
      {"whole notice", KindPrepNotice, sizeof(PrepNotice), true},
      {"another kind", KindPrepNotice + 1, sizeof(PrepNotice), false},
      {"one byte short", KindPrepNotice, sizeof(PrepNotice) - 1, false},
      {"one byte over", KindPrepNotice, sizeof(PrepNotice) + 1, false},
      {"no bytes", KindPrepNotice, 0, false},
  };
  unsigned char bytes[sizeof(PrepNotice) + 1] = {};
  const PrepNotice sent = MakeNotice(NoticeTotalSize, 123456);
  memcpy(bytes, &sent, sizeof sent);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = calls;
    EXPECT_EQ(SendCopy(window.hwnd(), c.kind, c.size ? bytes : nullptr, c.size), c.counts ? 7 : 0);
    EXPECT_EQ(calls - before, c.counts ? 1 : 0);
  }
  EXPECT_EQ(+seen.code, NoticeTotalSize);  // by value: the record is packed
  EXPECT_EQ(+seen.percent, 42);
  EXPECT_EQ(+seen.value, 123456);
  EXPECT_EQ(PrepNoticeText(seen), "index.html");
}

TEST(PrepNoticeWindow, TextWithoutANulEndsAtTheRecord) {
  PrepNotice n = MakeNotice(NoticeScanProgress, 0);
  memset(n.text, 'x', sizeof n.text);
  EXPECT_EQ(PrepNoticeText(n), std::string(sizeof n.text, 'x'));
}

TEST(PrepNoticeWindow, ANoticeFromAnotherProcessCountsOnlyWhenAccepted) {
  for (bool ownOnly : {true, false}) {
    SCOPED_TRACE(ownOnly ? "own process only" : "any sender");
    std::atomic<int> calls{0};
    PrepNoticeWindow window(
        Caption(ownOnly ? "own" : "any"),
        [&](const PrepNotice&) {
          ++calls;
          return LRESULT(1);
        },
        [ownOnly] { return !ownOnly || TwGetMessageSenderProcessId() == GetCurrentProcessId(); });
    ASSERT_NE(window.hwnd(), nullptr);
    const PrepNotice n = MakeNotice(NoticeComplete, 0);
    auto peer = tw_testing::RunPeer({"copydata", tw_testing::HandleText(window.hwnd()),
                                     std::to_string(KindPrepNotice), tw_testing::Hex(&n, sizeof n)});
    ASSERT_EQ(peer.exitCode, 0);
    EXPECT_EQ(peer.value, ownOnly ? 0 : 1);
    EXPECT_EQ(calls.load(), ownOnly ? 0 : 1);
    EXPECT_EQ(SendCopy(window.hwnd(), KindPrepNotice, &n, sizeof n), 1) << "this process's own notice";
    EXPECT_EQ(calls.load(), ownOnly ? 1 : 2);
  }
}

TEST(PrepNoticeWindow, OnlyItsOwnProcessClosesIt) {
  PrepNoticeWindow window(Caption("close"), [](const PrepNotice&) { return LRESULT(0); });
  ASSERT_NE(window.hwnd(), nullptr);
  auto peer = tw_testing::RunPeer({"send", tw_testing::HandleText(window.hwnd()), "0x10", "0", "0"});
  ASSERT_EQ(peer.exitCode, 0);
  EXPECT_TRUE(IsWindow(window.hwnd())) << "a stranger's WM_CLOSE is refused";
  const PrepNotice n = MakeNotice(NoticeComplete, 0);
  EXPECT_EQ(SendCopy(window.hwnd(), KindPrepNotice, &n, sizeof n), 0) << "still served";
  // The destructor closes it from this process; the test ends only if its thread ends.
}
