// The login and password of a server from a netrc file, read by the engine itself so that
// what is sent never depends on how a libcurl version matches the entries.
#pragma once

#include <string>

struct NetrcLogin {
  bool found = false;
  std::string login, password;
};

// The entry for `host` (its name as the URL gives it, matched without regard to ASCII case,
// or else the "default" entry): the first whose login is `user`, or with `user` empty the
// first of the host's. "machine", "default", "login", "password", "account" and "macdef"
// (its lines skipped up to an empty one) are known; a token in double quotes may hold blanks
// and \-escapes.
NetrcLogin FindNetrcLogin(const std::string& text, const std::string& host, const std::string& user);

// Reads the netrc file `path` into `text` once it is found to be a plain file of this
// user's that no one else may read or write (through a link: the file it leads to), the
// check and the read on one open file. False with the reason, naming the file, otherwise.
// `mustExist` false: a missing file is no error and gives an empty text.
bool ReadNetrcFile(const std::string& path, bool mustExist, std::string& text, std::string& error);
