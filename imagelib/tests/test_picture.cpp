// The picture object: neutral results, header and row bookkeeping, zoom, copies.
#include <gtest/gtest.h>

#include <MarlowImage.h>

TEST(imagelib_picture, NewPictureGivesStartValues) {
  MarlowImage p;
  EXPECT_EQ(p.IsValid(), 1);
  EXPECT_EQ(p.IsInfoValid(), 0);
  EXPECT_EQ(p.IsDone(), 0);
  EXPECT_EQ(p.GetType(), MlwImageUnknown);
  EXPECT_EQ(p.GetZoom(), 1.0);
  EXPECT_EQ(p.GetDither(), MlwDitherFixed);
  EXPECT_EQ(p.GetWidth(), 0);
  EXPECT_EQ(p.GetHeight(), 0);
  EXPECT_EQ(p.GetUpdateStart(), 0);
  EXPECT_EQ(p.GetUpdateHeight(), 0);
}
