// Reader of run-length encoded PCX files: 1 bit in 1 plane (2 colours of the header), 1 bit
// in 4 planes (16 colours of the header), 8 bits in 1 plane (256 colours after the image data) and 8 bits in
// 3 planes (24-bit colour). Planar scan lines are recombined into packed pixels; an 8-bit picture is held
// back until its palette has arrived.
#pragma once

#include <memory>

#include "readers/MlwRasterBase.h"

class MlwImageData;

class MlwPcxImage : public MlwRasterBase {
 public:
  enum class State : int {
    Header = 0,
    Image = 1,
    Palette = 3,
    PaletteMarker = 4,
    Done = 5,
    Error = 6,
  };
  static constexpr unsigned kHeaderBytes = 128;
  static constexpr unsigned char kPaletteMarker = 12;

  explicit MlwPcxImage(MlwRasterImage* owner);
  ~MlwPcxImage() override;

  // 1 when the first byte of a first chunk is the PCX manufacturer byte 10.
  static int IsPcx(const unsigned char* data, unsigned length);

  void ProcessData(const unsigned char* data, unsigned length) override;
  void RowDone() override;

 private:
  // Gives up the reader's reference to its held rows.
  struct ReleaseStore {
    void operator()(MlwImageData* data) const;
  };

 protected:
  // Protected so that a test can overwrite it as damaged memory would; only the reader sets it.
  State m_state = State::Header;

 private:
  int m_rowsDone = 0;
  std::unique_ptr<unsigned char[]> m_planeLine;  // a copy of the scan line being recombined
  int m_paletteEntriesRead = 0;
  int m_bytesPerLine = 0;
  int m_planes = 0;
  // The rows of an 8-bit picture until its palette has come: a pixel store of their own, so
  // they page to the swap file like any picture instead of filling memory.
  std::unique_ptr<MlwImageData, ReleaseStore> m_heldRows;
  int m_runState = 0;  // 1 while the value byte of a run is awaited
  int m_runLength = 0;

  // Runs the handler of the current state once.
  void RunState();
  void ReadHeader();
  void ReadImageData();
  void ReadPaletteMarker();
  void ReadPalette();
  void Fail();
  void Finish();
  // Appends count copies of a run's value to the scan lines, never past the last row.
  void PutRun(unsigned char value, unsigned count);
};
