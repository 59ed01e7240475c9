// Reader of the first image of a TIFF file, and of the TIFF preview inside a binary EPS file.
// Every byte received is kept in an input store of pageable blocks addressed by file offset,
// since a TIFF file may put its directory after the image data and its strips in any order;
// a state that needs a range not yet received waits until the store reaches its end.
#pragma once

#include <cstdint>
#include <memory>

#include "store/MlwLimits.h"
#include "readers/MlwRasterBase.h"

class MlwCompression;
class MlwImageDataBlock;

class MlwTiffImage : public MlwRasterBase {
 public:
  enum class State : int {
    FirstBytes = 0,
    FeedStrip = 1,
    NextStrip = 2,
    Wait = 3,
    EntryCount = 4,
    Entry = 5,
    StripOffsets = 6,
    BitsPerSample = 7,
    StripByteCounts = 8,
    ColorMap = 9,
    TiffHeader = 10,
    Done = 11,
    Error = 12,
  };
  // One block of the input store: one frame of the memory manager, used as a flat area.
  static constexpr unsigned kBlockSize = 65528;
  // Strip data is passed to the decoder in steps of at most this many bytes, so that rows
  // reach the owner while a long strip is still arriving.
  static constexpr unsigned kStripStep = 32767;
  static constexpr unsigned kEpsHeaderBytes = 30;
  // The most input the store keeps; a file that needs more is refused. Offsets in a TIFF
  // file are 32-bit, and no picture the pixel store can hold needs more input than this.
  static constexpr unsigned long long kMaxInputBytes = kMlwMaxTiffInputBytes;
  // Longest decoded row of a strip (all samples of a row) that is accepted.
  static constexpr long long kMaxStripRowBytes = kMlwMaxTiffStripRowBytes;

  explicit MlwTiffImage(MlwRasterImage* owner);
  ~MlwTiffImage() override;

  // 1 when a first chunk begins "II" 2A 00 or "MM" 00 2A (as far as the chunk goes).
  static int IsTiff(const unsigned char* data, unsigned length);
  // 1 when a first chunk begins C5 D0 D3 C6, the binary EPS header (as far as it goes).
  static int IsEps(const unsigned char* data, unsigned length);

  void ProcessData(const unsigned char* data, unsigned length) override;
  void RowDone() override;

  // One decoded row of strip row bytes from the strip's decoder; post-processed in place
  // and passed to the row builder.
  void PutStripRow(unsigned char* row);

  static int TypeSize(int type);

 private:
  // The reader's part of finishing a row: counts, the end of a strip, the end.
  void AfterRow();
  // The last strip is through: done when every row came, else refused with the reason.
  void Finish();

  // The input store.
  int m_lastBlock = -1;
  int m_blockTableCapacity = 0;
  std::unique_ptr<std::unique_ptr<MlwImageDataBlock>[]> m_blocks;
  unsigned m_blockFill = 0;
  unsigned m_blockRoom = 0;
  uint64_t m_stored = 0;  // bytes stored: the offset the next stored byte takes
  uint64_t m_neededEnd = 0;
  uint64_t m_skip = 0;  // input bytes still to drop before the TIFF section of an EPS file
  // Once the strips are set up, the store is read only from the current strip's position
  // and from the offsets of the strips after it: blocks wholly below the lowest of those are
  // released (and bytes below it that arrive later are not kept).
  uint64_t m_lowWater = 0;
  int m_firstLiveBlock = 0;                       // blocks before it have been released
  std::unique_ptr<uint32_t[]> m_laterStripStart;  // [i]: lowest offset of strips i and after

  uint64_t m_directoryPosition = 0;
  uint64_t m_valueOffset = 0;
  uint64_t m_stripPosition = 0;
  uint64_t m_stripBytesLeft = 0;
  // Strip arrays, each with the number of values the file actually gave.
  std::unique_ptr<uint32_t[]> m_stripOffsets;
  uint32_t m_stripOffsetCount = 0;
  std::unique_ptr<uint32_t[]> m_stripByteCounts;
  uint32_t m_stripByteCountCount = 0;
  std::unique_ptr<uint16_t[]> m_colorMap;  // the raw ColorMap values
  uint32_t m_colorMapCount = 0;

  int m_rowsLeftInStrip = 0;
  int m_rowsDone = 0;
  int m_tag = 0;
  int m_fieldType = 0;
  uint32_t m_valueCount = 0;
  std::unique_ptr<MlwCompression> m_decoder;
  uint32_t m_rowsPerStrip = 0xFFFFFFFFu;  // as the file gives it; absent: one strip
  int m_stop = 0;
  int m_entryCount = 0;
  int m_entryIndex = 0;
  int m_bitsPerSample = 1;
  // The first BitsPerSample value that differs from the first one, by its place (0: none):
  // values past SamplesPerPixel describe no sample and are not looked at.
  int m_mixedBitsAt = 0;
  // Rows the strips did not give (damaged or cut short), and where the first were missing.
  long long m_missingRows = 0;
  int m_firstShortStrip = 0;
  int m_firstShortRows = 0;
  int m_otherBits = 0;
  int m_compression = 1;
  int m_photometric = -1;  // -1: the file gave none
  int m_samplesPerPixel = 1;
  int m_t4Options = 0;
  int m_t6Options = 0;
  int m_predictor = 1;
  int m_fillOrder = 1;
  int m_planarConfiguration = 1;
  int m_sampleFormat = 1;
  int m_tiled = 0;
  int m_extraSamples = 0;
  int m_stripIndex = -1;
  int m_stripCount = 0;        // strips that can be decoded: those the arrays describe
  int m_rowsPerStripUsed = 0;  // rows per strip after the defaults, between 1 and height
  int m_stripRowBytes = 0;
  int m_oldStyleLzw = 0;  // the current strip is LZW with codes least significant bit first
  State m_state = State::FirstBytes;
  State m_resumeState = State::FirstBytes;

  void StoreInput(const unsigned char* data, unsigned length);
  bool StoreBytes(const unsigned char* data, unsigned long long length);
  // Makes the range readable through the base's read operations (at most two blocks) and
  // gives true, or makes the reader wait for it and gives false. A range that can never
  // arrive makes the reader invalid.
  bool NeedBytes(uint64_t offset, uint64_t length);
  // Copies a stored range out of the store.
  void CopyStored(uint64_t offset, unsigned length, unsigned char* destination);
  void DropInput();
  // Releases the blocks no strip will read again.
  void ReleaseConsumedInput();
  void Fail();
  unsigned ReadValue(int type);

  // Runs the handler of the current state once.
  void RunState();
  void ReadFirstBytes();
  void ReadTiffHeader();
  void ReadEntryCount();
  void ReadEntry();
  void ReadValues();
  void NextEntry();
  void SetUpImage();
  void NextStrip();
  void FeedStrip();
  MlwCompression* CreateDecoder();

  // Reads count values of the type from a stored range into out (any length).
  void ReadArray(uint64_t offset, uint32_t count, uint32_t* out);
  bool ValuesInline() const;

  std::unique_ptr<unsigned char[]> m_stripBuffer;  // the current step of strip data, copied out
};
