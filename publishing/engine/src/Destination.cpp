// Choosing the destination from the settings.
#include "Destination.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace {

// The server destinations live in a module of their own, loaded by the first operation that
// goes to a server: libcurl and the thirty libraries it brings would otherwise be loaded by
// every start of the engine.
using MakeServerDestination = Destination* (*)(const EngineSettings&, std::string&);

MakeServerDestination ServerDestinations(std::string& error) {
  static std::string why;
  static void* module = [] {
    // Where the engine's run path looks, by full path first: a sanitizer's runtime that
    // stands in for the caller of dlopen has no run path of its own.
    void* m = nullptr;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      std::string dir(self, size_t(n));
      dir.erase(dir.find_last_of('/') + 1);
      for (const char* place : {"", "../lib/"})
        if (!m) m = dlopen((dir + place + "libthplovnet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!m) m = dlopen("libthplovnet.so", RTLD_NOW | RTLD_LOCAL);
    const char* text = m ? nullptr : dlerror();
    why = text ? text : "not found";
    return m;
  }();
  if (!module) {
    error = "the server destinations cannot be loaded: " + why;
    return nullptr;
  }
  auto make = reinterpret_cast<MakeServerDestination>(dlsym(module, "ThplovMakeServerDestination"));
  if (!make) error = "the server destinations module is not ours";
  return make;
}

// A host path from the root, or a Windows path with its drive and the drive's root.
bool FullFolderPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return true;
  return path.size() >= 3 && isalpha((unsigned char)path[0]) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

}  // namespace

std::unique_ptr<Destination> MakeCurlDestination(const EngineSettings& settings, std::string& error) {
  MakeServerDestination make = ServerDestinations(error);
  return make ? std::unique_ptr<Destination>(make(settings, error)) : nullptr;
}

std::unique_ptr<Destination> MakeDestination(const EngineSettings& settings, std::string& error) {
  const std::string& d = settings.destination;
  if (d.empty()) {
    error = "no destination is set";
    return nullptr;
  }
  if (d.rfind("ftp://", 0) == 0 || d.rfind("sftp://", 0) == 0) return MakeCurlDestination(settings, error);
  if (d.find("://") != std::string::npos && d.rfind("file://", 0) != 0) {
    error = "a destination of an unknown kind";
    return nullptr;
  }
  // Only a full path: a relative one would be taken from the folder the engine runs in,
  // the application folder, and the site would be published into it.
  const std::string given = d.rfind("file://", 0) == 0 ? d.substr(7) : d;
  if (!FullFolderPath(given)) {
    error = "the destination \"" + d + "\" is not a full path (a folder such as /srv/www or C:\\www)";
    return nullptr;
  }
  std::string folder = given[0] == '/' ? given : HostPathOf(given);
  if (folder.empty() || folder[0] != '/') {
    error = "the destination \"" + d + "\" names no folder of this machine";
    return nullptr;
  }
  return MakeFolderDestination(folder);
}
