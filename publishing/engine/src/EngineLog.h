// The engine's progress log: one line per step, appended to the file its settings name.
#pragma once

#include <string>

class EngineLog {
 public:
  // hostPath empty: lines go nowhere.
  explicit EngineLog(std::string hostPath) : m_path(std::move(hostPath)) {}
  void Line(const std::string& text) const;

 private:
  std::string m_path;
};
