// Publishing a site folder of 1000 files and 99999000 bytes (just inside the preparation's
// limits) to a destination folder through the bridge and the engine, as a host does: the
// whole site, and an update after ten same-size changes.
//
// The folders live under $PUBLISH_BENCH_DIR (default: /tmp/publish_bench): site/, the
// engine's destination live/; compare_rsync.sh times rsync on the same site into rsync/.
#include <benchmark/benchmark.h>
#include <tw/twpath.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "publishing.h"

namespace fs = std::filesystem;

#include "bench_site.h"

namespace {

fs::path Base() {
  const char* env = getenv("PUBLISH_BENCH_DIR");
  return env && *env ? fs::path(env) : fs::path("/tmp/publish_bench");
}

// The desktop is chosen at the first window call, so it is set before anything else runs.
__attribute__((constructor(101))) void ChooseDesktop() {
  fs::path desktop = Base() / ("desktop-" + std::to_string(getpid()));
  fs::create_directories(desktop);
  setenv("TIDEWELL_DESKTOP", desktop.c_str(), 1);
}

void MakeSite(const fs::path& site) { MakeBenchSite(site, Base() / "site.done"); }

struct Setup {
  fs::path site = Base() / "site", live = Base() / "live";
  std::string config = (Base() / "ploverz.cfg").string(), ini = (Base() / "harbor.ini").string();
  std::string winSite;
  HMODULE lib = nullptr;
  PloverEntryPoint publish = nullptr, update = nullptr;

  Setup() {
    MakeSite(site);
    winSite = TwWindowsPath(site.c_str());
    WritePrivateProfileStringA("Engine", "Destination", live.c_str(), config.c_str());
    WritePrivateProfileStringA(kKeySharedIniFileName.section, kKeySharedIniFileName.key, ini.c_str(),
                               config.c_str());
    WritePrivateProfileStringA(kKeyStubCommandLine.section, kKeyStubCommandLine.key, ENGINE_PROGRAM,
                               config.c_str());
    lib = LoadLibraryA("PLOVERZ.DLL");
    publish = Bind("PublishSite");
    update = Bind("UpdateSite");
  }
  PloverEntryPoint Bind(const char* name) {
    return lib ? reinterpret_cast<PloverEntryPoint>(reinterpret_cast<void*>(GetProcAddress(lib, name)))
               : nullptr;
  }
  int Run(PloverEntryPoint fn) {
    return fn ? fn(nullptr, winSite.c_str(), winSite.c_str(), 0, 0, nullptr, config.c_str()) : -1;
  }
  void ChangeTen(int round) {
    for (int i = 0; i < 10; ++i) {
      int page = i * 97;
      fs::path file = site / ("dir" + std::to_string(page % 20)) / ("page" + std::to_string(page) + ".htm");
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(100);
      f << "changed " << round;  // same size, other bytes
    }
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void BM_PublishWholeSite(benchmark::State& state) {
  Setup& s = TheSetup();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(s.live);
    sync();  // what earlier runs left to write back is not this run's cost
    state.ResumeTiming();
    int r = s.Run(s.publish);
    if (r != 1) state.SkipWithError(("status " + std::to_string(r)).c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBenchSiteFiles * int64_t(kBenchSiteFileBytes));
}
BENCHMARK(BM_PublishWholeSite)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_UpdateAfterTenChanges(benchmark::State& state) {
  Setup& s = TheSetup();
  if (s.Run(s.publish) != 1) {
    state.SkipWithError("the first publish failed");
    return;
  }
  static int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.ChangeTen(++round);
    sync();  // the publish before is written back, as it would be long since for a user
    state.ResumeTiming();
    int r = s.Run(s.update);
    if (r != 1) state.SkipWithError(("status " + std::to_string(r)).c_str());
  }
}
BENCHMARK(BM_UpdateAfterTenChanges)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace
