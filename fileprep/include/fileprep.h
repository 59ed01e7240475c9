// The file-preparation library (BALERZ): its request block, modes, results and progress
// notices, shared with the publishing bridge.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#define BALERZ_API __attribute__((visibility("default")))

// The modes of a request (FilePrepBlock::mode).
enum PrepMode : int32_t {
  ModeClean = 1,        // delete the work files (only as the clean-first pass of a prepare)
  ModePrepare = 2,      // compare with the committed list, write the lists, pack
  ModeCommit = 3,       // make the new list the committed one
  ModeNone = 4,         // nothing
  ModeShortPath = 5,    // the short (8.3) form of `folder`, written back into it
  ModeMakeFolders = 6,  // create every folder of `folder`, then find its short form
};

// Results of FilePrep. Any other value is the zip library's own code.
enum PrepResult : int {
  PrepOk = 0,
  PrepNothingChanged = 100,
  PrepBadMode = 101,  // internal only; FilePrep never returns it
  PrepDeleteFailed = 102,
  PrepRenameFailed = 103,
  PrepListWriteFailed = 104,
  PrepFolderNotEntered = 105,
  PrepCancelled = 106,
  PrepTooLarge = 107,
  PrepNoShortPath = 108,
  PrepMakeFolderFailed = 109,
  PrepUnsafeName = 110,  // a name in the site holds a control character (a line break among
                         // them), a backslash or a colon, or only dots and blanks
  PrepCaseTwins = 111,   // two names in one folder of the site differ only in case
  PrepBusy = 112,        // another preparation or commit of the same folder is running
};

// What a PrepResult means, in a user's words. Any other value is the zip library's own code,
// which zipcallbacks.h's ZipErrorText explains; it gets a neutral text here.
inline const char* PrepResultText(int result) {
  switch (result) {
    case PrepOk: return "done";
    case PrepNothingChanged: return "nothing changed since the last commit";
    case PrepBadMode: return "the mode is not one of the known modes";
    case PrepDeleteFailed: return "a work file cannot be deleted";
    case PrepRenameFailed: return "the new file list cannot take the committed list's place";
    case PrepListWriteFailed: return "a file list cannot be written";
    case PrepFolderNotEntered: return "the folder or one of its sub-folders cannot be entered";
    case PrepCancelled: return "stopped at a size notice";
    case PrepTooLarge: return "more than 1000 files or 100000000 bytes";
    case PrepNoShortPath: return "no short form of the path is available";
    case PrepMakeFolderFailed: return "a folder cannot be created";
    case PrepUnsafeName:
      return "a name in the folder holds a control character or line break, a backslash or a colon, or only "
             "dots and blanks";
    case PrepCaseTwins: return "two names in one folder differ only in case";
    case PrepBusy: return "another preparation or commit of this folder is running";
  }
  return "the zip library failed";
}

// The short name of a PrepResult, for a one-line report; other values get a neutral name.
inline const char* PrepResultName(int result) {
  switch (result) {
    case PrepOk: return "done";
    case PrepNothingChanged: return "nothing changed";
    case PrepBadMode: return "bad mode";
    case PrepDeleteFailed: return "delete failed";
    case PrepRenameFailed: return "rename failed";
    case PrepListWriteFailed: return "list not written";
    case PrepFolderNotEntered: return "folder not entered";
    case PrepCancelled: return "stopped";
    case PrepTooLarge: return "too large";
    case PrepNoShortPath: return "no short path";
    case PrepMakeFolderFailed: return "folder not made";
    case PrepUnsafeName: return "unsafe name";
    case PrepCaseTwins: return "case twins";
    case PrepBusy: return "busy";
  }
  return "zip library failed";
}

