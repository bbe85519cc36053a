// Every button action of the application in one table: the name skins, popup menus and
// controller files call it by, its value id, its press and release cases, the group its press
// case is tried in (1 first, then 2, then 3) and the file that holds the cases. A value may
// have several rows (a case in each of two files); a press or release without a case, or
// whose case does not end it, goes to the skin engine's base. Keyboard actions, named by the
// "keyboard" value's specifier, have their own table in CorvaneKeyboardActions.cpp.
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/values/CorvaneValueIds.h"
#include "skin/interface/SkinValueIds.h"

namespace corvane::actions {

namespace transportactions {  // CorvaneTransportActions.cpp
bool pausePress(ActionCall& call);
bool playPress(ActionCall& call);
bool cuePress(ActionCall& call);
bool cueRelease(ActionCall& call);
bool volumeCuePress(ActionCall& call);
bool cuePointPress(ActionCall& call);
bool cueRecPress(ActionCall& call);
bool cueDelPress(ActionCall& call);
bool loopSlotPress(ActionCall& call);
bool pitchRangePress(ActionCall& call);
bool pitchResetPress(ActionCall& call);
bool pitchBendPress(ActionCall& call);
bool controlIdleRelease(ActionCall& call);
bool pitchStepPress(ActionCall& call);
bool pitchReversePress(ActionCall& call);
bool dumpPress(ActionCall& call);
bool dumpRelease(ActionCall& call);
bool muteOnReversePress(ActionCall& call);
bool matchBpmPress(ActionCall& call);
bool bpmStepPress(ActionCall& call);
bool beatGridSetPress(ActionCall& call);
bool beatGridRemovePress(ActionCall& call);
bool tapPress(ActionCall& call);
bool timeDisplayPress(ActionCall& call);
bool jogTouchPress(ActionCall& call);
bool jogTouchRelease(ActionCall& call);
bool discModePress(ActionCall& call);
bool seek(ActionCall& call);
}  // namespace transportactions

namespace loopactions {  // CorvaneLoopActions.cpp
bool loopPress(ActionCall& call);
bool loopLikeOtherDeckPress(ActionCall& call);
bool loopLengthMultiplyPress(ActionCall& call);
bool loopLengthMovePress(ActionCall& call);
bool loopLengthMoveRelease(ActionCall& call);
bool loopLengthMoveBeatsPress(ActionCall& call);
bool loopMovePress(ActionCall& call);
bool loopMoveRelease(ActionCall& call);
bool loopMoveMultiplyPress(ActionCall& call);
bool loopMoveBeatsPress(ActionCall& call);
bool reloopPress(ActionCall& call);
bool loopSetInPress(ActionCall& call);
bool loopSetOutPress(ActionCall& call);
bool loopTrackPress(ActionCall& call);
bool synchronizedLoopPress(ActionCall& call);
bool slipModePress(ActionCall& call);
bool loopSetStartPress(ActionCall& call);
}  // namespace loopactions

namespace dispatchactions {  // CorvaneActions.cpp
bool loadSongRelease(ActionCall& call);
bool instantDoublesRelease(ActionCall& call);
bool recordQuickRelease(ActionCall& call);
bool quitRelease(ActionCall& call);
bool samplerRelease(ActionCall& call);
}  // namespace dispatchactions

namespace mixeractions {  // CorvaneMixerActions.cpp
bool crossfaderPress(ActionCall& call);
bool crossfaderSelectionPress(ActionCall& call);
bool videoCrossfaderSelectionPress(ActionCall& call);
bool videoCrossfaderAutoPress(ActionCall& call);
bool crossfadersLockPress(ActionCall& call);
bool crossfaderSpeedPress(ActionCall& call);
bool keyboardPress(ActionCall& call);
bool mainMenuPress(ActionCall& call);
bool showPlaylistPress(ActionCall& call);
bool showDeckPress(ActionCall& call);
bool showFxOneDeckPress(ActionCall& call);
bool showFxPress(ActionCall& call);
bool lineInputPress(ActionCall& call);
bool recordInputPress(ActionCall& call);
bool vinylControlPress(ActionCall& call);
bool vinylModePress(ActionCall& call);
bool superRelativePress(ActionCall& call);
bool calibratePress(ActionCall& call);
bool speedMultiplierPress(ActionCall& call);
bool tabSelectPress(ActionCall& call);
bool mixNowPress(ActionCall& call);
bool autoAdvancePress(ActionCall& call);
bool autoPlayModePress(ActionCall& call);
bool autoPlayFolderPress(ActionCall& call);
bool autoPlayShufflePress(ActionCall& call);
bool autoPlayRepeatPress(ActionCall& call);
bool autoPlayStartPositionPress(ActionCall& call);
bool karaokeModePress(ActionCall& call);
bool slideShowFolderPress(ActionCall& call);
bool videoTextOverlayPress(ActionCall& call);
bool videoTrackOverlayPress(ActionCall& call);
}  // namespace mixeractions

namespace effectactions {  // CorvaneEffectActions.cpp
bool effectOnOffPress(ActionCall& call);
bool effectPress(ActionCall& call);
bool surroundEffectPress(ActionCall& call);
bool effectBpmPress(ActionCall& call);
bool touchPadAxisPress(ActionCall& call);
bool lfoEnabledPress(ActionCall& call);
bool lfoTargetPress(ActionCall& call);
bool lfoSpeedPress(ActionCall& call);
bool cuePreFxPress(ActionCall& call);
bool agcPress(ActionCall& call);
bool vstLoadPress(ActionCall& call);
bool vstUnloadPress(ActionCall& call);
bool vstScrollPresetPress(ActionCall& call);
bool vstEnablePress(ActionCall& call);
bool vstPresetPress(ActionCall& call);
bool vstShowPress(ActionCall& call);
bool vstMenuPress(ActionCall& call);
bool videoEffectPress(ActionCall& call);
bool videoTransitionPress(ActionCall& call);
bool videoSourcePress(ActionCall& call);
bool videoPlayerConfigPress(ActionCall& call);
bool videoOutputAspectPress(ActionCall& call);
}  // namespace effectactions

namespace sampleractions {  // CorvaneSamplerActions.cpp
bool samplerPress(ActionCall& call);
}  // namespace sampleractions

namespace editoractions {  // CorvaneEditorActions.cpp
bool openTagEditorPress(ActionCall& call);
bool skinPresetPress(ActionCall& call);
bool smartListPress(ActionCall& call);
bool tagEditFieldPress(ActionCall& call);
bool shoutcastPress(ActionCall& call);
bool convertTrackPress(ActionCall& call);
bool backgroundWorkerPress(ActionCall& call);
}  // namespace editoractions

namespace optionactions {  // CorvaneOptionActions.cpp
bool optionPress(ActionCall& call);
bool optionRelease(ActionCall& call);
bool controlPanelPress(ActionCall& call);
bool downloadSongPress(ActionCall& call);
bool purchaseDetailsPress(ActionCall& call);
}  // namespace optionactions

namespace browseractions {  // CorvaneBrowserActions.cpp
bool playlistPress(ActionCall& call);
bool playlistMenuPress(ActionCall& call);
bool sortMenuPress(ActionCall& call);
bool casesPress(ActionCall& call);
bool loadPlaylistPress(ActionCall& call);
bool savePlaylistPress(ActionCall& call);
bool fileTypeFilterPress(ActionCall& call);
bool playerMenuPress(ActionCall& call);
bool createCasePress(ActionCall& call);
bool setSingerPress(ActionCall& call);
bool columnPress(ActionCall& call);
bool createSmartListPress(ActionCall& call);
}  // namespace browseractions

namespace fileactions {  // CorvaneFileActions.cpp
bool changeFolderPress(ActionCall& call);
bool releaseDone(ActionCall& call);
bool favouritesPress(ActionCall& call);
bool selectDrivePress(ActionCall& call);
bool addFavouritePress(ActionCall& call);
bool removeFavouritePress(ActionCall& call);
bool driveChangePress(ActionCall& call);
bool addToPlaylistPress(ActionCall& call);
bool modeMenuPress(ActionCall& call);
bool buildTagCachePress(ActionCall& call);
bool analysePress(ActionCall& call);
bool moveFilePress(ActionCall& call);
bool deleteFilePress(ActionCall& call);
bool renameFilePress(ActionCall& call);
bool copyFilePress(ActionCall& call);
}  // namespace fileactions

namespace mappingeditoractions {  // CorvaneMappingEditorActions.cpp
bool learnPress(ActionCall& call);
bool learnRelease(ActionCall& call);
}  // namespace mappingeditoractions

namespace {

using namespace appvalues;

// One row a line, so that one grep finds an action.
// clang-format off
constexpr ActionRow kActionRows[] = {
    // name, value, press case, release case, group, file
    // CorvaneTransportActions.cpp
    {"pause", kPause, transportactions::pausePress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"play", kPlay, transportactions::playPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"cue", kCue, transportactions::cuePress, transportactions::cueRelease, 1, "CorvaneTransportActions.cpp"},
    {"volume_cue", kVolumeCue, transportactions::volumeCuePress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"cuepoint", kCuePoint, transportactions::cuePointPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"cuepointactive", kCuePointActive, transportactions::cuePointPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"cuepointset", kCuePointSet, transportactions::cuePointPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"cuepointaligned", kCuePointAligned, transportactions::cuePointPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"cuepointdelete", kCuePointDelete, transportactions::cuePointPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"cuerec", kCueRec, transportactions::cueRecPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"cuedel", kCueDel, transportactions::cueDelPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"loop_store", kLoopStore, transportactions::loopSlotPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"loop_retrieve", kLoopRetrieve, transportactions::loopSlotPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"loop_retrieveactive", kLoopRetrieveActive, transportactions::loopSlotPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"pitchrange", kPitchRange, transportactions::pitchRangePress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"pitchreset", kPitchReset, transportactions::pitchResetPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"pitchbend_up", kPitchBendUp, transportactions::pitchBendPress, transportactions::controlIdleRelease, 1, "CorvaneTransportActions.cpp"},
    {"pitchbend_down", kPitchBendDown, transportactions::pitchBendPress, transportactions::controlIdleRelease, 1, "CorvaneTransportActions.cpp"},
    {"pitch_up", kPitchUp, transportactions::pitchStepPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"pitch_down", kPitchDown, transportactions::pitchStepPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"pitch_reverse", kPitchReverse, transportactions::pitchReversePress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"dump", kDump, transportactions::dumpPress, transportactions::dumpRelease, 1, "CorvaneTransportActions.cpp"},
    {"muteonreverse", kMuteOnReverse, transportactions::muteOnReversePress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"matchbpm", kMatchBpm, transportactions::matchBpmPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"bpm_up", kBpmUp, transportactions::bpmStepPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"bpm_down", kBpmDown, transportactions::bpmStepPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"beatgrid_setbeat", kBeatGridSetBeat, transportactions::beatGridSetPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"beatgrid_removebeat", kBeatGridRemoveBeat, transportactions::beatGridRemovePress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"button_beat", kButtonBeat, transportactions::tapPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"timeelapsedremaining", kTimeElapsedRemaining, transportactions::timeDisplayPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"timeinfo", kTimeInfo, transportactions::timeDisplayPress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"jogwheeltouch", kJogWheelTouch, transportactions::jogTouchPress, transportactions::jogTouchRelease, 1, "CorvaneTransportActions.cpp"},
    {"discmode", kDiscMode, transportactions::discModePress, nullptr, 1, "CorvaneTransportActions.cpp"},
    {"seekfwd", kSeekFwd, transportactions::seek, transportactions::seek, 1, "CorvaneTransportActions.cpp"},
    {"seekbck", kSeekBck, transportactions::seek, transportactions::seek, 1, "CorvaneTransportActions.cpp"},
    // CorvaneLoopActions.cpp
    {"loop", kLoop, loopactions::loopPress, nullptr, 1, "CorvaneLoopActions.cpp"},
    {"looplikeotherdeck", kLoopLikeOtherDeck, loopactions::loopLikeOtherDeckPress, nullptr, 1, "CorvaneLoopActions.cpp"},
    {"looplength_multiply", kLoopLengthMultiply, loopactions::loopLengthMultiplyPress, nullptr, 1, "CorvaneLoopActions.cpp"},
    {"looplength_move", kLoopLengthMove, loopactions::loopLengthMovePress, loopactions::loopLengthMoveRelease, 1, "CorvaneLoopActions.cpp"},
    {"looplength_movebeats", kLoopLengthMoveBeats, loopactions::loopLengthMoveBeatsPress, nullptr, 1, "CorvaneLoopActions.cpp"},
    {"loop_move", kLoopMove, loopactions::loopMovePress, loopactions::loopMoveRelease, 1, "CorvaneLoopActions.cpp"},
    {"loop_movemultiply", kLoopMoveMultiply, loopactions::loopMoveMultiplyPress, nullptr, 1, "CorvaneLoopActions.cpp"},
    {"loop_movebeats", kLoopMoveBeats, loopactions::loopMoveBeatsPress, nullptr, 1, "CorvaneLoopActions.cpp"},
    {"loop_reloop", kLoopReloop, loopactions::reloopPress, nullptr, 1, "CorvaneLoopActions.cpp"},
    {"loop_setin", kLoopSetIn, loopactions::loopSetInPress, nullptr, 1, "CorvaneLoopActions.cpp"},
    {"loop_setout", kLoopSetOut, loopactions::loopSetOutPress, nullptr, 1, "CorvaneLoopActions.cpp"},
    {"looptrack", kLoopTrack, loopactions::loopTrackPress, nullptr, 1, "CorvaneLoopActions.cpp"},
    {"synchronizedloop", kSynchronizedLoop, loopactions::synchronizedLoopPress, nullptr, 1, "CorvaneLoopActions.cpp"},
    {"slipmode", kSlipMode, loopactions::slipModePress, nullptr, 1, "CorvaneLoopActions.cpp"},
    {"loop_setstart", kLoopSetStart, loopactions::loopSetStartPress, nullptr, 1, "CorvaneLoopActions.cpp"},
    // CorvaneActions.cpp
    {"loadsong", kLoadSong, nullptr, dispatchactions::loadSongRelease, 1, "CorvaneActions.cpp"},
    {"forceloadsong", kForceLoadSong, nullptr, dispatchactions::loadSongRelease, 1, "CorvaneActions.cpp"},
    {"instantdoubles", kInstantDoubles, nullptr, dispatchactions::instantDoublesRelease, 1, "CorvaneActions.cpp"},
    {"record_quick", kRecordQuick, nullptr, dispatchactions::recordQuickRelease, 1, "CorvaneActions.cpp"},
    {"quit", kValueQuit, nullptr, dispatchactions::quitRelease, 1, "CorvaneActions.cpp"},
    {"sampler", kSampler, nullptr, dispatchactions::samplerRelease, 1, "CorvaneActions.cpp"},
    // CorvaneMixerActions.cpp
    {"crossfader", kCrossfader, mixeractions::crossfaderPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"crossfaderto", kCrossfaderTo, mixeractions::crossfaderPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"crossfaderselection", kCrossfaderSelection, mixeractions::crossfaderSelectionPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"videocrossfaderselection", kVideoCrossfaderSelection, mixeractions::videoCrossfaderSelectionPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"videocrossfaderauto", kVideoCrossfaderAuto, mixeractions::videoCrossfaderAutoPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"crossfaderslock", kCrossfadersLock, mixeractions::crossfadersLockPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"crossfaderspeed", kCrossfaderSpeed, mixeractions::crossfaderSpeedPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"keyboard", kKeyboard, mixeractions::keyboardPress, mixeractions::keyboardPress, 1, "CorvaneMixerActions.cpp"},
    {"mainmenu", skinvalues::kMainMenu, mixeractions::mainMenuPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"button_showpl", kButtonShowPl, mixeractions::showPlaylistPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"button_showdeck", kButtonShowDeck, mixeractions::showDeckPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"button_showfxonedeck", kButtonShowFxOneDeck, mixeractions::showFxOneDeckPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"button_showfx", kButtonShowFx, mixeractions::showFxPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"lineinput", kLineInput, mixeractions::lineInputPress, nullptr, 2, "CorvaneMixerActions.cpp"},
    {"recordinput", kRecordInput, mixeractions::recordInputPress, nullptr, 2, "CorvaneMixerActions.cpp"},
    {"vinylcontrol", kVinylControl, mixeractions::vinylControlPress, nullptr, 2, "CorvaneMixerActions.cpp"},
    {"vinyl_mode", kVinylMode, mixeractions::vinylModePress, nullptr, 2, "CorvaneMixerActions.cpp"},
    {"vinylcontrol_superrelativemode", kVinylControlSuperRelativeMode, mixeractions::superRelativePress, nullptr, 2, "CorvaneMixerActions.cpp"},
    {"vinylcontrol_callibrate", kVinylControlCallibrate, mixeractions::calibratePress, nullptr, 2, "CorvaneMixerActions.cpp"},
    {"vinylcontrol_speedmultiplier", kVinylControlSpeedMultiplier, mixeractions::speedMultiplierPress, nullptr, 2, "CorvaneMixerActions.cpp"},
    {"tabselect", skinvalues::kTabSelect, mixeractions::tabSelectPress, nullptr, 2, "CorvaneMixerActions.cpp"},
    {"mixnow", kMixNow, mixeractions::mixNowPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"autoadvance", kValueAutoAdvance, mixeractions::autoAdvancePress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"autoplay_mode", kAutoPlayMode, mixeractions::autoPlayModePress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"autoplay_folder", kAutoPlayFolder, mixeractions::autoPlayFolderPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"autoplay_shuffle", kAutoPlayShuffle, mixeractions::autoPlayShufflePress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"autoplay_repeat", kAutoPlayRepeat, mixeractions::autoPlayRepeatPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"autoplay_startposition", kAutoPlayStartPosition, mixeractions::autoPlayStartPositionPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"karaokemode", kKaraokeMode, mixeractions::karaokeModePress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"pictureslideshow_folder", kPictureSlideShowFolder, mixeractions::slideShowFolderPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"videotextoverlay", kVideoTextOverlay, mixeractions::videoTextOverlayPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    {"videotrackoverlay", kVideoTrackOverlay, mixeractions::videoTrackOverlayPress, nullptr, 1, "CorvaneMixerActions.cpp"},
    // CorvaneEffectActions.cpp
    {"effectonoff", kEffectOnOff, effectactions::effectOnOffPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"effect", kEffect, effectactions::effectPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"surroundeffect", kSurroundEffect, effectactions::surroundEffectPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"effectbpm", kEffectBpm, effectactions::effectBpmPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"touchpadx", kTouchPadX, effectactions::touchPadAxisPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"touchpady", kTouchPadY, effectactions::touchPadAxisPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"lfo_enabled", kLfoEnabled, effectactions::lfoEnabledPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"lfo_controlvalue", kLfoControlValue, effectactions::lfoTargetPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"lfo_controlvaluespecifier", kLfoControlValueSpecifier, effectactions::lfoTargetPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"lfo_speed", kLfoSpeed, effectactions::lfoSpeedPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"cueprefx", kCuePreFx, effectactions::cuePreFxPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"automaticgaincontrol", kAutomaticGainControl, effectactions::agcPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"effectvstload", kEffectVstLoad, effectactions::vstLoadPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"effectvstunload", kEffectVstUnload, effectactions::vstUnloadPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"effectvstscrollpreset", kEffectVstScrollPreset, effectactions::vstScrollPresetPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"effectvstenable", kEffectVstEnable, effectactions::vstEnablePress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"effectvstpreset", kEffectVstPreset, effectactions::vstPresetPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"effectvstshow", kEffectVstShow, effectactions::vstShowPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"effectvstmenu", kEffectVstMenu, effectactions::vstMenuPress, nullptr, 1, "CorvaneEffectActions.cpp"},
    {"videoeffect", kVideoEffect, effectactions::videoEffectPress, nullptr, 2, "CorvaneEffectActions.cpp"},
    {"videotransition", kVideoTransition, effectactions::videoTransitionPress, nullptr, 2, "CorvaneEffectActions.cpp"},
    {"videosource", kVideoSource, effectactions::videoSourcePress, nullptr, 2, "CorvaneEffectActions.cpp"},
    {"videoplayerconfig", kVideoPlayerConfig, effectactions::videoPlayerConfigPress, nullptr, 2, "CorvaneEffectActions.cpp"},
    {"videooutputaspectratio", kVideoOutputAspectRatio, effectactions::videoOutputAspectPress, nullptr, 2, "CorvaneEffectActions.cpp"},
    // CorvaneSamplerActions.cpp
    {"sampler", kSampler, sampleractions::samplerPress, nullptr, 1, "CorvaneSamplerActions.cpp"},
    // CorvaneEditorActions.cpp
    {"opentageditor", kOpenTagEditor, editoractions::openTagEditorPress, nullptr, 1, "CorvaneEditorActions.cpp"},
    {"skinpreset", skinvalues::kSkinPreset, editoractions::skinPresetPress, nullptr, 1, "CorvaneEditorActions.cpp"},
    {"spleditor", kSplEditor, editoractions::smartListPress, nullptr, 1, "CorvaneEditorActions.cpp"},
    {"tageditfield", kTagEditField, editoractions::tagEditFieldPress, nullptr, 1, "CorvaneEditorActions.cpp"},
    {"shoutcast", kShoutcast, editoractions::shoutcastPress, nullptr, 1, "CorvaneEditorActions.cpp"},
    {"converttrack", kConvertTrack, editoractions::convertTrackPress, nullptr, 1, "CorvaneEditorActions.cpp"},
    {"backgroundworker", kBackgroundWorker, editoractions::backgroundWorkerPress, nullptr, 1, "CorvaneEditorActions.cpp"},
    // CorvaneOptionActions.cpp
    {"option", skinvalues::kOption, optionactions::optionPress, optionactions::optionRelease, 1, "CorvaneOptionActions.cpp"},
    {"audiocontrolpanel", kAudioControlPanel, optionactions::controlPanelPress, nullptr, 1, "CorvaneOptionActions.cpp"},
    {"downloadsong", kDownloadSong, optionactions::downloadSongPress, nullptr, 1, "CorvaneOptionActions.cpp"},
    {"purchasesongdetails", kPurchaseSongDetails, optionactions::purchaseDetailsPress, nullptr, 1, "CorvaneOptionActions.cpp"},
    // CorvaneBrowserActions.cpp
    {"playlist", kValuePlaylist, browseractions::playlistPress, nullptr, 1, "CorvaneBrowserActions.cpp"},
    {"playlistmenu", kValuePlaylistMenu, browseractions::playlistMenuPress, nullptr, 1, "CorvaneBrowserActions.cpp"},
    {"sortmenu", kValueSortMenu, browseractions::sortMenuPress, nullptr, 1, "CorvaneBrowserActions.cpp"},
    {"cases", kValueCases, browseractions::casesPress, nullptr, 1, "CorvaneBrowserActions.cpp"},
    {"loadplaylist", kLoadPlaylist, browseractions::loadPlaylistPress, nullptr, 1, "CorvaneBrowserActions.cpp"},
    {"saveplaylist", kSavePlaylist, browseractions::savePlaylistPress, nullptr, 1, "CorvaneBrowserActions.cpp"},
    {"filetypefilter", kFileTypeFilter, browseractions::fileTypeFilterPress, nullptr, 1, "CorvaneBrowserActions.cpp"},
    {"button_playermenu", kButtonPlayerMenu, browseractions::playerMenuPress, nullptr, 1, "CorvaneBrowserActions.cpp"},
    {"createcase", kCreateCase, browseractions::createCasePress, nullptr, 1, "CorvaneBrowserActions.cpp"},
    {"setsinger", kSetSinger, browseractions::setSingerPress, nullptr, 1, "CorvaneBrowserActions.cpp"},
    {"togglebrowsercolumn", kToggleBrowserColumn, browseractions::columnPress, nullptr, 1, "CorvaneBrowserActions.cpp"},
    {"toggleplaylistcolumn", kTogglePlaylistColumn, browseractions::columnPress, nullptr, 1, "CorvaneBrowserActions.cpp"},
    {"createsmartlist", kCreateSmartList, browseractions::createSmartListPress, nullptr, 1, "CorvaneBrowserActions.cpp"},
    // CorvaneFileActions.cpp
    {"changefolder", kChangeFolder, fileactions::changeFolderPress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp"},
    {"favouritedirectories", kValueFavouriteDirectories, fileactions::favouritesPress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp"},
    {"selectdrive", kValueSelectDrive, fileactions::selectDrivePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp"},
    {"addfavouritefolder", kAddFavouriteFolder, fileactions::addFavouritePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp"},
    {"removefavouritefolder", kRemoveFavouriteFolder, fileactions::removeFavouritePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp"},
    // No name: the window procedure runs it when a disk comes or goes.
    {nullptr, kValueDriveChange, fileactions::driveChangePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp"},
    {"addtoplaylistmenu", kValueAddToPlaylistMenu, fileactions::addToPlaylistPress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp"},
    {"modemenu", kValueModeMenu, fileactions::modeMenuPress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp"},
    {"buildtagcache", kBuildTagCache, fileactions::buildTagCachePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp"},
    {"analyse", kAnalyse, fileactions::analysePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp"},
    {"movefile", kMoveFile, fileactions::moveFilePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp"},
    {"deletefile", kDeleteFile, fileactions::deleteFilePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp"},
    {"renamefile", kRenameFile, fileactions::renameFilePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp"},
    {"copyfile", kCopyFile, fileactions::copyFilePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp"},
    // CorvaneMappingEditorActions.cpp
    {"hidlearn", kHidLearn, mappingeditoractions::learnPress, mappingeditoractions::learnRelease, 1, "CorvaneMappingEditorActions.cpp"},
};
// clang-format on

}  // namespace

std::span<const ActionRow> actionRows() {
    return kActionRows;
}

}  // namespace corvane::actions
