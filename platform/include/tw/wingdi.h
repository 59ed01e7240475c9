// wingdi part of <windows.h>: an in-memory raster model of the Windows drawing services
// (device contexts, device-dependent bitmaps, logical palettes, DIB transfers, blits).
// The rules this model follows (system palette, pixel storage per depth, colour conversion,
// stretch sampling) are written down in platform/gdi/RULES.md.
//
// GetDC, ReleaseDC, FillRect and ScrollDC live in user32 on Windows; they are declared here
// because they draw, and they are implemented by the drawing library (libtwgdi). winuser.h
// must not declare them again.
#pragma once

#include <tw/windef.h>

// ---------------------------------------------------------------------------------------------
// Records

typedef struct tagRGBQUAD {
  // Blue comes first here, while PALETTEENTRY starts with red. Both records are four bytes, so a
  // raw memory copy between them compiles but swaps red and blue; convert field by field.
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD, *LPRGBQUAD;

typedef struct tagRGBTRIPLE {
  BYTE rgbtBlue;
  BYTE rgbtGreen;
  BYTE rgbtRed;
} RGBTRIPLE, *LPRGBTRIPLE;

typedef struct tagPALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
} PALETTEENTRY, *PPALETTEENTRY, *LPPALETTEENTRY;

// The declared array already holds one entry, so a palette of n entries takes sizeof(LOGPALETTE) +
// (n - 1) * 4 bytes. For 256 entries that is 8 + 255 * 4 = 1028.
typedef struct tagLOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];  // palNumEntries entries follow in memory
} LOGPALETTE, *PLOGPALETTE, *LPLOGPALETTE;

// Device-dependent bitmap description (GetObjectA). 64-bit layout: the bits pointer is
// pointer-sized and naturally aligned (32 bytes in all).
typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  // The four LONGs and two WORDs before it fill 20 bytes; four bytes of padding then bring the
  // pointer to offset 24.
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

// The records of BMP files and DIB transfers keep their packed file layout.
#pragma pack(push, 2)
typedef struct tagBITMAPFILEHEADER {
  WORD bfType;
  // Two-byte packing puts this DWORD at offset 2, straight after bfType. With natural alignment it
  // would move to offset 4 and the record would grow from 14 to 16 bytes, so headers read straight
  // from a BMP file would be misread.
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
} BITMAPFILEHEADER, *LPBITMAPFILEHEADER, *PBITMAPFILEHEADER;
#pragma pack(pop)

typedef struct tagBITMAPCOREHEADER {
  DWORD bcSize;
  WORD bcWidth;
  WORD bcHeight;
  WORD bcPlanes;
  WORD bcBitCount;
} BITMAPCOREHEADER, *LPBITMAPCOREHEADER, *PBITMAPCOREHEADER;

// No packing is needed here: each field already falls on its natural boundary, and 3 * 4 + 2 * 2 +
// 6 * 4 gives the 40 bytes of the file format.
typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows bottom-up; negative: top-down
  WORD biPlanes;
  // Together with the width this gives the row stride, which DIBs round up to whole DWORDs:
  // ((biWidth * biBitCount + 31) / 32) * 4. A 24-bit row of 5 pixels has 120 bits, or 15 bytes,
  // and takes 16.
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  // For depths up to 8 bits, 0 stands for the full table of 1 << biBitCount entries, not for an
  // empty one.
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER, *PBITMAPINFOHEADER;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  // sizeof(BITMAPINFO) covers a single colour, so a larger table needs its own allocation: 40 +
  // 256 * 4 = 1064 bytes for 256 RGBQUADs, or 40 + 256 * 2 = 552 when the entries are 16-bit
  // palette indexes (DIB_PAL_COLORS).
  RGBQUAD bmiColors[1];  // the colour table (or 16-bit palette indexes) follows
} BITMAPINFO, *LPBITMAPINFO, *PBITMAPINFO;

typedef struct tagLOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
} LOGBRUSH, *PLOGBRUSH, *LPLOGBRUSH;

typedef struct tagLOGPEN {
  UINT lopnStyle;
  // Only the x member carries the pen width; y is not used.
  POINT lopnWidth;
  COLORREF lopnColor;
} LOGPEN, *PLOGPEN, *LPLOGPEN;

