// A destination on a server: FTP with explicit TLS (plain FTP only when a setting says so),
// or SFTP, through libcurl; built as the module libthplovnet.so that the engine loads when
// it needs one. Credentials come from the "User" setting and a netrc file; a
// password in the URL is refused, and nothing the log shows holds one.
#include <curl/curl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <utility>
#include <deque>
#include <vector>

#include "Destination.h"
#include "EngineLimits.h"
#include "Netrc.h"

namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

size_t Collect(char* data, size_t size, size_t n, void* out) {
  auto* s = static_cast<std::string*>(out);
  if (s->size() > (8u << 20)) return 0;  // a listing that large is no folder of ours
  s->append(data, size * n);
  return size * n;
}

size_t ReadSource(char* buf, size_t size, size_t n, void* user) {
  long got = static_cast<ByteSource*>(user)->Read(buf, size * n);
  return got < 0 ? CURL_READFUNC_ABORT : (size_t)got;
}

// A failure that trying again may cure: the connection was cut or timed out, or the server
// answered with a transient negative reply (4xx).
bool Transient(CURLcode rc, long reply) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT: return true;
    case CURLE_UPLOAD_FAILED:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_COULDNT_RETR_FILE: return reply >= 400 && reply < 500;
    default: return false;
  }
}

bool IsMonth(const std::string& t) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  for (const char* m : kMonths)
    if (strcasecmp(t.c_str(), m) == 0) return true;
  return false;
}

// One line of a listing: the "ls -l" form that FTP servers and libcurl's SFTP listing give
// (type and permissions, links, owner, group (some servers leave it out), size, month,
// day, time or year, name), or the DOS form ("01-03-27  03:04AM  <DIR>  name"). False for
// a line of neither form; `skip` for a line that names nothing.
bool ParseListLine(const std::string& line, DestinationEntry& entry, bool& skip) {
  skip = line.empty() || line.rfind("total ", 0) == 0;
  if (skip) return true;
  // Tokens with where each ends.
  std::vector<std::pair<std::string, size_t>> tokens;
  size_t pos = 0;
  while (tokens.size() < 9 && pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    if (pos > start) tokens.emplace_back(line.substr(start, pos - start), pos);
  }
  size_t nameAt = std::string::npos;
  if (isdigit((unsigned char)line[0])) {
    if (tokens.size() < 4) return false;
    entry.folder = tokens[2].first == "<DIR>";
    nameAt = tokens[2].second;
    while (nameAt < line.size() && line[nameAt] == ' ') ++nameAt;
  } else if (strchr("-dlbcps", line[0]) && tokens.size() >= 8) {
    entry.folder = line[0] == 'd';
    for (size_t k = 3; k + 2 < tokens.size() && k <= 5; ++k)
      if (IsMonth(tokens[k].first)) {
        nameAt = tokens[k + 2].second + 1;
        break;
      }
  }
  if (nameAt == std::string::npos || nameAt >= line.size()) return false;
  entry.name = line.substr(nameAt);
  if (line[0] == 'l') entry.name = entry.name.substr(0, entry.name.find(" -> "));
  skip = entry.name == "." || entry.name == "..";
  return !entry.name.empty();
}

bool ParseListing(const std::string& text, std::vector<DestinationEntry>& entries, std::string& error) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    DestinationEntry entry;
    bool skip = false;
    if (!ParseListLine(line, entry, skip)) {
      error = "the server's listing has a line of an unknown form: " + line.substr(0, 200);
      return false;
    }
    if (!skip) entries.push_back(entry);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

class CurlDestination : public Destination {
 public:
  CurlDestination(const EngineSettings& s, std::string scheme, std::string authority, std::string basePath,
                  NetrcLogin login)
      : m_settings(s),
        m_scheme(std::move(scheme)),
        m_authority(std::move(authority)),
        m_base(std::move(basePath)),
        m_login(std::move(login)) {
    static CurlGlobal global;
    m_curl = curl_easy_init();
  }
  ~CurlDestination() override {
    // Files put but not made live are taken away again.
    for (const std::string& rel : m_pending) RemoveQuiet(rel + ".thplov.part");
    if (m_curl) curl_easy_cleanup(m_curl);
    explicit_bzero(m_login.password.data(), m_login.password.size());
  }

