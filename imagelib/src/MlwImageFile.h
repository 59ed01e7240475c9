// The dispatcher of a picture object: passes the reader's announcements to its owner. It
// sits with the picture object, not with the readers, so that no reader depends on the picture.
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
