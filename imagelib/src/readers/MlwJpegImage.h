// Reader of JPEG files over libjpeg in its suspending mode. The reader keeps its own input
// buffer that libjpeg reads from; a suspension of libjpeg waits for the next chunk, and a
// fatal libjpeg error jumps back into the state handler that was running. Files with several
// scans are read in buffered-image mode and delivered again after each scan that arrived.
#pragma once

// jpeglib.h needs the declarations of <cstdio> first.
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

#include "store/MlwLimits.h"
#include "readers/MlwRasterBase.h"

class MlwJpegImage;

// libjpeg's records, each followed by the way back to the reader: libjpeg hands the
// callbacks only the record, and the callbacks are plain functions.
struct MlwJpegDecompress {
  jpeg_decompress_struct cinfo;
  MlwJpegImage* reader;
};

struct MlwJpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  MlwJpegImage* reader;
};

struct MlwJpegSourceManager {
  jpeg_source_mgr pub;
  MlwJpegImage* reader;
};

class MlwJpegImage : public MlwRasterBase {
 public:
  enum class State : int {
    Header = 0,
    Create = 1,
    Rows = 2,
    Start = 3,
    StartBuffered = 4,
    StartPass = 5,
    PassRows = 6,
    FinishPass = 7,
    Done = 8,
    Error = 9,
  };

  static constexpr unsigned kInitialCapacity = 4096;
  // The buffer grows once no more than this much room is left behind the unread bytes.
  static constexpr unsigned kMinRoom = 256;
  // Unread input the reader holds at most, in MB: the setting TIDEWELL_JPEG_HOLD_MB. libjpeg
  // keeps little unread (a marker segment, an MCU), except for an arithmetic-coded file,
  // which is held whole before it is decoded: the default holds what a scanner writes.
  static constexpr unsigned kDefaultHoldMegabytes = 512;
  // More unread input than the longest marker segment that libjpeg reads whole.
  static constexpr unsigned kLongUnread = 65536 + 4;
  // libjpeg's whole-image buffers (the coefficients of a multi-scan file), in MB: the setting
  // TIDEWELL_JPEG_MEMORY_MB. The default takes a progressive picture of some 170 million
  // pixels with full-resolution colour (6 bytes a pixel), 340 million with halved colour.
  static constexpr unsigned kDefaultMemoryMegabytes = kMlwDefaultJpegMemoryMegabytes;
  // No encoder writes this many scans; a file with more is refused.
  static constexpr int kMaxScans = kMlwMaxJpegScans;
  // Output passes of a multi-scan file: after kMaxPasses - 1 passes the picture is delivered
  // once more, when the whole file is in.
  static constexpr int kMaxPasses = kMlwMaxJpegPasses;

  explicit MlwJpegImage(MlwRasterImage* owner);
  ~MlwJpegImage() override;

  void ProcessData(const unsigned char* data, unsigned length) override;
  void RowDone() override;

  // One row from libjpeg (in the row buffer, or in the four-component row) put into the
  // picture's pixel order and delivered.
  void PutRow(unsigned char* row);

  static int IsJpeg(const unsigned char* data, unsigned length);

  // The two settings, read when the reader is made: a positive number of MB, else the default.
  static unsigned SettingMegabytes(const char* name, unsigned fallback);

  // The memory the reader holds for the file's input: the size of its input buffer. Skipped
  // marker segments never pass through it, and it grows only for what libjpeg must see at once.
  unsigned HeldInputBytes() const { return m_inputCapacity; }

 private:
  // The source manager's callbacks that need the reader.
  static boolean FillInputBuffer(j_decompress_ptr cinfo);
  static void SkipInputData(j_decompress_ptr cinfo, long n);

  // The two settings come first: after the libjpeg records they cost 4% at 4096-byte chunks
  // (measured on a progressive file; the layout, not the code, differed).
  unsigned m_maxInputBytes = kDefaultHoldMegabytes << 20;
  long m_maxDecoderMemory = static_cast<long>(kDefaultMemoryMegabytes) << 20;
  std::unique_ptr<unsigned char[]> m_input;
  unsigned m_inputCapacity = 0;
  unsigned m_pendingSkip = 0;
  int m_buffered = 0;
  int m_rowCounter = 0;
  int m_needInput = 0;
  MlwJpegDecompress m_decompress{};
  MlwJpegErrorManager m_errorManager{};
  MlwJpegSourceManager m_source{};
  State m_state = State::Create;

  int m_created = 0;
  // Four-component files arrive as C, M, Y, K rows here and are converted to blue, green,
  // red; m_invertedCmyk when the file stores them inverted (an Adobe marker).
  int m_fourComponents = 0;
  int m_invertedCmyk = 0;
  std::unique_ptr<unsigned char[]> m_fourComponentRow;
  // Arithmetic-coded data cannot suspend: such a file is held until its end marker is in.
  int m_holdWhole = 0;
  int m_haveWhole = 0;
  unsigned m_walkAt = 0;    // how far the held data has been walked, from next_input_byte
  unsigned m_walkSkip = 0;  // bytes of a marker segment still to walk over
  int m_passes = 0;
  // 1 while the pass under way decodes with libjpeg's defaults (begun on the whole file);
  // the defaults are taken after the header. The last pass gives djpeg's pixels: it is
  // such a pass, or one whose smoothing had nothing left to do.
  int m_exactPass = 0;
  boolean m_defaultSmoothing = TRUE;
  jpeg_progress_mgr m_progress{};

  // The source manager's skip: drops n bytes of input, those beyond the buffer from the
  // chunks still to come. Nothing for n <= 0.
  void SkipInput(long n);
  void RunState();
  void Create();
  void ReadHeader();
  void StartDecompress();
  void ReadRows();
  void StartBuffered();
  void StartPass();
  void ReadPassRows();
  void FinishPass();
  // Feeds libjpeg every byte at hand in buffered mode; false once the file is refused.
  bool Absorb();
  // For a held file: true once the end marker is in the buffer.
  bool HaveWholeFile();
  bool TakePendingSkip();
  // True when every bit of every coefficient is in, so that smoothing changes nothing.
  bool SmoothingIsIdle() const;
  bool Refill();
  void DropFillBytes();
  void Fail(DWORD code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // After a jump out of libjpeg: the reason from libjpeg's message.
  void FailFromLibrary();
  void Destroy();
};
