// The spelling engine against the hunspell command's own answers.
#include <gtest/gtest.h>
#include <spell32.h>
#include <tw_testing/corpus.h>

#include <array>
#include <cstring>
#include <iterator>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Returns the command's standard output; standard error is left out unless the command redirects
// it. A failed popen gives an empty string.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

const std::vector<std::string> kWords = {
    "house",   "hoose",       "receive",    "recieve",    "Tuesday",
    "tuesday", "color",       "colour",     "definitely", "definately",
    "it's",    "accommodate", "acommodate", "NASA",       "xqzvw",
    "running", "runing",      "a",          "zebra",      "antidisestablishmentarianism",
};

// The engine lives as long as the process, so words learned in one case stay learned for later
// cases run in the same process. Only the list file is separate for each case.
class Spell32 : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test: ctest runs the cases side by side.
    words_ = tw_testing::ScratchDir(std::string("spell32-") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
             "words.txt";
    // Must come before SpellOpen, which reads the list. Child processes started by Shell inherit
    // the variable too.
    setenv("TIDEWELL_SPELL_WORDS", words_.c_str(), 1);
    SpellOpen("");
  }
  std::filesystem::path words_;
};

TEST_F(Spell32, AcceptsWhatHunspellAccepts) {
  std::string input;
  for (auto& w : kWords) input += w + "\n";
  std::ofstream(words_.parent_path() / "in.txt") << input;
  // -l lists the rejected words, one per line.
  std::string rejected = Shell("hunspell -d en_US -l < " + (words_.parent_path() / "in.txt").string());
  std::istringstream lines(rejected);
  std::set<std::string> bad;
  for (std::string l; std::getline(lines, l);) bad.insert(l);
  for (auto& w : kWords)
    EXPECT_EQ(SpellCheckWord(w.c_str(), 0, 0, nullptr, SpellModeTest) != 0, bad.count(w) == 0) << w;
}

TEST_F(Spell32, SuggestionsFollowHunspellWithinTheRecordLimits) {
  for (const char* w : {"recieve", "definately", "hoose", "xqzvw"}) {
    SpellResult r;
    // Filled with a non-zero pattern so that fields left unwritten show up: an untouched count
    // would be 0x7f7f7f7f, far above 12, and an untouched entry would have no NUL at its end.
    std::memset(&r, 0x7f, sizeof r);
    EXPECT_EQ(SpellCheckWord(w, 0, 0, &r, SpellModeSuggest), 0) << w;
    const int count = r.count;  // a packed field: read it into an aligned local
    ASSERT_GE(count, 0);
    ASSERT_LE(count, 12);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(r.entries[i][25], '\0');
      EXPECT_LE(std::strlen(r.entries[i]), 25u);
    }
    // `hunspell -a` answers "& word n offset: s1, s2, ..." for a rejected word.
    std::string a = Shell(std::string("echo '") + w + "' | hunspell -d en_US -a");
    // With no suggestions hunspell prints a "# word offset" line, which holds no ": ", so the
    // engine must then report none as well.
    auto colon = a.find(": ");
    if (colon == std::string::npos) {
      EXPECT_EQ(count, 0) << w;
      continue;
    }
    // The first suggestion runs from after ": " to the next comma or line end: "& hoose 2 0:
    // house, goose" gives "house".
    std::string first = a.substr(colon + 2, a.find_first_of(",\n", colon + 2) - colon - 2);
    ASSERT_GT(count, 0) << w;
    EXPECT_STREQ(r.entries[0], first.c_str()) << w;
  }
}

TEST_F(Spell32, IgnoredWordIsAcceptedForTheRestOfTheProcess) {
  // Checked before anything is ignored, to show that the dictionary itself doesn't know the word.
  EXPECT_EQ(SpellCheckWord("Flurbish", 0, 0, nullptr, 0), 0);
  SpellIgnoreWord("flurbish", 0x49, 0);
  EXPECT_NE(SpellCheckWord("flurbish", 0, 0, nullptr, 0), 0);
  // Ignoring the lower-case form covers the capitalised one, because learned words are compared in
  // lower case.
  EXPECT_NE(SpellCheckWord("Flurbish", 0, 0, nullptr, 0), 0);
}

TEST_F(Spell32, AddedWordIsAcceptedInLaterRuns) {
  const std::string probe = SPELL32_PROBE;
  // Each probe is a new process with an empty set of learned words, so the later "1" can only come
  // from the list file.
  EXPECT_EQ(Shell(probe + " check quaxelot"), "0\n");
  EXPECT_EQ(Shell(probe + " add quaxelot"), "");
  EXPECT_EQ(Shell(probe + " check quaxelot"), "1\n");
  std::ifstream in(words_);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "quaxelot");
  // A word that would break the one-word-per-line file is not stored.
  SpellAddWord("two\nlines");
  // Reads on from behind the first line, so anything the last call had appended would appear here.
  std::string rest((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(rest, "");
}

// Uses a child process because the dictionary path must be set before the engine first opens, and
// this process may already have one open.
TEST(Spell32NoDictionary, AcceptsAndSuggestsNothingAndSaysSoOnce) {
  auto dir = tw_testing::ScratchDir("spell32-nodict");
  std::string env = "TIDEWELL_SPELL_DICTIONARY=" + (dir / "none").string() +
                    " TIDEWELL_SPELL_WORDS=" + (dir / "w.txt").string() + " ";
  std::string out = Shell(env + SPELL32_PROBE + " check house the 2>&1");
  // The warning goes to unbuffered standard error, while the answers wait in the pipe's buffer
  // until exit, so they are the last four characters.
  EXPECT_EQ(out.substr(out.size() - 4), "0\n0\n");
  EXPECT_NE(out.find("no American English dictionary"), std::string::npos);
  // The first and last match coincide only if the word occurs once, which shows that two checked
  // words gave a single warning.
  EXPECT_EQ(out.find("dictionary"), out.rfind("dictionary"));
}

}  // namespace
