// The dispatcher that reports header and rows to a picture object.
#include "MlwImageFile.h"

#include "MarlowImageP.h"

MlwImageFile::~MlwImageFile() = default;

void MlwImageFile::AddRow(const unsigned char* row, const unsigned char* maskRow) {
  if (m_owner) m_owner->AddRow(row, maskRow);
}

void MlwImageFile::HeaderReady() {
  if (m_owner) m_owner->HeaderReady();
}
