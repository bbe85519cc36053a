#pragma once
// The interface between the skin engine and the application: the engine asks it for the
// ids of type, value and action names, whether and how objects are drawn, and hands it
// every press, drag, wheel step, key and drop on an object. The application's skin
// interface defines the vocabularies and the drawing; tests use fakes.
//
// UI thread, except the name-to-id lookups, which object constructors on loader
// threads call: they must only read.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "skin/interface/SkinPrimitives.h"
#include "skin/interface/SkinValueIds.h"
#include "video/VisualsSkin.h"

namespace corvane {
class HIDDevice;
class HIDObject;
}  // namespace corvane
namespace gfx {
class Device;
}
namespace win {
class WindowSystem;
}
class Picture;
class Skin;
class SkinListBox;
class SkinFont;
class SkinListItem;
struct SkinDialogResults;

// A monitor's full rectangle and work area, screen pixels (left, top, right, bottom).
struct PopupMonitor {
    int full[4] = {0, 0, 0, 0};
    int work[4] = {0, 0, 0, 0};
};
class SkinObject;
class SkinTextBox;
class SkinWindow;

// Object type ids the engine itself tests.
enum ObjectTypeId : int32_t {
    kObjectText = 1,
    kObjectButton = 2,
    kObjectSlider = 3,
    kObjectKnob = 6,
    kObjectListBox = 8,
    kObjectMoveable = 9,
    kObjectResizeWindow = 10,
    kObjectTitleBar = 11,
    kObjectTextBox = 12,
    kObjectOnLoad = 13,
    kObjectTextPercentage = 14,
    kObjectPlaylist = 15,
    kObjectSpecial = 19,
    kObjectOnUnload = 20,
};

enum ActionId : int32_t {
    kActionNone = 0,
    kActionDefault = 1,
    kActionReset = 2,
};

// One row of a support list: a name, the words of the context it suits wrapped in
// blanks, and a description for the user. id is a ValueId, an ObjectTypeId or -1.
struct SupportListEntry {
    std::string name;
    int32_t id = 0;
    std::string context;
    std::string description;
};

// One line of the foreign skin import's action dictionary.
struct ForeignActionEntry {
    std::string key;
    std::string valueName;
    std::string specifier;
};

class SkinInterface : public VisualsSkin {
public:
    SkinInterface();
    virtual ~SkinInterface();
    SkinInterface(const SkinInterface&) = delete;
    SkinInterface& operator=(const SkinInterface&) = delete;

    // --- names to ids -----------------------------------------------------------------
    // The type id of a name compared in lower case ("special" is 19); 0 when unknown.
    // Base: the skin engine's own types.
    virtual int32_t objectTypeFromName(const std::string& name);
    // The value id of a value name compared in lower case; 0 when unknown. Base: the
    // skin engine's own values (ids 1 to 49).
    virtual int32_t valueIdFromName(const std::string& name);
    // Base: "default" and "kill" 1, "reset" 2, else 0; the application adds its actions.
    virtual int32_t actionIdFromName(const std::string& text);

