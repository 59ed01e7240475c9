// Where the engine publishes: a folder, or a server reached with libcurl. Every file goes up
// under a temporary name beside its target, is checked for its size there and only then
// renamed into place, so the live file is either the old one or the whole new one. The
// renames wait for Finish, so the files of one operation go live together, once all of
// them have arrived.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "EngineSettings.h"

// The bytes of one file, read in order.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes into buf; 0 at the end, -1 on an error.
  virtual long Read(char* buf, size_t n) = 0;
};

class Destination {
 public:
  virtual ~Destination() = default;
  // Puts the `size` bytes of `source` at `rel` (components separated by '/').
  virtual bool Put(const std::string& rel, ByteSource& source, uint64_t size, std::string& error) = 0;
  // Makes every file put so far live; what is not finished when the destination goes is
  // removed again.
  virtual bool Finish(std::string& error) { return true; }
  // Removes `rel`, matched without regard to ASCII case; a file already gone is no error.
  virtual bool Remove(const std::string& rel, std::string& error) = 0;
  // The destination as the log shows it, without credentials.
  virtual std::string Describe() const = 0;
};

// The destination of the settings; NULL with the reason when there is none or it is refused.
std::unique_ptr<Destination> MakeDestination(const EngineSettings& settings, std::string& error);
std::unique_ptr<Destination> MakeFolderDestination(const std::string& hostRoot);
std::unique_ptr<Destination> MakeCurlDestination(const EngineSettings& settings, std::string& error);

// A relative path is safe when it has at least one component, and no component is empty,
// ".", "..", or holds a backslash, a colon or a control byte.
bool SafeRelativePath(const std::string& rel);