// The request block: packed little-endian, 669 bytes, owned by the caller. It crosses the
// process boundary (the engine sends it), so its layout is fixed.
#pragma pack(push, 1)
struct FilePrepBlock {
  int32_t blockSize;        // 669; not read here
  int32_t reserved1;        // the bridge writes 1; not read here
  int32_t mode;             // a PrepMode; rewritten by FilePrep to 1 or 2 before those run
  int32_t zipLevel;         // compression level of the archive
  int16_t cleanFirst;       // non-zero with mode 2: clean the work files first
  int16_t reserved2;        // the bridge writes 0; not read here
  uint8_t unused[64];       // neither filled nor read
  char notifyCaption[260];  // caption of the window that receives the notices; empty: none
  char folder[260];         // the site folder, the path to shorten or to create
  char archiveCode[65];     // handed to the zip library as the archive's code
};
#pragma pack(pop)

static_assert(sizeof(FilePrepBlock) == 669);
static_assert(offsetof(FilePrepBlock, mode) == 8);
static_assert(offsetof(FilePrepBlock, zipLevel) == 12);
static_assert(offsetof(FilePrepBlock, cleanFirst) == 16);
static_assert(offsetof(FilePrepBlock, reserved2) == 18);
static_assert(offsetof(FilePrepBlock, unused) == 20);
static_assert(offsetof(FilePrepBlock, notifyCaption) == 84);
static_assert(offsetof(FilePrepBlock, folder) == 344);
static_assert(offsetof(FilePrepBlock, archiveCode) == 604);

// Notice codes (PrepNotice::code).
enum PrepNoticeCode : int32_t {
  NoticeFailed = 0,  // a clean that failed (102), or a site refused by a prepare (107, 110,
                     // 111) with its cause in the text, before notice 1
  NoticeComplete = 1,
  NoticeArchiveProgressA = 2,
  NoticeArchiveProgressB = 3,
  NoticeScanProgress = 4,
  NoticeCommitDone = 5,
  NoticeTotalSize = 6,
  NoticeSendSize = 7,
  NoticeShortPath = 8,
  NoticeFoldersMade = 9,
};

// The data kind (COPYDATASTRUCT::dwData) of a notice: this library to the window named in
// the block. The kinds of the stub protocol are in publishing.h.
enum PrepNoticeKind : ULONG_PTR {
  KindPrepNotice = 3,
};

// One progress notice, sent with WM_COPYDATA to the receiver: packed little-endian, 266 bytes.
#pragma pack(push, 1)
struct PrepNotice {
  int32_t code;     // a PrepNoticeCode
  int16_t percent;  // a percentage, or a file count for codes 6 and 7
  int32_t value;    // a PrepResult, a byte total, or 0
  char text[256];   // NUL-terminated, at most 255 characters
};
#pragma pack(pop)

static_assert(sizeof(PrepNotice) == 266);
static_assert(offsetof(PrepNotice, percent) == 4);
static_assert(offsetof(PrepNotice, value) == 6);
static_assert(offsetof(PrepNotice, text) == 10);

// The three window messages this library and the bridge register when they are loaded,
// each defining the identifiers in its own files; a program that includes this header
// registers nothing. Nothing sends them; progress travels as PrepNotice records.
#define FILEPREP_MSG_MAJOR_ZIP_UPDATE "MAJOR_ZIP_UPDATE"
#define FILEPREP_MSG_MINOR_ZIP_UPDATE "MINOR_ZIP_UPDATE"
#define FILEPREP_MSG_TOTAL_FILE_SIZES "TOTAL_FILE_SIZES"

extern const UINT g_nMajorZipUpdateMsg;
extern const UINT g_nMinorZipUpdateMsg;
extern const UINT g_nTotalFileSizesMsg;

// The application-defined bit of a Windows error code, set in UnCompressFile's last error.
constexpr DWORD UnpackErrorFlag = 0x20000000;

class CString;
class CStringArray;

// Carries out one request; returns a PrepResult (or the zip library's code). Ordinal 1.
extern "C" BALERZ_API int FilePrep(FilePrepBlock* block);

// Unpacks every entry of `archive` into `destination`; 1 on success, 0 otherwise. The list
// plays no part. On failure the thread's last error is UnpackErrorFlag with the zip
// library's result (a ZipResult of zipcallbacks.h) in the low bits. Ordinal 2; exported under its plain name
// like FilePrep, the class library's objects passed by address.
extern "C" BALERZ_API int UnCompressFile(const CString& archive, const CString& destination,
                                         const CStringArray& list, const CString& archiveCode);
