// The modal dialog shown at the first misspelled word of a check: the word, the engine's
// suggestions, and the buttons that ignore, add or replace it and move on.
#pragma once

#include <afxwin.h>

#include "../include/speller.h"

enum {
  IDD_SPELLCHECK = 129,
  IDC_WORD = 1000,
  IDC_CHANGETO = 1002,
  IDC_SUGGESTIONS = 1003,
  IDC_IGNORE = 1004,
  IDC_IGNOREALL = 1005,
  IDC_CHANGE = 1006,
  IDC_CHANGEALL = 1007,
  IDC_ADD = 1008,
};

class CSpellCheckDlg : public CDialog {
 public:
  explicit CSpellCheckDlg(CWnd* parent = nullptr);
  ~CSpellCheckDlg() override;

  SpellRequest* m_pRequest = nullptr;
  UINT m_nCheckMsg = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;

  void OnAdd();
  void OnIgnore();
  void OnChangeAll();
  void OnChange();
  void OnIgnoreAll();
  void OnSelChangeSuggestions();
  DECLARE_MESSAGE_MAP()

 private:
  void NextMisspelling();
  void ShowSuggestions();
  void ChangeWord(DWORD flag);
  LRESULT Notify();
  void CopyReplacement(const char* text);
};
