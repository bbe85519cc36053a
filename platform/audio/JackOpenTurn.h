#pragma once
// Turns for opening JACK clients among all of this user's processes. libjack binds the
// socket a server calls a new client back on at a path made of the client's name alone,
// not its server's, and unlinks it once the server has called: two opens of one name at
// once (two instances of the program, or two devices on two servers) unlink and take each
// other's socket, and one of them fails ("Cannot connect to client") or is left without
// its server's notifications. Opens of different names take turns too: four processes
// opening and closing clients of names of their own on one server at once, on a machine
// with every core busy, left one in about ten stuck in libjack for good; with their opens
// taking turns none was.
//
// A turn is a lock on a file beside the sockets, through a descriptor of the turn's own, so
// two threads of one process exclude each other as two processes do. The holder writes the
// time it took the turn into the file. An open stuck on a server that never answers holds
// its file as long as it hangs: once a holder has held its file for longer than any open
// on a working server takes, even on a busy machine, the others pass it and take their
// turns on the next file, still one at a time. How long a waiter itself has waited says
// nothing: behind a queue of working opens it may wait long, and passing one of them would
// open two at once.
#include <string>

namespace platform_audio {

class JackOpenTurn {
public:
    // An open out longer than this is stuck on a server that does not answer. Measured on
    // a machine with every core busy with other work and four processes opening at once,
    // the longest open on a working server took 0.45 s: a bound of half a second would
    // pass working opens.
    static constexpr double kStuckAfterMs = 5000;
    // How many stuck opens of one name are passed before an open goes without a turn.
    static constexpr int kFiles = 3;

    // folder: where the lock files are (beside libjack's sockets).
    explicit JackOpenTurn(const std::string& folder);
    ~JackOpenTurn();  // gives the turn back
    JackOpenTurn(const JackOpenTurn&) = delete;
    JackOpenTurn& operator=(const JackOpenTurn&) = delete;

    // One look at the files at nowMs (CLOCK_MONOTONIC, the one clock every process of
    // the machine reads): true once this open may go. It goes with a turn (file() >= 0),
    // or without one when the files cannot be made or every file is held by a stuck open.
    // A holder is judged stuck only on the second look that finds it unchanged, so that
    // the time a holder killed mid-open left in its file is not taken for its
    // successor's, who writes its own a moment after taking the file.
    bool tryTake(double nowMs);
    // Which file this open holds (0 unless earlier files are held by stuck opens); -1
    // before tryTake says yes or when it went without a turn.
    int file() const { return held_; }
    void release();

private:
    std::string base_;
    int fds_[kFiles];
    double seen_[kFiles];
    int held_ = -1;
    bool done_ = false;
};

// The monotonic clock tryTake reads, in milliseconds.
double jackTurnClockMs();

}  // namespace platform_audio
