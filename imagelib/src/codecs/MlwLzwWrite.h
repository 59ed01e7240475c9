// LZW encoder for GIF image data: variable-width codes of at most 12 bits, least significant
// bit first, packed into data sub-blocks of a length byte and that many bytes.
#pragma once

#include <cstdio>

class MlwLzwWrite {
 public:
  enum { kTableSize = 5003, kMaxCode = 4095, kMaxWidth = 12, kBufferBytes = 256, kFlushBytes = 252 };

  // Writes the minimum code size (at least 2) and the first clear code.
  MlwLzwWrite(FILE* file, int codeSize);
  // Finishes the code stream when Finish was not called.
  virtual ~MlwLzwWrite();
  MlwLzwWrite(const MlwLzwWrite&) = delete;
  MlwLzwWrite& operator=(const MlwLzwWrite&) = delete;

  // Adds bytes to the code stream; strings run on from one call to the next. Bytes must be
  // below 2 to the power of the minimum code size.
  void Compress(const unsigned char* data, unsigned length);
  // Outputs the last string and the end code, the last sub-block and the terminator. Once
  // only; false when any write to the file failed.
  bool Finish();
  // True once a write to the file failed.
  bool Failed() const { return m_failed != 0; }

  void OutputCode(int code);
  void ClearTable(int minimumCodeSize);

  // The hash probe: the first slot of a string, the step its probes take and the slot after
  // one. The table size is prime and every step lies in 1 .. size - 1, so a probe sequence
  // visits every slot before it repeats one.
  static int FirstSlot(int prefix, int byte) {
    int h = (byte << 5) ^ prefix;
    return h >= kTableSize ? h - kTableSize : h;
  }
  static int ProbeStep(int slot) { return slot == 0 ? 1 : kTableSize - slot; }
  static int NextSlot(int slot, int step) {
    slot -= step;
    return slot < 0 ? slot + kTableSize : slot;
  }

  FILE* m_file;  // not owned
  unsigned char m_buffer[kBufferBytes];
  int m_slotPrefixes[kTableSize];
  int m_slotCodes[kTableSize];  // 0 marks an empty slot
  unsigned char m_slotSuffixes[kTableSize];
  int m_codeWidth;
  int m_clearCode;
  int m_endCode;
  int m_bitCount;
  int m_byteIndex;
  int m_bitOffset;
  int m_widthLimit;
  int m_nextFree;
  int m_currentPrefix;
  int m_currentByte;
  int m_slot;
  int m_probeStep;
  int m_minimumCodeSize;
  int m_firstBytePending;
  int m_finished;
  int m_failed;

 private:
  void WriteBytes(const unsigned char* data, size_t length);
  // Writes the buffer's complete bytes as one sub-block and keeps the partial byte.
  void FlushFullBytes();
};
