// Where the engine publishes: a folder, or a server reached with libcurl. Every file goes up
// under a temporary name beside its target, is checked for its size there and only then
// renamed into place, so the live file is either the old one or the whole new one. The
// renames wait for Finish, so the files of one operation go live together, once all of
// them have arrived.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EngineSettings.h"

// The bytes of one file, read in order.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes into buf; 0 at the end, -1 on an error.
  virtual long Read(char* buf, size_t n) = 0;
};

// One name in a folder of a destination, as the destination spells it.
struct DestinationEntry {
  std::string name;
  bool folder = false;  // a folder (links and other kinds are not)
};

class Destination {
 public:
  virtual ~Destination() = default;
  // Puts the `size` bytes of `source` at `rel` (components separated by '/').
  virtual bool Put(const std::string& rel, ByteSource& source, uint64_t size, std::string& error) = 0;
  // Makes every file put so far live; what is not finished when the destination goes is
  // removed again.
  virtual bool Finish(std::string& error) { return true; }
  // The names in the folder `folder` ("" is the destination's own), "." and ".." left out.
  // `exists` is false when the folder is not there; false when it cannot be listed.
  virtual bool List(const std::string& folder, std::vector<DestinationEntry>& entries, bool& exists,
                    std::string& error) = 0;
  // Removes the file `rel`, spelled exactly; a file that is not there is no error, one that
  // stays there is.
  virtual bool RemoveFile(const std::string& rel, std::string& error) = 0;
  // Removes the empty folder `rel`, spelled exactly; a folder holding anything stays.
  virtual bool RemoveFolder(const std::string& rel, std::string& error) = 0;
  // True when the destination finds a file by the name `rel`: also under another spelling,
  // on one whose names fold case. False when it is not found or cannot be looked for.
  virtual bool Finds(const std::string& rel) = 0;
  // Renames the file `from` to `to`, a name in the same folder that is not taken; on a
  // destination whose names fold case, `to` may be `from` in another case. A destination
  // that keeps the spelling it has does so without an error.
  virtual bool Rename(const std::string& from, const std::string& to, std::string& error) = 0;
  // True for the name of a temporary file that an earlier run of the engine, now over, left
  // in a folder whose names are `siblings`.
  virtual bool IsLeftover(const std::string& name, const std::vector<DestinationEntry>& siblings) const = 0;
  // True when the last failure may pass when the same thing is tried again (a connection
  // cut, a transient reply of the server).
  virtual bool LastFailureTransient() const { return false; }
  // The destination as the log shows it, without credentials.
  virtual std::string Describe() const = 0;

  // A question asked between the blocks of a transfer: once it answers true, the transfer
  // in progress ends as a failure that trying again does not cure.
  void StopWhen(bool (*stop)()) { m_stop = stop; }

 protected:
  bool StopAsked() const { return m_stop && m_stop(); }

 private:
  bool (*m_stop)() = nullptr;
};

// The destination of the settings; NULL with the reason when there is none or it is refused.
std::unique_ptr<Destination> MakeDestination(const EngineSettings& settings, std::string& error);
std::unique_ptr<Destination> MakeFolderDestination(const std::string& hostRoot);
std::unique_ptr<Destination> MakeCurlDestination(const EngineSettings& settings, std::string& error);

// A relative path is safe when it has at least one component, and no component is empty,
// ".", "..", or holds a backslash, a colon or a control byte.
bool SafeRelativePath(const std::string& rel);
// The same check for a destination's operations: false with "an unsafe name" as the error.
bool CheckSafeRelativePath(const std::string& rel, std::string& error);
// The components of a relative path between its slashes, empty ones kept.
std::vector<std::string> SplitRelativePath(const std::string& rel);
