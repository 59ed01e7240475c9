/*
 * Walks the host's document from one misspelled word to the next, passing a single SpellRequest
 * back and forth by a synchronous message whose flag bits say what is asked or reported.
 * NextMisspelling pulls words until the engine rejects one, or ends the dialog when the host has
 * no more. The button handlers act on the current word and then continue there. m_pRequest and
 * m_nCheckMsg must be set before the dialog runs, because OnInitDialog already uses the request.
 */
#include "CSpellCheckDlg.h"

#include <algorithm>
#include <cstring>

#include "Spell32.h"
#include "SpellLimits.h"

BEGIN_MESSAGE_MAP(CSpellCheckDlg, CDialog)
ON_BN_CLICKED(IDC_ADD, OnAdd)
ON_BN_CLICKED(IDC_IGNORE, OnIgnore)
ON_BN_CLICKED(IDC_CHANGEALL, OnChangeAll)
ON_BN_CLICKED(IDC_CHANGE, OnChange)
ON_BN_CLICKED(IDC_IGNOREALL, OnIgnoreAll)
ON_LBN_SELCHANGE(IDC_SUGGESTIONS, OnSelChangeSuggestions)
END_MESSAGE_MAP()

CSpellCheckDlg::CSpellCheckDlg(CWnd* parent) : CDialog(IDD_SPELLCHECK, parent) {}

CSpellCheckDlg::~CSpellCheckDlg() = default;

void CSpellCheckDlg::DoDataExchange(CDataExchange*) {}

BOOL CSpellCheckDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CenterWindow();
  ShowSuggestions();
  // Stays set from here on: the later clears mask other bits only, so a misspelled notice carries
  // 0x100 | 0x400 = 0x500.
  m_pRequest->dwFlags |= SpellFlagNextWord;
  return TRUE;  // focus to the first tab stop, the Change-to field
}

LRESULT CSpellCheckDlg::Notify() {
  return ::SendMessageA(m_pRequest->hwndHost, m_nCheckMsg, 0, reinterpret_cast<LPARAM>(m_pRequest));
}

// Asks the engine for suggestions of the current word and shows them with the word; the
// Change-to field takes the engine's first suggestion, the list shows them sorted.
void CSpellCheckDlg::ShowSuggestions() {
  SpellResult result;
  Spell32::CheckWord(m_pRequest->pszWord, &result, SpellModeSuggest);
  SendDlgItemMessage(IDC_SUGGESTIONS, LB_RESETCONTENT, 0, 0);
  const int32_t reported = result.count;  // packed field, read by value
  // The engine's count may exceed the record's room: a count of 40 reads 12 entries, and a
  // negative one reads none.
  const int count = std::min<int>(reported, kMaxSuggestions);
  for (int i = 0; i < count; ++i) {
    result.entries[i][sizeof(result.entries[i]) - 1] = '\0';
    SendDlgItemMessage(IDC_SUGGESTIONS, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(result.entries[i]));
  }
  SetDlgItemText(IDC_WORD, m_pRequest->pszWord);
  if (count > 0) SetDlgItemText(IDC_CHANGETO, result.entries[0]);
}

void CSpellCheckDlg::NextMisspelling() {
  // A leftover change bit would make the next-word request look like another change notice; 0x104
  // becomes 0x100.
  m_pRequest->dwFlags &= ~static_cast<DWORD>(SpellFlagChange | SpellFlagChangeAll);
  for (;;) {
    // A host that answers without pointing at a word has nothing more to check.
    if (Notify() == 0 || m_pRequest->pszWord == nullptr) {
      EndDialog(0);
      return;
    }
    if (!Spell32::CheckWord(m_pRequest->pszWord, nullptr, SpellModeTest)) break;
  }
  ShowSuggestions();
  // Raised for this one notice only; the send returns after the host has handled it, so the bit
  // can be dropped at once.
  m_pRequest->dwFlags |= SpellFlagMisspelled;
  Notify();
  m_pRequest->dwFlags &= ~static_cast<DWORD>(SpellFlagMisspelled);
}

// Copies `text` into the host's buffer, cut to fit with its NUL; a buffer of 0 gets nothing.
void CSpellCheckDlg::CopyReplacement(const char* text) {
  const size_t room = m_pRequest->cchReplacement;
  if (room == 0 || m_pRequest->pszReplacement == nullptr) return;
  // Room is at least 1 here, so the subtraction cannot wrap; with room 8, "spelling" is cut to
  // "spellin" and its NUL.
  const size_t n = std::min(std::strlen(text), room - 1);
  std::memcpy(m_pRequest->pszReplacement, text, n);
  m_pRequest->pszReplacement[n] = '\0';
}

void CSpellCheckDlg::ChangeWord(DWORD flag) {
  CString text;
  GetDlgItemText(IDC_CHANGETO, text);
  // Text and flag must both be in the request before Notify, since the host reads them during that
  // call.
  CopyReplacement(text);
  m_pRequest->dwFlags |= flag;
  Notify();
  NextMisspelling();
}

void CSpellCheckDlg::OnIgnore() { NextMisspelling(); }

void CSpellCheckDlg::OnIgnoreAll() {
  CString lower(m_pRequest->pszWord);
  lower.MakeLower();
  Spell32::IgnoreWord(lower);
  NextMisspelling();
}

void CSpellCheckDlg::OnAdd() {
  const char* word = m_pRequest->pszWord;
  // A word the engine already accepts is not added, and the dialog stays on it.
  if (word == nullptr || *word == '\0' || Spell32::CheckWord(word, nullptr, SpellModeTest)) return;
  CString lower(word);
  lower.MakeLower();
  Spell32::AddWord(lower);
  NextMisspelling();
}

void CSpellCheckDlg::OnChange() { ChangeWord(SpellFlagChange); }

void CSpellCheckDlg::OnChangeAll() { ChangeWord(SpellFlagChangeAll); }

void CSpellCheckDlg::OnSelChangeSuggestions() {
  const LRESULT sel = SendDlgItemMessage(IDC_SUGGESTIONS, LB_GETCURSEL, 0, 0);
  if (sel == LB_ERR) return;
  const LRESULT len = SendDlgItemMessage(IDC_SUGGESTIONS, LB_GETTEXTLEN, sel, 0);
  if (len == LB_ERR) return;
  CString text;
  SendDlgItemMessage(IDC_SUGGESTIONS, LB_GETTEXT, sel,
                     reinterpret_cast<LPARAM>(text.GetBuffer(int(len) + 1)));
  text.ReleaseBuffer();
  CopyReplacement(text);
  // Shows the host's buffer rather than the list text, so a suggestion cut to fit appears as cut.
  if (m_pRequest->pszReplacement && m_pRequest->cchReplacement)
    SetDlgItemText(IDC_CHANGETO, m_pRequest->pszReplacement);
}
