#pragma once
// The now-playing check: at most every 2 s, each track the audience hears (a playing deck
// with its channel open that no other playing deck drowns) is announced once: to an instant messenger's now-playing
// status, as the live stream's title, and as a new entry of the CUE sheet beside a file
// recording. The last two announced files are remembered, so crossfading back and forth
// between two tracks announces neither again.
//
// Threads: UI thread only (the main tick). The stream title reaches the server on the
// streaming source's own thread.
#include <cstdint>
#include <functional>
#include <string>

class CorvaneCore;
class RecordControl;

class NowPlaying {
public:
    NowPlaying(CorvaneCore& core, RecordControl& recording);

    // Called on every main tick.
    void updateNowPlaying();
    // Builds the messenger text and hands it to every messenger window found.
    void sendMessengerNowPlaying(const std::string& artist, const std::string& album,
                                 const std::string& title, const std::string& format, bool playing);
    // The messenger text (UTF-16) for a format text that already names the product.
    static std::u16string buildMessengerText(const std::string& artist, const std::string& album,
                                             const std::string& title, const std::string& format,
                                             bool playing);

    CorvaneCore& core;
    RecordControl& recording;
    double lastCheck = 0;
    std::string productName = "Corvane";
    // The performer line of the sheet: the DJ (the account's full name, else its login
    // name; nobody for the superuser).
    std::string sheetPerformer;
    std::function<double()> clockMs;
    std::function<int64_t()> wallSeconds;
    // Sends the text to every messenger window; returns how many took it. There is no
    // messenger window to find here, so by default nothing is sent.
    std::function<int(const std::u16string& text)> sendToMessengers;
};
