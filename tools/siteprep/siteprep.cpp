// siteprep: an example host of the file-preparation library. It creates a notice receiver
// window, fills a FilePrepBlock, calls FilePrep, prints each notice by name as it arrives
// and a last line with the result. `siteprep --help` lists the commands, their results and
// the exit statuses.
//
// FOLDER and the other paths are host paths or Windows paths (C: is the host root unless
// TIDEWELL_DRIVE_C says otherwise); they are printed as host paths.
#include <afxcoll.h>
#include <tw/twpath.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "PrepNoticeWindow.h"
#include "fileprep.h"
#include "zipcallbacks.h"

namespace {

constexpr char kProgram[] = "siteprep";

int g_stopAt = -1;
bool g_verbose = false;
bool g_terminal = false;  // standard error is a terminal: the progress line is drawn there

// A Windows path the library gives as the host path it stands for; other text as it is.
std::string HostText(const char* text) {
  const bool windows =
      std::strchr(text, '\\') != nullptr || (text[0] && text[1] == ':' && isalpha((unsigned char)text[0]));
  if (!windows) return text;
  const std::string host = TwHostPath(text);
  return host.empty() ? text : host;
}

// What the notices of one request said, for the last line.
struct Summary {
  long files = -1, bytes = -1;  // the site, from the total size notice
  long sendFiles = -1, sendBytes = -1;
  long ticks = 0;
  bool progressShown = false;
  std::string packing;  // the entry the zip library last named
  std::string cause;    // why the site was refused, from the failure notice
};
Summary g_summary;

// The progress line: redrawn in place on a terminal, a line of its own with --verbose.
void Progress(const std::string& text) {
  if (g_terminal) {
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    g_summary.progressShown = true;
  } else if (g_verbose) {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  std::fflush(stderr);
}

void EndProgress() {
  if (g_summary.progressShown) std::fprintf(stderr, "\r\033[K");
  g_summary.progressShown = false;
}

const char* NoticeName(int code) {
  switch (code) {
    case NoticeFailed: return "failed";
    case NoticeComplete: return "complete";
    case NoticeArchiveProgressA: return "packing";
    case NoticeArchiveProgressB: return "packing bytes";
    case NoticeScanProgress: return "scan";
    case NoticeCommitDone: return "commit done";
    case NoticeTotalSize: return "total size";
    case NoticeSendSize: return "send size";
    case NoticeShortPath: return "short path";
    case NoticeFoldersMade: return "folders made";
    default: return "unknown notice";
  }
}

void PrintNotice(const PrepNotice& n) {
  if (g_verbose)
    std::fprintf(stderr, "notice %d (%s) percent %d value %d text \"%s\"\n", n.code, NoticeName(n.code),
                 n.percent, n.value, n.text);
  switch (n.code) {
    case NoticeScanProgress:
      if (n.text[0]) {
        // A file whose byte sum differs from the committed one: new or changed.
        EndProgress();
        std::printf("new or changed: %s\n", HostText(n.text).c_str());
      } else if (n.percent == 100) {
        Progress("scanned: " + std::to_string(g_summary.ticks) + " blocks read");
      } else {
        ++g_summary.ticks;
        if (g_terminal || g_summary.ticks % 256 == 1)
          Progress("scanning: " + std::to_string(g_summary.ticks) + " blocks read");
      }
      break;
    case NoticeArchiveProgressA:
    case NoticeArchiveProgressB:
      if (n.text != g_summary.packing) {
        g_summary.packing = n.text;
        EndProgress();
        std::printf("packing: %s\n", HostText(n.text).c_str());
      } else {
        Progress("packing: " + HostText(n.text) + " " + std::to_string(n.percent) + "%");
      }
      break;
    case NoticeTotalSize:
      EndProgress();
      g_summary.files = n.percent;
      g_summary.bytes = (uint32_t)n.value;
      std::printf("site: %d files, %u bytes\n", n.percent, (unsigned)n.value);
      break;
    case NoticeSendSize:
      EndProgress();
      g_summary.sendFiles = n.percent;
      g_summary.sendBytes = (uint32_t)n.value;
      std::printf("to pack: %d files, %u bytes\n", n.percent, (unsigned)n.value);
      break;
    case NoticeFailed:
      EndProgress();
      // A refused site: the names or the figures it stopped at.
      if (n.value == PrepTooLarge || n.value == PrepUnsafeName || n.value == PrepCaseTwins)
        g_summary.cause = n.text;
      break;
    default:
      // The last notices carry the result (and the short path), which the last lines give.
      EndProgress();
      break;
  }
  std::fflush(stdout);
}

// The answer to a notice: 1 (stop) to the size notice --stop-at names.
LRESULT TakeNotice(const PrepNotice& notice) {
  PrepNotice n = notice;
  n.text[sizeof n.text - 1] = 0;
  PrintNotice(n);
  return (n.code == NoticeTotalSize || n.code == NoticeSendSize) && n.code == g_stopAt ? 1 : 0;
}

// Notices count only from this process's own FilePrep call.
bool FromThisProcess() { return TwGetMessageSenderProcessId() == GetCurrentProcessId(); }

// A Windows path as given, or the Windows path of a host path.
std::string WindowsPath(const std::string& path) {
  bool windows = path.find('\\') != std::string::npos ||
                 (path.size() >= 2 && path[1] == ':' && isalpha((unsigned char)path[0]));
  if (windows) return path;
  char* real = realpath(path.c_str(), nullptr);
  std::string host = real ? real : path;
  free(real);
  return TwWindowsPath(host.c_str());
}

// Why the zip library refused, or nothing for a code it does not have.
const char* ZipReason(int code) {
  return code > ZipOk && code <= ZipErrTooLarge ? ZipErrorText(code) : nullptr;
}

// Why a request failed, or nothing for success and for results that say it themselves. The
// zip library's codes lie below the library's own.
const char* PrepReason(int result) {
  if (result == PrepOk || result == PrepNothingChanged) return nullptr;
  if (result < PrepNothingChanged) return ZipReason(result);
  return PrepResultText(result);
}

// The short name of a result for the last line.
const char* ResultName(const std::string& command, int result) {
  if (command == "unpack") return result == 1 ? "unpacked" : "not unpacked";
  return PrepResultName(result);
}

int Help() {
  std::printf(
      "usage: siteprep prepare FOLDER [--clean] [--level N] [--code CODE] [--stop-at 6|7] [--verbose]\n"
      "       siteprep commit FOLDER [--verbose]\n"
      "       siteprep short PATH\n"
      "       siteprep mkdir PATH\n"
      "       siteprep unpack ARCHIVE DESTINATION [--code CODE]\n"
      "       siteprep --help | --version\n"
      "\n"
      "Runs the file-preparation library on a site folder and prints its notices as they come,\n"
      "then a last line with the result's number and name.\n"
      "\n"
      "  prepare   compares FOLDER with its committed file list (_a_c_c_t.fin), writes the\n"
      "            deleted-files list (_a_c_c_t.del) and the new list (_a_c_c_t.tin) and packs\n"
      "            what is new or changed into _a_c_c_t.zip; the last line counts the files\n"
      "            new, changed and deleted and the bytes packed\n"
      "  commit    makes the new list the committed one (after the files were published)\n"
      "  short     prints the short (8.3) form of PATH\n"
      "  mkdir     creates every folder of PATH, then prints its short form\n"
      "  unpack    unpacks ARCHIVE into DESTINATION\n"
      "\n"
      "  --clean       delete the work files first (the committed list among them), so that\n"
      "                every file of the site is packed\n"
      "  --level N     the deflate level of the archive, 0 (stored) to 9 (default 9)\n"
      "  --code CODE   the archive's password: prepare encrypts with it, unpack decrypts\n"
      "  --stop-at 6|7 answer the total-size notice (6) or the send-size notice (7) with\n"
      "                \"stop\", as a host does when the site is too large: result 106\n"
      "  --verbose     also print every notice's fields on standard error, and the progress\n"
      "                line there when it is not a terminal\n"
      "\n"
      "Results: 0 done, 100 nothing changed (prepare), 102 a work file cannot be deleted,\n"
      "103 the new list cannot replace the committed one, 104 a list cannot be written, 105 a\n"
      "folder cannot be entered, 106 stopped at a size notice, 107 more than 1000 files or\n"
      "100000000 bytes, 108 no short form, 109 a folder cannot be made, 110 a name the\n"
      "library does not send, 111 two names that differ only in case, 112 the folder is busy;\n"
      "other numbers are the zip library's. unpack's result is 1 when it worked, else 0.\n"
      "\n"
      "Exit status: 0 for the results 0 and 100 (and unpack's 1), 1 for any other result,\n"
      "2 wrong usage.\n");
  return 0;
}

bool CopyField(char* field, size_t size, const std::string& text, const char* what) {
  if (text.size() >= size) {
    command_line::UsageError(kProgram, "%s is longer than %zu characters", what, size - 1);
    return false;
  }
  strcpy(field, text.c_str());
  return true;
}

// The number of files in a committed list, from its head (-1 when there is none to read).
long ListedFiles(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  unsigned char head[10];
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (got < 6 || head[0] != 1 || head[1] || head[2] || head[3]) return -1;
  const unsigned count16 = head[4] | head[5] << 8;
  if (count16 != 0xFFFF) return count16;
  if (got < 10) return -1;
  return long(head[6] | head[7] << 8 | head[8] << 16 | (unsigned long)head[9] << 24);
}

long LineCount(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  long lines = 0;
  for (int c; (c = std::fgetc(f)) != EOF;)
    if (c == '\n') ++lines;
  std::fclose(f);
  return lines;
}

// What a prepare made, counted from its notices and its work files; read before the
// preparation so that a clean-first pass (which deletes the committed list) counts it as 0.
std::string PrepareCounts(const std::string& hostFolder, long committed) {
  const long deleted = LineCount(hostFolder + "/_a_c_c_t.del");
  std::string text;
  if (g_summary.files >= 0 && g_summary.sendFiles >= 0 && committed >= 0) {
    // The site now holds the files kept, changed and new; the committed list held the
    // files kept, changed and deleted.
    const long added = g_summary.files - committed + deleted;
    if (added >= 0 && added <= g_summary.sendFiles)
      text = std::to_string(added) + " new, " + std::to_string(g_summary.sendFiles - added) + " changed, ";
  }
  if (text.empty() && g_summary.sendFiles >= 0)
    text = std::to_string(g_summary.sendFiles) + " new or changed, ";
  text += std::to_string(deleted) + " deleted";
  struct stat st;
  const std::string archive = hostFolder + "/_a_c_c_t.zip";
  if (stat(archive.c_str(), &st) == 0)
    text += ", " + std::to_string((long long)st.st_size) + " bytes packed into " + archive;
  return text;
}

int Run(const std::string& command, const std::vector<std::string>& operands, FilePrepBlock& block) {
  const std::string caption = "siteprep receiver " + std::to_string(getpid());
  // Its own thread serves the window, so FilePrep's synchronous sends from this one are taken.
  PrepNoticeWindow receiver(caption, TakeNotice, FromThisProcess);
  if (!receiver.hwnd()) {
    fprintf(stderr, "siteprep: cannot create the receiver window\n");
    return 1;
  }
  strcpy(block.notifyCaption, caption.c_str());
  const std::string hostFolder = TwHostPath(block.folder);
  printf("folder %s\n", hostFolder.empty() || command == "mkdir" ? operands[0].c_str() : hostFolder.c_str());
  fflush(stdout);
  // The committed list as the preparation finds it (none after a clean-first pass).
  const long committed = block.cleanFirst ? 0 : ListedFiles(hostFolder + "/_a_c_c_t.fin");
  const int result = FilePrep(&block);
  EndProgress();
  if ((block.mode == ModeShortPath || block.mode == ModeMakeFolders) && result == 0)
    printf("short %s\n", block.folder);
  if (const char* why = PrepReason(result))
    fprintf(stderr, "siteprep: %s failed: %s\n", command.c_str(),
            g_summary.cause.empty() ? why : g_summary.cause.c_str());
  std::string detail;
  if (command == "prepare" && (result == PrepOk || result == PrepNothingChanged))
    detail = ": " + PrepareCounts(hostFolder, committed);
  printf("result %d (%s)%s\n", result, ResultName(command, result), detail.c_str());
  return result == 0 || result == 100 ? 0 : 1;
}

int Unpack(const std::vector<std::string>& operands, const std::string& code) {
  CStringArray none;
  const int result = UnCompressFile(CString(WindowsPath(operands[0]).c_str()),
                                    CString(WindowsPath(operands[1]).c_str()), none, CString(code.c_str()));
  if (result != 1) {
    DWORD error = GetLastError();
    const char* why = error & UnpackErrorFlag ? ZipReason(int(error & ~UnpackErrorFlag)) : nullptr;
    fprintf(stderr, "siteprep: unpack failed: %s\n", why ? why : "no reason given");
  }
  printf("result %d (%s)\n", result, ResultName("unpack", result));
  return result == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using command_line::UsageError;
  for (int i = 1; i < argc; ++i) {
    if (command_line::IsHelp(argv[i])) return Help();
    if (command_line::IsVersion(argv[i])) return command_line::PrintVersion(kProgram);
  }
  if (argc < 2) return UsageError(kProgram, "no command given");
  const std::string command = argv[1];
  const struct {
    const char* name;
    int mode;
    size_t operands;
    const char* options;  // the options it takes, each between blanks
  } kCommands[] = {{"prepare", ModePrepare, 1, " --clean --level --code --stop-at --verbose "},
                   {"commit", ModeCommit, 1, " --verbose "},
                   {"short", ModeShortPath, 1, " --verbose "},
                   {"mkdir", ModeMakeFolders, 1, " --verbose "},
                   {"unpack", 0, 2, " --code "}};
  const auto* spec = &kCommands[0];
  for (; spec != std::end(kCommands) && command != spec->name; ++spec) {
  }
  if (spec == std::end(kCommands)) return UsageError(kProgram, "unknown command %s", command.c_str());

  FilePrepBlock block;
  memset(&block, 0, sizeof block);
  block.blockSize = sizeof block;
  block.reserved1 = 1;
  block.zipLevel = 9;
  block.mode = spec->mode;
  std::string code;
  std::vector<std::string> operands;
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt.size() < 2 || opt[0] != '-') {
      operands.push_back(opt);
      continue;
    }
    if (std::strstr(spec->options, (" " + opt + " ").c_str()) == nullptr)
      return UsageError(kProgram, "%s takes no option %s", command.c_str(), opt.c_str());
    const bool takesValue = opt == "--level" || opt == "--code" || opt == "--stop-at";
    if (takesValue && i + 1 >= argc) return UsageError(kProgram, "%s needs a value", opt.c_str());
    long v = 0;
    if (opt == "--clean") {
      block.cleanFirst = 1;
    } else if (opt == "--verbose") {
      g_verbose = true;
    } else if (opt == "--level") {
      if (!command_line::ParseInt(argv[++i], 0, 9, v))
        return UsageError(kProgram, "--level %s: the level is a number from 0 to 9", argv[i]);
      block.zipLevel = int(v);
    } else if (opt == "--code") {
      // The code goes to the zip library only; it is never printed.
      code = argv[++i];
      if (!CopyField(block.archiveCode, sizeof block.archiveCode, code, "the code"))
        return command_line::kUsageStatus;
    } else if (opt == "--stop-at") {
      if (!command_line::ParseInt(argv[++i], 6, 7, v))
        return UsageError(kProgram, "--stop-at %s: the notice to stop at is 6 (total size) or 7 (send size)",
                          argv[i]);
      g_stopAt = int(v);
    }
  }
  if (operands.size() != spec->operands)
    return UsageError(kProgram, "%s takes %s, not %zu", command.c_str(),
                      spec->operands == 1 ? "one path" : "an archive and a destination", operands.size());
  if (command == "unpack") return Unpack(operands, code);

  const std::string& folder = operands[0];
  if (command == "prepare" || command == "commit") {
    struct stat st;
    if (stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return UsageError(kProgram, "%s is not a folder", folder.c_str());
  }
  // mkdir's path need not exist, so it is not resolved on the host.
  const std::string winFolder = command == "mkdir" && folder.find('\\') == std::string::npos &&
                                        !(folder.size() >= 2 && folder[1] == ':')
                                    ? TwWindowsPath(folder.c_str())
                                    : WindowsPath(folder);
  if (!CopyField(block.folder, sizeof block.folder, winFolder, "the folder"))
    return command_line::kUsageStatus;
  g_terminal = isatty(2);
  return Run(command, operands, block);
}
