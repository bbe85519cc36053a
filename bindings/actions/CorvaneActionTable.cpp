// Every button action of the application in one table: the name skins, popup menus and
// controller files call it by, its value id, its press and release cases, the group its press
// case is tried in (1 first, then 2, then 3), the file that holds the cases and whether it
// touches files or starts programs. A value may have several rows (a case in each of two
// files); a press or release without a case, or whose case does not end it, goes to the skin
// engine's base. Keyboard actions, named by the "keyboard" value's specifier, have their own
// table in CorvaneKeyboardActions.cpp, and the option buttons theirs in
// CorvaneOptionActions.cpp; the row's answer asks them.
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/values/CorvaneValueIds.h"
#include "skin/interface/SkinValueIds.h"

namespace corvane::actions {

namespace transportactions {  // CorvaneTransportActions.cpp
// The table below stores the addresses of these functions, so each definition has to keep this
// namespace, name and parameter; one that drifts still compiles in its own file and fails only at
// link time. The transport rows are all group 1 and marked memoryOnly.
bool pausePress(ActionCall& call);
bool playPress(ActionCall& call);
// First half of a pair: the cue row names cueRelease for the other half. Whatever a press starts
// that must stop when the button comes up has to be ended there, as this function does not fill
// the release slot.
bool cuePress(ActionCall& call);
bool cueRelease(ActionCall& call);
bool volumeCuePress(ActionCall& call);
// Serves five rows: cuepoint, cuepointactive, cuepointset, cuepointaligned and cuepointdelete. The
// call is its only argument, so what tells a set from a delete has to come through it, and a
// change here reaches all five buttons.
bool cuePointPress(ActionCall& call);
bool cueRecPress(ActionCall& call);
bool cueDelPress(ActionCall& call);
// Shared by loop_store, loop_retrieve and loop_retrieveactive. These rows sit with the transport
// cases, not with those of CorvaneLoopActions.cpp, so a search for loop buttons has to cover both
// files.
bool loopSlotPress(ActionCall& call);
bool pitchRangePress(ActionCall& call);
bool pitchResetPress(ActionCall& call);
// One case for both pitchbend_up and pitchbend_down, each paired with controlIdleRelease. The two
// rows differ only in name and value id, so the ids must stay distinct for the direction to be
// known.
bool pitchBendPress(ActionCall& call);
// Release half of the two pitch bend rows and of no other row. Its name is tied to no single
// button, so check before reusing it that the other control's release should end in the same way.
bool controlIdleRelease(ActionCall& call);
// Serves pitch_up and pitch_down. Unlike the bend rows these have a null release slot, so a step
// must be complete when the press returns.
bool pitchStepPress(ActionCall& call);
bool pitchReversePress(ActionCall& call);
// Press half of the dump row, with dumpRelease in the release slot. Swapping the two in the row
// would still compile, as both have the same type, and would run each at the wrong moment.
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
// Fills both the press and the release slot of seekfwd and seekbck, four slots in all. The same
// code runs when the button goes down and when it comes up, so it has to learn from the call which
// of the two is happening.
bool seek(ActionCall& call);
}  // namespace transportactions

namespace loopactions {  // CorvaneLoopActions.cpp
// Each loop press case serves exactly one row, unlike the shared ones among the transport cases,
// so a change to one of them alters a single button. These rows are all group 1 and memoryOnly.
bool loopPress(ActionCall& call);
bool loopLikeOtherDeckPress(ActionCall& call);
bool loopLengthMultiplyPress(ActionCall& call);
// Paired with loopLengthMoveRelease in the looplength_move row. looplength_movebeats is a separate
// row with its own press case and no release, so only the plain move has a case to run when the
// button comes up.
bool loopLengthMovePress(ActionCall& call);
bool loopLengthMoveRelease(ActionCall& call);
bool loopLengthMoveBeatsPress(ActionCall& call);
// Built like the length move: loop_move has this press case and loopMoveRelease, while
// loop_movemultiply and loop_movebeats are press only. Of the loop rows just looplength_move and
// loop_move fill the release slot.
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
// Serves loadsong and forceloadsong, both with a null press slot: the work waits until the button
// comes up. Whether to force has to be read from the call, since the two rows differ only in name
// and value id.
bool loadSongRelease(ActionCall& call);
// Release only. A press of instantdoubles finds no case in its row and goes on to the base, so
// sending just the press of this action does not reach this function.
bool instantDoublesRelease(ActionCall& call);
// Release only, but its file answer is not fixed: the row names recordQuickTouchesFiles, which is
// given the specifier. A new specifier handled here that writes a file needs a matching answer
// there.
bool recordQuickRelease(ActionCall& call);
bool quitRelease(ActionCall& call);
// Release half of the sampler button, held in a row of its own. The press half, samplerPress, is
// in a second row further down under the same name and value id, so this row's press slot is null.
bool samplerRelease(ActionCall& call);
// Stands in twelve rows for buttons the base already handles, which gives them a name and a file
// answer in the table. Ten are memoryOnly; openurl and showinexplorer are filesOrPrograms.
// mainmenu, tabselect, skinpreset and option also take their ids from skinvalues but have cases of
// their own.
bool skinEngineCase(ActionCall& call);
// Takes only the specifier, not the call, so it can be asked without running the action. It has to
// judge by that text and sees nothing else of the call.
bool recordQuickTouchesFiles(const std::string& spec);
}  // namespace dispatchactions

namespace mixeractions {  // CorvaneMixerActions.cpp
// Serves crossfader and crossfaderto, so a change here must suit both. The selection rows,
// crossfaderselection and videocrossfaderselection, have separate cases.
bool crossfaderPress(ActionCall& call);
bool crossfaderSelectionPress(ActionCall& call);
bool videoCrossfaderSelectionPress(ActionCall& call);
bool videoCrossfaderAutoPress(ActionCall& call);
bool crossfadersLockPress(ActionCall& call);
bool crossfaderSpeedPress(ActionCall& call);
// The same function fills the press and release slots of the keyboard row, so it runs for both.
// The action itself is named by the specifier and has no row here, which is why the file column
// holds keyboardActionTouchesFiles rather than a fixed answer.
bool keyboardPress(ActionCall& call);
bool mainMenuPress(ActionCall& call);
bool showPlaylistPress(ActionCall& call);
bool showDeckPress(ActionCall& call);
bool showFxOneDeckPress(ActionCall& call);
bool showFxPress(ActionCall& call);
// From lineinput to tabselect the eight rows are group 2, so their press cases have their turn
// after those of group 1. Changing the group number of a row changes when its case is tried, not
// what it does.
bool lineInputPress(ActionCall& call);
bool recordInputPress(ActionCall& call);
bool vinylControlPress(ActionCall& call);
bool vinylModePress(ActionCall& call);
bool superRelativePress(ActionCall& call);
// The one mixer row marked filesOrPrograms outright; the others are memoryOnly, apart from
// keyboard, which asks by specifier.
bool calibratePress(ActionCall& call);
bool speedMultiplierPress(ActionCall& call);
bool tabSelectPress(ActionCall& call);
// From mixnow on the mixer rows are back in group 1. The order of these declarations therefore
// says nothing about the order in which cases are tried; the group column of the row does.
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
// One case for touchpadx and touchpady; which axis is meant reaches it only through the call. Both
// rows have a null release slot, so a release is left to the base.
bool touchPadAxisPress(ActionCall& call);
bool lfoEnabledPress(ActionCall& call);
bool lfoTargetPress(ActionCall& call);
bool lfoSpeedPress(ActionCall& call);
bool cuePreFxPress(ActionCall& call);
bool agcPress(ActionCall& call);
// Of the seven effectvst rows this is the only one whose file answer depends on the specifier,
// through vstLoadTouchesFiles; the other six are memoryOnly. If another of them begins to read or
// write a file, its row has to change as well.
bool vstLoadPress(ActionCall& call);
bool vstUnloadPress(ActionCall& call);
bool vstScrollPresetPress(ActionCall& call);
bool vstEnablePress(ActionCall& call);
bool vstPresetPress(ActionCall& call);
bool vstShowPress(ActionCall& call);
bool vstMenuPress(ActionCall& call);
// First of the five video rows in this file's cases that are group 2; the effect rows before them
// are group 1. The overlay rows, videotextoverlay and videotrackoverlay, are group 1 too and
// belong to the mixer cases.
bool videoEffectPress(ActionCall& call);
bool videoTransitionPress(ActionCall& call);
bool videoSourcePress(ActionCall& call);
bool videoPlayerConfigPress(ActionCall& call);
bool videoOutputAspectPress(ActionCall& call);
// Fills the last column of the effectvstload row, where memoryOnly or filesOrPrograms would stand
// for a fixed answer. The column takes either kind, so a row can move from a fixed answer to one
// that looks at the specifier without a change to its other columns.
bool vstLoadTouchesFiles(const std::string& spec);
}  // namespace effectactions

namespace sampleractions {  // CorvaneSamplerActions.cpp
// Press half of sampler. Its row has a null release slot, because the release is in the earlier
// CorvaneActions.cpp row; filling it here as well would give the value two release cases.
bool samplerPress(ActionCall& call);
// Speaks for the sampler press alone. The release row carries memoryOnly, so the answer for the
// whole button takes both rows: where this function reports files for a specifier, the release row
// still gives its own fixed answer.
bool samplerTouchesFiles(const std::string& spec);
}  // namespace sampleractions

namespace editoractions {  // CorvaneEditorActions.cpp
bool openTagEditorPress(ActionCall& call);
// skinpreset takes its id from skinvalues but is handled here, and skinPresetTouchesFiles gives
// its file answer from the specifier.
bool skinPresetPress(ActionCall& call);
// The row's name is spleditor, which is what skins and controller files call. The function can be
// renamed within the code; changing that string would break the files that use it.
bool smartListPress(ActionCall& call);
bool tagEditFieldPress(ActionCall& call);
bool shoutcastPress(ActionCall& call);
bool convertTrackPress(ActionCall& call);
bool backgroundWorkerPress(ActionCall& call);
bool skinPresetTouchesFiles(const std::string& spec);
// Answers for spleditor only. createsmartlist is a different row, with its case in the browser
// group and a fixed filesOrPrograms.
bool smartListTouchesFiles(const std::string& spec);
}  // namespace editoractions

namespace optionactions {  // CorvaneOptionActions.cpp
// option is the only row of this group with a release case. Both halves sit in one row, so, unlike
// sampler, one match by name finds the press and the release together.
bool optionPress(ActionCall& call);
bool optionRelease(ActionCall& call);
bool controlPanelPress(ActionCall& call);
bool downloadSongPress(ActionCall& call);
bool purchaseDetailsPress(ActionCall& call);
// Gets the option's specifier and nothing that says press or release, so its answer has to cover
// whatever either half of the option does.
bool optionTouchesFiles(const std::string& spec);
bool purchaseDetailsTouchesFiles(const std::string& spec);
}  // namespace optionactions

namespace browseractions {  // CorvaneBrowserActions.cpp
// The one browser row whose file answer hangs on the specifier; the rest are fixed, with
// saveplaylist, createcase and createsmartlist marked filesOrPrograms and the others memoryOnly.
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
// Serves togglebrowsercolumn and toggleplaylistcolumn. The rows differ only in name and value id,
// so which of the two was pressed has to come through the call.
bool columnPress(ActionCall& call);
bool createSmartListPress(ActionCall& call);
// A specifier added to playlistPress that reads or writes files needs its answer here too; nothing
// at compile time links the two functions.
bool playlistTouchesFiles(const std::string& spec);
}  // namespace browseractions

namespace fileactions {  // CorvaneFileActions.cpp
// The fourteen file rows each have a press case of their own and are all group 1. Six are marked
// filesOrPrograms: the drive change, analyse, movefile, deletefile, renamefile and copyfile.
bool changeFolderPress(ActionCall& call);
// Fills the release slot of every row in this group. With a null there instead, the release would
// go straight on to the base. A new file row therefore needs this entry too if its release is to
// be treated like that of its neighbours.
bool releaseDone(ActionCall& call);
bool favouritesPress(ActionCall& call);
bool selectDrivePress(ActionCall& call);
bool addFavouritePress(ActionCall& call);
bool removeFavouritePress(ActionCall& call);
// Its row has a null name, so a search by name must check for null before comparing, and skins,
// menus and controller files have no name to call it by. It can still be found by its value id.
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
// Press half of hidlearn, with learnRelease in the same row, the last of the table.
bool learnPress(ActionCall& call);
bool learnRelease(ActionCall& call);
// Given only the specifier, so press and release of hidlearn get one common answer.
bool learnTouchesFiles(const std::string& spec);
}  // namespace mappingeditoractions

namespace {

using namespace appvalues;

// One row a line, so that one grep finds an action.
// clang-format off
constexpr ActionRow kActionRows[] = {
    // name, value, press case, release case, group, file, touches files
    // CorvaneTransportActions.cpp
    {"pause", kPause, transportactions::pausePress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"play", kPlay, transportactions::playPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"cue", kCue, transportactions::cuePress, transportactions::cueRelease, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"volume_cue", kVolumeCue, transportactions::volumeCuePress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"cuepoint", kCuePoint, transportactions::cuePointPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"cuepointactive", kCuePointActive, transportactions::cuePointPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"cuepointset", kCuePointSet, transportactions::cuePointPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"cuepointaligned", kCuePointAligned, transportactions::cuePointPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"cuepointdelete", kCuePointDelete, transportactions::cuePointPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"cuerec", kCueRec, transportactions::cueRecPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"cuedel", kCueDel, transportactions::cueDelPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"loop_store", kLoopStore, transportactions::loopSlotPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"loop_retrieve", kLoopRetrieve, transportactions::loopSlotPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"loop_retrieveactive", kLoopRetrieveActive, transportactions::loopSlotPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"pitchrange", kPitchRange, transportactions::pitchRangePress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"pitchreset", kPitchReset, transportactions::pitchResetPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"pitchbend_up", kPitchBendUp, transportactions::pitchBendPress, transportactions::controlIdleRelease, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"pitchbend_down", kPitchBendDown, transportactions::pitchBendPress, transportactions::controlIdleRelease, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"pitch_up", kPitchUp, transportactions::pitchStepPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"pitch_down", kPitchDown, transportactions::pitchStepPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"pitch_reverse", kPitchReverse, transportactions::pitchReversePress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"dump", kDump, transportactions::dumpPress, transportactions::dumpRelease, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"muteonreverse", kMuteOnReverse, transportactions::muteOnReversePress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"matchbpm", kMatchBpm, transportactions::matchBpmPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"bpm_up", kBpmUp, transportactions::bpmStepPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"bpm_down", kBpmDown, transportactions::bpmStepPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"beatgrid_setbeat", kBeatGridSetBeat, transportactions::beatGridSetPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"beatgrid_removebeat", kBeatGridRemoveBeat, transportactions::beatGridRemovePress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"button_beat", kButtonBeat, transportactions::tapPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"timeelapsedremaining", kTimeElapsedRemaining, transportactions::timeDisplayPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"timeinfo", kTimeInfo, transportactions::timeDisplayPress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"jogwheeltouch", kJogWheelTouch, transportactions::jogTouchPress, transportactions::jogTouchRelease, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"discmode", kDiscMode, transportactions::discModePress, nullptr, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"seekfwd", kSeekFwd, transportactions::seek, transportactions::seek, 1, "CorvaneTransportActions.cpp", memoryOnly},
    {"seekbck", kSeekBck, transportactions::seek, transportactions::seek, 1, "CorvaneTransportActions.cpp", memoryOnly},
    // CorvaneLoopActions.cpp
    {"loop", kLoop, loopactions::loopPress, nullptr, 1, "CorvaneLoopActions.cpp", memoryOnly},
    {"looplikeotherdeck", kLoopLikeOtherDeck, loopactions::loopLikeOtherDeckPress, nullptr, 1, "CorvaneLoopActions.cpp", memoryOnly},
    {"looplength_multiply", kLoopLengthMultiply, loopactions::loopLengthMultiplyPress, nullptr, 1, "CorvaneLoopActions.cpp", memoryOnly},
    {"looplength_move", kLoopLengthMove, loopactions::loopLengthMovePress, loopactions::loopLengthMoveRelease, 1, "CorvaneLoopActions.cpp", memoryOnly},
    {"looplength_movebeats", kLoopLengthMoveBeats, loopactions::loopLengthMoveBeatsPress, nullptr, 1, "CorvaneLoopActions.cpp", memoryOnly},
    {"loop_move", kLoopMove, loopactions::loopMovePress, loopactions::loopMoveRelease, 1, "CorvaneLoopActions.cpp", memoryOnly},
    {"loop_movemultiply", kLoopMoveMultiply, loopactions::loopMoveMultiplyPress, nullptr, 1, "CorvaneLoopActions.cpp", memoryOnly},
    {"loop_movebeats", kLoopMoveBeats, loopactions::loopMoveBeatsPress, nullptr, 1, "CorvaneLoopActions.cpp", memoryOnly},
    {"loop_reloop", kLoopReloop, loopactions::reloopPress, nullptr, 1, "CorvaneLoopActions.cpp", memoryOnly},
    {"loop_setin", kLoopSetIn, loopactions::loopSetInPress, nullptr, 1, "CorvaneLoopActions.cpp", memoryOnly},
    {"loop_setout", kLoopSetOut, loopactions::loopSetOutPress, nullptr, 1, "CorvaneLoopActions.cpp", memoryOnly},
    {"looptrack", kLoopTrack, loopactions::loopTrackPress, nullptr, 1, "CorvaneLoopActions.cpp", memoryOnly},
    {"synchronizedloop", kSynchronizedLoop, loopactions::synchronizedLoopPress, nullptr, 1, "CorvaneLoopActions.cpp", memoryOnly},
    {"slipmode", kSlipMode, loopactions::slipModePress, nullptr, 1, "CorvaneLoopActions.cpp", memoryOnly},
    {"loop_setstart", kLoopSetStart, loopactions::loopSetStartPress, nullptr, 1, "CorvaneLoopActions.cpp", memoryOnly},
    // CorvaneActions.cpp
    {"loadsong", kLoadSong, nullptr, dispatchactions::loadSongRelease, 1, "CorvaneActions.cpp", memoryOnly},
    {"forceloadsong", kForceLoadSong, nullptr, dispatchactions::loadSongRelease, 1, "CorvaneActions.cpp", memoryOnly},
    {"instantdoubles", kInstantDoubles, nullptr, dispatchactions::instantDoublesRelease, 1, "CorvaneActions.cpp", memoryOnly},
    {"record_quick", kRecordQuick, nullptr, dispatchactions::recordQuickRelease, 1, "CorvaneActions.cpp", dispatchactions::recordQuickTouchesFiles},
    {"quit", kValueQuit, nullptr, dispatchactions::quitRelease, 1, "CorvaneActions.cpp", memoryOnly},
    {"sampler", kSampler, nullptr, dispatchactions::samplerRelease, 1, "CorvaneActions.cpp", memoryOnly},
    // The skin engine's own buttons: their cases are the base operation's (SkinObjectInput.cpp).
    {"showwindow", skinvalues::kShowWindow, dispatchactions::skinEngineCase, nullptr, 1, "CorvaneActions.cpp", memoryOnly},
    {"tabselecttemporary", skinvalues::kTabSelectTemporary, dispatchactions::skinEngineCase, nullptr, 1, "CorvaneActions.cpp", memoryOnly},
    {"taborderselect", skinvalues::kTabOrderSelect, dispatchactions::skinEngineCase, nullptr, 1, "CorvaneActions.cpp", memoryOnly},
    {"popupmenu", skinvalues::kPopupMenu, dispatchactions::skinEngineCase, nullptr, 1, "CorvaneActions.cpp", memoryOnly},
    {"lockwindows", skinvalues::kLockWindows, dispatchactions::skinEngineCase, nullptr, 1, "CorvaneActions.cpp", memoryOnly},
    {"activedeck", skinvalues::kActiveDeck, dispatchactions::skinEngineCase, nullptr, 1, "CorvaneActions.cpp", memoryOnly},
    // A script's commands answer for themselves.
    {"executescript", skinvalues::kExecuteScript, dispatchactions::skinEngineCase, nullptr, 1, "CorvaneActions.cpp", memoryOnly},
    {"windowposleft", skinvalues::kWindowPosLeft, dispatchactions::skinEngineCase, nullptr, 1, "CorvaneActions.cpp", memoryOnly},
    {"windowheight", skinvalues::kWindowHeight, dispatchactions::skinEngineCase, nullptr, 1, "CorvaneActions.cpp", memoryOnly},
    {"minimize", skinvalues::kMinimize, dispatchactions::skinEngineCase, nullptr, 1, "CorvaneActions.cpp", memoryOnly},
    // Both hand a target to the desktop, which starts a program for it.
    {"openurl", skinvalues::kOpenUrl, dispatchactions::skinEngineCase, nullptr, 1, "CorvaneActions.cpp", filesOrPrograms},
    {"showinexplorer", skinvalues::kShowInExplorer, dispatchactions::skinEngineCase, nullptr, 1, "CorvaneActions.cpp", filesOrPrograms},
    // CorvaneMixerActions.cpp
    {"crossfader", kCrossfader, mixeractions::crossfaderPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"crossfaderto", kCrossfaderTo, mixeractions::crossfaderPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"crossfaderselection", kCrossfaderSelection, mixeractions::crossfaderSelectionPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"videocrossfaderselection", kVideoCrossfaderSelection, mixeractions::videoCrossfaderSelectionPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"videocrossfaderauto", kVideoCrossfaderAuto, mixeractions::videoCrossfaderAutoPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"crossfaderslock", kCrossfadersLock, mixeractions::crossfadersLockPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"crossfaderspeed", kCrossfaderSpeed, mixeractions::crossfaderSpeedPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"keyboard", kKeyboard, mixeractions::keyboardPress, mixeractions::keyboardPress, 1, "CorvaneMixerActions.cpp", keyboardActionTouchesFiles},
    {"mainmenu", skinvalues::kMainMenu, mixeractions::mainMenuPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"button_showpl", kButtonShowPl, mixeractions::showPlaylistPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"button_showdeck", kButtonShowDeck, mixeractions::showDeckPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"button_showfxonedeck", kButtonShowFxOneDeck, mixeractions::showFxOneDeckPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"button_showfx", kButtonShowFx, mixeractions::showFxPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"lineinput", kLineInput, mixeractions::lineInputPress, nullptr, 2, "CorvaneMixerActions.cpp", memoryOnly},
    {"recordinput", kRecordInput, mixeractions::recordInputPress, nullptr, 2, "CorvaneMixerActions.cpp", memoryOnly},
    {"vinylcontrol", kVinylControl, mixeractions::vinylControlPress, nullptr, 2, "CorvaneMixerActions.cpp", memoryOnly},
    {"vinyl_mode", kVinylMode, mixeractions::vinylModePress, nullptr, 2, "CorvaneMixerActions.cpp", memoryOnly},
    {"vinylcontrol_superrelativemode", kVinylControlSuperRelativeMode, mixeractions::superRelativePress, nullptr, 2, "CorvaneMixerActions.cpp", memoryOnly},
    {"vinylcontrol_callibrate", kVinylControlCallibrate, mixeractions::calibratePress, nullptr, 2, "CorvaneMixerActions.cpp", filesOrPrograms},
    {"vinylcontrol_speedmultiplier", kVinylControlSpeedMultiplier, mixeractions::speedMultiplierPress, nullptr, 2, "CorvaneMixerActions.cpp", memoryOnly},
    {"tabselect", skinvalues::kTabSelect, mixeractions::tabSelectPress, nullptr, 2, "CorvaneMixerActions.cpp", memoryOnly},
    {"mixnow", kMixNow, mixeractions::mixNowPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"autoadvance", kValueAutoAdvance, mixeractions::autoAdvancePress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"autoplay_mode", kAutoPlayMode, mixeractions::autoPlayModePress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"autoplay_folder", kAutoPlayFolder, mixeractions::autoPlayFolderPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"autoplay_shuffle", kAutoPlayShuffle, mixeractions::autoPlayShufflePress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"autoplay_repeat", kAutoPlayRepeat, mixeractions::autoPlayRepeatPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"autoplay_startposition", kAutoPlayStartPosition, mixeractions::autoPlayStartPositionPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"karaokemode", kKaraokeMode, mixeractions::karaokeModePress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"pictureslideshow_folder", kPictureSlideShowFolder, mixeractions::slideShowFolderPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"videotextoverlay", kVideoTextOverlay, mixeractions::videoTextOverlayPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    {"videotrackoverlay", kVideoTrackOverlay, mixeractions::videoTrackOverlayPress, nullptr, 1, "CorvaneMixerActions.cpp", memoryOnly},
    // CorvaneEffectActions.cpp
    {"effectonoff", kEffectOnOff, effectactions::effectOnOffPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"effect", kEffect, effectactions::effectPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"surroundeffect", kSurroundEffect, effectactions::surroundEffectPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"effectbpm", kEffectBpm, effectactions::effectBpmPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"touchpadx", kTouchPadX, effectactions::touchPadAxisPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"touchpady", kTouchPadY, effectactions::touchPadAxisPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"lfo_enabled", kLfoEnabled, effectactions::lfoEnabledPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"lfo_controlvalue", kLfoControlValue, effectactions::lfoTargetPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"lfo_controlvaluespecifier", kLfoControlValueSpecifier, effectactions::lfoTargetPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"lfo_speed", kLfoSpeed, effectactions::lfoSpeedPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"cueprefx", kCuePreFx, effectactions::cuePreFxPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"automaticgaincontrol", kAutomaticGainControl, effectactions::agcPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"effectvstload", kEffectVstLoad, effectactions::vstLoadPress, nullptr, 1, "CorvaneEffectActions.cpp", effectactions::vstLoadTouchesFiles},
    {"effectvstunload", kEffectVstUnload, effectactions::vstUnloadPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"effectvstscrollpreset", kEffectVstScrollPreset, effectactions::vstScrollPresetPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"effectvstenable", kEffectVstEnable, effectactions::vstEnablePress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"effectvstpreset", kEffectVstPreset, effectactions::vstPresetPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"effectvstshow", kEffectVstShow, effectactions::vstShowPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"effectvstmenu", kEffectVstMenu, effectactions::vstMenuPress, nullptr, 1, "CorvaneEffectActions.cpp", memoryOnly},
    {"videoeffect", kVideoEffect, effectactions::videoEffectPress, nullptr, 2, "CorvaneEffectActions.cpp", memoryOnly},
    {"videotransition", kVideoTransition, effectactions::videoTransitionPress, nullptr, 2, "CorvaneEffectActions.cpp", memoryOnly},
    {"videosource", kVideoSource, effectactions::videoSourcePress, nullptr, 2, "CorvaneEffectActions.cpp", memoryOnly},
    {"videoplayerconfig", kVideoPlayerConfig, effectactions::videoPlayerConfigPress, nullptr, 2, "CorvaneEffectActions.cpp", memoryOnly},
    {"videooutputaspectratio", kVideoOutputAspectRatio, effectactions::videoOutputAspectPress, nullptr, 2, "CorvaneEffectActions.cpp", memoryOnly},
    // CorvaneSamplerActions.cpp
    {"sampler", kSampler, sampleractions::samplerPress, nullptr, 1, "CorvaneSamplerActions.cpp", sampleractions::samplerTouchesFiles},
    // CorvaneEditorActions.cpp
    {"opentageditor", kOpenTagEditor, editoractions::openTagEditorPress, nullptr, 1, "CorvaneEditorActions.cpp", memoryOnly},
    {"skinpreset", skinvalues::kSkinPreset, editoractions::skinPresetPress, nullptr, 1, "CorvaneEditorActions.cpp", editoractions::skinPresetTouchesFiles},
    {"spleditor", kSplEditor, editoractions::smartListPress, nullptr, 1, "CorvaneEditorActions.cpp", editoractions::smartListTouchesFiles},
    {"tageditfield", kTagEditField, editoractions::tagEditFieldPress, nullptr, 1, "CorvaneEditorActions.cpp", memoryOnly},
    {"shoutcast", kShoutcast, editoractions::shoutcastPress, nullptr, 1, "CorvaneEditorActions.cpp", memoryOnly},
    {"converttrack", kConvertTrack, editoractions::convertTrackPress, nullptr, 1, "CorvaneEditorActions.cpp", filesOrPrograms},
    {"backgroundworker", kBackgroundWorker, editoractions::backgroundWorkerPress, nullptr, 1, "CorvaneEditorActions.cpp", memoryOnly},
    // CorvaneOptionActions.cpp
    {"option", skinvalues::kOption, optionactions::optionPress, optionactions::optionRelease, 1, "CorvaneOptionActions.cpp", optionactions::optionTouchesFiles},
    {"audiocontrolpanel", kAudioControlPanel, optionactions::controlPanelPress, nullptr, 1, "CorvaneOptionActions.cpp", memoryOnly},
    {"downloadsong", kDownloadSong, optionactions::downloadSongPress, nullptr, 1, "CorvaneOptionActions.cpp", filesOrPrograms},
    {"purchasesongdetails", kPurchaseSongDetails, optionactions::purchaseDetailsPress, nullptr, 1, "CorvaneOptionActions.cpp", optionactions::purchaseDetailsTouchesFiles},
    // CorvaneBrowserActions.cpp
    {"playlist", kValuePlaylist, browseractions::playlistPress, nullptr, 1, "CorvaneBrowserActions.cpp", browseractions::playlistTouchesFiles},
    {"playlistmenu", kValuePlaylistMenu, browseractions::playlistMenuPress, nullptr, 1, "CorvaneBrowserActions.cpp", memoryOnly},
    {"sortmenu", kValueSortMenu, browseractions::sortMenuPress, nullptr, 1, "CorvaneBrowserActions.cpp", memoryOnly},
    {"cases", kValueCases, browseractions::casesPress, nullptr, 1, "CorvaneBrowserActions.cpp", memoryOnly},
    {"loadplaylist", kLoadPlaylist, browseractions::loadPlaylistPress, nullptr, 1, "CorvaneBrowserActions.cpp", memoryOnly},
    {"saveplaylist", kSavePlaylist, browseractions::savePlaylistPress, nullptr, 1, "CorvaneBrowserActions.cpp", filesOrPrograms},
    {"filetypefilter", kFileTypeFilter, browseractions::fileTypeFilterPress, nullptr, 1, "CorvaneBrowserActions.cpp", memoryOnly},
    {"button_playermenu", kButtonPlayerMenu, browseractions::playerMenuPress, nullptr, 1, "CorvaneBrowserActions.cpp", memoryOnly},
    {"createcase", kCreateCase, browseractions::createCasePress, nullptr, 1, "CorvaneBrowserActions.cpp", filesOrPrograms},
    {"setsinger", kSetSinger, browseractions::setSingerPress, nullptr, 1, "CorvaneBrowserActions.cpp", memoryOnly},
    {"togglebrowsercolumn", kToggleBrowserColumn, browseractions::columnPress, nullptr, 1, "CorvaneBrowserActions.cpp", memoryOnly},
    {"toggleplaylistcolumn", kTogglePlaylistColumn, browseractions::columnPress, nullptr, 1, "CorvaneBrowserActions.cpp", memoryOnly},
    {"createsmartlist", kCreateSmartList, browseractions::createSmartListPress, nullptr, 1, "CorvaneBrowserActions.cpp", filesOrPrograms},
    // CorvaneFileActions.cpp
    {"changefolder", kChangeFolder, fileactions::changeFolderPress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp", memoryOnly},
    {"favouritedirectories", kValueFavouriteDirectories, fileactions::favouritesPress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp", memoryOnly},
    {"selectdrive", kValueSelectDrive, fileactions::selectDrivePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp", memoryOnly},
    {"addfavouritefolder", kAddFavouriteFolder, fileactions::addFavouritePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp", memoryOnly},
    {"removefavouritefolder", kRemoveFavouriteFolder, fileactions::removeFavouritePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp", memoryOnly},
    // No name: the window procedure runs it when a disk comes or goes.
    {nullptr, kValueDriveChange, fileactions::driveChangePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp", filesOrPrograms},
    {"addtoplaylistmenu", kValueAddToPlaylistMenu, fileactions::addToPlaylistPress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp", memoryOnly},
    {"modemenu", kValueModeMenu, fileactions::modeMenuPress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp", memoryOnly},
    {"buildtagcache", kBuildTagCache, fileactions::buildTagCachePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp", memoryOnly},
    {"analyse", kAnalyse, fileactions::analysePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp", filesOrPrograms},
    {"movefile", kMoveFile, fileactions::moveFilePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp", filesOrPrograms},
    {"deletefile", kDeleteFile, fileactions::deleteFilePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp", filesOrPrograms},
    {"renamefile", kRenameFile, fileactions::renameFilePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp", filesOrPrograms},
    {"copyfile", kCopyFile, fileactions::copyFilePress, fileactions::releaseDone, 1, "CorvaneFileActions.cpp", filesOrPrograms},
    // CorvaneMappingEditorActions.cpp
    {"hidlearn", kHidLearn, mappingeditoractions::learnPress, mappingeditoractions::learnRelease, 1, "CorvaneMappingEditorActions.cpp", mappingeditoractions::learnTouchesFiles},
};
// clang-format on

}  // namespace

// Hands out the whole table in the order it is written. The array is a constant with static
// storage, so the span stays valid for the life of the program and the caller has nothing to copy
// or free; the rows are read only.
std::span<const ActionRow> actionRows() {
    // A reader must allow for a null name, null press or release slots and a value in two rows.
    // Looking for sampler by name meets the CorvaneActions.cpp row first, with a null press and
    // samplerRelease, and then the CorvaneSamplerActions.cpp row, with samplerPress and a null
    // release; stopping at the first match would lose the press.
    return kActionRows;
}

}  // namespace corvane::actions
