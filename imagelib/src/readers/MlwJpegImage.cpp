// The JPEG reader: libjpeg's suspending source, its error manager, and the states that drive
// it from pushed chunks.
//
// A libjpeg call may leave through longjmp (error_exit), which skips the frames between it
// and RunState without unwinding them. So nothing between RunState's setjmp and libjpeg, and
// nothing in the callbacks, holds an object with a destructor; state lives in members.
#include "readers/MlwJpegImage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jerror.h>

#include "readers/MlwRasterImage.h"
#include "store/MlwImageData.h"

namespace {

MlwJpegImage* ReaderOf(j_decompress_ptr cinfo) { return reinterpret_cast<MlwJpegDecompress*>(cinfo)->reader; }

void InitSource(j_decompress_ptr) {}

void TermSource(j_decompress_ptr) {}

const JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<MlwJpegErrorManager*>(cinfo->err)->jump, 1);
}

void EmitMessage(j_common_ptr, int) {}

void OutputMessage(j_common_ptr) {}

// Called by libjpeg as it works through the data; stops a file with too many scans wherever
// libjpeg absorbs them on its own.
void Progress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > MlwJpegImage::kMaxScans) {
    (*cinfo->err->error_exit)(cinfo);
  }
}

inline unsigned char Scale(unsigned a, unsigned b) { return static_cast<unsigned char>((a * b + 127) / 255); }

}  // namespace

boolean MlwJpegImage::FillInputBuffer(j_decompress_ptr cinfo) {
  // A held file is all there: what libjpeg misses now is missing from the file, and it gets
  // an end marker (it then warns and fills the rest). Otherwise: suspend until more comes.
  if (ReaderOf(cinfo)->m_haveWhole) {
    cinfo->src->next_input_byte = kFakeEnd;
    cinfo->src->bytes_in_buffer = sizeof kFakeEnd;
    return TRUE;
  }
  return FALSE;
}

void MlwJpegImage::SkipInputData(j_decompress_ptr cinfo, long n) { ReaderOf(cinfo)->SkipInput(n); }

MlwJpegImage::MlwJpegImage(MlwRasterImage* owner) : MlwRasterBase(owner) {
  m_maxInputBytes = SettingMegabytes("TIDEWELL_JPEG_HOLD_MB", kDefaultHoldMegabytes) << 20;
  m_maxDecoderMemory = static_cast<long>(SettingMegabytes("TIDEWELL_JPEG_MEMORY_MB", kDefaultMemoryMegabytes))
                       << 20;
  m_input.reset(new (std::nothrow) unsigned char[kInitialCapacity]);
  m_inputCapacity = m_input ? kInitialCapacity : 0;
  m_decompress.reader = this;
  m_errorManager.reader = this;
  m_source.reader = this;
  m_source.pub.next_input_byte = nullptr;
  m_source.pub.bytes_in_buffer = 0;
  m_valid = m_input ? 1 : 0;
  m_state = m_input ? State::Create : State::Error;
  if (!m_input) Refuse(kMlwTooLarge, "JPEG file: no memory for its input");
}

MlwJpegImage::~MlwJpegImage() { Destroy(); }

void MlwJpegImage::Destroy() {
  if (!m_created) return;
  m_created = 0;
  // Under a jump point of its own, so that an error inside it is swallowed.
  if (setjmp(m_errorManager.jump) == 0) jpeg_destroy_decompress(&m_decompress.cinfo);
}

int MlwJpegImage::IsJpeg(const unsigned char* data, unsigned length) {
  static const unsigned char kSignature[2] = {0xFF, 0xD8};
  return MatchesSignature(data, length, kSignature, sizeof kSignature);
}

unsigned MlwJpegImage::SettingMegabytes(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // At most 4095 MB: the input buffer counts in 32 bits.
  if (*end != '\0' || value == 0 || value > 4095 || text[0] == '-') return fallback;
  return static_cast<unsigned>(value);
}