    // --- drawing (SkinObjectDrawing.cpp) ---------------------------------------------------
    // False for objects never drawn (moveable, window move and resize, title bar, onload
    // and onunload objects, negative draw types).
    virtual bool isObjectDrawable(const SkinObject* object);
    // Whether drawObject shows anything for objects of the type. Base: the types it draws
    // (text, buttons, sliders, knobs, lists and text boxes). An object that shows nothing is
    // drawn again only when something asks for it (a hover, an overlapping object, a whole
    // paint), not every frame: its background repainted would leave the same pixels.
    virtual bool drawsType(int32_t type) const;
    // Marks the object dirty for the instance when what it would show now differs from
    // what its state recorded at the last drawing.
    virtual void updateObjectState(SkinObject* object, int instance);
    // Draws the object when dirty (always while drawing is not set up); clears dirty.
    virtual void drawObject(gfx::Device& target, SkinObject* object, int instance,
                            SkinWindow* window);
    // A width x height piece of the picture from (sourceX, sourceY), 1:1 at (x, y).
    virtual void drawPicture(gfx::Device& target, int x, int y, int width, int height,
                             Picture* picture, int sourceX, int sourceY);
    // The rectangle between two corners in an opaque 0x00BBGGRR colour.
    virtual void fillRect(gfx::Device& target, int x1, int y1, int x2, int y2, uint32_t colour);
    // The generic objects; the application's own drawing falls back to these.
    virtual void drawTextObject(gfx::Device& target, SkinObject* object, int deck, int instance);
    virtual void drawObjectText(gfx::Device& target, const std::string& text, SkinObject* object,
                                int instance, uint32_t colour, SkinFont* font);
    virtual void drawButton(gfx::Device& target, SkinObject* object, int deck, int instance,
                            SkinWindow* window);
    virtual void drawSlider(gfx::Device& target, SkinObject* object, int deck, int instance);
    // position below 0: the value's own.
    virtual void drawKnob(gfx::Device& target, SkinObject* object, int deck, int instance,
                          double position);
    // How the drawtype aligns the object's text in its box (a SkinTextAlign).
    static int textAlignment(const SkinObject& object);
    // The colour of an object's text: colour unless the drawtype lights it (active, hover,
    // pressed) in one of the object's other colours.
    uint32_t textColour(SkinObject* object, int deck, int instance, uint32_t colour);
    // The object's font, the skin's "default" one when it has none (stored in the object).
    SkinFont* objectFont(SkinObject* object);
    // The text box of a textbox object in a window instance, made on first use; null for
    // other objects.
    SkinTextBox* textBoxOf(SkinObject* object, int instance);
    // The one text box whose held key repeats, run from tickTextBoxes once per UI tick.
    SkinTextBox* repeatingTextBox = nullptr;
    void tickTextBoxes();
    // Rectangles, gradients, lines, pictures and text (SkinPrimitives.h).
    SkinPrimitives primitives;
    // The triangle batch for drawing into a picture's device (the video output's visuals):
    // the primitives' batch on target's device, into its current render target. Nothing
    // for a picture without a device.
    void beginTriangles(Picture* target, bool alphaBlending, bool additive) override;
    void fillRectAlpha(Picture* target, float x1, float y1, float x2, float y2, uint32_t colour,
                       int transparency) override;
    void endTriangles(Picture* target, int flag) override;

    // --- actions --------------------------------------------------------------------------
    // One press (release false) or release of a temporary button with the value.
    virtual void executeActionState(int32_t valueId, const std::string& specifier, int player,
                                    bool release, int buttons);
    // A press and a release of a temporary button with the value.
    virtual void executeAction(int32_t valueId, const std::string& specifier, int player);
    // Whether a command that writes files, starts a program or writes settings may run now.
    // A remote client's may not unless the application allows them; base: never in a remote
    // run (inRemoteRun), always otherwise.
    virtual bool allowsFileCommand(const std::string& name);
    // The listbox object's list, made on first use; null when there is none.
    virtual SkinListBox* getListBox(SkinObject* object) = 0;

    // --- input ----------------------------------------------------------------------------
    // Base: sliders, knobs, moveable dividers, resize grips, title bars and the skin
    // engine's own button values. x and y are in the window's skin units.
    virtual void mouseMove(SkinObject* object, float x, float y, float previousX, float previousY,
                           int32_t action, int buttons, int keys, SkinWindow* window,
                           int instance);
    virtual void objectAction(SkinObject* object, float x, float y, int32_t action, int buttons,
                              int keys, SkinWindow* window, int instance, bool release);
    // steps: notches, negative downwards.
    virtual void mouseWheel(SkinObject* object, float x, float y, int further, int steps,
                            int instance);
    // Base: the modifier keys (16 shift, 17 ctrl, 18 alt), then the focused list or text
    // box; true when that list or box took the key.
    virtual bool keyEvent(SkinObject* object, int keyCode, const std::string& text, bool released,
                          int instance);
    // getValue + delta x factor kept within min and max, then setValue. time: the
    // controller event's ms, -1 without one.
    virtual void stepValue(int32_t valueId, const std::string& specifier, int player,
                           double delta, double factor, double time);
    // setValuePercent(getValuePercent + delta), not clamped here.
    virtual void stepValuePercent(int32_t valueId, const std::string& specifier, int player,
                                  double delta);
    // The deck an object acts on: its own player when that is 0 or more and below the
    // value's player count, else the window instance.
    int deckOf(const SkinObject* object, int instance);

