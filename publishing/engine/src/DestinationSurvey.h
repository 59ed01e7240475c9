// What a destination holds in the folders of a site, under the names as the destination
// spells them: the site's lists hold names in lower case, and a case-sensitive server tells
// `Docs/a.html` from `docs/a.html`.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Destination.h"

// A name in lower case the way the site's lists write it (ASCII letters only).
std::string FoldCase(std::string name);

class DestinationSurvey {
 public:
  // Lists the destination's folder and, below it, every folder whose name in lower case is
  // in `wanted` (lower-case paths, '/' between components). False with the reason when a
  // folder that is there cannot be listed.
  bool Take(Destination& dest, const std::set<std::string>& wanted, std::string& error);

  // The files whose name in lower case is `key`, as spelled at the destination.
  std::vector<std::string> FilesOf(const std::string& key) const;
  // The temporary files of earlier runs found on the way.
  const std::vector<std::string>& Leftovers() const { return m_leftovers; }

 private:
  bool Walk(Destination& dest, const std::string& folder, const std::set<std::string>& wanted, int depth,
            std::string& error);

  std::multimap<std::string, std::string> m_files;  // lower case -> as spelled
  std::vector<std::string> m_leftovers;
};

// Removes the file `rel` matched component by component without regard to case (a name
// spelled exactly as given first). `removed` says whether there was one; a file that is
// not there is no error.
bool RemoveNoCase(Destination& dest, const std::string& rel, bool& removed, std::string& error);

// Whether `a` and `b`, equal but for case, are two files at the destination: false on a
// destination that does not tell them apart.
bool TwoNames(Destination& dest, const std::string& a, const std::string& b, bool& two, std::string& error);

// On a destination that does not tell `old` from `now` (equal but for case) apart: gives the
// file there the spelling `now` when the two differ in their last component only and the
// folder lists `old` and not `now`. `respelled`: it was renamed, and the folder lists `now`
// now (a destination may keep the spelling it has).
bool RespellInPlace(Destination& dest, const std::string& old, const std::string& now, bool& respelled,
                    std::string& error);

// Removes, deepest first, the folders above the removed files `removed` that are empty now,
// except the destination's own and those the site holds by the same name (`siteFolders`).
bool RemoveEmptiedFolders(Destination& dest, const std::vector<std::string>& removed,
                          const std::set<std::string>& siteFolders, int& count, std::string& error);
