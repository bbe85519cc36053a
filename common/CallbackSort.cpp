#include "common/CallbackSort.h"

#include <climits>
#include <cstdint>

namespace {

struct SortCallbacks {
    void* context;
    SortGetter getter;
    SortSwapper swapper;
    SortComparer comparer;
};

// Below this many elements the insertion sort is faster than another partition.
constexpr unsigned kInsertionLimit = 32;

// The pivot choice needs no quality, only spread. A generator of the sort's own keeps it
// deterministic and independent of whoever seeds or draws from the process-wide rand(),
// and, living on the caller's stack, safe when two threads sort at once.
struct PivotGenerator {
    uint32_t state = 0x2545F491u;
    uint32_t next() {
        // xorshift32
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

int compareAt(const SortCallbacks& cb, int a, int b) {
    return cb.comparer(cb.context, cb.getter(cb.context, a), cb.getter(cb.context, b));
}

void swapAt(const SortCallbacks& cb, int a, int b) {
    if (a != b) cb.swapper(cb.context, a, b);
}

// Returns the pivot's final offset from first. Elements left of it are not after the
// pivot, elements right of it not before it.
//
// Both scans stop on elements equal to the pivot, so a run of equal keys (a list sorted
// by a column that is mostly empty) is split in the middle instead of peeled off one
// element per pass, which would take quadratic time. The scans are bounded by each other
// and by the pivot's slot, and both move on after a swap, so even a comparer that is not
// consistent (one that calls an element smaller than itself) ends and never leaves the
// range.
unsigned partition(const SortCallbacks& cb, int first, unsigned count, unsigned pivot) {
    const int last = first + int(count - 1);
    swapAt(cb, first + int(pivot), last);
    int i = first;
    int n = last - 1;
    for (;;) {
        while (i < last && compareAt(cb, i, last) < 0) ++i;
        while (n > i && compareAt(cb, n, last) > 0) --n;
        if (i >= n) break;
        swapAt(cb, i, n);
        ++i;
        --n;
    }
    swapAt(cb, i, last);
    return unsigned(i - first);
}

void insertionSort(const SortCallbacks& cb, int first, unsigned count) {
    for (unsigned k = 1; k < count; ++k) {
        for (int j = first + int(k); j > first && compareAt(cb, j - 1, j) >= 0; --j) {
            swapAt(cb, j - 1, j);
        }
    }
}

void quickSort(const SortCallbacks& cb, int first, unsigned count, PivotGenerator& random) {
    while (count >= kInsertionLimit) {
        const unsigned pivot = partition(cb, first, count, random.next() % count);
        quickSort(cb, first, pivot, random);
        first += int(pivot + 1);
        count -= pivot + 1;
    }
    insertionSort(cb, first, count);
}

}  // namespace

void sortWithCallbacks(void* context, SortGetter getter, int first, unsigned count,
                       SortSwapper swapper, SortComparer comparer) {
    // Every index must be a valid int; a range past INT_MAX cannot be addressed.
    if (count < 2 || int64_t(first) + int64_t(count) - 1 > INT_MAX) return;
    const SortCallbacks cb{context, getter, swapper, comparer};
    PivotGenerator random;
    quickSort(cb, first, count, random);
}