    // --- dialogs and the popup window (SkinDialogs.cpp, SkinPopupMenu.cpp) -----------------
    // Each dialog runs on a thread of its own and returns at once; its answer replaces
    // "%value%" in the specifier and the action runs on the UI thread
    // (runDialogResults). Cancelled dialogs run nothing.
    virtual void showInputBox(int32_t valueId, const std::string& specifier, int player,
                              const std::string& prompt, const std::string& initial);
    // Yes runs the action with the specifier unchanged.
    virtual void showMessageBox(int32_t valueId, const std::string& specifier, int player,
                                const std::string& message);
    // Always returns an empty text; the chosen folder ends in "/".
    virtual std::string showFolderDialog(int32_t valueId, const std::string& specifier, int player,
                                         const std::string& title, const std::string& folder,
                                         const std::string& filter);
    virtual void showFileDialog(int32_t valueId, const std::string& specifier, int player,
                                const std::string& title, const std::string& fileName,
                                const std::string& folder, bool open, const std::string& filter);
    // A question of the program's own (a deck asks before replacing a playing track): Yes
    // runs onYes on the UI thread. Any thread.
    void askYesNo(const std::string& question, std::function<void()> onYes);
    // UI thread: runs the actions of the dialogs answered since the last call.
    void runDialogResults();
    // Waits until an answered dialog's action is queued; true when one waits.
    bool waitForDialogResult(int timeoutMs);
    // Whether a dialog opened for the value is still open (any thread).
    bool isDialogOpenFor(int32_t valueId);
    // Waits until every dialog thread has ended; true when none is open.
    bool waitForDialogsClosed(int timeoutMs);
    // Places and shows "_popupwindow" (work area of the monitor at the point).
    virtual void showPopupWindow(SkinWindow* window, int instance, float x, float y, float width,
                                 float height, bool relative);
    // Fills the popup list from a ".lst" line menu or a "<popupmenu>" item menu.
    virtual SkinListBox* loadPopupMenu(SkinWindow* window, int instance, const std::string& menu,
                                       int deck, const std::string& valueText, float x, float y,
                                       int reserved, bool show);
    // The monitors and the pointer for popup placement; the application sets them from its
    // window system.
    std::function<std::vector<PopupMonitor>()> monitors;
    std::function<void(int& x, int& y)> cursorPosition;
    // Sets monitors and cursorPosition from the window layer.
    void usePopupPlacementOf(win::WindowSystem& windows);
    std::shared_ptr<SkinDialogResults> dialogResults;

    // The list of "_popupwindow", null without one.
    SkinListBox* popupList();
    // The list of a listbox object, made on first use in the object's state with the skin's
    // "default" and "defaultbold" fonts; null for other objects.
    SkinListBox* listBoxOf(SkinObject* object);

    // --- list notifications (the list widget calls them) -----------------------------------
    // A press on a column header (column index among all columns, button 1 left, 2 right).
    virtual void listHeaderClick(SkinObject* listObject, int column, int button);
    // A press, double click (4), Enter (4) or the context key (2) on the selected rows.
    // Base: runs the first chosen row of the popup list.
    virtual void menuCommand(SkinObject* listObject, const std::vector<SkinListItem*>& rows,
                             int button, int x);
    // Items dragged out of an object: kept until the drop (value: the source's player).
    virtual void beginDrag(SkinObject* source, int32_t value, const std::vector<std::string>& items);
    // The pointer moved with the button down on a row: the selection is being dragged.
    virtual void beginListDrag(SkinObject* listObject, const std::vector<SkinListItem*>& rows);
    // Delete or Backspace on a selected row; keep set, the list keeps the row.
    virtual void deleteListRow(SkinObject* listObject, SkinListItem* row, bool& keep);

    // Files or dragged rows dropped on an object. Base: nothing.
    virtual void dropFiles(SkinObject* object, int instance, const std::vector<std::string>& items,
                           float x, float y);

