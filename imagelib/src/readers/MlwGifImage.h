// Reader of the first image of a GIF87a or GIF89a file. Colour indexes are packed into 1-,
// 4- or 8-bit rows; a graphic control extension's transparent colour becomes a mask; an
// interlaced picture is delivered so that every pass shows the whole picture.
#pragma once

#include <memory>

#include "readers/MlwRasterBase.h"

class MlwGifLzw;

class MlwGifImage : public MlwRasterBase {
 public:
  enum class State : int {
    Header = 0,
    GlobalTable = 1,
    BlockType = 2,
    Extension = 3,
    SkipSubBlocks = 4,
    Descriptor = 5,
    LocalTable = 6,
    ImageData = 7,
    Done = 8,
    Error = 9,
  };
  static constexpr unsigned kHeaderBytes = 13;
  static constexpr unsigned kDescriptorBytes = 9;
  // Label, block size, packed byte, delay, transparent index and terminator of a graphic
  // control extension: what the extension handler waits for.
  static constexpr unsigned kExtensionBytes = 7;

  explicit MlwGifImage(MlwRasterImage* owner);
  ~MlwGifImage() override;

  void ProcessData(const unsigned char* data, unsigned length) override;
  void RowDone() override;

  // One decoded row of width colour indexes; rewritten in place and passed to the row builder.
  void PutRow(unsigned char* row);

  static int IsGif(const unsigned char* data, unsigned length);

 private:
  int m_entriesRead = 0;
  int m_extensionBytesLeft = 0;
  int m_interlaced = 0;
  std::unique_ptr<MlwGifLzw> m_decoder;
  int m_dataBytesLeft = 0;
  int m_backgroundIndex = 0;
  unsigned char m_subBlock[256];
  int m_pass = 0;
  int m_passCount = 1;
  std::unique_ptr<unsigned char[]> m_maskRow;
  int m_transparentIndex = 0;

 protected:
  // Protected so that a test can overwrite it as damaged memory would; only the reader sets it.
  State m_state = State::Header;

 private:
  int m_rowPosition = 0;
  // Entries the current colour table has in the file; the palette itself always has 2 to
  // the power of the depth entries (the rest black), so every pixel value has a colour.
  int m_tableEntries = 0;
  int m_maskBytes = 0;

  // Runs the handler of the current state once.
  void RunState();
  void ReadHeader();
  void ReadColorTable();
  void ReadBlockType();
  void ReadExtension();
  void SkipSubBlocks();
  void ReadDescriptor();
  void ReadImageData();
  void Fail();
  void AnnounceHeader();
  // Depth of the rows for a colour table of 2^n entries.
  static int DepthFor(int n);
  // Sets depth, table entries and the palette size for a table of 2^n entries.
  bool SetColorTable(int n);
  void SetRowBytes();
  void Skip(int positions);
  void Deliver(int times);
  void EndPassIfComplete();
};
