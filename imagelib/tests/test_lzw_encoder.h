// Test helpers: an LZW encoder and a code packer for GIF (LSB first) and TIFF (MSB first,
// early change) streams, so cases can be written as code lists.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace lzwtest {

// Packs codes at the widths a decoder expects: the width follows the decoder's table, which
// gains an entry for every code but the first after a clear while there is room.
inline std::vector<unsigned char> PackCodes(const std::vector<int>& codes, int minCodeSize, bool tiff) {
  const int clear = 1 << minCodeSize;
  const int early = tiff ? 1 : 0;
  int width = minCodeSize + 1;
  int nextFree = clear + 2;
  bool havePrev = false;
  std::vector<unsigned char> out;
  uint64_t acc = 0;
  int count = 0;
  for (int code : codes) {
    if (tiff) {
      acc = (acc << width) | static_cast<uint64_t>(code);
      count += width;
      while (count >= 8) {
        out.push_back(static_cast<unsigned char>(acc >> (count - 8)));
        count -= 8;
      }
    } else {
      acc |= static_cast<uint64_t>(code) << count;
      count += width;
      while (count >= 8) {
        out.push_back(static_cast<unsigned char>(acc));
        acc >>= 8;
        count -= 8;
      }
    }
    if (code == clear) {
      width = minCodeSize + 1;
      nextFree = clear + 2;
      havePrev = false;
      continue;
    }
    if (code == clear + 1) continue;
    if (havePrev && nextFree + early < 4096) {
      ++nextFree;
      if (nextFree >= (1 << width) - early && width < 12) ++width;
    }
    havePrev = true;
  }
  if (count > 0) {
    if (tiff)
      out.push_back(static_cast<unsigned char>(acc << (8 - count)));
    else
      out.push_back(static_cast<unsigned char>(acc));
  }
  return out;
}

struct EncodeOptions {
  bool tiff = false;
  bool clearWhenFull = true;  // else keep coding with a full table
  bool leadingClear = true;
  bool endCode = true;
};

// Greedy LZW: the code list for data.
inline std::vector<int> EncodeCodes(const std::vector<unsigned char>& data, int minCodeSize,
                                    EncodeOptions opt = {}) {
  const int clear = 1 << minCodeSize;
  const int early = opt.tiff ? 1 : 0;
  std::map<std::pair<int, int>, int> dict;
  int nextFree = clear + 2;
  std::vector<int> codes;
  if (opt.leadingClear) codes.push_back(clear);
  int w = -1;
  for (unsigned char c : data) {
    if (w < 0) {
      w = c;
      continue;
    }
    auto it = dict.find({w, c});
    if (it != dict.end()) {
      w = it->second;
      continue;
    }
    codes.push_back(w);
    if (nextFree < 4096 - early) {
      dict[{w, c}] = nextFree++;
    } else if (opt.clearWhenFull) {
      codes.push_back(clear);
      dict.clear();
      nextFree = clear + 2;
    }
    w = c;
  }
  if (w >= 0) codes.push_back(w);
  if (opt.endCode) codes.push_back(clear + 1);
  return codes;
}

inline std::vector<unsigned char> Encode(const std::vector<unsigned char>& data, int minCodeSize,
                                         EncodeOptions opt = {}) {
  return PackCodes(EncodeCodes(data, minCodeSize, opt), minCodeSize, opt.tiff);
}

// Deterministic pseudo-random indexes below 2^bits with runs, so the table fills and clears.
inline std::vector<unsigned char> TestPixels(size_t n, int bits, uint32_t seed = 1) {
  std::vector<unsigned char> v(n);
  uint32_t s = seed;
  unsigned char cur = 0;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    if ((s >> 16) % 4 == 0) cur = static_cast<unsigned char>((s >> 8) & ((1u << bits) - 1));
    v[i] = cur;
  }
  return v;
}

}  // namespace lzwtest
