// Compiles the shared publishing header alone, so that its record layout checks always run.
#include "publishing.h"
