// A look at the raw central directory of an archive, for what libzip smooths over.
#pragma once

#include <string>

namespace zipraw {

// True when some entry's stored name holds a NUL byte (libzip hands such names on with the
// NUL turned into a blank). False when no name does or the directory cannot be read.
bool AnyNameHasNul(const std::string& hostPath);

}  // namespace zipraw
