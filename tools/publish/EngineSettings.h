// The settings of the publishing engine that the example host writes at set-up and reads
// to follow the engine's progress.
#pragma once

#include <filesystem>
#include <string>

// Writes the engine's own settings into the engine configuration `cfg` of `app`.
void WriteEngineSettings(const std::filesystem::path& cfg, const std::filesystem::path& app,
                         const std::string& destination);

// The engine's progress log for the engine configuration `cfg`, empty when it keeps none.
std::filesystem::path EngineLogFile(const std::filesystem::path& cfg, const std::filesystem::path& app);
