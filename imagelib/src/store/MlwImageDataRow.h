// The handle of one stored row: its block and, while the block is resident, the address
// of the row's bytes in the block's frame.
#pragma once

class MlwImageDataBlock;

struct MlwImageDataRow {
  MlwImageDataBlock* block = nullptr;
  unsigned char* address = nullptr;  // valid only while block is resident
};