void MlwJpegImage::FailFromLibrary() {
  const jpeg_decompress_struct& c = m_decompress.cinfo;
  const int code = m_errorManager.pub.msg_code;
  const unsigned megabytes = static_cast<unsigned>(m_maxDecoderMemory >> 20);
  if (code == JERR_BAD_PRECISION)
    Fail(kMlwNotRead, "JPEG file: samples of %d bits are not read (only 8)", c.data_precision);
  else if (code == JERR_SOF_UNSUPPORTED || code == JERR_NOT_COMPILED)
    Fail(kMlwNotRead, "JPEG file: a lossless or hierarchical file is not read");
  else if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY)
    Fail(kMlwTooLarge,
         "JPEG file: a %u x %u %s picture needs more decoder memory than the %u MB allowed "
         "(TIDEWELL_JPEG_MEMORY_MB)",
         c.image_width, c.image_height, c.progressive_mode ? "progressive" : "multi-scan", megabytes);
  else {
    char message[JMSG_LENGTH_MAX] = {};
    (*m_errorManager.pub.format_message)(reinterpret_cast<j_common_ptr>(&m_decompress.cinfo), message);
    Fail(kMlwDamaged, "JPEG file: damaged (%s)", message);
  }
}

void MlwJpegImage::Fail(DWORD code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  m_reason.SetV(code, format, args);
  va_end(args);
  m_failed = 1;
  m_valid = 0;
  m_state = State::Error;
  m_pendingSkip = 0;
  ClearInput();
}

void MlwJpegImage::SkipInput(long n) {
  if (n <= 0) return;
  jpeg_source_mgr& src = m_source.pub;
  const unsigned long count = static_cast<unsigned long>(n);
  if (count <= src.bytes_in_buffer) {
    src.next_input_byte += count;
    src.bytes_in_buffer -= count;
    return;
  }
  const unsigned long beyond = count - src.bytes_in_buffer;
  m_pendingSkip = beyond > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<unsigned>(beyond);
  src.next_input_byte += src.bytes_in_buffer;
  src.bytes_in_buffer = 0;
}

bool MlwJpegImage::TakePendingSkip() {
  if (m_pendingSkip == 0) return true;
  if (m_pendingSkip >= m_bytesLeft) {
    m_pendingSkip -= m_bytesLeft;
    ClearInput();
    return false;
  }
  SkipBytes(m_pendingSkip);
  m_pendingSkip = 0;
  return true;
}

bool MlwJpegImage::Refill() {
  jpeg_source_mgr& src = m_source.pub;
  const size_t unread = src.bytes_in_buffer;
  if (unread > 0 && src.next_input_byte != m_input.get())
    std::memmove(m_input.get(), src.next_input_byte, unread);
  if (unread + kMinRoom >= m_inputCapacity) {
    // Doubling, so that a file held whole (or a long run that libjpeg cannot resume inside)
    // is copied a bounded number of times.
    const size_t wanted = std::max<size_t>(size_t(m_inputCapacity) * 2, unread + kMinRoom);
    const size_t capacity = std::min<size_t>(wanted, m_maxInputBytes);
    if (capacity <= unread) {
      // libjpeg would need more than the reader holds.
      if (m_holdWhole)
        Fail(kMlwTooLarge,
             "JPEG file: an arithmetic-coded file is held whole before it is decoded, and this one is over "
             "the "
             "%u MB allowed (TIDEWELL_JPEG_HOLD_MB)",
             m_maxInputBytes >> 20);
      else
        Fail(kMlwDamaged, "JPEG file: damaged (%u MB of data without a row)", m_maxInputBytes >> 20);
      return false;
    }
    if (capacity > m_inputCapacity) {
      std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[capacity]);
      if (!grown) {
        Fail(kMlwTooLarge, "JPEG file: no memory for %zu bytes of input", capacity);
        return false;
      }
      if (unread > 0) std::memcpy(grown.get(), m_input.get(), unread);
      m_input = std::move(grown);
      m_inputCapacity = static_cast<unsigned>(capacity);
    }
  }
  const unsigned copied = ReadBytes(m_input.get() + unread, m_inputCapacity - static_cast<unsigned>(unread));
  src.next_input_byte = m_input.get();
  src.bytes_in_buffer = unread + copied;
  m_needInput = 0;
  return true;
}

void MlwJpegImage::ProcessData(const unsigned char* data, unsigned length) {
  BeginInput(data, length);
  if (!m_valid || m_done) {
    ClearInput();
    return;
  }
  if (!TakePendingSkip()) return;
  m_needInput = 1;
  while ((m_bytesLeft > 0 || !m_needInput) && !m_done && m_valid) {
    if (m_needInput && (!TakePendingSkip() || !Refill())) return;
    RunState();
    if (m_needInput && !(m_holdWhole && !m_haveWhole)) DropFillBytes();
  }
  if (m_done || !m_valid) ClearInput();
}

