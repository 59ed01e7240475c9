// The engine's progress log.
#include "EngineLog.h"

#include <cstdio>
#include <ctime>

// Appends one line stamped with local time and milliseconds, opening and closing the file each
// time; when it cannot be opened, the line is dropped silently.
void EngineLog::Line(const std::string& text) const {
  if (m_path.empty()) return;
  FILE* f = fopen(m_path.c_str(), "a");
  if (!f) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  fprintf(f, "%s.%03ld thplov: %s\n", stamp, now.tv_nsec / 1000000, text.c_str());
  fclose(f);
}
