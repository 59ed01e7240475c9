// The implementation object a MarlowImage handle holds: routes PrintOutput to the handle.
#pragma once

#include "MarlowImageP.h"

class MarlowImage;

class MarlowImagePP : public MarlowImageP {
 public:
  explicit MarlowImagePP(MarlowImage* owner) : m_owner(owner) {}
  MarlowImagePP(MarlowImage* owner, const MarlowImageP* other) : MarlowImageP(other), m_owner(owner) {}
  ~MarlowImagePP() override;

  void PrintOutput(char* text, unsigned length) override;

  MarlowImage* m_owner;
};
