// The limits of the spell-check library, gathered in one table.
#pragma once

#include <spell32.h>

// SpellResult holds room for this many suggestions, whatever its count says.
constexpr int kMaxSuggestions = int(sizeof(SpellResult::entries) / sizeof(SpellResult::entries[0]));
static_assert(kMaxSuggestions == 12);
