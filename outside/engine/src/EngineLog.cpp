// The engine's progress log.
#include "EngineLog.h"

#include <cstdio>
#include <ctime>

// Appends one line stamped with local time, reopening the file per call; an empty path or failed
// open drops it silently.
void EngineLog::Line(const std::string& text) const {
  if (m_path.empty()) return;
  FILE* f = fopen(m_path.c_str(), "a");
  if (!f) return;
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  fprintf(f, "%s thplov: %s\n", stamp, text.c_str());
  fclose(f);
}