void MlwJpegImage::DropFillBytes() {
  // libjpeg reads again from its restart point each time it is called. It leaves more than a
  // marker segment unread only inside a run of 0xFF fill bytes, which it reads through to the
  // end of the buffer; the run means the same with one 0xFF as with many (before a marker,
  // and in entropy-coded data, where FF FF .. 00 is the data byte FF). Dropping the rest
  // keeps the buffer small and every byte of the run read once.
  jpeg_source_mgr& src = m_source.pub;
  const size_t n = src.bytes_in_buffer;
  if (n <= kLongUnread) return;
  size_t run = 0;
  while (run < n && src.next_input_byte[n - 1 - run] == 0xFF) ++run;
  if (run > 1) src.bytes_in_buffer = n - (run - 1);
}

void MlwJpegImage::RunState() {
  if (setjmp(m_errorManager.jump)) {
    FailFromLibrary();
    return;
  }
  switch (m_state) {
    case State::Create: Create(); return;
    case State::Header: ReadHeader(); return;
    case State::Start: StartDecompress(); return;
    case State::Rows: ReadRows(); return;
    case State::StartBuffered: StartBuffered(); return;
    case State::StartPass: StartPass(); return;
    case State::PassRows: ReadPassRows(); return;
    case State::FinishPass: FinishPass(); return;
    case State::Done:
    case State::Error: ClearInput(); return;
  }
  // A value outside the states: the reader's own state is damaged.
  Fail(kMlwDamaged, "JPEG file: damaged");
}

void MlwJpegImage::Create() {
  jpeg_std_error(&m_errorManager.pub);
  m_errorManager.pub.error_exit = ErrorExit;
  m_errorManager.pub.emit_message = EmitMessage;
  m_errorManager.pub.output_message = OutputMessage;
  m_decompress.cinfo.err = &m_errorManager.pub;
  jpeg_create_decompress(&m_decompress.cinfo);
  m_created = 1;
  // Set after creation, which takes a default from the environment.
  m_decompress.cinfo.mem->max_memory_to_use = m_maxDecoderMemory;
  m_source.pub.init_source = InitSource;
  m_source.pub.fill_input_buffer = FillInputBuffer;
  m_source.pub.skip_input_data = SkipInputData;
  m_source.pub.resync_to_restart = jpeg_resync_to_restart;
  m_source.pub.term_source = TermSource;
  m_decompress.cinfo.src = &m_source.pub;
  m_progress.progress_monitor = Progress;
  m_decompress.cinfo.progress = &m_progress;
  m_state = State::Header;
}

void MlwJpegImage::ReadHeader() {
  jpeg_decompress_struct& c = m_decompress.cinfo;
  if (jpeg_read_header(&c, TRUE) == JPEG_SUSPENDED) {
    m_needInput = 1;
    return;
  }
  // Only pixel layouts that become grey or blue, green, red rows: two-component and other
  // unusual files would not fit the three-byte row and are refused.
  int depth = 0;
  if (c.num_components == 1 && c.jpeg_color_space == JCS_GRAYSCALE) {
    c.out_color_space = JCS_GRAYSCALE;
    depth = 8;
  } else if (c.num_components == 3 && (c.jpeg_color_space == JCS_YCbCr || c.jpeg_color_space == JCS_RGB)) {
#ifdef JCS_EXTENSIONS
    c.out_color_space = JCS_EXT_BGR;
#else
    c.out_color_space = JCS_RGB;
#endif
    depth = 24;
  } else if (c.num_components == 4 && (c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK)) {
    c.out_color_space = JCS_CMYK;
    m_fourComponents = 1;
    // Writers that put an Adobe marker store CMYK inverted (0 is full ink).
    m_invertedCmyk = c.saw_Adobe_marker ? 1 : 0;
    depth = 24;
  } else {
    Fail(kMlwNotRead,
         "JPEG file: %d components in colour space %d are not read (only grey, YCbCr, RGB, CMYK, YCCK)",
         c.num_components, static_cast<int>(c.jpeg_color_space));
    return;
  }
  // The picture must fit the pixel store before libjpeg allocates anything for it.
  if (!MlwImageData::CanHold(c.image_width, c.image_height, depth, 0, &m_reason, "JPEG")) {
    Fail(kMlwTooLarge, "JPEG file: too large");
    return;
  }
  m_width = static_cast<int>(c.image_width);
  m_height = static_cast<int>(c.image_height);
  m_depth = depth;
  m_color = depth == 24 ? 1 : 0;
  m_rowBytes = depth == 24 ? m_width * 3 : m_width;
  m_topDown = 1;
  m_paletteCount = 0;
  if (m_fourComponents) {
    m_fourComponentRow.reset(new (std::nothrow) unsigned char[static_cast<size_t>(m_width) * 4]);
    if (!m_fourComponentRow) {
      Fail(kMlwTooLarge, "JPEG file: no memory for a row");
      return;
    }
  }
  m_defaultSmoothing = c.do_block_smoothing;
  m_holdWhole = c.arith_code ? 1 : 0;
  m_buffered = jpeg_has_multiple_scans(&c) ? 1 : 0;
  m_state = m_buffered ? State::StartBuffered : State::Start;
  if (m_owner) m_owner->HeaderReady();
}

