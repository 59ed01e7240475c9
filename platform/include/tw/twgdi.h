// Controls of the in-memory display that the drawing services model, for tests and for
// people who want to look at what was drawn. Rules: platform/gdi/RULES.md.
#pragma once

#include <tw/wingdi.h>

// Chooses the display's format: bitsPerPixel × planes must be 1, 4, 8, 16, 24 or 32.
// Resets the system palette to the static colours of the new depth and gives the screen a
// fresh white surface. Device contexts made before keep the format they were made with.
// Returns FALSE (and changes nothing) for an unsupported format.
// Defaults come from TIDEWELL_DISPLAY_BPP (24) and TIDEWELL_DISPLAY_PLANES (1).
TWAPI BOOL TwSetDisplayFormat(int bitsPerPixel, int planes);

// Chooses the screen's size in pixels (1 to 16384 each); a fresh white surface.
// Defaults come from TIDEWELL_DISPLAY_WIDTH (1024) and TIDEWELL_DISPLAY_HEIGHT (768).
TWAPI BOOL TwSetDisplaySize(int width, int height);

// Writes a bitmap (HBITMAP) or what a device context shows (HDC: its selected bitmap, or the
// screen) as a 24-bit bottom-up BMP file at a host path. Palette-based pixels are written in
// the colours of the system palette. Returns FALSE when the handle is not a bitmap or device
// context or the file cannot be written.
TWAPI BOOL TwWriteBitmapFile(HANDLE bitmapOrDC, const char* hostPath);
