// zlib against libdeflate at each level on the benchmark site's pages, one whole file per
// call as the packing workers deflate them: the time per byte and the bytes written
// (out_per_in), the figures DeflatePool::LibdeflateLevel is chosen from.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_site.h"

namespace {

// The first 100 pages of the site (about 10 MB), made if it is not there yet.
const std::vector<std::string>& Pages() {
  static std::vector<std::string> pages = [] {
    std::filesystem::path site = BenchSiteFolder();
    MakeBenchSite(site, site.parent_path() / "site.done");
    std::vector<std::string> out;
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(site / ("dir" + std::to_string(i % 20)) / ("page" + std::to_string(i) + ".htm"),
                       std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }();
  return pages;
}

int64_t TotalBytes() {
  int64_t n = 0;
  for (const std::string& p : Pages()) n += int64_t(p.size());
  return n;
}

// Deflates every page once per iteration with `deflateOne(page, out)`, which returns the
// bytes it wrote, and reports the time per byte and out_per_in.
template <class DeflateOne>
void DeflatePages(benchmark::State& state, DeflateOne deflateOne) {
  std::vector<uint8_t> out;
  uint64_t written = 0;
  TotalBytes();  // the pages are read before the timing starts
  for (auto _ : state) {
    written = 0;
    for (const std::string& p : Pages()) written += deflateOne(p, out);
  }
  state.counters["out_per_in"] = double(written) / double(TotalBytes());
  state.SetBytesProcessed(int64_t(state.iterations()) * TotalBytes());
}

// zlib's raw deflate as libzip sets it up, one stream kept and reset between files.
void BM_Zlib(benchmark::State& state) {
  z_stream z{};
  deflateInit2(&z, int(state.range(0)), Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
  DeflatePages(state, [&z](const std::string& p, std::vector<uint8_t>& out) -> uint64_t {
    deflateReset(&z);
    out.resize(deflateBound(&z, uLong(p.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.data()));
    z.avail_in = uInt(p.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    return out.size() - z.avail_out;
  });
  deflateEnd(&z);
}
BENCHMARK(BM_Zlib)->DenseRange(1, 9)->Unit(benchmark::kMillisecond);

void BM_Libdeflate(benchmark::State& state) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(int(state.range(0)));
  DeflatePages(state, [c](const std::string& p, std::vector<uint8_t>& out) -> uint64_t {
    out.resize(libdeflate_deflate_compress_bound(c, p.size()));
    return libdeflate_deflate_compress(c, p.data(), p.size(), out.data(), out.size());
  });
  libdeflate_free_compressor(c);
}
BENCHMARK(BM_Libdeflate)->DenseRange(1, 12)->Unit(benchmark::kMillisecond);

}  // namespace