    // --- the application ------------------------------------------------------------------
    // The text of a value for a specifier and player (value 39 is the product name).
    // Base: the skin engine's own values; any other value its getValue with 1 decimal.
    virtual std::string getValueText(int32_t valueId, const std::string& specifier, int player);
    // The same text into out, for texts read every frame: an application may write the
    // texts it makes often into out's storage instead of a new string. Base: getValueText.
    virtual void readValueText(int32_t valueId, const std::string& specifier, int player,
                               std::string& out);

    // --- values (the base answers the skin engine's own ids 1 to 49) -------------------
    virtual int getPlayerCount(int32_t valueId);
    virtual double getValue(int32_t valueId, const std::string& specifier, int player);
    virtual double getMinValue(int32_t valueId, const std::string& specifier, int player);
    virtual double getMaxValue(int32_t valueId, const std::string& specifier, int player);
    // (clamped value - min) / (max - min); 0 when min equals max.
    double getValuePercent(int32_t valueId, const std::string& specifier, int player) override;
    virtual void setValue(int32_t valueId, const std::string& specifier, int player, double value);
    // The one gate of every number that sets a value (controllers, OSC, scripts, the remote
    // session, settings): the setters and steppers call it first. A number that is not
    // finite is refused (false); one outside the value's range (valueRange) is clamped, and
    // any other is held within +-kLargestValue so no conversion to an integer overflows.
    // Each source (valueSource) gets one log line for the first number it had refused or
    // clamped.
    bool admitValue(int32_t valueId, const std::string& specifier, int player, double& value);
    // A position, delta or factor: refused (false) when not finite.
    bool admitNumber(int32_t valueId, const std::string& specifier, double number);
    // The range a value's setter is clamped to, when the value has one (false: only the
    // general bound). Base: the places and sizes of the skin engine's windows.
    virtual bool valueRange(int32_t valueId, const std::string& specifier, int player,
                            double& low, double& high);
    static constexpr double kLargestValue = 1e9;
    // Who sets values now, for the gate's log line ("" is the skin itself).
    std::string valueSource;
    virtual void setValuePercent(int32_t valueId, const std::string& specifier, int player,
                                 double position);
    virtual void setValueText(int32_t valueId, const std::string& specifier, int player,
                              const std::string& text);
    virtual void resetValue(int32_t valueId, const std::string& specifier, int player);
    // window may be null (a controller LED asks without one).
    virtual bool isActive(int32_t valueId, const std::string& specifier, int player,
                          SkinWindow* window);
    virtual bool getLedState(int32_t valueId, const std::string& specifier, int player);
    // A later start's command line, handed over to this one. Base: nothing.
    virtual void receiveCommandLine(const std::string& text);
    // Fills a controller's screens, pictures and MIDI clock for one of its special
    // output elements, for a deck and channel value. Base: nothing.
    virtual void renderControllerDisplay(corvane::HIDDevice* device, corvane::HIDObject* element,
                                         int deck, int channel);

    // --- support lists -----------------------------------------------------------------
    // Reads objectvalues.lst, objecttypes.lst and objectspecifiers.lst from the folder
    // (a missing file reads as empty), then adds a " showwindow " row for every named
    // window of the skin. Only the first call reads.
    void loadSupportLists(const std::string& folder);
    // Parses one support list's text and appends its rows; idKind 0 values, 1 object
    // types, 2 specifiers (id -1).
    void parseSupportList(const std::string& text, int idKind,
                          std::vector<SupportListEntry>& into);
    // The first row's name for the id, else the id in decimal.
    std::string getValueName(int32_t valueId) const;
    std::string getObjectTypeName(int32_t typeId) const;

    std::vector<SupportListEntry> objectTypeList, objectValueList, objectSpecifierList;
    bool supportListsLoaded = false;

