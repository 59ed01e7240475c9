// mlwrender PICTURE [OUT.bmp] [--bpp 1|4|8|16|24|32] [--dither 1|2|3] [--window WxH]
//           [--zoom Z] [--pan X,Y] [--chunk N] [--mask MASK.bmp] [--flat]
//           [--gif OUT.gif [--interlace]] [--ps OUT.ps [--grey]] [--print WxH OUT.bmp]
//           [--memory MB]
//
// Pushes the picture file into a MarlowImage in chunks (rendering after each one, as a host
// shows a picture while it arrives), renders the display bitmap for an in-memory display of
// the given depth and writes it, as the display shows it, to OUT.bmp. --flat goes through
// ImgOpenSolo and ImgDrawImage into a device context of the window's size instead; the
// options that only the class has (--dither, --zoom, --pan, --chunk, --mask) are refused
// with it. PICTURE is opened through the platform layer, so Windows paths work either way.
// --memory sets the image library's frame pool (default 64 MB); pixels beyond it page
// through the swap file in the temporary folder.
// --gif saves the picture as a GIF file (WriteFile). --ps writes a PostScript file that
// shows the picture at the page's origin, one pixel a point (PrintImage through a
// PrintOutput override), in colour or with --grey in grey. --print draws the whole picture
// stretched into an in-memory display context of W x H pixels (PrintToDisplay) and writes
// it out. OUT.bmp may be left out when one of these outputs is asked for.
// Exit status: 0 done, 1 bad arguments, 2 the picture cannot be read (or its rows were
// lost in the swap file), 3 nothing written.
#include <MlwImg.h>
#include <tw/twgdi.h>
#include <tw/twpath.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string picture, out, mask;
  int bpp = 24;
  int dither = 2;
  int windowWidth = 0, windowHeight = 0;
  double zoom = 1.0;
  bool zoomSet = false;
  int panX = 0, panY = 0;
  long chunk = 4096;
  // The image library's frame pool; the library's own default (1 MB) pages most pictures
  // through the swap file, which a host with memory to spare avoids the same way.
  int memoryMB = 64;
  bool flat = false;
  std::string gif;
  bool interlace = false;
  std::string ps;
  bool grey = false;
  std::string print;
  int printWidth = 0, printHeight = 0;
  // Options given that only the class road uses, for refusing them with --flat.
  std::vector<std::string> classOnly;
};

void Usage() {
  std::fprintf(stderr,
               "usage: mlwrender PICTURE OUT.bmp [--bpp 1|4|8|16|24|32] [--dither 1|2|3]\n"
               "                 [--window WxH] [--zoom Z] [--pan X,Y] [--chunk N]\n"
               "                 [--mask MASK.bmp] [--flat] [--gif OUT.gif [--interlace]]\n"
               "                 [--ps OUT.ps [--grey]] [--print WxH OUT.bmp] [--memory MB]\n");
}

