// The limits of the bridge, gathered in one table. The reply time limit and the stub's quit
// time, which the stub shares, are in publishing.h.
#pragma once

#include <windows.h>

// More site folders than this are not looked at: each one costs a FilePrep call and a
// rewrite of the shared INI file, and "Total" comes from outside.
constexpr int kMaxSiteFolders = 1000;
// The time a new stub gets to reach input idle before it is ended.
constexpr DWORD kStubIdleTimeoutMs = 30000;
// How often the wait looks whether the stub process still runs while no message comes.
constexpr UINT kStubPollMs = 100;
