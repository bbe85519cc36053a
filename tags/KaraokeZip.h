#pragma once
// Karaoke zips: a CD+G graphics file and the song's audio in one archive.

// A karaoke zip's audio entry is extracted whole (the tag reader wants the tags at its
// end, the karaoke player plays it). An entry of this size or more is not extracted at
// all, so that a zip that inflates without end cannot fill the temporary folder: 256 MiB
// holds about 25 minutes of CD-quality WAV, far more than any karaoke song needs.
constexpr int kMaxKaraokeAudioEntryBytes = 256 << 20;
