// The record log the scripted test stub writes and the bridge tests read: one header and
// the data of each event, appended and flushed as it happens.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

enum StubEvent : uint32_t {
  EventStarted = 1,      // data: the stub's process id (int32)
  EventRequest = 2,      // kind 0 or 8 WM_COPYDATA: kind, wParam given, the data
  EventPrepAnswer = 3,   // data: the bridge's answer to a packing request (int32)
  EventNotice = 4,       // a PrepNotice received (the record)
  EventQuit = 5,         // WM_STUB_QUIT arrived
  EventExit = 6,         // the program ends on its own
  EventReplyWindow = 7,  // with each request: the reply window's caption; flags bit 0: visible
  EventWaitExpired = 8,  // a wait of the script ran out; data: the action
};

#pragma pack(push, 1)
struct StubRecordHeader {
  uint32_t event;
  uint32_t kind;
  uint32_t flags;  // bit 0: the message's wParam was not 0
  uint32_t size;
};
#pragma pack(pop)

struct StubRecord {
  StubRecordHeader header;
  std::vector<unsigned char> data;
};

inline std::vector<StubRecord> ReadStubLog(const std::string& path) {
  std::vector<StubRecord> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  StubRecordHeader h;
  while (fread(&h, sizeof h, 1, f) == 1) {
    if (h.size > (1u << 20)) break;
    StubRecord r{h, std::vector<unsigned char>(h.size)};
    if (h.size && fread(r.data.data(), 1, h.size, f) != h.size) break;
    out.push_back(std::move(r));
  }
  fclose(f);
  return out;
}
