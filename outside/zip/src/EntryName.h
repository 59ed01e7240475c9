// Checks the name of an archive entry before it is unpacked.
#pragma once

#include <string>
#include <vector>

namespace zipname {

// Splits an entry name into the components of a path below the destination. False when the
// name would leave the destination or is not a plain relative name: empty, absolute (leading
// separator), with a drive or stream colon, with a component made of dots and blanks only
// (".." and what Windows trims to it), with a control character (NUL included).
// Both separators count. A trailing separator marks a folder entry (isFolder).
bool SplitSafe(const std::string& name, std::vector<std::string>& parts, bool& isFolder);

}  // namespace zipname
