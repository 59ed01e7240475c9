// Preparing a site folder of 1000 files and 99999000 bytes (just inside the limits): the
// first preparation (every file new, packed at level 9 and 6), one after ten same-size
// changes (every file summed, ten packed) and an unchanged one after a commit (every file
// summed, only the new list packed).
//
// The folder is made once under $FILEPREP_BENCH_DIR (default: /tmp/fileprep_bench) and kept,
// so compare_zip.sh can time siteprep and zip on the same files.
#include <benchmark/benchmark.h>

#include <tw/twpath.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "PrepBlock.h"
#include "Receiver.h"
#include "bench_site.h"
#include "fileprep.h"

namespace fs = std::filesystem;

namespace {

// The marker is beside the site, so the site holds its 1000 files alone and siteprep and
// zip can be run on it as it stands.
void MakeSite(const fs::path& site) { MakeBenchSite(site, site.parent_path() / "site.done"); }

struct Setup {
  fs::path site = BenchSiteFolder();
  std::string winSite;
  Receiver receiver{"fileprep bench receiver " + std::to_string(getpid())};
  Setup() {
    MakeSite(site);
    winSite = TwWindowsPath(site.c_str());
  }
  int Run(int mode, bool clean, int level = 9) {
    FilePrepBlock b = PrepBlock(mode, winSite, receiver.caption(), level);
    b.cleanFirst = clean;
    return FilePrep(&b);
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void BM_PrepareFirstTime(benchmark::State& state) {
  Setup& s = TheSetup();
  int level = int(state.range(0));
  for (auto _ : state) {
    s.receiver.Clear();
    int r = s.Run(ModePrepare, true, level);  // the clean pass drops the committed list
    if (r != 0) state.SkipWithError(("result " + std::to_string(r)).c_str());
  }
  state.counters["notices"] = double(s.receiver.Notices().size());
  state.SetBytesProcessed(int64_t(state.iterations()) * kBenchSiteFiles * int64_t(kBenchSiteFileBytes));
}
BENCHMARK(BM_PrepareFirstTime)->Arg(9)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// Ten files changed since the commit: every file is summed again, ten are packed.
void BM_PrepareAfterTenChanges(benchmark::State& state) {
  Setup& s = TheSetup();
  if (s.Run(ModePrepare, true) != 0 || s.Run(ModeCommit, false) != 0) {
    state.SkipWithError("setting up the committed list failed");
    return;
  }
  static int round = 0;  // across repetitions, so every round changes the bytes
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int i = 0; i < 10; ++i) {
      int page = i * 97;
      fs::path file = s.site / ("dir" + std::to_string(page % 20)) / ("page" + std::to_string(page) + ".htm");
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(100);
      f << "changed " << round;  // same size, other bytes
    }
    s.receiver.Clear();
    state.ResumeTiming();
    int r = s.Run(ModePrepare, false);
    if (r != 0) {
      state.SkipWithError(("result " + std::to_string(r)).c_str());
      break;
    }
    state.PauseTiming();
    s.Run(ModeCommit, false);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PrepareAfterTenChanges)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_PrepareUnchanged(benchmark::State& state) {
  Setup& s = TheSetup();
  if (s.Run(ModePrepare, true) != 0 || s.Run(ModeCommit, false) != 0) {
    state.SkipWithError("setting up the committed list failed");
    return;
  }
  for (auto _ : state) {
    s.receiver.Clear();
    int r = s.Run(ModePrepare, false);
    if (r != 100) state.SkipWithError(("result " + std::to_string(r)).c_str());
  }
  state.counters["notices"] = double(s.receiver.Notices().size());
  state.SetBytesProcessed(int64_t(state.iterations()) * kBenchSiteFiles * int64_t(kBenchSiteFileBytes));
}
BENCHMARK(BM_PrepareUnchanged)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace
