#pragma once
// 16-byte aligned memory for every PCM and effect buffer that vector code processes.
#include <cstddef>

void* allocAligned16(size_t size);
void freeAligned16(void* p);
