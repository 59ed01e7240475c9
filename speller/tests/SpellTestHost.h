// A host for the speller tests: a window on the test's thread that walks a list of words
// and records every message of the check, and a driver thread that works the dialog.
#pragma once

#include <gtest/gtest.h>
#include <speller.h>
#include <tw_testing/ui_driver.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace speller_test {

constexpr const char* kCaption = "Spelling: American English";
enum {
  kWord = 1000,
  kChangeTo = 1002,
  kSuggestions = 1003,
  kIgnore = 1004,
  kIgnoreAll = 1005,
  kChange = 1006,
  kChangeAll = 1007,
  kAdd = 1008
};

struct Message {
  UINT id;
  DWORD flags;
  std::string word;
  std::string replacement;  // for change notices
};

class SpellTestHost {
 public:
  explicit SpellTestHost(std::vector<std::string> words, WORD bufferSize = 64)
      : words_(std::move(words)), buffer_(bufferSize + 1, '\0') {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = &SpellTestHost::Proc;
    wc.lpszClassName = "SpellerTestHost";
    RegisterClassA(&wc);
    hwnd_ = CreateWindowExA(0, wc.lpszClassName, "speller test host", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                            nullptr, nullptr, nullptr);
    Current() = this;
    request_.hwndHost = hwnd_;
    request_.pszWord = words_.empty() ? nullptr : words_[0].data();
    request_.pszReplacement = buffer_.data();
    request_.cchReplacement = bufferSize;
  }
  ~SpellTestHost() {
    DestroyWindow(hwnd_);
    Current() = nullptr;
  }

  // Runs a check; `drive` works the dialog from another thread once it is up.
  void Check(const std::function<void(HWND)>& drive = nullptr) {
    std::thread driver;
    if (drive)
      driver = std::thread([&] {
        HWND dlg = tw_testing::WaitForWindow(kCaption, 10000);
        if (!dlg) {
          ADD_FAILURE() << "no dialog";
          return;
        }
        SendMessageA(dlg, WM_NULL, 0, 0);  // answered once the dialog's loop runs
        drive(dlg);
      });
    SCEngineSpellCheck(&request_);
    if (driver.joinable()) driver.join();
  }

  SpellRequest& Request() { return request_; }
  const std::vector<Message>& Messages() const { return messages_; }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> out;
    for (auto& m : messages_) {
      if (m.flags & SpellFlagMisspelled)
        out.push_back("misspelled " + m.word);
      else if (m.flags & SpellFlagChangeAll)
        out.push_back("change all " + m.word + " -> " + m.replacement);
      else if (m.flags & SpellFlagChange)
        out.push_back("change " + m.word + " -> " + m.replacement);
      else
        out.push_back("next");
    }
    return out;
  }
  UINT checkMsg = 0;  // the id the host answers; others go to DefWindowProc

 private:
  static SpellTestHost*& Current() {
    static SpellTestHost* host = nullptr;
    return host;
  }
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    SpellTestHost* self = Current();
    if (!self || msg != self->checkMsg) return DefWindowProcA(hwnd, msg, w, l);
    auto* r = reinterpret_cast<SpellRequest*>(l);
    self->messages_.push_back(
        {msg, r->dwFlags, r->pszWord ? r->pszWord : "", r->pszReplacement ? r->pszReplacement : ""});
    if (r->dwFlags & (SpellFlagMisspelled | SpellFlagChange | SpellFlagChangeAll)) return 0;
    if (++self->next_ >= self->words_.size()) return 0;
    r->pszWord = self->words_[self->next_].data();
    return 1;
  }

  std::vector<std::string> words_;
  size_t next_ = 0;
  std::string buffer_;
  HWND hwnd_ = nullptr;
  SpellRequest request_ = {};
  std::vector<Message> messages_;
};

}  // namespace speller_test
