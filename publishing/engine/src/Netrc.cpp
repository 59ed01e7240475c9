// Reading a netrc file and finding a server's login in it.
#include "Netrc.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Loads a netrc file and picks a login from its text, in two steps that share nothing but the
// string. ReadNetrcFile accepts only a plain file of the current user that is closed to everyone
// else. FindNetrcLogin cuts the text into words, with macro definitions left out, and returns the
// first machine entry that fits, or else the first fitting default entry.
std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = text.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < n) {
    while (i < n && blank(text[i])) ++i;
    if (i >= n) break;
    std::string token;
    // Quotes allow blanks in a value, and a backslash takes the next character as it is: `"a\"b
    // c"` becomes `a"b c`.
    if (text[i] == '"') {
      for (++i; i < n && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < n) ++i;
        token += text[i];
      }
      ++i;  // the closing quote
    } else {
      while (i < n && !blank(text[i])) token += text[i++];
    }
    if (token == "macdef") {
      // A macro's lines run to the first empty line: none of them is an entry.
      size_t end = text.find("\n\n", i);
      // The search starts right after the word `macdef`, so the macro's name is dropped with its
      // body. Without an empty line the rest of the text belongs to the macro.
      i = end == std::string::npos ? n : end + 2;
      continue;
    }
    out.push_back(token);
  }
  return out;
}

}  // namespace

NetrcLogin FindNetrcLogin(const std::string& text, const std::string& host, const std::string& user) {
  const std::vector<std::string> t = Tokens(text);
  NetrcLogin fallback;  // from the "default" entry, used when no machine entry fits
  for (size_t i = 0; i < t.size();) {
    bool isDefault = t[i] == "default";
    if (!isDefault && t[i] != "machine") {
      ++i;
      continue;
    }
    std::string machine = isDefault ? "" : (i + 1 < t.size() ? t[i + 1] : "");
    i += isDefault ? 1 : 2;
    NetrcLogin entry;
    // Keywords are looked for only where a key can stand. A password that reads `machine` is
    // consumed as a value together with its key and does not start a new entry.
    while (i < t.size() && t[i] != "machine" && t[i] != "default") {
      const std::string& key = t[i];
      const std::string value = i + 1 < t.size() ? t[i + 1] : "";
      if (key == "login")
        entry.login = value;
      else if (key == "password")
        entry.password = value;
      else if (key != "account") {
        ++i;  // an unknown word: skipped alone
        continue;
      }
      i += 2;
    }
    // With a user given, the login must match exactly, so an entry without a login does not fit.
    // An empty user accepts any entry.
    if (!user.empty() && entry.login != user) continue;
    entry.found = true;
    // A default entry is only remembered, so a machine entry further down still wins over it.
    if (!isDefault && strcasecmp(machine.c_str(), host.c_str()) == 0) return entry;
    if (isDefault && !fallback.found) fallback = entry;
  }
  return fallback;
}

bool ReadNetrcFile(const std::string& path, bool mustExist, std::string& text, std::string& error) {
  text.clear();
  struct stat link, st;
  if (lstat(path.c_str(), &link) != 0) {
    const int why = errno;
    // An optional file that is missing is a success with empty text; other failures, such as a
    // folder that may not be entered, are still errors.
    if (!mustExist && why == ENOENT) return true;
    error = "the netrc file " + path + " cannot be read: " + strerror(why);
    return false;
  }
  const bool linked = S_ISLNK(link.st_mode);
  // O_NONBLOCK keeps the open from hanging on a named pipe before its kind can be checked.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int why = errno;
    error = "the netrc file " + path +
            (why == ENOENT ? std::string(" is a link to nothing")
                           : " cannot be read: " + std::string(strerror(why)));
    return false;
  }
  bool ok = false;
  // The checks ask the open descriptor, so they hold for the very file that is read, even if the
  // path is pointed elsewhere meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "the netrc file " + path + " is not a plain file";
  } else if (st.st_uid != geteuid()) {
    error = "the netrc file " + path +
            (linked ? " is a link to a file of another user" : " belongs to another user");
  } else if (st.st_mode & 077) {
    // Any bit for group or others refuses the file: 0640 & 077 is 040, while 0600 & 077 is 0.
    error =
        "the netrc file " + path + " can be read or written by others; make it its owner's only (chmod 600)";
  } else if (st.st_size > (1 << 20)) {
    error = "the netrc file " + path + " is larger than 1 MB";
  } else {
    char buf[65536];
    // The size is limited again while reading, since the file can grow after fstat. Stopping at
    // the limit leaves `got` above 0, a read error makes it -1, and only the end of the file gives
    // 0.
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0 && text.size() <= (1u << 20)) text.append(buf, (size_t)got);
    const int why = errno;
    ok = got == 0;
    if (!ok)
      error = "the netrc file " + path +
              (got > 0 ? " is larger than 1 MB" : " cannot be read: " + std::string(strerror(why)));
  }
  close(fd);
  if (!ok) {
    // The part already read may hold passwords, and clear alone would leave its bytes in memory.
    explicit_bzero(text.data(), text.size());
    text.clear();
  }
  return ok;
}