bool ParseInt(const char* s, long lo, long hi, long& out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!s[0] || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParsePair(const char* s, char sep, long lo, long hi, int& a, int& b) {
  const char* mid = std::strchr(s, sep);
  if (!mid) return false;
  std::string first(s, mid - s);
  long x, y;
  if (!ParseInt(first.c_str(), lo, hi, x) || !ParseInt(mid + 1, lo, hi, y)) return false;
  a = (int)x;
  b = (int)y;
  return true;
}

bool Parse(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    long v;
    if (a == "--dither" || a == "--zoom" || a == "--pan" || a == "--chunk" || a == "--mask")
      o.classOnly.push_back(a);
    if (a == "--bpp") {
      const char* s = value();
      if (!s || !ParseInt(s, 1, 32, v) || (v != 1 && v != 4 && v != 8 && v != 16 && v != 24 && v != 32))
        return false;
      o.bpp = (int)v;
    } else if (a == "--dither") {
      const char* s = value();
      if (!s || !ParseInt(s, 1, 3, v)) return false;
      o.dither = (int)v;
    } else if (a == "--window") {
      const char* s = value();
      if (!s || !ParsePair(s, 'x', 1, 16384, o.windowWidth, o.windowHeight)) return false;
    } else if (a == "--zoom") {
      const char* s = value();
      char* end = nullptr;
      if (!s) return false;
      o.zoom = std::strtod(s, &end);
      if (*end || !(o.zoom > 0) || !std::isfinite(o.zoom)) return false;
      o.zoomSet = true;
    } else if (a == "--pan") {
      const char* s = value();
      if (!s || !ParsePair(s, ',', -1000000, 1000000, o.panX, o.panY)) return false;
    } else if (a == "--chunk") {
      const char* s = value();
      if (!s || !ParseInt(s, 1, 1 << 30, v)) return false;
      o.chunk = v;
    } else if (a == "--memory") {
      const char* s = value();
      if (!s || !ParseInt(s, 1, 4096, v)) return false;
      o.memoryMB = v;
    } else if (a == "--mask") {
      const char* s = value();
      if (!s) return false;
      o.mask = s;
    } else if (a == "--flat") {
      o.flat = true;
    } else if (a == "--gif") {
      const char* s = value();
      if (!s) return false;
      o.gif = s;
    } else if (a == "--interlace") {
      o.interlace = true;
    } else if (a == "--ps") {
      const char* s = value();
      if (!s) return false;
      o.ps = s;
    } else if (a == "--grey") {
      o.grey = true;
    } else if (a == "--print") {
      const char* size = value();
      const char* s = value();
      if (!size || !s || !ParsePair(size, 'x', 1, 16384, o.printWidth, o.printHeight)) return false;
      o.print = s;
    } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
      return false;
    } else {
      positional.push_back(a);
    }
  }
  const bool otherOutput = !o.gif.empty() || !o.ps.empty() || !o.print.empty();
  if (positional.size() != 2 && !(positional.size() == 1 && otherOutput)) return false;
  if (o.interlace && o.gif.empty()) return false;
  if (o.grey && o.ps.empty()) return false;
  if (o.flat && otherOutput) return false;
  o.picture = positional[0];
  if (positional.size() == 2) o.out = positional[1];
  if (o.flat && !o.classOnly.empty()) {
    std::fprintf(stderr, "mlwrender: %s does not apply with --flat\n", o.classOnly.front().c_str());
    return false;
  }
  return true;
}

// The picture file, opened through the platform layer and read in large pieces.
class PictureFile {
 public:
  explicit PictureFile(const std::string& path)
      : m_handle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~PictureFile() {
    if (IsOpen()) CloseHandle(m_handle);
  }
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;

  bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
  long long Size() const {
    DWORD high = 0;
    const DWORD low = GetFileSize(m_handle, &high);
    return low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR ? -1 : (long long)high << 32 | low;
  }
  // Reads up to n bytes; 0 at the end of the file or on an error.
  size_t Read(unsigned char* buffer, size_t n) {
    DWORD got = 0;
    if (!ReadFile(m_handle, buffer, (DWORD)std::min<size_t>(n, 1u << 30), &got, nullptr)) return 0;
    return got;
  }

 private:
  HANDLE m_handle;
};

// The temporary folder of the swap file, as the library asks for it, and its host path.
std::string TemporaryFolder() {
  char buffer[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, buffer);
  if (n == 0 || n >= MAX_PATH) return "(none)";
  const std::string host = TwHostPath(buffer);
  return std::string(buffer) + (host.empty() ? "" : " (" + host + ")");
}

const char* TypeName(MlwImageType t) {
  switch (t) {
    case MlwImageGif: return "GIF";
    case MlwImageTiff: return "TIFF";
    case MlwImageBmp: return "BMP";
    case MlwImagePcx: return "PCX";
    case MlwImageEps: return "EPS";
    case MlwImageJpeg: return "JPEG";
    default: return "unknown";
  }
}

// A picture whose PostScript text goes to a file.
class PostScriptPicture : public MarlowImage {
 public:
  void PrintOutput(char* text, unsigned length) override {
    if (m_file && std::fwrite(text, 1, length, m_file) != length) m_failed = true;
  }
  FILE* m_file = nullptr;
  bool m_failed = false;
};

