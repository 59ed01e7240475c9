// Packing requests of the engine: FilePrep on one auto-delete worker thread at a time.
#pragma once

#include <windows.h>

// The answer to a KindPrepRequest: TRUE when the block was taken and a worker start was
// attempted, FALSE when a job still runs or the block is not a whole, well-formed one.
LRESULT TakePrepRequest(const COPYDATASTRUCT* cds);

// Blocks until a packing worker that runs has ended (at once when none runs). Host thread.
void WaitForPrepWorker();
