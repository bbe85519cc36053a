#pragma once
// Byte order for big-endian file and wire formats, and the big-endian 80-bit extended
// float AIFF stores its sample rate in.
#include <cstdint>

void* swapBytes32(void* p);  // reverses 4 bytes in place; returns p
void swapBytes16(void* p);   // exchanges 2 bytes in place

uint16_t readBe16(const uint8_t* p);
uint32_t readBe32(const uint8_t* p);
uint16_t readLe16(const uint8_t* p);
uint32_t readLe32(const uint8_t* p);
uint64_t readLe64(const uint8_t* p);
void writeBe16(uint8_t* p, uint16_t v);
void writeBe32(uint8_t* p, uint32_t v);
void writeLe16(uint8_t* p, uint16_t v);
void writeLe32(uint8_t* p, uint32_t v);
void writeLe64(uint8_t* p, uint64_t v);

// Serves 2 .. 2^31 (every sample rate), rounded half up.
uint32_t extendedToUint(const uint8_t* bytes10);
// Fills bytes 1..9; the caller sets byte 0 to 0x40.
void uintToExtended(uint32_t value, uint8_t* bytes10);
