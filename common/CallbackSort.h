#pragma once
// In-place quicksort over a sequence the caller exposes only through callbacks
// (the library sorts its lists with it). Not stable.
#include <cstdint>

using SortGetter = void* (*)(void* context, int index);
using SortSwapper = void (*)(void* context, int a, int b);
using SortComparer = int (*)(void* context, void* a, void* b);  // < 0: a before b

void sortWithCallbacks(void* context, SortGetter getter, int first, unsigned count,
                       SortSwapper swapper, SortComparer comparer);