  bool Put(const std::string& rel, ByteSource& source, uint64_t size, std::string& error) override {
    if (!CheckSafeRelativePath(rel, error)) return false;
    std::string temp = rel + ".thplov.part";
    Reset();
    curl_easy_setopt(m_curl, CURLOPT_URL, Url(temp).c_str());
    curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, ReadSource);
    curl_easy_setopt(m_curl, CURLOPT_READDATA, &source);
    curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE, (curl_off_t)size);
    curl_easy_setopt(m_curl, CURLOPT_FTP_CREATE_MISSING_DIRS, (long)CURLFTP_CREATE_DIR_RETRY);
    // Asked at least once a second, also while the server takes nothing: a stop ends the
    // upload then, not at its end or after the low-speed time.
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, StopCheck);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
    if (!Perform("upload", error)) {
      RemoveQuiet(temp);
      return false;
    }
    // The whole file arrived: the server holds as many bytes as were sent.
    curl_off_t there = -1;
    Reset();
    curl_easy_setopt(m_curl, CURLOPT_URL, Url(temp).c_str());
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    if (!Perform("size check", error)) {
      RemoveQuiet(temp);
      return false;
    }
    curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &there);
    if (there != (curl_off_t)size) {
      error = "the server holds " + std::to_string((long long)there) + " bytes of " + std::to_string(size);
      RemoveQuiet(temp);
      m_transient = true;
      return false;
    }
    m_pending.push_back(rel);
    return true;
  }

  // The renames of every file put, once all of them are on the server.
  bool Finish(std::string& error) override {
    while (!m_pending.empty()) {
      const std::string rel = m_pending.front();
      m_pending.pop_front();
      size_t slash = rel.find_last_of('/');
      std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash + 1);
      std::string name = rel.substr(folder.size());
      std::string temp = rel + ".thplov.part";
      if (m_scheme == "sftp") {
        if (!SftpReplace(folder, temp, rel, error)) return false;
      } else if (!Quote(folder, {"RNFR " + name + ".thplov.part", "RNTO " + name}, "rename", error)) {
        RemoveQuiet(temp);
        return false;
      }
    }
    return true;
  }

  bool List(const std::string& folder, std::vector<DestinationEntry>& entries, bool& exists,
            std::string& error) override {
    if (!folder.empty() && !SafeRelativePath(folder)) {
      error = "an unsafe name";
      return false;
    }
    return ListPath(m_base + (folder.empty() ? "" : folder + "/"), entries, exists, error);
  }

  bool RemoveFile(const std::string& rel, std::string& error) override {
    if (!CheckSafeRelativePath(rel, error)) return false;
    auto [folder, name] = SplitLast(rel);
    std::string command = m_scheme == "sftp" ? "rm " + Quoted(ServerPath(rel)) : "DELE " + name;
    if (Quote(folder.empty() ? "" : folder + "/", {command}, "delete", error)) return true;
    // A refusal counts as done only when the file is not there: a 550 also answers a
    // file that may not be deleted, or a folder that may not be entered.
    bool transient = m_transient;
    std::vector<DestinationEntry> entries;
    bool exists = false;
    std::string why;
    if (!List(folder, entries, exists, why)) {
      m_transient = transient;
      return false;
    }
    if (!exists) return true;
    for (const DestinationEntry& e : entries)
      if (e.name == name) {
        m_transient = transient;
        return false;
      }
    return true;
  }

  bool RemoveFolder(const std::string& rel, std::string& error) override {
    if (!CheckSafeRelativePath(rel, error)) return false;
    auto [folder, name] = SplitLast(rel);
    std::string command = m_scheme == "sftp" ? "rmdir " + Quoted(ServerPath(rel)) : "RMD " + name;
    return Quote(folder.empty() ? "" : folder + "/", {command}, "folder removal", error);
  }

  bool Finds(const std::string& rel) override {
    if (!SafeRelativePath(rel)) return false;
    Reset();
    curl_easy_setopt(m_curl, CURLOPT_URL, Url(rel).c_str());
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    std::string ignored;
    bool found = Perform("lookup", ignored);
    m_transient = false;
    return found;
  }

  bool Rename(const std::string& from, const std::string& to, std::string& error) override {
    if (!CheckSafeRelativePath(from, error) || !CheckSafeRelativePath(to, error)) return false;
    auto [folder, fromName] = SplitLast(from);
    auto [toFolder, toName] = SplitLast(to);
    if (folder != toFolder) {
      error = "a rename into another folder";
      return false;
    }
    std::vector<std::string> commands = {"RNFR " + fromName, "RNTO " + toName};
    if (m_scheme == "sftp") commands = {"rename " + Quoted(ServerPath(from)) + " " + Quoted(ServerPath(to))};
    return Quote(folder.empty() ? "" : folder + "/", commands, "rename", error);
  }

  // "NAME.thplov.part" of an upload never renamed; "NAME.thplov.old" of a replacement whose
  // new file is in place (without it, the file the old one stands for is missing, and the
  // update that follows puts it again).
  bool IsLeftover(const std::string& name, const std::vector<DestinationEntry>& siblings) const override {
    auto endsWith = [&](const std::string& end) {
      return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    if (endsWith(".thplov.part")) return true;
    if (!endsWith(".thplov.old")) return false;
    std::string live = name.substr(0, name.size() - 11);
    for (const DestinationEntry& e : siblings)
      if (e.name == live && !e.folder) return true;
    return false;
  }

  bool LastFailureTransient() const override { return m_transient; }

  std::string Describe() const override { return m_scheme + "://" + m_authority + "/" + m_base; }

 private:
  void Reset() {
    curl_easy_reset(m_curl);
    m_transient = false;
    m_errorText[0] = 0;
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errorText);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kServerResponseTimeoutSeconds);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
    if (m_scheme == "ftp") {
      curl_easy_setopt(m_curl, CURLOPT_USE_SSL,
                       (long)(m_settings.plainFtp ? CURLUSESSL_NONE : CURLUSESSL_ALL));
      // Servers take a data connection only when it resumes the control connection's TLS
      // session. Over TLS 1.3 this libcurl, on a control connection kept from an earlier
      // upload, offers a session the server no longer resumes, and the transfer is refused
      // ("522 session reuse required") or cut. TLS 1.2 resumes it every time.
      curl_easy_setopt(m_curl, CURLOPT_SSLVERSION,
                       (long)CURL_SSLVERSION_TLSv1_2 | (long)CURL_SSLVERSION_MAX_TLSv1_2);
    }
    if (!m_settings.caFile.empty()) curl_easy_setopt(m_curl, CURLOPT_CAINFO, m_settings.caFile.c_str());
    if (m_scheme == "sftp") {
      // The server's key must be a known one: libcurl refuses a host whose key the file
      // does not hold.
      curl_easy_setopt(m_curl, CURLOPT_SSH_KNOWNHOSTS, m_settings.knownHosts.c_str());
      if (!m_settings.keyFile.empty())
        curl_easy_setopt(m_curl, CURLOPT_SSH_PRIVATE_KEYFILE, m_settings.keyFile.c_str());
    }
    // The login comes from the netrc file as read and checked here; libcurl reads none.
    curl_easy_setopt(m_curl, CURLOPT_NETRC, (long)CURL_NETRC_IGNORED);
    if (m_login.found) {
      curl_easy_setopt(m_curl, CURLOPT_USERNAME, m_login.login.c_str());
      curl_easy_setopt(m_curl, CURLOPT_PASSWORD, m_login.password.c_str());
    } else if (!m_settings.user.empty()) {
      curl_easy_setopt(m_curl, CURLOPT_USERNAME, m_settings.user.c_str());
    }
  }

  static int StopCheck(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CurlDestination*>(self)->StopAsked() ? 1 : 0;
  }

  bool Perform(const char* what, std::string& error) {
    CURLcode rc = curl_easy_perform(m_curl);
    if (rc == CURLE_OK) return true;
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      m_transient = false;
      error = std::string(what) + " stopped";
      return false;
    }
    long reply = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &reply);
    m_transient = Transient(rc, reply);
    error = std::string(what) + " failed: " + (m_errorText[0] ? m_errorText : curl_easy_strerror(rc)) + " (" +
            std::to_string((int)rc) + ")";
    return false;
  }

  // Commands sent without a transfer once curl is in `folder` (relative, "" or ending in
  // '/'): FTP names in them are relative to it. A reused connection stays in the folder of
  // its last request, so commands sent before curl's own folder change would miss.
  bool Quote(const std::string& folder, const std::vector<std::string>& commands, const char* what,
             std::string& error) {
    for (const std::string& c : commands)
      if (c.find_first_of("\r\n") != std::string::npos) {
        error = "an unsafe name";
        return false;
      }
    curl_slist* list = nullptr;
    for (const std::string& c : commands) list = curl_slist_append(list, c.c_str());
    Reset();
    curl_easy_setopt(m_curl, CURLOPT_URL, Url(folder).c_str());
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(m_curl, CURLOPT_POSTQUOTE, list);
    bool ok = Perform(what, error);
    curl_slist_free_all(list);
    return ok;
  }

  // An SFTP server (protocol 3) renames only onto a free name: the live file steps aside
  // under a name of its own, the new one takes its place, and the old one goes; when the
  // second step fails, the old file comes back.
  bool SftpReplace(const std::string& folder, const std::string& temp, const std::string& rel,
                   std::string& error) {
    std::string live = Quoted(ServerPath(rel)), aside = Quoted(ServerPath(rel + ".thplov.old"));
    std::string ignored;
    Quote(folder, {"*rename " + live + " " + aside}, "rename", ignored);  // absent for a new file
    if (!Quote(folder, {"rename " + Quoted(ServerPath(temp)) + " " + live}, "rename", error)) {
      Quote(folder, {"*rename " + aside + " " + live}, "rename back", ignored);
      RemoveQuiet(temp);
      return false;
    }
    Quote(folder, {"*rm " + aside}, "clean-up", ignored);
    return true;
  }

  // Takes away a temporary file, the failure before it kept as the last one.
  void RemoveQuiet(const std::string& rel) {
    bool transient = m_transient;
    std::string ignored;
    size_t slash = rel.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash + 1);
    std::string command =
        m_scheme == "sftp" ? "*rm " + Quoted(ServerPath(rel)) : "*DELE " + rel.substr(folder.size());
    Quote(folder, {command}, "clean-up", ignored);
    m_transient = transient;
  }

  static std::pair<std::string, std::string> SplitLast(const std::string& rel) {
    size_t slash = rel.find_last_of('/');
    if (slash == std::string::npos) return {"", rel};
    return {rel.substr(0, slash), rel.substr(slash + 1)};
  }

  // Lists the folder `path` below the server's root ("" or ending in '/'). A folder that
  // cannot be listed is not there only when the folder above it can be and does not name it.
  bool ListPath(const std::string& path, std::vector<DestinationEntry>& entries, bool& exists,
                std::string& error) {
    entries.clear();
    exists = true;
    // "LIST -a" gives the names that start with a dot too; a server that takes "-a" for a
    // name answers with an error or an empty list, and then the plain LIST is asked.
    bool listed = false;
    for (const char* command : {"LIST -a", "LIST"}) {
      if (m_scheme != "ftp" && command[4]) continue;
      std::string text;
      Reset();
      curl_easy_setopt(m_curl, CURLOPT_URL, UrlOf(path).c_str());
      if (m_scheme == "ftp") curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, command);
      curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, Collect);
      curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &text);
      if (!Perform("listing", error)) continue;
      listed = true;
      entries.clear();
      if (!ParseListing(text, entries, error)) return false;
      if (!entries.empty()) return true;
    }
    if (listed) return true;
    if (path.empty()) return false;
    bool transient = m_transient;
    auto [parent, name] = SplitLast(path.substr(0, path.size() - 1));
    std::vector<DestinationEntry> above;
    bool aboveExists = false;
    std::string ignored;
    bool aboveListed = ListPath(parent.empty() ? "" : parent + "/", above, aboveExists, ignored);
    m_transient = transient;
    if (!aboveListed) return false;
    for (const DestinationEntry& e : above)
      if (aboveExists && e.name == name) return false;
    exists = false;
    error.clear();
    return true;
  }

  // The full path an SFTP command takes.
  std::string ServerPath(const std::string& rel) const { return "/" + m_base + rel; }
  static std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  // The URL of a path below the base, each component escaped.
  std::string Url(const std::string& rel) const { return UrlOf(m_base + rel); }
  // The URL of a path below the server's root.
  std::string UrlOf(const std::string& path) const {
    std::string out;
    size_t start = 0;
    while (start < path.size()) {
      size_t slash = path.find('/', start);
      std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      char* e = curl_easy_escape(m_curl, part.c_str(), (int)part.size());
      out += e ? e : "";
      curl_free(e);
      if (slash == std::string::npos) break;
      out += "/";
      start = slash + 1;
    }
    return m_scheme + "://" + m_authority + "/" + out;
  }

  EngineSettings m_settings;
  std::string m_scheme, m_authority, m_base;  // m_base: "" or ending in '/', no leading '/'
  NetrcLogin m_login;                         // from the netrc file: user name and password
  CURL* m_curl = nullptr;
  std::deque<std::string> m_pending;  // put, not yet renamed into place
  char m_errorText[CURL_ERROR_SIZE];
  bool m_transient = false;  // the last failure may pass when tried again
};

}  // namespace

