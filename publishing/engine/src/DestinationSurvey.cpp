// Finding the destination's own spelling of the site's names, and the clean-ups that need it.
#include "DestinationSurvey.h"

#include <strings.h>

#include <algorithm>

namespace {

// Matches the site's lower-case names with the names a destination lists, and removes, respells or
// tells apart files under those listed names. Take walks the wanted folders and keeps each file
// under its folded path, which FilesOf then looks up. The free functions keep no state: they list
// the folders they need afresh on each call. For them, false means that the destination failed or
// a name was refused, while finding nothing to do is a success that shows in the out parameter.
std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

std::string FoldCase(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return name;
}

// The results of an earlier survey go first, so one object can be used again. A walk that fails
// part way leaves what it had found, so the lists are complete only after true.
bool DestinationSurvey::Take(Destination& dest, const std::set<std::string>& wanted, std::string& error) {
  m_files.clear();
  m_leftovers.clear();
  return Walk(dest, "", wanted, 0, error);
}

bool DestinationSurvey::Walk(Destination& dest, const std::string& folder,
                             const std::set<std::string>& wanted, int depth, std::string& error) {
  // The destination's own folder is depth 0, so folders 64 levels down are still listed; a wanted
  // one below that fails the survey instead of being left out silently.
  if (depth > 64) {
    error = "folders nested too deep at the destination";
    return false;
  }
  std::vector<DestinationEntry> entries;
  bool exists = false;
  // A folder that is not there counts as an empty one, so `exists` is not looked at here.
  if (!dest.List(folder, entries, exists, error)) {
    error = "cannot list " + (folder.empty() ? std::string("the destination") : folder) + ": " + error;
    return false;
  }
  for (const DestinationEntry& e : entries) {
    std::string rel = Join(folder, e.name);
    if (!SafeRelativePath(rel)) continue;  // a name no site can have
    if (e.folder) {
      // Only the lookup uses the folded path; the walk goes on with the listed spelling. With
      // `docs` wanted, a case-sensitive server's `Docs` and `docs` are both walked.
      if (wanted.count(FoldCase(rel)) && !Walk(dest, rel, wanted, depth + 1, error)) return false;
    } else if (dest.IsLeftover(e.name, entries)) {
      m_leftovers.push_back(rel);
    } else {
      // A multimap, because several files can share a key: `Docs/a.html` and `docs/A.html` both go
      // under `docs/a.html`, and FilesOf returns both.
      m_files.emplace(FoldCase(rel), rel);
    }
  }
  return true;
}

std::vector<std::string> DestinationSurvey::FilesOf(const std::string& key) const {
  std::vector<std::string> out;
  auto [from, to] = m_files.equal_range(key);
  for (auto it = from; it != to; ++it) out.push_back(it->second);
  return out;
}

bool RemoveNoCase(Destination& dest, const std::string& rel, bool& removed, std::string& error) {
  removed = false;
  if (!SafeRelativePath(rel)) {
    error = "an unsafe name";
    return false;
  }
  std::vector<std::string> parts = SplitRelativePath(rel);
  std::string path;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::vector<DestinationEntry> entries;
    bool exists = false;
    if (!dest.List(path, entries, exists, error)) return false;
    if (!exists) return true;
    bool last = i + 1 == parts.size();
    const DestinationEntry* found = nullptr;
    // Components above the last match folders only, the last one anything but a folder. The first
    // match without regard to case is held until an exact one replaces it: looking for `docs`
    // among `Docs` and `docs` ends at `docs`.
    for (const DestinationEntry& e : entries)
      if (e.folder != last && strcasecmp(e.name.c_str(), parts[i].c_str()) == 0 &&
          (!found || e.name == parts[i]))
        found = &e;
    if (!found) return true;
    path = Join(path, found->name);
  }
  if (!dest.RemoveFile(path, error)) return false;
  removed = true;
  return true;
}