// These checks stop the build when a changed field type or packing would shift a layout that file
// data or callers' size arithmetic depends on.
static_assert(sizeof(RGBQUAD) == 4 && sizeof(PALETTEENTRY) == 4);
static_assert(sizeof(BITMAPFILEHEADER) == 14 && offsetof(BITMAPFILEHEADER, bfOffBits) == 10);
static_assert(sizeof(BITMAPINFOHEADER) == 40 && sizeof(BITMAPCOREHEADER) == 12);
static_assert(offsetof(BITMAPINFO, bmiColors) == 40);
static_assert(sizeof(LOGPALETTE) == 8);
static_assert(sizeof(BITMAP) == 32 && offsetof(BITMAP, bmBits) == 24);

// ---------------------------------------------------------------------------------------------
// Constants

// Colours
#define PALETTERGB(r, g, b) (0x02000000 | RGB(r, g, b))
// The high byte tells the kinds of COLORREF apart: 0 for plain RGB, 1 for a palette index, 2 for
// PALETTERGB. The WORD cast keeps a large index out of that byte, so PALETTEINDEX(0x10005) gives
// 0x01000005.
#define PALETTEINDEX(i) ((COLORREF)(0x01000000 | (DWORD)(WORD)(i)))
#define CLR_INVALID 0xFFFFFFFF
#define GDI_ERROR 0xFFFFFFFFL
// Going through LONG_PTR sets every bit of the pointer-sized handle. The value is not NULL, so a
// plain null test does not catch it.
#define HGDI_ERROR ((HANDLE)(LONG_PTR)-1)

// Palette entry flags
#define PC_RESERVED 0x01
#define PC_EXPLICIT 0x02
#define PC_NOCOLLAPSE 0x04

// DIB colour-table usage
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1

// DIB compression
#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L

// Object types (GetObjectType)
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_METADC 4
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_METAFILE 9
// Memory contexts have their own type, so a test for "is this a device context" has to accept this
// value as well as OBJ_DC.
#define OBJ_MEMDC 10

// Stock objects
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define DEFAULT_PALETTE 15

// Brush styles
#define BS_SOLID 0
// The button styles in winuser.h share the BS_ prefix and small values: 1 is BS_NULL for a brush
// but BS_DEFPUSHBUTTON for a button, and the compiler cannot tell them apart.
#define BS_NULL 1
#define BS_HOLLOW BS_NULL

// Pen styles
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6

// Background modes
#define TRANSPARENT 1
#define OPAQUE 2

// Stretch modes
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define STRETCH_ANDSCANS BLACKONWHITE
#define STRETCH_ORSCANS WHITEONBLACK
#define STRETCH_DELETESCANS COLORONCOLOR
#define STRETCH_HALFTONE HALFTONE

// Ternary raster operations
#define SRCCOPY 0x00CC0020
// Bits 16 to 23 are the truth table of the operation. Taking pattern as 0xF0, source as 0xCC and
// destination as 0xAA, source OR destination is 0xCC | 0xAA = 0xEE, the byte seen here.
#define SRCPAINT 0x00EE0086
#define SRCAND 0x008800C6
#define SRCINVERT 0x00660046
#define SRCERASE 0x00440328
#define NOTSRCCOPY 0x00330008
#define NOTSRCERASE 0x001100A6
#define MERGECOPY 0x00C000CA
#define MERGEPAINT 0x00BB0226
#define PATCOPY 0x00F00021
// This one reads the source too, despite its name: pattern OR inverted source OR destination is
// 0xF0 | 0x33 | 0xAA = 0xFB. It therefore does not suit PatBlt, which takes no source context.
#define PATPAINT 0x00FB0A09
#define PATINVERT 0x005A0049
#define DSTINVERT 0x00550009
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062

// GetDeviceCaps indexes
#define DRIVERVERSION 0
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
// Colour depth is BITSPIXEL times PLANES, so neither value is enough alone.
#define PLANES 14
#define NUMBRUSHES 16
#define NUMPENS 18
#define NUMFONTS 22
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
// Meaningful only when RASTERCAPS reports RC_PALETTE, as are NUMRESERVED and COLORRES.
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108

#define DT_RASDISPLAY 1

// RASTERCAPS bits
#define RC_BITBLT 1
#define RC_BANDING 2
#define RC_SCALING 4
#define RC_BITMAP64 8
#define RC_DI_BITMAP 0x0080
#define RC_PALETTE 0x0100
#define RC_DIBTODEV 0x0200
#define RC_STRETCHBLT 0x0800
#define RC_STRETCHDIB 0x2000

// ScrollDC / update regions
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2

// ---------------------------------------------------------------------------------------------
// Device contexts

