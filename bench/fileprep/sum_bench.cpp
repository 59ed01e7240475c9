// The byte-sum pass alone over the benchmark site (made by fileprep_bench): every file read
// and summed as a preparation does, without notices, to tell the summing's share of a
// preparation after a change from the share of its notices. File by file on one thread, and
// the scanner's pass with 0 to 4 read-ahead workers.
#include <benchmark/benchmark.h>

#include <tw/twpath.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FileChecksum.h"
#include "FolderScanner.h"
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

// The scanner's pass over the walked site, with the read-ahead's workers given by the
// argument (-1: as many as the pass chooses on this machine).
void BM_ScannerPass(benchmark::State& state) {
  fs::path site = BenchSiteFolder();
  if (!fs::is_directory(site)) {
    state.SkipWithError("no site: run fileprep_bench first");
    return;
  }
  CFolderScanner scanner(CPathName(TwWindowsPath(site.c_str()).c_str()), ScanFullPathKeys);
  if (scanner.Walk() != 0) {
    state.SkipWithError("the walk failed");
    return;
  }
  uint64_t bytes = 0;
  scanner.m_marks.ForEachMark([&](const CString&, CFileMark* mark) { bytes += uint32_t(mark->m_nSize); });
  int workers = int(state.range(0));
  for (auto _ : state) {
    if (scanner.UpdateChecksums(workers, CSumReadAhead::SumWithChecksum) != 1)
      state.SkipWithError("a file failed");
  }
  state.counters["workers"] =
      workers >= 0 ? workers : CSumReadAhead::WorkersFor(size_t(scanner.m_marks.GetCount()), bytes);
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_ScannerPass)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(-1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5);

}  // namespace
