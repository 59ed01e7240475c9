// The picture class the image library exports. A MarlowImage is a handle: it holds its
// virtual table and a pointer to the implementation, nothing else. Every method gives a
// neutral result (0, type 8, zoom 1.0) when the implementation could not be created.
//
// Threads: a picture belongs to one thread, together with every copy that shares its pixels;
// only that thread calls its methods. Pictures on different threads may be used at once. The
// frame pool that holds resident pixel rows, and its swap file, are shared by every picture
// of the process: SetMaxMemory sets the pool's size for all of them.
#pragma once

#include <MlwTypes.h>

class MarlowImagePP;
class MarlowImage;

// Why a picture was given up, as a code (the one left in GetLastError at that moment) and a
// sentence naming the format and what was not read, copied into text (size bytes, ended by
// a zero). For a picture still being read: 0, and what it waits for. With no picture: the
// last picture this thread gave up (ImgOpenSolo's null included), or 0 and "".
extern "C" DWORD ImgGetLastError(MarlowImage* picture, char* text, int size);

class MarlowImage {
 public:
  MarlowImage();
  MarlowImage(MarlowImage& other);  // shares the other's decoded pixels
  MarlowImage& operator=(MarlowImage& other);
  virtual ~MarlowImage();

  void DestroyBitmap();
  void DestroyMask();
  HBITMAP GetBitmap(MlwDisplay display);
  int GetClosestColor(int red, int green, int blue);
  MlwDitherType GetDither();
  int GetHeight();
  HBITMAP GetMask(MlwDisplay display);
  int GetMaxMemory();
  int GetNumMultiplePalette();
  int GetNumPalette();
  HPALETTE GetMultiplePalette(MlwDisplay display);
  HPALETTE GetPalette();
  int GetPanX();
  int GetPanY();
  MlwImageType GetType();
  int GetUpdateHeight();
  int GetUpdateStart();
  int GetWidth();
  int GetWindowHeight();
  int GetWindowWidth();
  double GetZoom();
  int IsDone();
  int IsInfoValid();
  int IsValid();
  int NeedDither();
  void PrintImage(int mode);
  // Receives the PostScript text of PrintImage; override it in a derived class.
  virtual void PrintOutput(char* text, unsigned length);
  void PrintToDisplay(MlwPrintInfo target, int x, int y, int width, int height);
  void ReadImage(unsigned char* data, unsigned length);
  void RebuildImage();
  void SetDither(MlwDitherType dither);
  void SetMaxMemory(int limit);
  void SetType(MlwImageType type);
  void SetPan(int x, int y);
  void SetWindow(int width, int height);
  void SetZoom(double zoom);
  void WriteFile(const char* path, MlwImageType type, int flag);

 private:
  friend DWORD ImgGetLastError(MarlowImage* picture, char* text, int size);
  MarlowImagePP* m_impl;
};