// A complete PostScript file around the picture's fragment: the fragment draws into the
// unit square, scaled here to one point a pixel at the page's origin.
bool WritePostScript(PostScriptPicture& picture, const std::string& path, bool grey) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const int w = picture.GetWidth(), h = picture.GetHeight();
  std::fprintf(f,
               "%%!PS-Adobe-3.0\n%%%%BoundingBox: 0 0 %d %d\n%%%%Pages: 1\n%%%%EndComments\n%%%%Page: 1 1\n"
               "gsave\n%d %d scale\n",
               w, h, w, h);
  picture.m_file = f;
  picture.m_failed = false;
  picture.PrintImage(grey ? 1 : 0);
  picture.m_file = nullptr;
  std::fprintf(f, "grestore\nshowpage\n%%%%EOF\n");
  const bool ok = !picture.m_failed && std::fflush(f) == 0 && !std::ferror(f);
  if (std::fclose(f) != 0 || !ok) {
    std::remove(path.c_str());
    return false;
  }
  return true;
}

// Draws the picture into a white in-memory display context of the given size and writes
// what it shows.
bool WritePrint(MarlowImage& picture, HDC screen, int w, int h, const std::string& path) {
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP target = dc ? CreateCompatibleBitmap(screen, w, h) : nullptr;
  bool ok = false;
  if (target) {
    HGDIOBJ old = SelectObject(dc, target);
    PatBlt(dc, 0, 0, w, h, WHITENESS);
    MlwPrintInfo info{dc};
    picture.PrintToDisplay(info, 0, 0, w, h);
    ok = TwWriteBitmapFile(dc, path.c_str()) != FALSE;
    SelectObject(dc, old);
    DeleteObject(target);
  }
  if (dc) DeleteDC(dc);
  return ok;
}

int Fail(const Options& o, const char* why) {
  std::fprintf(stderr, "mlwrender: %s: %s\n", o.picture.c_str(), why);
  return 2;
}

int RunFlat(const Options& o, HDC screen) {
  MarlowImage* picture = ImgOpenSolo(o.picture.c_str(), 0);
  if (!picture) return Fail(o, "cannot be read as a picture");
  std::printf("%s %d x %d, %d palette entries\n", TypeName(picture->GetType()), picture->GetWidth(),
              picture->GetHeight(), picture->GetNumPalette());
  const int w = o.windowWidth ? o.windowWidth : picture->GetWidth();
  const int h = o.windowHeight ? o.windowHeight : picture->GetHeight();
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP target = CreateCompatibleBitmap(screen, w, h);
  int status = 0;
  if (!dc || !target) {
    std::fprintf(stderr, "mlwrender: no device context of %d x %d\n", w, h);
    status = 3;
  } else {
    HGDIOBJ old = SelectObject(dc, target);
    PatBlt(dc, 0, 0, w, h, WHITENESS);
    RECT r = {0, 0, w, h};
    ImgDrawImage(picture, dc, &r, 0);
    if (!TwWriteBitmapFile(dc, o.out.c_str())) {
      std::fprintf(stderr, "mlwrender: %s: cannot be written\n", o.out.c_str());
      status = 3;
    }
    SelectObject(dc, old);
  }
  if (target) DeleteObject(target);
  if (dc) DeleteDC(dc);
  ImgClose(picture);
  return status;
}

// A picture with a header that is no longer valid has lost rows in the swap file: says so.
bool LostRows(const Options& o, MarlowImage& picture) {
  if (!picture.IsInfoValid() || picture.IsValid()) return false;
  std::fprintf(stderr,
               "mlwrender: %s: rows of the picture were lost: the swap file in the temporary folder %s "
               "could not be written or read\n",
               o.picture.c_str(), TemporaryFolder().c_str());
  return true;
}

