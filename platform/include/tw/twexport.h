// The ordinal table every library of the system carries, made from its export list.
// GetProcAddress finds an export by ordinal through it.
#pragma once

struct TwExport {
  unsigned ordinal;    // 0 ends the table
  const char* name;    // the export's name as the host asks for it
  const char* symbol;  // the linker symbol (mangled for C++ linkage)
};
