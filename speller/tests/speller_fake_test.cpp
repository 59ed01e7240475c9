// The speller with a scripted engine, for what the real one cannot be made to do. These
// run in the folder of the scripted engine and take it for the host program's folder, so
// that it is the SPELL32 the speller loads.
#include <spell32.h>
#include <tw/twpath.h>

#include <filesystem>

#include "SpellTestHost.h"

namespace speller_test {
namespace {

// Finds the setup export by name on each call, so a SPELL32 without it fails here. The assertion
// returns only from this helper, and the calling test goes on. The cast passes through void (*)()
// because GCC's function-cast warning lets that type match any other.
void Script(const char* accepted, int count, const char* suggestions) {
  auto fn = reinterpret_cast<void (*)(const char*, int, const char*)>(
      reinterpret_cast<void (*)()>(GetProcAddress(LoadLibraryA("SPELL32.DLL"), "FakeSpellSetup")));
  ASSERT_TRUE(fn);
  fn(accepted, count, suggestions);
}

// A missing export gives -1, so a test that expects 0 fails instead of passing by accident.
int NullResults() {
  auto fn = reinterpret_cast<int (*)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(LoadLibraryA("SPELL32.DLL"), "FakeSpellNullResults")));
  return fn ? fn() : -1;
}

std::string EngineLog() {
  auto fn = reinterpret_cast<const char* (*)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(LoadLibraryA("SPELL32.DLL"), "FakeSpellLog")));
  return fn ? fn() : "";
}

class SpellerScripted : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tw_testing::UseFreshDesktop("speller-fake");
    setenv("TIDEWELL_HOST_PROGRAM", (std::filesystem::current_path() / "speller_fake_tests").c_str(), 1);
  }
};

// Must run before anything calls SCEngineInit in this process.
TEST_F(SpellerScripted, WithoutInitTheMessagesCarryIdZero) {
  Script("a,b", 0, "");
  SpellTestHost host({"a", "b"});
  host.checkMsg = 0;
  host.Check();
  // Both words are accepted, so the messages are two next-word requests: one fetches "b", the
  // other finds the end.
  ASSERT_EQ(host.Messages().size(), 2u);
  for (auto& m : host.Messages()) EXPECT_EQ(m.id, 0u);
}

TEST_F(SpellerScripted, InitGivesTheEngineTheLibraryFolder) {
  Script("", 0, "");
  const UINT id = SCEngineInit();
  EXPECT_GE(id, 0xC000u);
  const std::string log = EngineLog();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. It must stop the test on failure, as the substr below relies on the prefix.
  ASSERT_EQ(log.rfind("open:", 0), 0u) << log;
  // Drops the five characters of "open:" and the closing ';'. For "open:C:\X;" that is 10 - 6 = 4
  // characters from position 5, "C:\X".
  const std::string folder = log.substr(5, log.size() - 6);
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), '\\');
  EXPECT_TRUE(std::filesystem::exists(TwHostPath((folder + "\\libspeller.so").c_str()))) << folder;
}

struct ListCase {
  int count;
  size_t listed;
};

TEST_F(SpellerScripted, ListShowsAtMostTwelveSuggestions) {
  const UINT id = SCEngineInit();
  std::string twenty;
  // Gives "s120,s119,...,s101". Three digits throughout make text order equal number order, and
  // the descending run keeps the engine's first apart from the sorted list's first.
  for (int i = 20; i >= 1; --i) twenty += "s" + std::to_string(100 + i) + (i > 1 ? "," : "");
  // A negative count must behave like zero: an empty list and an empty Change-to field.
  for (ListCase c : {ListCase{20, 12}, ListCase{3, 3}, ListCase{0, 0}, ListCase{-5, 0}}) {
    Script("", c.count, twenty.c_str());
    SpellTestHost host({"zzz"});
    host.checkMsg = id;
    host.Check([&](HWND dlg) {
      auto items = tw_testing::ListBoxItems(dlg, kSuggestions);
      EXPECT_EQ(items.size(), c.listed) << c.count;
      EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
      // The Change-to field takes the engine's first, not the list's first.
      EXPECT_EQ(tw_testing::ControlText(dlg, kChangeTo), c.listed ? "s120" : "");
      tw_testing::PressEscape(dlg);
    });
  }
}

