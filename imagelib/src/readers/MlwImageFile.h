// The dispatcher of a picture object: passes the reader's announcements to its owner.
#pragma once

#include "readers/MlwRasterImage.h"

class MarlowImageP;

class MlwImageFile : public MlwRasterImage {
 public:
  explicit MlwImageFile(MarlowImageP* owner) : m_owner(owner) {}
  ~MlwImageFile() override;

  void AddRow(const unsigned char* row, const unsigned char* maskRow) override;
  void HeaderReady() override;

  MarlowImageP* m_owner;
};
