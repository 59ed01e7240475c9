// The speller with the Hunspell engine, its dialog worked from a second thread.
#include <afxwin.h>
#include <spell32.h>
#include <tw/twmodule.h>

#include <algorithm>

#include "SpellTestHost.h"

namespace speller_test {
namespace {

// The engine's own suggestions, straight from SPELL32.
std::vector<std::string> EngineSuggestions(const char* word) {
  HMODULE engine = LoadLibraryA("SPELL32.DLL");
  // MAKEINTRESOURCEA packs the ordinal into the name argument, so the function is looked up by
  // number.
  auto check = reinterpret_cast<int (*)(const char*, int, int, SpellResult*, int)>(
      reinterpret_cast<void (*)()>(GetProcAddress(engine, MAKEINTRESOURCEA(SpellOrdinalCheckWord))));
  std::vector<std::string> out;
  if (!check) return out;
  // Zeroed first, so a check that fills in nothing reads as no suggestions.
  SpellResult r = {};
  check(word, 0, 0, &r, SpellModeSuggest);
  const int count = r.count;
  // Stops at twelve, the most the dialog lists, and keeps the engine's order so that element 0 is
  // its first choice. A negative count skips the loop.
  for (int i = 0; i < std::min(count, 12); ++i) out.push_back(r.entries[i]);
  return out;
}

class Speller : public ::testing::Test {
 protected:
  // The word-list path has to be in the environment before SCEngineInit runs. The process id in
  // the folder name keeps test processes running side by side from emptying each other's folder,
  // and the folder starts empty, so words from an earlier run don't carry over.
  static void SetUpTestSuite() {
    tw_testing::UseFreshDesktop("speller");
    auto words = tw_testing::ScratchDir("speller-words-" + std::to_string(getpid())) / "words.txt";
    setenv("TIDEWELL_SPELL_WORDS", words.c_str(), 1);
    checkMsg_ = SCEngineInit();
  }
  // Set once for the suite and copied into each test's host, which needs it to recognise the
  // speller's messages.
  static UINT checkMsg_;
};
UINT Speller::checkMsg_ = 0;

TEST_F(Speller, InitRegistersTheSameMessageEveryTime) {
  EXPECT_GE(checkMsg_, 0xC000u);
  EXPECT_EQ(SCEngineInit(), checkMsg_);
  // Registering the same string gives the same id, so a host can obtain it by name without calling
  // SCEngineInit.
  EXPECT_EQ(RegisterWindowMessageA("QoSpellCheckerMsg"), checkMsg_);
  EXPECT_EQ(SCEngineGetLastError(), 0);
}

TEST_F(Speller, DocumentOfAcceptedWordsShowsNoDialog) {
  SpellTestHost host({"the", "house", "is", "red"});
  host.checkMsg = checkMsg_;
  host.Check();
  // The first word comes with the request and needs no message. Three requests fetch the others
  // and the fourth finds the end.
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
    // The list box sorts its items, so the expected list is sorted too, while the Change-to field
    // is compared with the unsorted first suggestion.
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
    // Change affects only the first "teh": "cat" passes and the second "teh" is reported again.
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
    // The Change flag from the first replacement must not linger in the request when Change All is
    // sent for the second.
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
  // A single message shows that neither of the later words was asked for. The flag checked next is
  // therefore set without a request going out.
  EXPECT_EQ(host.Kinds(), (std::vector<std::string>{"misspelled xqzvw"}));
  EXPECT_TRUE(host.Request().dwFlags & SpellFlagNextWord);
}

TEST_F(Speller, EnterAndTheCloseBoxEndTheCheckWithNothingSent) {
  // Enter belongs with the ways to close: it must not act as Change or Ignore. Each way gets its
  // own host, so the message lists stay separate.
  for (auto close : {&tw_testing::PressEnter, &tw_testing::PressEscape, &tw_testing::PressCloseBox}) {
    SpellTestHost host({"xqzvw", "the"});
    host.checkMsg = checkMsg_;
    host.Check([&](HWND dlg) {
      close(dlg);
      // The dialog belongs to another thread, so its window may outlive the key press for a
      // moment; hence the wait.
      EXPECT_TRUE(tw_testing::WaitForWindowGone(dlg));
    });
    EXPECT_EQ(host.Kinds(), (std::vector<std::string>{"misspelled xqzvw"}));
  }
}

TEST_F(Speller, IgnoreAllAcceptsLaterOccurrencesInAnyCase) {
  SpellTestHost host({"Blorptic", "the", "blorptic", "BLORPTIC"});
  host.checkMsg = checkMsg_;
  host.Check([&](HWND dlg) { tw_testing::ClickButton(dlg, kIgnoreAll); });
  // One click has to do for all three spellings. If case mattered, "blorptic" would add a second
  // "misspelled" entry.
  EXPECT_EQ(host.Kinds(), (std::vector<std::string>{"misspelled Blorptic", "next", "next", "next", "next"}));
}

TEST_F(Speller, NullRequestOrWordSendsNothing) {
  SCEngineSpellCheck(nullptr);
  SpellTestHost host({});
  host.checkMsg = checkMsg_;
  host.Check();
  // With no word to check, not even a next-word request may go out.
  EXPECT_TRUE(host.Messages().empty());
}

TEST(SpellerExports, OrdinalsTenToThirteenAreTheFourEntryPoints) {
  // Takes the module from the address of one of its own functions, so the test depends on no
  // library file name.
  HMODULE module = TwModuleOfAddress(reinterpret_cast<const void*>(&SCEngineInit));
  ASSERT_TRUE(module);
  struct Case {
    int ordinal;
    const char* name;
    const void* address;
  } cases[] = {{10, "SCEngineInit", reinterpret_cast<const void*>(&SCEngineInit)},
               {11, "SCEngineSpellCheck", reinterpret_cast<const void*>(&SCEngineSpellCheck)},
               {12, "SCEngineTerm", reinterpret_cast<const void*>(&SCEngineTerm)},
               {13, "SCEngineGetLastError", reinterpret_cast<const void*>(&SCEngineGetLastError)}};
  for (const Case& c : cases) {
    FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(c.ordinal));
    EXPECT_EQ(reinterpret_cast<const void*>(byOrdinal), c.address) << c.ordinal;
    // Name and ordinal must lead to the same address, since callers may import either way.
    EXPECT_EQ(GetProcAddress(module, c.name), byOrdinal) << c.name;
  }
  // The numbers on either side of the range, 14 and 9, must stay unassigned.
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(14)), nullptr);
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(9)), nullptr);
}

