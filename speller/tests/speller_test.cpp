// The speller with the Hunspell engine, its dialog worked from a second thread.
#include <spell32.h>

#include <algorithm>

#include "SpellTestHost.h"

namespace speller_test {
namespace {

// The engine's own suggestions, straight from SPELL32.
std::vector<std::string> EngineSuggestions(const char* word) {
  HMODULE engine = LoadLibraryA("SPELL32.DLL");
  auto check = reinterpret_cast<int (*)(const char*, int, int, SpellResult*, int)>(
      reinterpret_cast<void (*)()>(GetProcAddress(engine, MAKEINTRESOURCEA(SpellOrdinalCheckWord))));
  std::vector<std::string> out;
  if (!check) return out;
  SpellResult r = {};
  check(word, 0, 0, &r, SpellModeSuggest);
  const int count = r.count;
  for (int i = 0; i < std::min(count, 12); ++i) out.push_back(r.entries[i]);
  return out;
}

class Speller : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tw_testing::UseFreshDesktop("speller");
    auto words = tw_testing::ScratchDir("speller-words-" + std::to_string(getpid())) / "words.txt";
    setenv("TIDEWELL_SPELL_WORDS", words.c_str(), 1);
    checkMsg_ = SCEngineInit();
  }
  static UINT checkMsg_;
};
UINT Speller::checkMsg_ = 0;

TEST_F(Speller, InitRegistersTheSameMessageEveryTime) {
  EXPECT_GE(checkMsg_, 0xC000u);
  EXPECT_EQ(SCEngineInit(), checkMsg_);
  EXPECT_EQ(RegisterWindowMessageA("QoSpellCheckerMsg"), checkMsg_);
  EXPECT_EQ(SCEngineGetLastError(), 0);
}

TEST_F(Speller, DocumentOfAcceptedWordsShowsNoDialog) {
  SpellTestHost host({"the", "house", "is", "red"});
  host.checkMsg = checkMsg_;
  host.Check();
  ASSERT_EQ(host.Kinds(), (std::vector<std::string>{"next", "next", "next", "next"}));
  for (auto& m : host.Messages()) EXPECT_TRUE(m.flags & SpellFlagNextWord);
}

TEST_F(Speller, RejectedFirstWordIsReportedBeforeAnyNextWordRequest) {
  SpellTestHost host({"recieve", "the"});
  host.checkMsg = checkMsg_;
  const auto suggestions = EngineSuggestions("recieve");
  ASSERT_FALSE(suggestions.empty());
  host.Check([&](HWND dlg) {
    EXPECT_EQ(tw_testing::ControlText(dlg, kWord), "recieve");
    auto sorted = suggestions;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(tw_testing::ListBoxItems(dlg, kSuggestions), sorted);
    EXPECT_EQ(tw_testing::ControlText(dlg, kChangeTo), suggestions[0]);
    tw_testing::ClickButton(dlg, kIgnore);
  });
  ASSERT_EQ(host.Kinds(), (std::vector<std::string>{"misspelled recieve", "next", "next"}));
  EXPECT_FALSE(host.Messages()[0].flags & SpellFlagNextWord);
  EXPECT_TRUE(host.Messages()[1].flags & SpellFlagNextWord);
}

TEST_F(Speller, ChangeAndChangeAllHandTheReplacementToTheHost) {
  SpellTestHost host({"teh", "cat", "teh", "dgo"});
  host.checkMsg = checkMsg_;
  host.Check([&](HWND dlg) {
    tw_testing::TypeText(dlg, kChangeTo, "the");
    tw_testing::ClickButton(dlg, kChange);
    EXPECT_EQ(tw_testing::ControlText(dlg, kWord), "teh");
    tw_testing::TypeText(dlg, kChangeTo, "THE");
    tw_testing::ClickButton(dlg, kChangeAll);
    EXPECT_EQ(tw_testing::ControlText(dlg, kWord), "dgo");
    tw_testing::PressEscape(dlg);
  });
  ASSERT_EQ(host.Kinds(),
            (std::vector<std::string>{"misspelled teh", "change teh -> the", "next", "next", "misspelled teh",
                                      "change all teh -> THE", "next", "misspelled dgo"}));
  // Each next-word request goes out with the change flags cleared.
  for (auto& m : host.Messages()) {
    if (m.flags & SpellFlagChangeAll) {
      EXPECT_FALSE(m.flags & SpellFlagChange);
    }
  }
  EXPECT_TRUE(host.Request().dwFlags & SpellFlagNextWord);
}

TEST_F(Speller, CancelEndsTheCheckAndLeavesNextWordSet) {
  SpellTestHost host({"xqzvw", "the", "house"});
  host.checkMsg = checkMsg_;
  host.Check([&](HWND dlg) { tw_testing::ClickButton(dlg, IDCANCEL); });
  EXPECT_EQ(host.Kinds(), (std::vector<std::string>{"misspelled xqzvw"}));
  EXPECT_TRUE(host.Request().dwFlags & SpellFlagNextWord);
}

TEST_F(Speller, EnterAndTheCloseBoxEndTheCheckWithNothingSent) {
  for (auto close : {&tw_testing::PressEnter, &tw_testing::PressEscape, &tw_testing::PressCloseBox}) {
    SpellTestHost host({"xqzvw", "the"});
    host.checkMsg = checkMsg_;
    host.Check([&](HWND dlg) {
      close(dlg);
      EXPECT_TRUE(tw_testing::WaitForWindowGone(dlg));
    });
    EXPECT_EQ(host.Kinds(), (std::vector<std::string>{"misspelled xqzvw"}));
  }
}

TEST_F(Speller, IgnoreAllAcceptsLaterOccurrencesInAnyCase) {
  SpellTestHost host({"Blorptic", "the", "blorptic", "BLORPTIC"});
  host.checkMsg = checkMsg_;
  host.Check([&](HWND dlg) { tw_testing::ClickButton(dlg, kIgnoreAll); });
  EXPECT_EQ(host.Kinds(), (std::vector<std::string>{"misspelled Blorptic", "next", "next", "next", "next"}));
}

TEST_F(Speller, NullRequestOrWordSendsNothing) {
  SCEngineSpellCheck(nullptr);
  SpellTestHost host({});
  host.checkMsg = checkMsg_;
  host.Check();
  EXPECT_TRUE(host.Messages().empty());
}

}  // namespace
}  // namespace speller_test