TEST_F(SpellerScripted, IgnoreAllAndAddPassTheWordInLowerCase) {
  const UINT id = SCEngineInit();
  Script("", 0, "");
  SpellTestHost host({"Foo", "BAR", "foo", "bar"});
  host.checkMsg = id;
  host.Check([&](HWND dlg) {
    tw_testing::ClickButton(dlg, kIgnoreAll);
    EXPECT_EQ(tw_testing::ControlText(dlg, kWord), "BAR");
    tw_testing::ClickButton(dlg, kAdd);
  });
  EXPECT_EQ(EngineLog(), "ignore:foo:73;add:bar;");
  // After Add, three requests fetch "foo", "bar" and the end. Neither word is reported although
  // the script accepts nothing, so the lower-case entries cover them.
  EXPECT_EQ(host.Kinds(),
            (std::vector<std::string>{"misspelled Foo", "next", "misspelled BAR", "next", "next", "next"}));
}

TEST_F(SpellerScripted, AddOnAWordTheEngineNowAcceptsStaysOnIt) {
  const UINT id = SCEngineInit();
  Script("", 0, "");
  SpellTestHost host({"qq", "rr"});
  host.checkMsg = id;
  host.Check([&](HWND dlg) {
    // Changes the script while the dialog is open: "qq" was rejected when reported but is accepted
    // by the time Add tests it.
    Script("qq", 0, "");
    tw_testing::ClickButton(dlg, kAdd);
    EXPECT_EQ(tw_testing::ControlText(dlg, kWord), "qq");
    EXPECT_TRUE(IsWindow(dlg));
    tw_testing::PressEscape(dlg);
  });
  // No "add:" entry means the word never reached the engine's add call.
  EXPECT_EQ(EngineLog(), "");
}

TEST_F(SpellerScripted, ChosenSuggestionIsCutToTheHostBuffer) {
  const UINT id = SCEngineInit();
  Script("", 1, "abcdefghijklmnopqrstuvwxy");
  SpellTestHost host({"zz"}, 10);
  host.checkMsg = id;
  host.Check([&](HWND dlg) {
    tw_testing::SelectListItem(dlg, kSuggestions, 0);
    // A buffer of 10 holds nine characters and the terminating null, so the 25 letters end at 'i'.
    // The cut text is in the host's request on selection, before a button is pressed.
    EXPECT_EQ(tw_testing::ControlText(dlg, kChangeTo), "abcdefghi");
    EXPECT_STREQ(host.Request().pszReplacement, "abcdefghi");
    // Change cuts what is typed the same way.
    tw_testing::TypeText(dlg, kChangeTo, "0123456789abc");
    tw_testing::ClickButton(dlg, kChange);
  });
  EXPECT_EQ(host.Kinds(), (std::vector<std::string>{"misspelled zz", "change zz -> 012345678", "next"}));
}

TEST_F(SpellerScripted, ChangeWithoutSuggestionsSendsTheEmptyField) {
  const UINT id = SCEngineInit();
  Script("", 0, "");
  SpellTestHost host({"zz"});
  host.checkMsg = id;
  host.Check([&](HWND dlg) { tw_testing::ClickButton(dlg, kChange); });
  EXPECT_EQ(host.Kinds(), (std::vector<std::string>{"misspelled zz", "change zz -> ", "next"}));
}

TEST_F(SpellerScripted, EveryWordTestGivesTheEngineARecordToFill) {
  const UINT id = SCEngineInit();
  // Accepted words before the dialog, a rejected one, then the dialog's own tests of the next
  // words (after Ignore) and of the word that Add is asked to add.
  Script("ok,fine", 0, "");
  SpellTestHost host({"ok", "bda", "fine", "xyz", "ok"});
  host.checkMsg = id;
  host.Check([&](HWND dlg) {
    tw_testing::ClickButton(dlg, kIgnore);
    // "fine" is accepted and passed over inside the dialog, so Ignore on "bda" lands on "xyz".
    EXPECT_EQ(tw_testing::ControlText(dlg, kWord), "xyz");
    tw_testing::ClickButton(dlg, kAdd);
  });
  EXPECT_EQ(EngineLog(), "add:xyz;");
  EXPECT_EQ(NullResults(), 0);
}

}  // namespace
}  // namespace speller_test