bool MlwJpegImage::HaveWholeFile() {
  if (m_haveWhole) return true;
  // Walks entropy-coded data and marker segments up to the end marker, from where the last
  // walk stopped: a marker segment is stepped over by its length, so that bytes inside a
  // table or comment are never taken for the end.
  const unsigned char* p = m_source.pub.next_input_byte;
  const size_t n = m_source.pub.bytes_in_buffer;
  while (m_walkAt < n) {
    if (m_walkSkip > 0) {
      const size_t step = std::min<size_t>(m_walkSkip, n - m_walkAt);
      m_walkAt += static_cast<unsigned>(step);
      m_walkSkip -= static_cast<unsigned>(step);
      continue;
    }
    if (p[m_walkAt] != 0xFF) {
      ++m_walkAt;
      continue;
    }
    if (m_walkAt + 1 >= n) return false;
    const unsigned char code = p[m_walkAt + 1];
    if (code == 0xFF) {
      ++m_walkAt;  // fill byte
    } else if (code == 0x00 || code == 0x01 || (code >= JPEG_RST0 && code <= JPEG_RST0 + 7)) {
      m_walkAt += 2;  // stuffed zero and markers without a length
    } else if (code == JPEG_EOI) {
      m_haveWhole = 1;
      return true;
    } else {
      if (m_walkAt + 4 > n) return false;
      const unsigned length = unsigned(p[m_walkAt + 2]) << 8 | p[m_walkAt + 3];
      m_walkAt += 2;
      m_walkSkip = std::max(length, 2u);
    }
  }
  return false;
}

void MlwJpegImage::StartDecompress() {
  if (m_holdWhole && !HaveWholeFile()) {
    m_needInput = 1;
    return;
  }
  if (jpeg_start_decompress(&m_decompress.cinfo))
    m_state = State::Rows;
  else
    m_needInput = 1;
}

void MlwJpegImage::ReadRows() {
  if (!m_rowBuffer && !AllocRow()) {
    Fail(kMlwTooLarge, "JPEG file: no memory for a row");
    return;
  }
  while (m_state == State::Rows && !m_done) {
    JSAMPROW row = m_fourComponents ? m_fourComponentRow.get() : m_rowBuffer;
    if (jpeg_read_scanlines(&m_decompress.cinfo, &row, 1) == 0) {
      m_needInput = 1;
      return;
    }
    PutRow(row);
  }
}

void MlwJpegImage::StartBuffered() {
  if (m_holdWhole && !HaveWholeFile()) {
    m_needInput = 1;
    return;
  }
  m_decompress.cinfo.buffered_image = TRUE;
  if (jpeg_start_decompress(&m_decompress.cinfo))
    m_state = State::StartPass;
  else
    m_needInput = 1;
}

bool MlwJpegImage::Absorb() {
  jpeg_decompress_struct& c = m_decompress.cinfo;
  for (;;) {
    const int r = jpeg_consume_input(&c);
    if (r == JPEG_SUSPENDED || r == JPEG_REACHED_EOI) return true;
    if (r == JPEG_REACHED_SOS && c.input_scan_number > kMaxScans) {
      Fail(kMlwNotRead, "JPEG file: more than %d scans are not read", kMaxScans);
      return false;
    }
  }
}

