// mlwrender: decodes a picture through the image library as a host shows it while it
// arrives, renders it for an in-memory display and writes what the display shows as a BMP
// file; it can also save the picture as GIF or PostScript and draw it stretched for
// printing. `mlwrender --help` lists the options and the exit statuses.
//
// The picture is pushed into a MarlowImage in chunks, rendering after each one. --flat goes
// through ImgOpenSolo and ImgDrawImage into a device context of the window's size instead;
// the options that only the class has (--dither, --zoom, --pan, --chunk, --mask) are refused
// with it. PICTURE is opened through the platform layer, so Windows paths work either way.
#include <MlwImg.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tw/twgdi.h>
#include <tw/twpath.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace {

struct Options {
  std::string picture, out, mask;  // "-": standard input or output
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

constexpr char kProgram[] = "mlwrender";

// Exit statuses.
enum Status {
  kDone = 0,
  kCannotRead = 1,  // the picture cannot be opened or read, or its rows were lost
  kWrongUse = command_line::kUsageStatus,
  kCannotWrite = 3,  // an output cannot be written
  kNoMask = 4,       // --mask on a picture without a mask (the display bitmap is written)
};

int Help() {
  std::printf(
      "usage: mlwrender PICTURE OUT.bmp [options]\n"
      "       mlwrender PICTURE [--gif OUT.gif] [--ps OUT.ps] [--print WxH OUT.bmp] [options]\n"
      "       mlwrender --help | --version\n"
      "\n"
      "Decodes PICTURE (BMP, GIF, JPEG, PCX, TIFF or an EPS file's TIFF preview) in chunks, as a\n"
      "host shows a picture while it arrives, and writes what an in-memory display shows as a BMP\n"
      "file. PICTURE may be a host path or a Windows path; - reads standard input. An output\n"
      "named - goes to standard output (then the picture's description goes to standard error).\n"
      "\n"
      "  --bpp 1|4|8|16|24|32  bits per pixel of the display (default 24)\n"
      "  --dither 1|2|3        how a display of 8 bits or fewer shows colour: 1 a palette made for\n"
      "                        the picture (median cut), 2 the fixed palette of a 6x8x4 cube, 16\n"
      "                        greys and the 8 system colours (default), 3 a 6x6x6 cube\n"
      "  --window WxH          the window's size (default: the picture's size, also when zoomed)\n"
      "  --zoom Z              scale the picture by Z (0.25 is a quarter); the window keeps its\n"
      "                        size, so a smaller picture leaves the rest of it white\n"
      "  --pan X,Y             the picture's pixel shown at the window's top left corner\n"
      "  --chunk N             push the file in pieces of N bytes (default 4096)\n"
      "  --mask MASK.bmp       also write the picture's transparency mask\n"
      "  --flat                draw through ImgOpenSolo and ImgDrawImage instead of the class\n"
      "  --memory MB           the image library's frame pool (default 64); pixels beyond it\n"
      "                        page through the swap file in the temporary folder\n"
      "  --gif OUT.gif         also save the picture as a GIF87a file; --interlace interlaces it\n"
      "  --ps OUT.ps           also write PostScript showing the picture, one pixel a point;\n"
      "                        --grey in grey\n"
      "  --print WxH OUT.bmp   also draw the whole picture stretched to W x H pixels\n"
      "\n"
      "Exit status: 0 done; 1 the picture cannot be read (or rows were lost in the swap file);\n"
      "2 wrong usage; 3 an output cannot be written; 4 --mask on a picture without a mask.\n");
  return kDone;
}

using command_line::ParseInt;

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

// The formats a file name's extension may name; an output of one format under another's
// extension is refused, since a reader that trusts the name would be misled.
const char* FormatOfExtension(const std::string& ext) {
  static const struct {
    const char* ext;
    const char* format;
  } kNames[] = {
      {"bmp", "BMP"},  {"dib", "BMP"},   {"gif", "GIF"},   {"ps", "PostScript"}, {"eps", "PostScript"},
      {"png", "PNG"},  {"jpg", "JPEG"},  {"jpeg", "JPEG"}, {"jpe", "JPEG"},      {"jfif", "JPEG"},
      {"tif", "TIFF"}, {"tiff", "TIFF"}, {"pcx", "PCX"},   {"ppm", "PPM"},       {"pgm", "PGM"},
      {"pbm", "PBM"},  {"pnm", "PNM"},   {"pam", "PAM"},   {"webp", "WebP"},     {"tga", "TGA"},
      {"ico", "ICO"},  {"xpm", "XPM"},   {"xbm", "XBM"},   {"pdf", "PDF"},       {"svg", "SVG"}};
  for (auto& n : kNames)
    if (ext == n.ext) return n.format;
  return nullptr;
}

// Empty when the output name suits the format written; otherwise what is wrong with it.
std::string CheckOutputName(const std::string& path, const char* format, const char* option) {
  if (path.empty()) return std::string(option) + " needs a file name";
  if (path == "-") return "";
  const char* named = FormatOfExtension(command_line::Extension(path));
  if (named && std::strcmp(named, format) != 0)
    return path + ": the name says " + named + ", but " +
           (std::strcmp(option, "OUT") == 0 ? std::string("the output") : std::string(option)) +
           " is written as " + format;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path + ": is a folder";
  return "";
}

// Parses the command line; 0 to go on, or the status to exit with (after the message).
int Parse(int argc, char** argv, Options& o, bool& exitNow) {
  using command_line::UsageError;
  exitNow = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (command_line::IsHelp(a)) {
      exitNow = true;
      return Help();
    }
    if (command_line::IsVersion(a)) {
      exitNow = true;
      return command_line::PrintVersion(kProgram);
    }
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto bad = [&](const char* s, const char* wanted) {
      if (!s) return UsageError(kProgram, "%s needs a value (%s)", a.c_str(), wanted);
      return UsageError(kProgram, "%s %s: %s", a.c_str(), s, wanted);
    };
    long v;
    if (a == "--dither" || a == "--zoom" || a == "--pan" || a == "--chunk" || a == "--mask")
      o.classOnly.push_back(a);
    if (a == "--bpp") {
      const char* s = value();
      if (!s || !ParseInt(s, 1, 32, v) || (v != 1 && v != 4 && v != 8 && v != 16 && v != 24 && v != 32))
        return bad(s, "the bits per pixel are 1, 4, 8, 16, 24 or 32");
      o.bpp = (int)v;
    } else if (a == "--dither") {
      const char* s = value();
      if (!s || !ParseInt(s, 1, 3, v)) return bad(s, "the dither is 1, 2 or 3");
      o.dither = (int)v;
    } else if (a == "--window") {
      const char* s = value();
      if (!s || !ParsePair(s, 'x', 1, 16384, o.windowWidth, o.windowHeight))
        return bad(s, "the window is WIDTHxHEIGHT, each 1 to 16384");
    } else if (a == "--zoom") {
      const char* s = value();
      char* end = nullptr;
      if (s) o.zoom = std::strtod(s, &end);
      // The library keeps zooms where a pixel stands for at most 65536 of the other's.
      if (!s || !*s || *end || !std::isfinite(o.zoom) || o.zoom < 1.0 / 65536 || o.zoom > 65536)
        return bad(s, "the zoom is a number from 1/65536 to 65536");
      o.zoomSet = true;
    } else if (a == "--pan") {
      const char* s = value();
      if (!s || !ParsePair(s, ',', -1000000, 1000000, o.panX, o.panY))
        return bad(s, "the pan is X,Y, each -1000000 to 1000000");
    } else if (a == "--chunk") {
      const char* s = value();
      if (!s || !ParseInt(s, 1, 1 << 30, v))
        return bad(s, "the chunk is a number of bytes from 1 to 1073741824");
      o.chunk = v;
    } else if (a == "--memory") {
      const char* s = value();
      if (!s || !ParseInt(s, 1, 4096, v)) return bad(s, "the memory is a number of megabytes from 1 to 4096");
      o.memoryMB = v;
    } else if (a == "--mask") {
      const char* s = value();
      if (!s || !*s) return bad(s, "a file name");
      o.mask = s;
    } else if (a == "--flat") {
      o.flat = true;
    } else if (a == "--gif") {
      const char* s = value();
      if (!s || !*s) return bad(s, "a file name");
      o.gif = s;
    } else if (a == "--interlace") {
      o.interlace = true;
    } else if (a == "--ps") {
      const char* s = value();
      if (!s || !*s) return bad(s, "a file name");
      o.ps = s;
    } else if (a == "--grey") {
      o.grey = true;
    } else if (a == "--print") {
      const char* size = value();
      const char* s = size ? value() : nullptr;
      if (!size || !ParsePair(size, 'x', 1, 16384, o.printWidth, o.printHeight))
        return bad(size, "the size is WIDTHxHEIGHT, each 1 to 16384, then a file name");
      if (!s || !*s) return bad(s, "a size and a file name");
      o.print = s;
    } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
      return UsageError(kProgram, "unknown option %s", a.c_str());
    } else {
      positional.push_back(a);
    }
  }
  const bool otherOutput = !o.gif.empty() || !o.ps.empty() || !o.print.empty();
  if (positional.empty()) return UsageError(kProgram, "no picture given");
  if (positional.size() > 2)
    return UsageError(kProgram, "one picture and one output, not %s", positional[2].c_str());
  if (positional.size() == 1 && !otherOutput) return UsageError(kProgram, "no output given");
  if (o.interlace && o.gif.empty()) return UsageError(kProgram, "--interlace applies with --gif only");
  if (o.grey && o.ps.empty()) return UsageError(kProgram, "--grey applies with --ps only");
  if (o.flat && otherOutput) return UsageError(kProgram, "--gif, --ps and --print do not apply with --flat");
  o.picture = positional[0];
  if (positional.size() == 2) o.out = positional[1];
  if (o.flat && !o.classOnly.empty())
    return UsageError(kProgram, "%s does not apply with --flat", o.classOnly.front().c_str());
  if (o.flat && o.picture == "-")
    return UsageError(kProgram, "--flat reads a named file, not standard input");
  struct stat st;
  if (o.picture != "-" && stat(o.picture.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return UsageError(kProgram, "%s is a folder, not a picture", o.picture.c_str());
  const struct {
    const std::string& path;
    const char* format;
    const char* option;
  } outputs[] = {{o.out, "BMP", "OUT"},
                 {o.mask, "BMP", "--mask"},
                 {o.gif, "GIF", "--gif"},
                 {o.ps, "PostScript", "--ps"},
                 {o.print, "BMP", "--print"}};
  int toStdout = 0;
  for (auto& out : outputs) {
    if (out.path.empty()) continue;
    const std::string why = CheckOutputName(out.path, out.format, out.option);
    if (!why.empty()) return UsageError(kProgram, "%s", why.c_str());
    if (out.path == "-") ++toStdout;
  }
  if (toStdout > 1) return UsageError(kProgram, "only one output can go to standard output");
  return 0;
}

// The picture file, opened through the platform layer and read in large pieces, or
// standard input for "-".
class PictureFile {
 public:
  explicit PictureFile(const std::string& path)
      : m_stdin(path == "-"),
        m_handle(m_stdin ? INVALID_HANDLE_VALUE
                         : CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~PictureFile() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  }
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;

  bool IsOpen() const { return m_stdin || m_handle != INVALID_HANDLE_VALUE; }
  // -1 when unknown (standard input).
  long long Size() const {
    if (m_stdin) return -1;
    DWORD high = 0;
    const DWORD low = GetFileSize(m_handle, &high);
    return low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR ? -1 : (long long)high << 32 | low;
  }
  // Reads up to n bytes; 0 at the end of the file or on an error.
  size_t Read(unsigned char* buffer, size_t n) {
    n = std::min<size_t>(n, 1u << 30);
    if (m_stdin) {
      for (;;) {
        const ssize_t got = ::read(0, buffer, n);
        if (got >= 0) return size_t(got);
        if (errno != EINTR) return 0;
      }
    }
    DWORD got = 0;
    if (!ReadFile(m_handle, buffer, (DWORD)n, &got, nullptr)) return 0;
    return got;
  }

 private:
  bool m_stdin;
  HANDLE m_handle;
};

// Where an output is written: its own name, or for "-" a temporary file that goes to
// standard output once it is complete, so that a failed writer sends nothing.
class OutputFile {
 public:
  explicit OutputFile(const std::string& name) : m_name(name) {
    if (name != "-") {
      m_path = name;
      return;
    }
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/mlwrender-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return;
    ::close(fd);
    m_path = pattern;
  }
  ~OutputFile() {
    if (m_name == "-" && !m_path.empty()) ::unlink(m_path.c_str());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The path to give the writer; empty when no temporary file could be made.
  const std::string& Path() const { return m_path; }
  const char* Name() const { return m_name == "-" ? "standard output" : m_name.c_str(); }
  // After the writer succeeded: copies the temporary file to standard output.
  bool Finish() {
    if (m_name != "-") return true;
    FILE* in = std::fopen(m_path.c_str(), "rb");
    if (!in) return false;
    char buffer[65536];
    bool ok = true;
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
      if (std::fwrite(buffer, 1, n, stdout) != n) ok = false;
    ok = ok && !std::ferror(in) && std::fflush(stdout) == 0;
    std::fclose(in);
    return ok;
  }

 private:
  std::string m_name, m_path;
};

// Where the picture's description goes: standard output, unless an output goes there.
FILE* g_info = stdout;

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

const char* PictureName(const Options& o) { return o.picture == "-" ? "standard input" : o.picture.c_str(); }

int Fail(const Options& o, const char* why) {
  std::fprintf(stderr, "mlwrender: %s: %s\n", PictureName(o), why);
  return kCannotRead;
}

int CannotWrite(const OutputFile& out, const char* detail = "") {
  std::fprintf(stderr, "mlwrender: %s: cannot be written%s\n", out.Name(), detail);
  return kCannotWrite;
}

// Writes a bitmap or a device context's bitmap to the output.
template <typename Source>
int WriteBitmap(Source source, const std::string& name) {
  OutputFile out(name);
  if (out.Path().empty() || !source || !TwWriteBitmapFile(source, out.Path().c_str()) || !out.Finish())
    return CannotWrite(out);
  return kDone;
}

int RunFlat(const Options& o, HDC screen) {
  MarlowImage* picture = ImgOpenSolo(o.picture.c_str(), 0);
  if (!picture) {
    char why[256];
    ImgGetLastError(nullptr, why, sizeof why);
    return Fail(o, *why ? why : "cannot be read as a picture");
  }
  std::fprintf(g_info, "%s %d x %d, %d palette entries\n", TypeName(picture->GetType()), picture->GetWidth(),
               picture->GetHeight(), picture->GetNumPalette());
  const int w = o.windowWidth ? o.windowWidth : picture->GetWidth();
  const int h = o.windowHeight ? o.windowHeight : picture->GetHeight();
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP target = CreateCompatibleBitmap(screen, w, h);
  int status = 0;
  if (!dc || !target) {
    std::fprintf(stderr, "mlwrender: no device context of %d x %d\n", w, h);
    status = kCannotWrite;
  } else {
    HGDIOBJ old = SelectObject(dc, target);
    PatBlt(dc, 0, 0, w, h, WHITENESS);
    RECT r = {0, 0, w, h};
    ImgDrawImage(picture, dc, &r, 0);
    status = WriteBitmap(dc, o.out);
    SelectObject(dc, old);
  }
  if (target) DeleteObject(target);
  if (dc) DeleteDC(dc);
  ImgClose(picture);
  return status;
}

// A picture with a header that is no longer valid has lost rows in the swap file, or was given
// up for another reason: says so.
bool LostRows(const Options& o, MarlowImage& picture) {
  if (!picture.IsInfoValid() || picture.IsValid()) return false;
  char why[256];
  if (ImgGetLastError(&picture, why, sizeof why) != 0 && !std::strstr(why, "rows of the picture were lost")) {
    Fail(o, why);
    return true;
  }
  std::fprintf(stderr,
               "mlwrender: %s: rows of the picture were lost: the swap file in the temporary folder %s "
               "could not be written or read\n",
               PictureName(o), TemporaryFolder().c_str());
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
  if (LostRows(o, picture)) return kCannotRead;
  if (!picture.IsValid() || !picture.IsInfoValid() || picture.GetWidth() == 0) {
    // The library's reason: what it gave up on, or what it still waited for at the end.
    char why[256];
    const bool givenUp = ImgGetLastError(&picture, why, sizeof why) != 0;
    if (!*why) return Fail(o, "not a picture this library reads");
    if (!givenUp) std::strncat(why, " (the file ended)", sizeof why - std::strlen(why) - 1);
    return Fail(o, why);
  }
  std::fprintf(g_info, "%s %d x %d, %d palette entries%s\n", TypeName(picture.GetType()), picture.GetWidth(),
               picture.GetHeight(), picture.GetNumPalette(), picture.IsDone() ? "" : " (incomplete)");
  if (!o.gif.empty()) {
    OutputFile out(o.gif);
    if (out.Path().empty()) return CannotWrite(out);
    // WriteFile has no result: it leaves the reason for a failure in GetLastError.
    SetLastError(ERROR_SUCCESS);
    picture.WriteFile(out.Path().c_str(), MlwImageGif, o.interlace ? 1 : 0);
    if (GetLastError() != ERROR_SUCCESS) {
      const std::string detail = " (error " + std::to_string((unsigned long)GetLastError()) + ")";
      return CannotWrite(out, detail.c_str());
    }
    if (!out.Finish()) return CannotWrite(out);
  }
  if (!o.ps.empty()) {
    OutputFile out(o.ps);
    if (out.Path().empty() || !WritePostScript(picture, out.Path(), o.grey) || !out.Finish())
      return CannotWrite(out);
  }
  if (!o.print.empty()) {
    OutputFile out(o.print);
    if (out.Path().empty() || !WritePrint(picture, screen, o.printWidth, o.printHeight, out.Path()) ||
        !out.Finish())
      return CannotWrite(out);
  }
  if (LostRows(o, picture)) return kCannotRead;
  if (o.out.empty()) return kDone;
  if (!bitmap) {
    // The library says why it made no display bitmap (its size limit, or memory).
    char why[256];
    ImgGetLastError(nullptr, why, sizeof why);
    const std::string detail = std::string(": ") + (*why ? why : "no display bitmap");
    OutputFile out(o.out);
    return CannotWrite(out, detail.c_str());
  }
  if (const int status = WriteBitmap(bitmap, o.out)) return status;
  if (!o.mask.empty()) {
    HBITMAP mask = picture.GetMask(display);
    if (!mask) {
      std::fprintf(stderr, "mlwrender: %s: the picture has no mask; %s is not written\n", PictureName(o),
                   o.mask == "-" ? "standard output" : o.mask.c_str());
      return kNoMask;
    }
    return WriteBitmap(mask, o.mask);
  }
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool exitNow = false;
  if (const int status = Parse(argc, argv, o, exitNow); status != 0 || exitNow) return status;
  if (o.out == "-" || o.mask == "-" || o.gif == "-" || o.ps == "-" || o.print == "-") g_info = stderr;
  if (!TwSetDisplayFormat(o.bpp, 1)) {
    std::fprintf(stderr, "mlwrender: a display of %d bits is not available\n", o.bpp);
    return kWrongUse;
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
