// The application's vocabulary and the name lookups of its skin interface.
#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "common/Strings.h"

namespace corvane {

namespace {

using namespace appvalues;

// Lookups run once per object when a skin or controller file loads, so a linear search in
// this order is enough; no name occurs twice.
constexpr AppName kValueNames[] = {
    // Browser
    {"searchfield", kSearchField},
    // Transport and cue points
    {"play", kPlay},
    {"button_play", kPlay},
    {"pause", kPause},
    {"button_pause", kPause},
    {"cue", kCue},
    {"button_cue", kCue},
    {"cuerec", kCueRec},
    {"button_cuerec", kCueRec},
    {"loop_storemode", kCueRec},
    {"cuedel", kCueDel},
    {"button_cuedel", kCueDel},
    {"cuepoint", kCuePoint},
    {"button_cuepoint", kCuePoint},
    {"cuepointset", kCuePointSet},
    {"cuepointactive", kCuePointActive},
    {"cuepointaligned", kCuePointAligned},
    {"cuepointdelete", kCuePointDelete},
    {"cuepointname", kCuePointName},
    // Mixer
    {"volume_master", kVolumeMaster},
    {"volume_cuemaster", kVolumeCueMaster},
    {"volume_masterto", kVolumeMasterTo},
    {"volume_player", kVolumePlayer},
    {"volume_cue", kVolumeCue},
    {"volume_cueallchannels", kVolumeCueAllChannels},
    {"crossfader", kCrossfader},
    {"crossfaderto", kCrossfaderTo},
    {"crossfaderspeed", kCrossfaderSpeed},
    {"crossfaderselection", kCrossfaderSelection},
    {"videocrossfaderselection", kVideoCrossfaderSelection},
    {"videocrossfaderauto", kVideoCrossfaderAuto},
    {"crossfadertype", kCrossfaderType},
    {"crossfadercurve", kCrossfaderCurve},
    {"pan_lr", kPanLeftRight},
    {"pan_lr_player", kPanLeftRight},
    {"pan_fr", kPanFrontRear},
    {"pan_fr_player", kPanFrontRear},
    // Pitch, jog wheel and touch pad
    {"pitch", kPitch},
    {"pitchto", kPitchTo},
    {"pitchrange", kPitchRange},
    {"pitchbrakespeed", kPitchBrakeSpeed},
    {"pitchstartupspeed", kPitchStartupSpeed},
    {"pitchbend", kPitchBend},
    {"pitchreset", kPitchReset},
    {"button_pitchzero", kPitchReset},
    {"pitch_up", kPitchUp},
    {"button_pitchup", kPitchUp},
    {"pitch_down", kPitchDown},
    {"button_pitchdown", kPitchDown},
    {"pitchbend_up", kPitchBendUp},
    {"button_bendup", kPitchBendUp},
    {"pitchbend_down", kPitchBendDown},
    {"button_benddown", kPitchBendDown},
    {"pitch_reverse", kPitchReverse},
    {"dump", kDump},
    {"muteonreverse", kMuteOnReverse},
    {"disc", kDisc},
    {"jogwheeltouch", kJogWheelTouch},
    {"discmode", kDiscMode},
    {"motorizedjogwheel", kMotorizedJogWheel},
    {"touchpad", kTouchPad},
    {"touchpadx", kTouchPadX},
    {"touchpady", kTouchPadY},
    // Meters, time and track information
    {"vu_player", kVuPlayer},
    {"vu_master", kVuMaster},
    {"limiter_current", kLimiterCurrent},
    {"clipping", kClipping},
    {"timeinfo", kTimeInfo},
    {"timeremaining", kTimeRemaining},
    {"timeelapsed", kTimeElapsed},
    {"timeelapsedremaining", kTimeElapsedRemaining},
    {"tracklength", kTrackLength},
    {"seekfwd", kSeekFwd},
    {"seekbck", kSeekBck},
    {"trackinfo", kTrackInfo},
    {"trackinfoartist", kTrackInfoArtist},
    {"trackinfotitle", kTrackInfoTitle},
    {"trackinfocustom", kTrackInfoCustom},
    {"songpicture", kSongPicture},
    // Loops
    {"loop", kLoop},
    {"loop_move", kLoopMove},
    {"loop_movebeats", kLoopMoveBeats},
    {"loop_movemultiply", kLoopMoveMultiply},
    {"looplength_multiply", kLoopLengthMultiply},
    {"looplength_move", kLoopLengthMove},
    {"looplength_movebeats", kLoopLengthMoveBeats},
    {"loop_setin", kLoopSetIn},
    {"loop_setout", kLoopSetOut},
    {"loop_reloop", kLoopReloop},
    {"reloop", kLoopReloop},
    {"looptrack", kLoopTrack},
    {"synchronizedloop", kSynchronizedLoop},
    {"loop_setstart", kLoopSetStart},
    {"looplikeotherdeck", kLoopLikeOtherDeck},
    {"loop_store", kLoopStore},
    {"loop_retrieve", kLoopRetrieve},
    {"loop_retrieveactive", kLoopRetrieveActive},
    {"slipmode", kSlipMode},
    // Effects and plug-ins
    {"effect", kEffect},
    {"effectvst", kEffectVst},
    {"effectvstparamname", kEffectVstParamName},
    {"effectvstmenu", kEffectVstMenu},
    {"button_mainvstmenu", kEffectVstMenu},
    {"button_vstmenu", kEffectVstMenu},
    {"effectvstscrollpreset", kEffectVstScrollPreset},
    {"effectbpm", kEffectBpm},
    {"effectbpmaligned", kEffectBpmAligned},
    {"effectonoff", kEffectOnOff},
    {"button_effectonoff", kEffectOnOff},
    {"cueprefx", kCuePreFx},
    {"effect_pfl", kCuePreFx},
    {"effectpfl", kCuePreFx},
    {"surroundeffect", kSurroundEffect},
    {"effectvstload", kEffectVstLoad},
    {"effectvstunload", kEffectVstUnload},
    {"effectvstenable", kEffectVstEnable},
    {"effectvstshow", kEffectVstShow},
    {"effectvstname", kEffectVstName},
    {"effectvstpreset", kEffectVstPreset},
    {"effectvstpresetmenu", kEffectVstPreset},
    {"vsteditor", kVstEditor},
    // BPM and beat grid
    {"bpm", kBpm},
    {"bpmsong", kBpm},
    {"bpmdetection", kBpmDetection},
    {"matchbpm", kMatchBpm},
    {"button_pitchequal", kMatchBpm},
    {"bpm_up", kBpmUp},
    {"button_bpmup", kBpmUp},
    {"bpm_down", kBpmDown},
    {"button_bpmdown", kBpmDown},
    {"beatsync", kBeatSync},
    {"beatgrid_setbeat", kBeatGridSetBeat},
    {"beatgrid_removebeat", kBeatGridRemoveBeat},
    {"button_beat", kButtonBeat},
    {"tapbpm", kButtonBeat},
    // Displays and analysis
    {"waveformlocal", kWaveformLocal},
    {"waveformcomplete", kWaveformComplete},
    {"waveformcomplete_sampler", kWaveformCompleteSampler},
    {"bothwaveforms", kBothWaveforms},
    {"bothwaveformszoom", kBothWaveformsZoom},
    {"waveformzoom", kWaveformZoom},
    {"impulseresponse", kImpulseResponse},
    {"equalizerresponse", kImpulseResponse},
    {"playerspectrum", kPlayerSpectrum},
    {"spectrum", kSpectrum},
    {"beatleds", kBeatLeds},
    {"automaticgaincontrol", kAutomaticGainControl},
    {"cpuusage", kCpuUsage},
    // Recording, sampler and musical key
    {"record_quick", kRecordQuick},
    {"record_record", kRecordQuick},
    {"record_stop", kRecordQuick},
    {"sampler", kSampler},
    {"samplercc", kSamplerCc},
    {"samplertext", kSamplerText},
    {"musicalkey", kMusicalKey},
    // Video
    {"videocrossfader", kVideoCrossfader},
    {"videocrossfaderto", kVideoCrossfaderTo},
    {"playervideo", kPlayerVideo},
    {"videomix", kVideoMix},
    {"crossfaderslock", kCrossfadersLock},
    {"videoeffect", kVideoEffect},
    {"videotransition", kVideoTransition},
    {"videoeffectstrength", kVideoEffectStrength},
    {"videooutputaspectratio", kVideoOutputAspectRatio},
    {"videosource", kVideoSource},
    {"mastervideocrossfader", kMasterVideoCrossfader},
    {"videoplayerconfig", kVideoPlayerConfig},
    // Inputs and timecode vinyl
    {"lineinput", kLineInput},
    {"recordinput", kRecordInput},
    {"overdubinput", kOverdubInput},
    {"overdubmonitor", kOverdubMonitor},
    {"vinylcontrol", kVinylControl},
    {"finalscratch", kVinylControl},
    {"mspinky", kVinylControl},
    {"vinyl_modeinfo", kVinylControl},
    {"vinyl_mode", kVinylMode},
    {"vinylcontrol_quality", kVinylControlQuality},
    {"vinylcontrol_callibrate", kVinylControlCallibrate},
    {"vinylcontrol_superrelativemode", kVinylControlSuperRelativeMode},
    {"vinylcontrol_speedmultiplier", kVinylControlSpeedMultiplier},
    {"vinyl_speedmultiplier", kVinylControlSpeedMultiplier},
    // Loading
    {"loadsong", kLoadSong},
    {"forceloadsong", kForceLoadSong},
    {"instantdoubles", kInstantDoubles},
    // Controllers
    {"mididevices", kMidiDevices},
    {"hidobjects", kHidObjects},
    {"hidlearn", kHidLearn},
    {"spleditor", kSplEditor},
    {"midiclock", kMidiClock},
    // Automix
    {"mixnow", kMixNow},
    {"autoplay_shuffle", kAutoPlayShuffle},
    {"autoplay_mode", kAutoPlayMode},
    {"autoplay_folder", kAutoPlayFolder},
    {"autoplay_repeat", kAutoPlayRepeat},
    {"autoplay_startposition", kAutoPlayStartPosition},
    // Karaoke and overlays
    {"karaokemode", kKaraokeMode},
    {"setsinger", kSetSinger},
    {"pictureslideshow_folder", kPictureSlideShowFolder},
    {"videotextoverlay", kVideoTextOverlay},
    {"videotrackoverlay", kVideoTrackOverlay},
    // LFO
    {"lfo_enabled", kLfoEnabled},
    {"lfo_controlvalue", kLfoControlValue},
    {"lfo_controlvaluespecifier", kLfoControlValueSpecifier},
    {"lfo_shape", kLfoShape},
    {"lfo_speed", kLfoSpeed},
    {"lfo_minvalue", kLfoMinValue},
    {"lfo_maxvalue", kLfoMaxValue},
    // Tags and background tasks
    {"tageditfield", kTagEditField},
    {"opentageditor", kOpenTagEditor},
    {"converttrack", kConvertTrack},
    {"backgroundworker", kBackgroundWorker},
    // Menus, broadcasting and the sound-card panel
    {"button_playermenu", kButtonPlayerMenu},
    {"playermenu", kButtonPlayerMenu},
    {"shoutcast", kShoutcast},
    {"audiocontrolpanel", kAudioControlPanel},
    // Browser, lists and files
    {"loadplaylist", kLoadPlaylist},
    {"saveplaylist", kSavePlaylist},
    {"changefolder", kChangeFolder},
    {"createcase", kCreateCase},
    {"createsmartlist", kCreateSmartList},
    {"buildtagcache", kBuildTagCache},
    {"analyse", kAnalyse},
    {"movefile", kMoveFile},
    {"deletefile", kDeleteFile},
    {"renamefile", kRenameFile},
    {"copyfile", kCopyFile},
    {"addfavouritefolder", kAddFavouriteFolder},
    {"removefavouritefolder", kRemoveFavouriteFolder},
    {"togglebrowsercolumn", kToggleBrowserColumn},
    {"toggleplaylistcolumn", kTogglePlaylistColumn},
    {"filetypefilter", kFileTypeFilter},
    {"dropbox", kDropbox},
    {"downloadsong", kDownloadSong},
    {"purchasesongdetails", kPurchaseSongDetails},
    {"hyperdrive", kHyperdrive},
    // Keyboard and windows
    {"keyboard", kKeyboard},
    {"button_showpl", kButtonShowPl},
    {"button_showdeck", kButtonShowDeck},
    {"showdeck", kButtonShowDeck},
    {"button_showfx", kButtonShowFx},
    {"showfx", kButtonShowFx},
    {"button_showfxonedeck", kButtonShowFxOneDeck},
    {"showfxonedeck", kButtonShowFxOneDeck},
};

// These rows are searched separately from the value names, so a name found here is unknown to the
// value lookup and the other way round. Each spelling must be in lower case, because the search
// folds only the name it is given, and each id must differ from 0, which stands for "no such
// name". Nothing here has an alias: every row has an id of its own, unlike the value names, where
// "cuerec", "button_cuerec" and "loop_storemode" share one.
constexpr AppName kActionNames[] = {
    {"bend", kActionBend},
    {"dragtrack", kActionDragTrack},
    {"dragsampler", kActionDragSampler},
    {"showtagedit", kActionShowTagEdit},
    {"pitchtoreset", kActionPitchToReset},
    {"pitchtoequal", kActionPitchToEqual},
    {"reversepitchrange", kActionReversePitchRange},
    {"setnextbeat", kActionSetNextBeat},
    {"select", kActionSelect},
};

// Shared by both tables: it folds the requested name to lower case and compares it whole with one
// row after another, returning the id of the first that is equal. "Button_Play" becomes
// "button_play" and gives kPlay, the same id as "play". There is no prefix or partial match, so
// "play 1" finds nothing even though "play" has a row.
int32_t findName(std::span<const AppName> table, const std::string& name) {
    // Folded once, before the loop, so that the walk makes no new string for each row. The rows
    // themselves are compared as written, which means a row added with a capital letter could
    // never be found.
    const std::string lower = toLowerCase(name);
    // The walk stops at the first equal row, so if a name were entered twice the later row would
    // be out of reach. Apart from that the order of the rows has no effect on the result, and they
    // can be regrouped freely.
    for (const AppName& row : table)
        if (lower == row.name) return row.id;
    // 0 is the answer for an unknown name and also for an empty one, as no row has an empty name.
    // The member lookups below test for it to decide whether to ask the engine, so a row whose id
    // was 0 would be found here and still be treated as missing.
    return 0;
}

}  // namespace

// The span looks straight into the constant table, so nothing is copied and it stays valid for the
// whole run of the program. It holds one row per name, not per id: kPlay turns up under both
// "play" and "button_play", and code that collects ids from it has to expect such repeats.
std::span<const AppName> appValueNames() { return kValueNames; }
// As with the value names, this is a view of static storage that the caller neither frees nor
// changes. It covers the application's own actions only; names that the engine adds through the
// fallback in actionIdFromName are not in it.
std::span<const AppName> appActionNames() { return kActionNames; }

// Searches the application's values alone, without the engine's fallback, so 0 means only that
// this table lacks the name. Code that needs every name a skin may use has to go through
// CorvaneSkinInterface::valueIdFromName instead.
int32_t appValueIdFromName(const std::string& name) { return findName(kValueNames, name); }
// The same search over the action rows, again without the engine's names. The two tables hold
// names that look alike: "pitchtoreset" gives an id here, while "pitchreset" is a value and gives
// 0.
int32_t appActionIdFromName(const std::string& name) { return findName(kActionNames, name); }

// The application's table is asked first and the engine only when it has no such row. A name known
// to both therefore gets the application's id, and adding a row with a name the engine already
// uses hides the engine's value from this interface.
int32_t CorvaneSkinInterface::valueIdFromName(const std::string& name) {
    // Kept in a variable because it is both the test and the result, which spares a second walk
    // through the table.
    const int32_t id = appValueIdFromName(name);
    // The fallback receives the name as it came in, not the lower-case copy, so the engine applies
    // its own rule about capitals. The class qualifier is essential: without it the call would
    // reach this same function again and never end for a name that the table lacks.
    return id ? id : SkinInterface::valueIdFromName(name);
}

// No application table is consulted for object types, unlike values and actions. The name goes on
// unchanged, and whatever the engine answers, for an unknown name too, is handed back as it is.
int32_t CorvaneSkinInterface::objectTypeFromName(const std::string& name) {
    // "playlist" is the engine's own type 15 as well; the application adds no other.
    return SkinInterface::objectTypeFromName(name);
}

// Works in the same order as the value lookup: application first, then engine, with the
// application winning a shared name. The whole text has to be the action's name. "Select" matches
// after folding, but "select" followed by anything else misses the application's rows and goes to
// the engine in full.
int32_t CorvaneSkinInterface::actionIdFromName(const std::string& text) {
    // Only the ids of kActionNames can come back here; a value name such as "play" gives 0 and is
    // left for the engine to judge as an action.
    const int32_t id = appActionIdFromName(text);
    // The qualified call again avoids calling this function from itself, and the engine sees the
    // original text with its capitals.
    return id ? id : SkinInterface::actionIdFromName(text);
}

}  // namespace corvane