void MlwJpegImage::StartPass() {
  jpeg_decompress_struct& c = m_decompress.cinfo;
  if (!Absorb()) return;
  // A pass shows all the input at hand, also what did not fit into the buffer yet; and the
  // last pass waits for the whole file.
  if (!jpeg_input_complete(&c) && (m_bytesLeft > 0 || m_passes >= kMaxPasses - 1)) {
    m_needInput = 1;
    return;
  }
  // A pass begun before the whole file is in does without the smoothing of coefficients
  // still missing, which costs more than the rest of the pass. A pass begun on the whole
  // file decodes with libjpeg's defaults, as djpeg does.
  m_exactPass = jpeg_input_complete(&c) ? 1 : 0;
  c.do_block_smoothing = m_exactPass ? m_defaultSmoothing : FALSE;
  if (jpeg_start_output(&c, c.input_scan_number)) {
    ++m_passes;
    m_rowCounter = 0;
    m_state = State::PassRows;
  } else {
    m_needInput = 1;
  }
}

void MlwJpegImage::ReadPassRows() {
  if (!Absorb()) return;
  if (!m_rowBuffer && !AllocRow()) {
    Fail(kMlwTooLarge, "JPEG file: no memory for a row");
    return;
  }
  while (m_state == State::PassRows) {
    JSAMPROW row = m_fourComponents ? m_fourComponentRow.get() : m_rowBuffer;
    if (jpeg_read_scanlines(&m_decompress.cinfo, &row, 1) == 0) {
      m_needInput = 1;
      return;
    }
    PutRow(row);
  }
}

bool MlwJpegImage::SmoothingIsIdle() const {
  // libjpeg smooths only coefficients of a progressive file that still lack bits; once every
  // bit of every coefficient is in, a pass without smoothing gives the same pixels.
  const jpeg_decompress_struct& c = m_decompress.cinfo;
  if (!c.progressive_mode || !c.coef_bits) return true;
  for (int ci = 0; ci < c.num_components; ++ci)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (c.coef_bits[ci][k] != 0) return false;
  return true;
}

void MlwJpegImage::FinishPass() {
  jpeg_decompress_struct& c = m_decompress.cinfo;
  if (!Absorb()) return;
  if (!jpeg_finish_output(&c)) {
    m_needInput = 1;
    return;
  }
  if (c.input_scan_number > kMaxScans) {
    Fail(kMlwNotRead, "JPEG file: more than %d scans are not read", kMaxScans);
    return;
  }
  if (jpeg_input_complete(&c) && c.input_scan_number == c.output_scan_number && !m_exactPass &&
      !SmoothingIsIdle()) {
    // The last scan was shown by a pass begun before the file ended, without the smoothing
    // that the whole file still gets: once more, exactly.
    m_state = State::StartPass;
  } else if (jpeg_input_complete(&c) && c.input_scan_number == c.output_scan_number) {
    m_done = 1;
    m_state = State::Done;
    ClearInput();
  } else {
    m_state = State::StartPass;
  }
}

void MlwJpegImage::PutRow(unsigned char* row) {
  if (m_done || !m_rowBuffer) return;
  unsigned char* out = m_rowBuffer;
  const int width = m_width;
  if (m_fourComponents) {
    // Ink to light: each channel is its colour's ink share times the black share.
    const unsigned flip = m_invertedCmyk ? 0 : 255;
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = row + 4 * x;
      const unsigned k = p[3] ^ flip;
      out[3 * x] = Scale(p[2] ^ flip, k);
      out[3 * x + 1] = Scale(p[1] ^ flip, k);
      out[3 * x + 2] = Scale(p[0] ^ flip, k);
    }
  }
#ifndef JCS_EXTENSIONS
  else if (m_depth == 24) {
    for (int x = 0; x < width; ++x) std::swap(out[3 * x], out[3 * x + 2]);
  }
#endif
  // The row is complete where it lies.
  m_rowWritePos = m_rowBuffer + m_rowBytes;
  m_rowBytesLeft = 0;
  RowDone();
}

void MlwJpegImage::RowDone() {
  ++m_rowCounter;
  MlwRasterBase::RowDone();
  if (m_rowCounter < m_height) return;
  if (m_buffered) {
    m_state = State::FinishPass;
    m_rowCounter = 0;
  } else {
    m_state = State::Done;
    m_done = 1;
  }
}
