#pragma once
// The Unicode 5.2 mapping tables, generated at build time by make_unicode_tables.py
// (see there for the layout). Read them through the mappers in UnicodeSql.h.
#include <cstdint>

namespace unicode_tables {

// Case tables: the mapped unit is unit + block[index[unit >> 8]][unit & 0xFF] (mod 2^16).
extern const uint8_t kFoldIndex[256];
extern const uint16_t kFoldBlocks[][256];
extern const uint8_t kLowerIndex[256];
extern const uint16_t kLowerBlocks[][256];
extern const uint8_t kUpperIndex[256];
extern const uint16_t kUpperBlocks[][256];
extern const uint8_t kTitleIndex[256];
extern const uint16_t kTitleBlocks[][256];

// Unaccent: unit u expands to kUnaccentUnits[row[u & 0xFF] .. row[(u & 0xFF) + 1]) with
// row = kUnaccentOffsets[kUnaccentIndex[u >> 8]]; an empty slice leaves u as it is.
extern const uint8_t kUnaccentIndex[256];
extern const uint16_t kUnaccentOffsets[][257];
extern const uint16_t kUnaccentUnits[];

}  // namespace unicode_tables
