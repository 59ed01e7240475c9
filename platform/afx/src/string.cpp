// CString: 8-bit text. Case changes and case-insensitive comparison touch ASCII letters
// only; every other byte stays as it is.
#include <afx.h>

#include <cstdio>
#include <cstring>

namespace {
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
// The range '\t' to '\r' is the codes 9 to 13. Bytes above 127 are outside it whether char is
// signed or not.
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

// An index outside the text gives 0, and so does the index equal to the length.
char CString::GetAt(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetLength()) return 0;
  return m_s[(size_t)nIndex];
}

void CString::SetAt(int nIndex, char ch) {
  if (nIndex >= 0 && nIndex < GetLength()) m_s[(size_t)nIndex] = ch;
}

CString operator+(const CString& a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}
CString operator+(const CString& a, LPCSTR b) {
  CString r(a);
  r += b;
  return r;
}
CString operator+(LPCSTR a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}
CString operator+(const CString& a, char b) {
  CString r(a);
  r += b;
  return r;
}
CString operator+(char a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}

// Null compares as an empty string. The sign of strcmp is reduced to -1, 0 or 1, and the
// comparison ends at the first zero byte of either text.
int CString::Compare(LPCSTR psz) const {
  int r = std::strcmp(m_s.c_str(), psz ? psz : "");
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Bytes are compared as unsigned, so those above 127 sort after ASCII. "abc" against "ABD" is
// equal for two letters, then 'c' < 'd' gives -1.
int CString::CompareNoCase(LPCSTR psz) const {
  const unsigned char* a = (const unsigned char*)m_s.c_str();
  const unsigned char* b = (const unsigned char*)(psz ? psz : "");
  for (;; ++a, ++b) {
    unsigned char ca = (unsigned char)LowerAscii((char)*a), cb = (unsigned char)LowerAscii((char)*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    // The two bytes are equal here, so a zero means that both texts end together. A shorter text
    // has already lost at the line above, its zero being less than any other byte.
    if (!ca) return 0;
  }
}

// A start past the end makes the count negative, which the other overload turns into 0 and so into
// an empty result.
CString CString::Mid(int nFirst) const { return Mid(nFirst, GetLength() - nFirst); }

CString CString::Mid(int nFirst, int nCount) const {
  int len = GetLength();
  if (nFirst < 0) nFirst = 0;
  if (nCount < 0) nCount = 0;
  if (nFirst > len) nFirst = len;
  // The sum is taken in 64 bits because nFirst + nCount can overflow an int. Mid(2, INT_MAX) on
  // five characters becomes a count of 3.
  if ((long long)nFirst + nCount > len) nCount = len - nFirst;
  CString r;
  r.m_s = m_s.substr((size_t)nFirst, (size_t)nCount);
  return r;
}

CString CString::Left(int nCount) const {
  if (nCount < 0) nCount = 0;
  return Mid(0, nCount);
}

// The count is limited before the subtraction, so the start stays in range: Right(9) on five
// characters is Mid(0, 5).
CString CString::Right(int nCount) const {
  int len = GetLength();
  if (nCount < 0) nCount = 0;
  if (nCount > len) nCount = len;
  return Mid(len - nCount, nCount);
}

// The length of the leading run is the index of the first byte outside the set: "123abc" with the
// digits as set gives 3, hence "123". An empty or null set gives an empty result.
CString CString::SpanIncluding(LPCSTR set) const {
  size_t n = m_s.find_first_not_of(set ? set : "");
  return Left(n == std::string::npos ? GetLength() : (int)n);
}

// The opposite of SpanIncluding: the text stops before the first byte that is in the set. With an
// empty or null set nothing stops it and the whole text comes back.
CString CString::SpanExcluding(LPCSTR set) const {
  size_t n = m_s.find_first_of(set ? set : "");
  return Left(n == std::string::npos ? GetLength() : (int)n);
}

// The system's 8-bit case change: ASCII letters only.
void CString::MakeUpper() {
  if (!m_s.empty()) CharUpperBuffA(m_s.data(), (DWORD)m_s.size());
}
void CString::MakeLower() {
  if (!m_s.empty()) CharLowerBuffA(m_s.data(), (DWORD)m_s.size());
}
void CString::MakeReverse() { m_s.assign(m_s.rbegin(), m_s.rend()); }

void CString::TrimRight() {
  size_t n = m_s.size();
  while (n > 0 && IsSpace(m_s[n - 1])) --n;
  m_s.resize(n);
}
void CString::TrimLeft() {
  size_t n = 0;
  while (n < m_s.size() && IsSpace(m_s[n])) ++n;
  m_s.erase(0, n);
}
void CString::TrimRight(char ch) {
  size_t n = m_s.size();
  while (n > 0 && m_s[n - 1] == ch) --n;
  m_s.resize(n);
}
void CString::TrimLeft(char ch) {
  size_t n = 0;
  while (n < m_s.size() && m_s[n] == ch) ++n;
  m_s.erase(0, n);
}
// No byte outside the set means that everything is trimmed. With an empty or null set the last
// byte is always outside it, so the text stays as it is.
void CString::TrimRight(LPCSTR set) {
  size_t n = m_s.find_last_not_of(set ? set : "");
  m_s.resize(n == std::string::npos ? 0 : n + 1);
}
void CString::TrimLeft(LPCSTR set) {
  size_t n = m_s.find_first_not_of(set ? set : "");
  m_s.erase(0, n == std::string::npos ? m_s.size() : n);
}

int CString::Replace(char chOld, char chNew) {
  int n = 0;
  if (chOld == chNew) return 0;
  for (char& c : m_s)
    if (c == chOld) {
      c = chNew;
      ++n;
    }
  return n;
}

// Matches are taken from left to right without overlap, and inserted text is not searched again.
// In "aaa", replacing "aa" by "b" hits at 0, goes on at 2, finds no more and appends the tail:
// "ba", with 1 returned.
int CString::Replace(LPCSTR lpszOld, LPCSTR lpszNew) {
  // An empty search text would match at pos without moving it, and the loop below would not end.
  if (!lpszOld || !*lpszOld) return 0;
  std::string from(lpszOld), to(lpszNew ? lpszNew : ""), out;
  int n = 0;
  size_t pos = 0;
  for (;;) {
    size_t hit = m_s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(m_s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
    ++n;
  }
  // Only a match replaces m_s; otherwise it keeps its text and its buffer.
  if (n) {
    out.append(m_s, pos, std::string::npos);
    m_s.swap(out);
  }
  return n;
}

int CString::Remove(char ch) {
  size_t before = m_s.size();
  std::erase(m_s, ch);
  return (int)(before - m_s.size());
}

int CString::Insert(int nIndex, char ch) {
  if (nIndex < 0) nIndex = 0;
  if (nIndex > GetLength()) nIndex = GetLength();
  m_s.insert((size_t)nIndex, 1, ch);
  return GetLength();
}

// The index is limited to the range from 0 to the length, so too large a value appends. A null
// text inserts nothing, and the length is returned all the same.
int CString::Insert(int nIndex, LPCSTR psz) {
  if (nIndex < 0) nIndex = 0;
  if (nIndex > GetLength()) nIndex = GetLength();
  if (psz) m_s.insert((size_t)nIndex, psz);
  return GetLength();
}

// A count that runs past the end removes the rest of the text. A negative index becomes 0 without
// shortening the count, so Delete(-2, 3) removes the first three characters.
int CString::Delete(int nIndex, int nCount) {
  if (nIndex < 0) nIndex = 0;
  if (nCount > 0 && nIndex < GetLength()) m_s.erase((size_t)nIndex, (size_t)nCount);
  return GetLength();
}

int CString::Find(char ch, int nStart) const {
  if (nStart < 0 || nStart >= GetLength()) return -1;
  size_t n = m_s.find(ch, (size_t)nStart);
  return n == std::string::npos ? -1 : (int)n;
}

// Unlike the search for one character, this one accepts a start equal to the length, where an
// empty lpszSub is still found.
int CString::Find(LPCSTR lpszSub, int nStart) const {
  if (!lpszSub || nStart < 0 || nStart > GetLength()) return -1;
  size_t n = m_s.find(lpszSub, (size_t)nStart);
  return n == std::string::npos ? -1 : (int)n;
}

int CString::ReverseFind(char ch) const {
  size_t n = m_s.rfind(ch);
  return n == std::string::npos ? -1 : (int)n;
}

int CString::FindOneOf(LPCSTR set) const {
  if (!set || !*set) return -1;
  size_t n = m_s.find_first_of(set);
  return n == std::string::npos ? -1 : (int)n;
}

void CString::FormatArgs(LPCSTR lpszFormat, ...) {
  va_list args;
  va_start(args, lpszFormat);
  FormatV(lpszFormat, args);
  va_end(args);
}

// The text is measured first and then written. A null format, or a failure while measuring, leaves
// the string empty.
void CString::FormatV(LPCSTR lpszFormat, va_list argList) {
  if (!lpszFormat) {
    m_s.clear();
    return;
  }
  va_list copy;
  // vsnprintf uses up the argument list it is given, so the measuring pass works on a copy and
  // argList is left for the writing pass.
  va_copy(copy, argList);
  int n = std::vsnprintf(nullptr, 0, lpszFormat, copy);
  va_end(copy);
  if (n < 0) {
    m_s.clear();
    return;
  }
  // The result goes into a separate string, because an argument may point into this string's own
  // text, as when a string is formatted into itself. m_s must not change before the second pass
  // has read it.
  std::string out((size_t)n, '\0');
  std::vsnprintf(out.data(), (size_t)n + 1, lpszFormat, argList);
  m_s.swap(out);
}

// This changes the length as well as the capacity: the string grows to nMinBufLength, filled with
// zeros, until ReleaseBuffer sets the real length. It does not shrink. The pointer is good until
// the string is next resized or replaced.
LPSTR CString::GetBuffer(int nMinBufLength) {
  if (nMinBufLength > GetLength()) m_s.resize((size_t)nMinBufLength);
  return m_s.data();
}

// A negative length means up to the first zero byte. A length beyond the current one is cut back,
// so this call can only shorten the string: after GetBuffer(10) and writing "abc", it becomes 3.
void CString::ReleaseBuffer(int nNewLength) {
  if (nNewLength < 0) nNewLength = (int)std::strlen(m_s.c_str());
  if (nNewLength > GetLength()) nNewLength = GetLength();
  m_s.resize((size_t)nNewLength);
}

// Here the length is exact: longer text is cut, and shorter text is filled up with zeros.
LPSTR CString::GetBufferSetLength(int nNewLength) {
  m_s.resize(nNewLength > 0 ? (size_t)nNewLength : 0);
  return m_s.data();
}