TWAPI HDC GetDC(HWND hwnd);  // NULL: the screen
// Pairs with GetDC; contexts from CreateDCA and CreateCompatibleDC are ended with DeleteDC
// instead.
TWAPI int ReleaseDC(HWND hwnd, HDC hdc);
TWAPI HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void* initData);
TWAPI HDC CreateCompatibleDC(HDC hdc);  // NULL: compatible with the screen
TWAPI BOOL DeleteDC(HDC hdc);
TWAPI int GetDeviceCaps(HDC hdc, int index);

// ---------------------------------------------------------------------------------------------
// Objects

TWAPI HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
TWAPI BOOL DeleteObject(HGDIOBJ obj);
TWAPI int GetObjectA(HANDLE obj, int size, LPVOID out);
TWAPI DWORD GetObjectType(HGDIOBJ obj);
// The number of drawing objects the process holds (flags GR_GDIOBJECTS), stock objects not
// counted; a user32 call on Windows, here beside the objects it counts. Only the current
// process (its pseudo handle) is answered; anything else gives 0.
#define GR_GDIOBJECTS 0
TWAPI DWORD GetGuiResources(HANDLE process, DWORD flags);
TWAPI HGDIOBJ GetStockObject(int index);
TWAPI HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
TWAPI HBRUSH CreateSolidBrush(COLORREF color);
TWAPI HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
TWAPI HPEN CreatePen(int style, int width, COLORREF color);
#define GetObject GetObjectA
#define CreateDC CreateDCA

// ---------------------------------------------------------------------------------------------
// Bitmaps

TWAPI HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
TWAPI HBITMAP CreateBitmapIndirect(const BITMAP* bitmap);
// A fresh memory context holds a 1 x 1 monochrome bitmap, so passing it here yields a monochrome
// bitmap. Pass the screen or window context to get its colour format.
TWAPI HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
TWAPI LONG GetBitmapBits(HBITMAP bitmap, LONG size, LPVOID bits);
TWAPI LONG SetBitmapBits(HBITMAP bitmap, DWORD size, const void* bits);

// ---------------------------------------------------------------------------------------------
// Palettes

TWAPI HPALETTE CreatePalette(const LOGPALETTE* palette);
TWAPI UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, LPPALETTEENTRY entries);
TWAPI UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries);
TWAPI HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL forceBackground);
// Acts on the palette currently selected in the context, so SelectPalette has to come first.
TWAPI UINT RealizePalette(HDC hdc);
TWAPI UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, LPPALETTEENTRY entries);
TWAPI UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color);
TWAPI COLORREF GetNearestColor(HDC hdc, COLORREF color);

// ---------------------------------------------------------------------------------------------
// Attributes

TWAPI int SetStretchBltMode(HDC hdc, int mode);
TWAPI int GetStretchBltMode(HDC hdc);
TWAPI int SetBkMode(HDC hdc, int mode);
TWAPI int GetBkMode(HDC hdc);
TWAPI COLORREF SetBkColor(HDC hdc, COLORREF color);
TWAPI COLORREF GetBkColor(HDC hdc);
TWAPI COLORREF SetTextColor(HDC hdc, COLORREF color);
TWAPI COLORREF GetTextColor(HDC hdc);

// ---------------------------------------------------------------------------------------------
// Transfers and drawing

TWAPI int SetDIBits(HDC hdc, HBITMAP bitmap, UINT startScan, UINT scanLines, const void* bits,
                    const BITMAPINFO* info, UINT colorUse);
// info is both input and output: the caller fills in the header to request a format, and the
// colour table is written behind it, so the buffer needs room for the whole table.
TWAPI int GetDIBits(HDC hdc, HBITMAP bitmap, UINT startScan, UINT scanLines, LPVOID bits, LPBITMAPINFO info,
                    UINT colorUse);
TWAPI int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                            UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info,
                            UINT colorUse);
TWAPI int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                        int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT colorUse,
                        DWORD rop);
TWAPI BOOL BitBlt(HDC hdc, int x, int y, int width, int height, HDC hdcSrc, int xSrc, int ySrc, DWORD rop);
TWAPI BOOL StretchBlt(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, HDC hdcSrc, int xSrc,
                      int ySrc, int srcWidth, int srcHeight, DWORD rop);
TWAPI BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
// The right and bottom edges are exclusive: left 0 and right 10 cover columns 0 to 9.
TWAPI BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
TWAPI int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
TWAPI BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update,
                    LPRECT updateRect);
TWAPI COLORREF GetPixel(HDC hdc, int x, int y);
// Returns the colour really stored, which can differ from the one requested when the surface
// cannot represent it.
TWAPI COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
