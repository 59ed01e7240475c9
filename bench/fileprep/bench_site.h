// Where the fileprep benchmarks keep their site folder: $FILEPREP_BENCH_DIR/site, by default
// /tmp/fileprep_bench/site.
#pragma once

#include <cstdlib>
#include <filesystem>

inline std::filesystem::path BenchSiteFolder() {
  const char* env = std::getenv("FILEPREP_BENCH_DIR");
  std::filesystem::path base =
      env && *env ? std::filesystem::path(env) : std::filesystem::path("/tmp/fileprep_bench");
  return base / "site";
}
