// The byte-sum pass alone over the benchmark site (made by fileprep_bench): every file read
// and summed as a preparation does, without notices, to tell the summing's share of a
// preparation after a change from the share of its notices.
#include <benchmark/benchmark.h>

#include <tw/twpath.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FileChecksum.h"
#include "bench_site.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> SiteFiles() {
  fs::path site = BenchSiteFolder();
  std::vector<std::string> out;
  if (fs::is_directory(site))
    for (auto& e : fs::recursive_directory_iterator(site))
      if (e.is_regular_file() && e.path().filename().string().rfind("_a_c_c_t", 0) != 0)
        out.push_back(TwWindowsPath(e.path().c_str()));
  return out;
}

void BM_SumEveryFile(benchmark::State& state) {
  std::vector<std::string> files = SiteFiles();
  if (files.empty()) {
    state.SkipWithError("no site: run fileprep_bench first");
    return;
  }
  for (auto _ : state) {
    for (const std::string& f : files) {
      CFileChecksum checksum(nullptr);
      int32_t sum = 0;
      if (!checksum.SumFile(CPathName(f.c_str()), &sum)) state.SkipWithError(f.c_str());
      benchmark::DoNotOptimize(sum);
    }
  }
  uint64_t bytes = 0;
  for (const std::string& f : files) bytes += fs::file_size(TwHostPath(f.c_str()));
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_SumEveryFile)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace
