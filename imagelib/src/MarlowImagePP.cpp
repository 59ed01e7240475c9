// The picture object that the exported handle owns.
#include "MarlowImagePP.h"

#include <MarlowImage.h>

MarlowImagePP::~MarlowImagePP() = default;

void MarlowImagePP::PrintOutput(char* text, unsigned length) {
  if (m_owner) m_owner->PrintOutput(text, length);
}
