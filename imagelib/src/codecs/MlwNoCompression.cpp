// The pass-through decompressor: input bytes are row bytes.
#include "codecs/MlwNoCompression.h"

MlwNoCompression::MlwNoCompression(int rowLength) : MlwCompression(rowLength) {}

MlwNoCompression::~MlwNoCompression() = default;

void MlwNoCompression::Decompress(const unsigned char* data, unsigned length) { PutBytes(data, length); }
