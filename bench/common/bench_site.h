// The site folder of the preparation and publishing benchmarks: where it lives
// ($FILEPREP_BENCH_DIR/site, by default /tmp/fileprep_bench/site) and how it is made.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

constexpr int kBenchSiteFiles = 1000;
constexpr size_t kBenchSiteFileBytes = 99999;

inline std::filesystem::path BenchSiteFolder() {
  const char* env = std::getenv("FILEPREP_BENCH_DIR");
  std::filesystem::path base =
      env && *env ? std::filesystem::path(env) : std::filesystem::path("/tmp/fileprep_bench");
  return base / "site";
}

// Makes the site of 1000 files of text that compresses about as well as web pages do (words
// from a small vocabulary), unless the marker file says it is already made.
inline void MakeBenchSite(const std::filesystem::path& site, const std::filesystem::path& doneMarker) {
  if (std::filesystem::exists(doneMarker)) return;
  std::filesystem::remove_all(site);
  std::mt19937 rng(42);
  const char* words[] = {
      "<div>", "</div>", "<p class=\"body\">",     "</p>", "site",  "page", "quillmoor", "the",     "and",
      "of",    "image",  "<a href=\"index.htm\">", "</a>", "table", "\n",   "  ",        "content", "2026",
      "style", "header"};
  for (int i = 0; i < kBenchSiteFiles; ++i) {
    std::filesystem::path file =
        site / ("dir" + std::to_string(i % 20)) / ("page" + std::to_string(i) + ".htm");
    std::filesystem::create_directories(file.parent_path());
    std::string data;
    data.reserve(kBenchSiteFileBytes + 32);
    while (data.size() < kBenchSiteFileBytes) {
      data += words[rng() % (sizeof words / sizeof *words)];
      if (rng() % 7 == 0) data += std::to_string(rng() % 100000);
      data += ' ';
    }
    data.resize(kBenchSiteFileBytes);
    std::ofstream(file, std::ios::binary) << data;
  }
  std::ofstream(doneMarker) << "";
}