namespace {

// The host name of a URL's authority: no user, no port, an IPv6 address without brackets.
std::string HostOf(std::string authority) {
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] == '[') return authority.substr(1, authority.find(']') - 1);
  return authority.substr(0, authority.find(':'));
}

// The URL's user name, unescaped; "" when it names none.
std::string UserOf(const std::string& authority) {
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return "";
  int n = 0;
  char* user = curl_easy_unescape(nullptr, authority.c_str(), (int)at, &n);
  std::string out = user ? std::string(user, (size_t)n) : "";
  curl_free(user);
  return out;
}

std::unique_ptr<Destination> MakeServer(const EngineSettings& s, std::string& error) {
  const std::string& url = s.destination;
  size_t colon = url.find("://");
  std::string scheme = url.substr(0, colon);
  std::string rest = url.substr(colon + 3);
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  size_t at = authority.rfind('@');
  if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos) {
    error = "the destination URL holds a password; give it in a netrc file instead";
    return nullptr;
  }
  if (authority.empty() || authority.find_first_of(" \r\n\t") != std::string::npos) {
    error = "the destination URL names no server";
    return nullptr;
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty()) path += '/';
  if (!path.empty() && !SafeRelativePath(path.substr(0, path.size() - 1)) && scheme == "ftp") {
    error = "the destination URL's path is not safe";
    return nullptr;
  }
  curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  bool supported = false;
  for (const char* const* p = info->protocols; p && *p; ++p)
    if (scheme == *p) supported = true;
  if (!supported) {
    error = "this libcurl does not support " + scheme;
    return nullptr;
  }
  // The netrc file, the one named by "Netrc File" or ~/.netrc alike, must be this user's
  // own, readable by no one else: others could read its passwords or write the logins used.
  std::string netrc;
  if (!s.netrcFile.empty() && !ReadNetrcFile(s.netrcFile, s.netrcGiven, netrc, error)) return nullptr;
  // The "User" setting, else the URL's user, picks the entry; with neither, the host's first.
  NetrcLogin login = FindNetrcLogin(netrc, HostOf(authority), s.user.empty() ? UserOf(authority) : s.user);
  explicit_bzero(netrc.data(), netrc.size());
  if (scheme == "sftp") {
    struct stat st;
    if (s.knownHosts.empty() || stat(s.knownHosts.c_str(), &st) != 0) {
      error = "no known hosts file to check the SFTP server's key against";
      return nullptr;
    }
  }
  auto d = std::make_unique<CurlDestination>(s, scheme, authority, path, std::move(login));
  return d;
}

}  // namespace

// The module's one entry, looked up by the engine (MakeCurlDestination); NULL with the
// reason when the destination is refused.
extern "C" __attribute__((visibility("default"))) Destination* ThplovMakeServerDestination(
    const EngineSettings& s, std::string& error) {
  return MakeServer(s, error).release();
}
