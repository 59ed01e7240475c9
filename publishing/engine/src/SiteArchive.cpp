// Reading the archive and the deleted-files list of a preparation.
#include "SiteArchive.h"

#include <strings.h>

#include <cctype>
#include <cstdio>

namespace {

class EntrySource : public ByteSource {
 public:
  explicit EntrySource(zip_file_t* f) : m_file(f) {}
  ~EntrySource() override { zip_fclose(m_file); }
  long Read(char* buf, size_t n) override { return (long)zip_fread(m_file, buf, n); }

 private:
  zip_file_t* m_file;
};

}  // namespace

bool IsWorkFileName(const std::string& name) { return strncasecmp(name.c_str(), "_a_c_c_t", 8) == 0; }

SiteArchive::~SiteArchive() {
  if (m_zip) zip_discard(m_zip);
}

bool SiteArchive::Open(const std::string& hostPath, std::string& error) {
  int code = 0;
  m_zip = zip_open(hostPath.c_str(), ZIP_RDONLY, &code);
  if (!m_zip) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    error = std::string("cannot open the archive: ") + zip_error_strerror(&e);
    zip_error_fini(&e);
    return false;
  }
  zip_int64_t count = zip_get_num_entries(m_zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(m_zip, (zip_uint64_t)i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE)) {
      error = "an archive entry cannot be read";
      return false;
    }
    std::string name = st.name;
    if (!name.empty() && name.back() == '/') continue;  // a folder
    if (name.find('/') == std::string::npos && IsWorkFileName(name)) continue;
    if (!SafeRelativePath(name)) {
      error = "the archive names an unsafe path: " + name;
      return false;
    }
    m_entries.push_back({(zip_uint64_t)i, name, st.size});
  }
  return true;
}

bool SiteArchive::PutEntry(const Entry& entry, Destination& to, std::string& error) {
  zip_file_t* f = zip_fopen_index(m_zip, entry.index, 0);
  if (!f) {
    error = std::string("cannot read the archive entry: ") + zip_strerror(m_zip);
    return false;
  }
  EntrySource source(f);
  return to.Put(entry.name, source, entry.size, error);
}

bool ReadDeletedList(const std::string& hostPath, const std::string& siteWindowsPath,
                     std::vector<std::string>& out, std::string& error) {
  FILE* f = fopen(hostPath.c_str(), "rb");
  if (!f) {
    error = "cannot read the list of deleted files";
    return false;
  }
  std::string prefix;
  for (char c : siteWindowsPath) prefix += (char)tolower((unsigned char)c);
  while (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
  prefix += '\\';
  std::string line;
  bool ok = true;
  int c;
  auto finish = [&] {
    if (line.empty()) return;
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() == prefix.size()) {
      error = "a deleted file lies outside the site folder: " + line;
      ok = false;
    } else {
      std::string rel = line.substr(prefix.size());
      for (char& ch : rel)
        if (ch == '\\') ch = '/';
      if (!SafeRelativePath(rel)) {
        error = "a deleted file has an unsafe name: " + line;
        ok = false;
      } else {
        out.push_back(rel);
      }
    }
    line.clear();
  };
  while (ok && (c = fgetc(f)) != EOF) {
    if (c == '\n')
      finish();
    else if (line.size() < 4096)
      line += (char)c;
  }
  if (ok) finish();
  fclose(f);
  return ok;
}
