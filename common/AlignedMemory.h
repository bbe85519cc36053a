#pragma once
// 16-byte aligned memory for every PCM and effect buffer that vector code processes.
#include <cstddef>

void* allocAligned16(size_t size);
void freeAligned16(void* p);

// A whole track's PCM (tens to hundreds of megabytes), freed with freeAligned16. Laid
// out for the system's large pages where it offers them, so that the loader's first
// writes into a fresh buffer fault in a few hundred large pages, not a page every 4 KB:
// on a first load those faults cost more than decoding the track.
void* allocTrackBuffer(size_t size);