    // --- the program's own values ------------------------------------------------------
    int activeDeck = 0;  // 0 to 3
    bool windowsLocked = false;
    bool quitRequested = false;
    bool windowsChanged = false, windowMoved = false, windowResized = false;
    double measuredFps = 30.0;
    float targetFps = 30.0f;
    std::string inputBoxText;
    int32_t pendingInputValue = 0;
    std::string pendingInputSpecifier;  // holds "%value%"
    int pendingInputPlayer = 0;
    bool ctrlDown = false, altDown = false, shiftDown = false;
    bool drawOnlyDirty = true;
    // Hands a web address, help page or folder to the desktop (xdg-open with the target
    // as its own argument, never through a shell); replaceable by tests.
    std::function<bool(const std::string& target)> openWithDesktop;
    // Sets the pointer's shape over moveables and resize grips; unset, nothing changes.
    std::function<void(int cursor)> setCursor;
    // The clocks, replaceable by tests: milliseconds since some start, and the local
    // hour (0-23) and minute of the wall clock.
    std::function<double()> clockMs;
    std::function<void(int& hour, int& minute)> localTime;
    // Whether the user's locale shows hours 1 to 12; from the locale's time format.
    std::function<bool()> twelveHourClock;
    std::function<float()> batteryLevel;
    double startTime = 0;  // clockMs() at construction
    // The program's log; unset, nothing is written.
    std::function<void(const std::string& text)> logMessage;
    // The system clipboard as UTF-8 text; unset, it reads empty and takes nothing.
    std::function<std::string()> getClipboardText;
    std::function<bool(const std::string& text)> setClipboardText;

    // --- fields the engine touches ------------------------------------------------------
    Skin* skin = nullptr;          // set by the Skin's constructor
    std::string programFolder;     // without a trailing "/"; its "support" folder
    std::string fallbackSkinName;  // tried by picture lookup after the skin's own folders
    bool highQualitySkinResize = false;
    bool showTooltips = true;
    bool deviceReady = false;  // drawing is set up
    bool listDragRunning = false;
    std::vector<std::string> draggedItems;
    SkinObject* dragListObject = nullptr;  // the listbox under the running drag
    SkinObject* dragSource = nullptr;      // where the running drag began
    int32_t dragValue = 0;
    bool suppressNextPointerUpdate = false;
    bool restoring = false;
    bool windowSyncRequested = false;
    // The zoom the window manager's size for the main window asks for (a maximise, a
    // resize); 0 when none waits. The main loop applies it as the skin-size setting.
    double zoomFromWindowSize = 0;
    bool foreignActionsLoaded = false;
    std::vector<ForeignActionEntry> foreignActions;

private:
    // The gate's log line, once per source.
    void reportValue(int32_t valueId, const std::string& specifier, double value, bool refused);
    std::vector<std::string> reportedValueSources;
    // The text a text object reads to see whether it changed; its storage goes from frame
    // to frame (swapped with the object's last text when it did change).
    std::string readText_;
    std::string drawnText_;  // the text a text object draws, likewise

    // Buttons without pictures: drawtype 5's plain button, the check box (6), the
    // drop-down and arrow buttons (7, 8); sliders of segments (10 to 12).
    void drawBuiltInButton(gfx::Device& target, SkinObject* object, int deck, int instance,
                           bool active);
    void drawCheckBox(gfx::Device& target, SkinObject* object, int deck, int instance,
                      bool active);
    void drawDropDown(gfx::Device& target, SkinObject* object, int deck, int instance);
    void drawSegments(gfx::Device& target, SkinObject* object, double position);
    // The input box's Ok: its pending action with the typed text, then the box hidden.
    void runPendingInput();
    // A tab order button without a tab number: the group's tabs as a popup list whose
    // chosen row runs the button's value again with that number.
    void showTabOrderList(SkinObject& object, const std::vector<std::string>& parts, float x,
                          float y, SkinWindow* window, int instance, int deck);
};

// Names the source of the values set while it lives (a controller, the remote session),
// and restores the one before.
class ValueSourceScope {
public:
    ValueSourceScope(SkinInterface* ui, std::string source);
    ~ValueSourceScope();
    ValueSourceScope(const ValueSourceScope&) = delete;
    ValueSourceScope& operator=(const ValueSourceScope&) = delete;

private:
    SkinInterface* ui;
    std::string previous;
};

// The one interface of the process, set by the newest constructor and cleared by its
// destructor.
extern SkinInterface* gSkinInterface;

// Whether a strftime time format shows hours 1 to 12 (%I, %l or %r).
bool timeFormatIsTwelveHour(const std::string& format);
