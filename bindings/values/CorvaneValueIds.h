#pragma once
// The application's value, object type and action vocabulary: the ids its skins, popup
// menus, scripts and controller files name (values 50 to 254, and 25, which only the
// application names; ids 1 to 49 are the skin engine's own).
#include <cstdint>
#include <span>
#include <string>

#include "skin/interface/SkinValueIds.h"

namespace corvane {

namespace appvalues {

enum : int32_t {
    // Browser
    kSearchField = kValueSearchField,
    // Transport and cue points
    kPlay = 50,
    kPause = 51,
    kCue = 52,
    kCueRec = 53,
    kCueDel = 54,
    kCuePoint = 55,
    kCuePointSet = 56,
    kCuePointActive = 57,
    kCuePointAligned = 58,
    kCuePointDelete = 59,
    kCuePointName = 60,
    // Mixer
    kVolumeMaster = 61,
    kVolumeCueMaster = 62,
    kVolumeMasterTo = 63,
    kVolumePlayer = 64,
    kVolumeCue = 65,
    kVolumeCueAllChannels = 66,
    kCrossfader = 67,
    kCrossfaderTo = 68,
    kCrossfaderSpeed = 69,
    kCrossfaderSelection = 70,
    kVideoCrossfaderSelection = 71,
    kVideoCrossfaderAuto = 72,
    kCrossfaderType = 73,
    kCrossfaderCurve = 74,
    kPanLeftRight = 75,
    kPanFrontRear = 76,
    // Pitch, jog wheel and touch pad
    kPitch = 77,
    kPitchTo = 78,
    kPitchRange = 79,
    kPitchBrakeSpeed = 80,
    kPitchStartupSpeed = 81,
    kPitchBend = 82,
    kPitchReset = 83,
    kPitchUp = 84,
    kPitchDown = 85,
    kPitchBendUp = 86,
    kPitchBendDown = 87,
    kPitchReverse = 88,
    kDump = 89,
    kMuteOnReverse = 90,
    kDisc = 91,
    kJogWheelTouch = 92,
    kDiscMode = 93,
    kMotorizedJogWheel = 94,
    kTouchPad = 95,
    kTouchPadX = 96,
    kTouchPadY = 97,
    // Meters, time and track information
    kVuPlayer = 98,
    kVuMaster = 99,
    kLimiterCurrent = 100,
    kClipping = 101,
    kTimeInfo = 102,
    kTimeRemaining = 103,
    kTimeElapsed = 104,
    kTimeElapsedRemaining = 105,
    kTrackLength = 106,
    kSeekFwd = 107,
    kSeekBck = 108,
    kTrackInfo = 109,
    kTrackInfoArtist = 110,
    kTrackInfoTitle = 111,
    kTrackInfoCustom = 112,
    kSongPicture = 113,
    // Loops
    kLoop = 114,
    kLoopMove = 115,
    kLoopMoveBeats = 116,
    kLoopMoveMultiply = 117,
    kLoopLengthMultiply = 118,
    kLoopLengthMove = 119,
    kLoopLengthMoveBeats = 120,
    kLoopSetIn = 121,
    kLoopSetOut = 122,
    kLoopReloop = 123,
    kLoopTrack = 124,
    kSynchronizedLoop = 125,
    kLoopSetStart = 126,
    kLoopLikeOtherDeck = 127,
    kLoopStore = 128,
    kLoopRetrieve = 129,
    kLoopRetrieveActive = 130,
    kSlipMode = 131,
    // Effects and plug-ins
    kEffect = 132,
    kEffectVst = 133,
    kEffectVstParamName = 134,
    kEffectVstMenu = 135,
    kEffectVstScrollPreset = 136,
    kEffectBpm = 137,
    kEffectBpmAligned = 138,
    kEffectOnOff = 139,
    kCuePreFx = 140,
    kSurroundEffect = 141,
    kEffectVstLoad = 142,
    kEffectVstUnload = 143,
    kEffectVstEnable = 144,
    kEffectVstShow = 145,
    kEffectVstName = 146,
    kEffectVstPreset = 147,
    kVstEditor = 148,
    // BPM and beat grid
    kBpm = 149,
    kBpmDetection = 150,
    kMatchBpm = 151,
    kBpmUp = 152,
    kBpmDown = 153,
    kBeatSync = 154,
    kBeatGridSetBeat = 155,
    kBeatGridRemoveBeat = 156,
    kButtonBeat = 157,
    // Displays and analysis
    kWaveformLocal = 158,
    kWaveformComplete = 159,
    kWaveformCompleteSampler = 160,
    kBothWaveforms = 161,
    kBothWaveformsZoom = 162,
    kWaveformZoom = 163,
    kImpulseResponse = 164,
    kPlayerSpectrum = 165,
    kSpectrum = 166,
    kBeatLeds = 167,
    kAutomaticGainControl = 168,
    kCpuUsage = 169,
    // Recording, sampler and musical key
    kRecordQuick = 170,
    kSampler = 171,
    kSamplerCc = 172,
    kSamplerText = 173,
    kMusicalKey = 174,
    // Video
    kVideoCrossfader = 175,
    kVideoCrossfaderTo = 176,
    kPlayerVideo = 177,
    kVideoMix = 178,
    kCrossfadersLock = 179,
    kVideoEffect = 180,
    kVideoTransition = 181,
    kVideoEffectStrength = 182,
    kVideoOutputAspectRatio = 183,
    kVideoSource = 184,
    kMasterVideoCrossfader = 185,
    kVideoPlayerConfig = 186,
    // Inputs and timecode vinyl
    kLineInput = 187,
    kRecordInput = 188,
    kOverdubInput = 189,
    kOverdubMonitor = 190,
    kVinylControl = 191,
    kVinylMode = 192,
    kVinylControlQuality = 193,
    kVinylControlCallibrate = 194,
    kVinylControlSuperRelativeMode = 195,
    kVinylControlSpeedMultiplier = 196,
    // Loading
    kLoadSong = 197,
    kForceLoadSong = 198,
    kInstantDoubles = 199,
    // Controllers
    kMidiDevices = kValueMidiDevices,
    kHidObjects = kValueHidObjects,
    kHidLearn = 202,
    kSplEditor = kValueSplEditor,
    kMidiClock = 204,
    // Automix
    kMixNow = 205,
    kAutoPlayShuffle = 206,
    kAutoPlayMode = 207,
    kAutoPlayFolder = 208,
    kAutoPlayRepeat = 209,
    kAutoPlayStartPosition = 210,
    // Karaoke and overlays
    kKaraokeMode = kValueKaraokeMode,
    kSetSinger = kValueSetSinger,
    kPictureSlideShowFolder = 213,
    kVideoTextOverlay = 214,
    kVideoTrackOverlay = 215,
    // LFO
    kLfoEnabled = 216,
    kLfoControlValue = 217,
    kLfoControlValueSpecifier = 218,
    kLfoShape = 219,
    kLfoSpeed = 220,
    kLfoMinValue = 221,
    kLfoMaxValue = 222,
    // Tags and background tasks
    kTagEditField = 223,
    kOpenTagEditor = 224,
    kConvertTrack = 225,
    kBackgroundWorker = 226,
    // Menus, broadcasting and the sound-card panel
    kButtonPlayerMenu = 227,
    kShoutcast = 228,
    kAudioControlPanel = 229,
    // Browser, lists and files
    kLoadPlaylist = 230,
    kSavePlaylist = 231,
    kChangeFolder = 232,
    kCreateCase = 233,
    kCreateSmartList = 234,
    kBuildTagCache = 235,
    kAnalyse = 236,
    kMoveFile = 237,
    kDeleteFile = 238,
    kRenameFile = 239,
    kCopyFile = 240,
    kAddFavouriteFolder = 241,
    kRemoveFavouriteFolder = 242,
    kToggleBrowserColumn = 243,
    kTogglePlaylistColumn = 244,
    kFileTypeFilter = kValueFileTypeFilter,
    kDropbox = 246,
    kDownloadSong = 247,
    kPurchaseSongDetails = 248,
    kHyperdrive = 249,
    // Keyboard and windows
    kKeyboard = 250,
    kButtonShowPl = 251,
    kButtonShowDeck = 252,
    kButtonShowFx = 253,
    kButtonShowFxOneDeck = 254,
};

constexpr int32_t kFirstDeckValue = kPlay;
constexpr int32_t kLastValue = kButtonShowFxOneDeck;

}  // namespace appvalues

// The actions an object's clicks may name besides the skin engine's "default", "kill"
// and "reset".
enum AppActionId : int32_t {
    kActionBend = 3,
    kActionDragTrack = 4,  // the object's drag carries a deck's track
    kActionDragSampler = 5,  // the object's drag carries a sampler slot
    kActionShowTagEdit = 6,
    kActionPitchToReset = 7,
    kActionPitchToEqual = 8,
    kActionReversePitchRange = 9,
    kActionSetNextBeat = 10,
    kActionSelect = 11,
};

// One name of the vocabulary; several names may give one id, the main name first.
struct AppName {
    const char* name;
    int32_t id;
};

// Every value name the application adds, in lookup order.
std::span<const AppName> appValueNames();
std::span<const AppName> appActionNames();

// The id of a value or action name compared in lower case; 0 when the application does
// not name it (the skin engine's own names are not in these tables).
int32_t appValueIdFromName(const std::string& name);
int32_t appActionIdFromName(const std::string& name);

}  // namespace corvane