int Run(const Options& o, HDC screen) {
  PictureFile file(o.picture);
  if (!file.IsOpen()) return Fail(o, "cannot be opened");
  // Pieces of the chunk size are cut from a buffer that large reads fill; it holds a few
  // chunks, or the whole file when that is smaller.
  const size_t chunk = (size_t)o.chunk;
  const long long size = file.Size();
  size_t capacity = std::max<size_t>(chunk, 1 << 20);
  if (size >= 0 && (unsigned long long)size < capacity) capacity = std::max<size_t>((size_t)size, 1);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[capacity]);

  PostScriptPicture picture;
  MlwDisplay display{screen};
  picture.SetDither((MlwDitherType)o.dither);
  if (o.windowWidth) picture.SetWindow(o.windowWidth, o.windowHeight);
  bool viewSet = false;
  bool atEnd = false;
  size_t at = 0, have = 0;
  HBITMAP bitmap = nullptr;
  while (!picture.IsDone()) {
    if (have - at < chunk && !atEnd) {
      std::memmove(buffer.get(), buffer.get() + at, have - at);
      have -= at;
      at = 0;
      while (have < capacity && !atEnd) {
        const size_t got = file.Read(buffer.get() + have, capacity - have);
        if (got == 0) atEnd = true;
        have += got;
      }
    }
    if (at == have) break;
    const size_t n = std::min(chunk, have - at);
    picture.ReadImage(buffer.get() + at, (unsigned)n);
    at += n;
    if (!picture.IsInfoValid()) continue;
    if (!viewSet) {
      // Zoom needs the header; pan and window may come at any time.
      if (o.zoomSet) picture.SetZoom(o.zoom);
      picture.SetPan(o.panX, o.panY);
      viewSet = true;
    }
    if (!o.out.empty()) bitmap = picture.GetBitmap(display);
  }
  // The last rendering, then the check for rows lost in the swap file (again after the
  // other outputs, which read every row).
  if (picture.IsInfoValid() && !o.out.empty()) bitmap = picture.GetBitmap(display);
  if (LostRows(o, picture)) return 2;
  if (!picture.IsValid() || !picture.IsInfoValid() || picture.GetWidth() == 0)
    return Fail(o, "not a picture this library reads");
  std::printf("%s %d x %d, %d palette entries%s\n", TypeName(picture.GetType()), picture.GetWidth(),
              picture.GetHeight(), picture.GetNumPalette(), picture.IsDone() ? "" : " (incomplete)");
  if (!o.gif.empty()) {
    // WriteFile has no result: it leaves the reason for a failure in GetLastError.
    SetLastError(ERROR_SUCCESS);
    picture.WriteFile(o.gif.c_str(), MlwImageGif, o.interlace ? 1 : 0);
    if (GetLastError() != ERROR_SUCCESS) {
      std::fprintf(stderr, "mlwrender: %s: cannot be written (error %lu)\n", o.gif.c_str(),
                   (unsigned long)GetLastError());
      return 3;
    }
  }
  if (!o.ps.empty() && !WritePostScript(picture, o.ps, o.grey)) {
    std::fprintf(stderr, "mlwrender: %s: cannot be written\n", o.ps.c_str());
    return 3;
  }
  if (!o.print.empty() && !WritePrint(picture, screen, o.printWidth, o.printHeight, o.print)) {
    std::fprintf(stderr, "mlwrender: %s: cannot be written\n", o.print.c_str());
    return 3;
  }
  if (LostRows(o, picture)) return 2;
  if (o.out.empty()) return 0;
  if (!bitmap || !TwWriteBitmapFile(bitmap, o.out.c_str())) {
    std::fprintf(stderr, "mlwrender: %s: cannot be written\n", o.out.c_str());
    return 3;
  }
  if (!o.mask.empty()) {
    HBITMAP mask = picture.GetMask(display);
    if (!mask) {
      std::fprintf(stderr, "mlwrender: %s: the picture has no mask\n", o.picture.c_str());
      return 3;
    }
    if (!TwWriteBitmapFile(mask, o.mask.c_str())) {
      std::fprintf(stderr, "mlwrender: %s: cannot be written\n", o.mask.c_str());
      return 3;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    Usage();
    return 1;
  }
  if (!TwSetDisplayFormat(o.bpp, 1)) {
    std::fprintf(stderr, "mlwrender: a display of %d bits is not available\n", o.bpp);
    return 1;
  }
  {
    MarlowImage pool;  // the pool is the library's, set through any picture
    pool.SetMaxMemory(o.memoryMB * 1024);
  }
  HDC screen = GetDC(nullptr);
  const int status = o.flat ? RunFlat(o, screen) : Run(o, screen);
  ReleaseDC(nullptr, screen);
  return status;
}