bool TwoNames(Destination& dest, const std::string& a, const std::string& b, bool& two, std::string& error) {
  two = false;
  std::vector<std::string> pa = SplitRelativePath(a), pb = SplitRelativePath(b);
  if (pa.size() != pb.size()) return true;
  std::string folder;
  for (size_t i = 0; i < pa.size(); ++i) {
    if (pa[i] == pb[i]) {
      folder = Join(folder, pa[i]);
      continue;
    }
    // The first component where they differ: both spellings are in the folder above.
    std::vector<DestinationEntry> entries;
    bool exists = false;
    if (!dest.List(folder, entries, exists, error)) return false;
    bool hasA = false, hasB = false;
    for (const DestinationEntry& e : entries) {
      hasA = hasA || e.name == pa[i];
      hasB = hasB || e.name == pb[i];
    }
    // Two separate entries prove that the destination tells the spellings apart; one that folds
    // case can list only one of them. Deeper components need no look, since the paths already part
    // here.
    two = exists && hasA && hasB;
    return true;
  }
  return true;  // the same name
}

bool RespellInPlace(Destination& dest, const std::string& old, const std::string& now, bool& respelled,
                    std::string& error) {
  respelled = false;
  const size_t slash = old.find_last_of('/');
  // For `docs/A.html` the slash is at 4 and cut is 5, which gives the folder `docs` and the name
  // `A.html`. Without a slash cut is 0 and the folder is the destination's own.
  const size_t cut = slash == std::string::npos ? 0 : slash + 1;
  if (now.size() != old.size() || now.compare(0, cut, old, 0, cut) != 0)
    return true;  // a folder spelled otherwise: its files keep the folder's spelling
  const std::string folder = cut ? old.substr(0, cut - 1) : "";
  const std::string oldName = old.substr(cut), nowName = now.substr(cut);
  auto listed = [&](bool& hasOld, bool& hasNow) {
    std::vector<DestinationEntry> entries;
    bool exists = false;
    if (!dest.List(folder, entries, exists, error)) return false;
    hasOld = hasNow = false;
    for (const DestinationEntry& e : entries)
      if (!e.folder) {
        hasOld = hasOld || e.name == oldName;
        hasNow = hasNow || e.name == nowName;
      }
    return true;
  };
  bool hasOld = false, hasNow = false;
  if (!listed(hasOld, hasNow)) return false;
  // With `now` listed the work is done or the name is taken, and without `old` there is nothing to
  // rename.
  if (hasNow || !hasOld) return true;
  // Rename also succeeds where the destination keeps its old spelling, so only a second listing
  // can tell whether the name changed.
  if (!dest.Rename(old, now, error) || !listed(hasOld, hasNow)) return false;
  respelled = hasNow;
  return true;
}

bool RemoveEmptiedFolders(Destination& dest, const std::vector<std::string>& removed,
                          const std::set<std::string>& siteFolders, int& count, std::string& error) {
  count = 0;
  std::set<std::string> folders;
  // Each slash ends one parent folder: `a/b/c.html` adds `a` and `a/b`. The set keeps a folder
  // shared by many files from being tried more than once.
  for (const std::string& rel : removed)
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
      folders.insert(rel.substr(0, slash));
  std::vector<std::string> order(folders.begin(), folders.end());
  // More slashes means deeper. `a/b` has to go before `a` is listed, or `a` would still hold an
  // entry and stay.
  std::sort(order.begin(), order.end(), [](const std::string& x, const std::string& y) {
    return std::count(x.begin(), x.end(), '/') > std::count(y.begin(), y.end(), '/');
  });
  for (const std::string& folder : order) {
    if (siteFolders.count(folder)) continue;
    std::vector<DestinationEntry> entries;
    bool exists = false;
    if (!dest.List(folder, entries, exists, error)) return false;
    if (!exists || !entries.empty()) continue;
    if (!dest.RemoveFolder(folder, error)) return false;
    ++count;
  }
  return true;
}
