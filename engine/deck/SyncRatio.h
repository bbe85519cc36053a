#pragma once
// The pitch at which a deck plays at another deck's tempo: the ratio of the two tempos, or
// twice or half of it, whichever lies nearest to normal speed (a track at half or double
// the tempo plays in time without a large pitch).
double syncRatio(double masterBpm, double ownBpm);

// Below this tempo a deck knows none (an empty deck reports 10), and a sync to it does
// nothing.
constexpr double kSyncableBpm = 20;
