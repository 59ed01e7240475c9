// The image library's plain functions: open a picture file by name, draw it into a
// rectangle, close it. A picture handle is a MarlowImage pointer, used by one thread at a
// time (see MarlowImage.h).
#pragma once

#include <MarlowImage.h>

struct tagBITMAPINFOHEADER;

extern "C" {
void ImgInit(int unused1, int unused2);
void ImgTerm(void);
MarlowImage* ImgOpenSolo(const char* path, int flag);
int ImgDrawImage(MarlowImage* picture, HDC dc, RECT* rectangle, int flag);
void ImgClose(MarlowImage* picture);
int ImgGetInfo(MarlowImage* picture, struct tagBITMAPINFOHEADER* info);
}