TEST(SpellerDialog, Template129AsTheHostSeesIt) {
  HMODULE module = TwModuleOfAddress(reinterpret_cast<const void*>(&SCEngineInit));
  const TwDialogTemplate* t = AfxFindDialogTemplate(module, 129);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->style, DWORD(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME));
  // Position and size are in dialog units, which scale with the font, so the font checks below
  // belong to the layout as well.
  EXPECT_EQ((std::vector<int>{t->x, t->y, t->cx, t->cy}), (std::vector<int>{0, 0, 245, 80}));
  EXPECT_STREQ(t->caption, "Spelling: American English");
  EXPECT_STREQ(t->fontName, "MS Sans Serif");
  EXPECT_EQ(t->pointSize, 8);
  constexpr DWORD kLabel = SS_LEFT | WS_GROUP, kButton = BS_PUSHBUTTON | WS_TABSTOP;
  // Listed in template order, which is also the order Tab moves through the controls. The loop
  // compares by index, so moving an item fails the test even if its fields are unchanged. Labels
  // that are never addressed share the id -1.
  const TwDialogItem want[] = {
      {"STATIC", "Not in dictionary:", -1, 7, 7, 59, 8, kLabel, 0},
      {"STATIC", "", 1000, 69, 7, 30, 8, kLabel, 0},
      {"EDIT", "", 1002, 69, 22, 57, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0},
      {"STATIC", "Change &to:", -1, 7, 24, 42, 8, kLabel, 0},
      {"STATIC", "Suggestio&ns:", -1, 7, 39, 50, 8, kLabel, 0},
      {"LISTBOX", "", 1003, 78, 36, 48, 39,
       LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 0},
      {"BUTTON", "&Ignore", 1004, 131, 21, 50, 14, kButton, 0},
      {"BUTTON", "I&gnore All", 1005, 188, 21, 50, 14, kButton, 0},
      {"BUTTON", "&Change", 1006, 131, 40, 50, 14, kButton, 0},
      {"BUTTON", "Change A&ll", 1007, 188, 40, 50, 14, kButton, 0},
      {"BUTTON", "&Add", 1008, 131, 59, 50, 14, kButton, 0},
      {"BUTTON", "Cancel", IDCANCEL, 188, 59, 50, 14, kButton, 0},
  };
  // Must stop the test on a mismatch, because the loop runs to the template's count and would
  // otherwise read past the end of want.
  ASSERT_EQ(t->itemCount, int(std::size(want)));
  for (int i = 0; i < t->itemCount; ++i) {
    const TwDialogItem& got = t->items[i];
    const TwDialogItem& w = want[i];
    SCOPED_TRACE("item " + std::to_string(i + 1));
    // Window class names ignore case, so the comparison does too.
    EXPECT_STRCASEEQ(got.kind, w.kind);
    // EXPECT_STREQ treats a null pointer and "" as different, so an item without text is turned
    // into "" first.
    EXPECT_STREQ(got.text ? got.text : "", w.text);
    EXPECT_EQ(got.id, w.id);
    EXPECT_EQ((std::vector<int>{got.x, got.y, got.cx, got.cy}), (std::vector<int>{w.x, w.y, w.cx, w.cy}));
    // No item is a default push button; every style bit beyond a visible child is listed.
    EXPECT_EQ(got.style & ~DWORD(WS_CHILD | WS_VISIBLE), w.style);
  }
}

}  // namespace
}  // namespace speller_test
