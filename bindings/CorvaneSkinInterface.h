#pragma once
// The application's side of the skin interface: the application's vocabulary of values,
// object types and actions, the readings, settings and lit states of every value, the
// action dispatch, and the drawing of objects. The value tables live in the Values
// sources, the action tables in the Actions sources.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "skin/SkinTopWindow.h"
#include "skin/interface/NullSkinInterface.h"

class CorvanePlayer;
class CorvaneVisualsRenderer;
class Picture;
class Skin;
class SkinRect;
class VisualsDecks;

namespace corvane {
namespace drawing {
struct SpecialState;
struct VideoOverlay;
}

class Corvane;

class CorvaneSkinInterface : public NullSkinInterface {
public:
    // The log, the clipboard and the pointer shape go to the application and its windows.
    CorvaneSkinInterface(Corvane& app, win::WindowSystem& windows);

    // --- vocabulary and values (CorvaneValues*.cpp) ---------------------------------------
    int32_t objectTypeFromName(const std::string& name) override;
    int32_t valueIdFromName(const std::string& name) override;
    int32_t actionIdFromName(const std::string& text) override;
    SkinListBox* getListBox(SkinObject* object) override;
    int getPlayerCount(int32_t valueId) override;
    double getValue(int32_t valueId, const std::string& specifier, int player) override;
    double getMinValue(int32_t valueId, const std::string& specifier, int player) override;
    double getMaxValue(int32_t valueId, const std::string& specifier, int player) override;
    double getValuePercent(int32_t valueId, const std::string& specifier, int player) override;
    void setValue(int32_t valueId, const std::string& specifier, int player, double value) override;
    bool valueRange(int32_t valueId, const std::string& specifier, int player, double& low,
                    double& high) override;
    void setValuePercent(int32_t valueId, const std::string& specifier, int player,
                         double position) override;
    void setValueText(int32_t valueId, const std::string& specifier, int player,
                      const std::string& text) override;
    void resetValue(int32_t valueId, const std::string& specifier, int player) override;
    bool isActive(int32_t valueId, const std::string& specifier, int player,
                  SkinWindow* window) override;
    bool getLedState(int32_t valueId, const std::string& specifier, int player) override;

    // --- drawing of the application's own objects (CorvaneSpecialObjects.cpp) ------------
    bool isObjectDrawable(const SkinObject* object) override;
    // The base's types and the special objects, which the application draws.
    bool drawsType(int32_t type) const override;
    void updateObjectState(SkinObject* object, int instance) override;
    void drawObject(gfx::Device& target, SkinObject* object, int instance,
                    SkinWindow* window) override;
    // The deck notice stands over the waveform: a dark box behind its text keeps it readable
    // on a waveform of any colour.
    void drawObjectText(gfx::Device& target, const std::string& text, SkinObject* object,
                        int instance, uint32_t colour, SkinFont* font) override;
    void executeAction(int32_t valueId, const std::string& specifier, int player) override;
    void executeActionState(int32_t valueId, const std::string& specifier, int player, bool release,
                            int buttons) override;
    // --- actions and relative input (CorvaneActions*.cpp) ----------------------------------
    // A remote client's press of an action that touches files or starts programs (or has
    // no answer in the action table) is refused unless the user allowed them.
    void objectAction(SkinObject* object, float x, float y, int32_t action, int buttons, int keys,
                      SkinWindow* window, int instance, bool release) override;
    // Outside a remote run, or with the user's REMOTEALLOWFILECOMMANDS on; else logs the
    // refusal.
    bool allowsFileCommand(const std::string& name) override;
    void mouseMove(SkinObject* object, float x, float y, float previousX, float previousY,
                   int32_t action, int buttons, int keys, SkinWindow* window,
                   int instance) override;
    void stepValue(int32_t valueId, const std::string& specifier, int player, double delta,
                   double factor, double time) override;
    void stepValuePercent(int32_t valueId, const std::string& specifier, int player,
                          double delta) override;
    void mouseWheel(SkinObject* object, float x, float y, int further, int steps,
                    int instance) override {
        SkinInterface::mouseWheel(object, x, y, further, steps, instance);
    }
    // Keys (CorvaneKeys.cpp): list font changes, F5 reloads, search fields, key learning
    // and the keyboard controller, after the base gave the key to the focused list or box.
    bool keyEvent(SkinObject* object, int keyCode, const std::string& text, bool released,
                  int instance) override;
    std::string getValueText(int32_t valueId, const std::string& specifier, int player) override;
    void readValueText(int32_t valueId, const std::string& specifier, int player,
                       std::string& out) override;
    void receiveCommandLine(const std::string& text) override;
    // Controller screens: cover, overview waveform and cue list reports (CorvaneControllerDisplay.cpp).
    void renderControllerDisplay(HIDDevice* device, HIDObject* element, int deck,
                                 int channel) override;

    // --- list drags, headers, row deletion and menus (CorvaneListEvents.cpp) -------------
    void beginDrag(SkinObject* object, int32_t value, const std::vector<std::string>& items) override;
    void beginListDrag(SkinObject* listObject, const std::vector<SkinListItem*>& rows) override;
    void listHeaderClick(SkinObject* listObject, int column, int button) override;
    void deleteListRow(SkinObject* listObject, SkinListItem* row, bool& keep) override;
    void menuCommand(SkinObject* listObject, const std::vector<SkinListItem*>& rows, int button,
                     int x) override;
    // Files dropped from the desktop or dragged within the skin (CorvaneDrops.cpp).
    void dropFiles(SkinObject* object, int instance, const std::vector<std::string>& items,
                   float x, float y) override;
    // A named menu: the skin's ".lst" of that name, else the program's support one.
    SkinListBox* loadPopupMenu(SkinWindow* window, int instance, const std::string& menu,
                               int deck, const std::string& valueText, float x, float y,
                               int reserved, bool show) override;
    // The drag cursor, read once from a cursor file at the first drag; then shown at each.
    std::function<bool(const std::string& cursorFile)> loadDragCursor;
    std::function<void()> showDragCursor;
    bool dragCursorTried = false, dragCursorLoaded = false;

    // The window sync: a top-level window for every instance that became wanted.
    void createWindows(Skin& skin, gfx::Device* device);

    SkinTopWindows topWindows;

    Corvane& app() { return app_; }

    // --- value texts (CorvaneDeckTexts.cpp, CorvaneAppTexts.cpp, CorvaneOptions.cpp) -----
    // The file each sampler slot's tag was last asked of the library for: a file without a
    // readable tag is asked once, not on every frame.
    std::array<std::string, 8> samplerTagAsked;

    // A short line on a deck that says why a press did nothing there, for the DJ to read
    // where they pressed; the deck's option text "DeckNotice" shows it for a few seconds
    // (CorvaneOptions.cpp).
    void noteOnDeck(int deck, const std::string& text);
    std::string deckNotice(int deck) const;
    // The same for what happened on no deck (a sampler slot refused a file): the status line,
    // the option text "SoundStatus", shows it for as long in place of the sound's state.
    void noteOnStatusLine(const std::string& text);
    std::string statusNotice() const;

    // --- option actions (CorvaneOptionActions.cpp) -------------------------------------------
    // The skin file a "Skin:" choice asked for; the main loop loads it in place of the
    // running skin and clears it (empty: none pending).
    std::string pendingSkinFile;

    // --- keys (CorvaneKeys.cpp) --------------------------------------------------------------
    // The object a key goes to while the base handles it; a search field's text box writes
    // its text into that object's specifier (storeSearchText, from setValueText).
    SkinObject* keyTarget = nullptr;
    bool storeSearchText(const std::string& specifier, const std::string& text);
    // A key typed into a mapping-editor pattern field of a keyboard element.
    void learnKey(const std::string& field, int keyCode, bool released);

    // --- controller and mapping lists (CorvaneMappingEditorActions.cpp) ---------------------
    // The list of a "mididevices" or "hidobjects" object, filled when first shown and the
    // mapping list again whenever the edited device changed.
    SkinListBox* controllerListBox(SkinObject* object);
    HIDDevice* mappingListDevice = nullptr;  // the device the mapping list shows

private:
    CorvanePlayer* drawingDeck(int deck);
    void drawSpecialObject(gfx::Device& target, SkinObject& object, int instance, int deck,
                           SkinWindow* window);
    void drawVideoMix(gfx::Device& target, SkinObject& object, int instance, int deck,
                      SkinWindow* window);
    // The master source over the decks: camera, slide show or visuals by the source mode.
    void drawVideoSource(Picture& surface, const SkinRect& rect, float share, double aspect);
    void drawVideoOverlays(gfx::Device& target, SkinObject& object, int deck, int leading);
    void drawSongPicture(gfx::Device& target, SkinObject& object, drawing::SpecialState& state,
                         CorvanePlayer* deck);
    void drawDisc(gfx::Device& target, SkinObject& object, drawing::SpecialState& state,
                  int deck, int instance);
    void drawTouchPad(gfx::Device& target, SkinObject& object, drawing::SpecialState& state,
                      CorvanePlayer& deck, int player, SkinWindow* window);
    void openVstEditor(SkinObject& object, int deck, SkinWindow* window);
    // The file or playlist list of a browser pane follows the fill of its folder.
    void updateListProgress(SkinObject& list, int pane);

    Corvane& app_;
    win::WindowSystem& windowSystem_;
    struct Notice {
        std::string text;
        double shownUntil = 0;  // the application clock's ms
    };
    void note(Notice& notice, const std::string& text);
    std::string shown(const Notice& notice) const;
    std::array<Notice, 4> deckNotices_;
    Notice statusNotice_;
    // A letter pressed in a list went to the keyboard controller, which took it: its typed
    // character does not also search the list.
    bool letterTakenByDecks_ = false;
    // The remote command whose refusal was logged at its press, so that its release is
    // not logged again.
    std::string remoteRefusalLogged_;
    void logRemoteRefusal(const std::string& name);
    // The video output's text and track overlays, made at the first draw of the video mix.
    std::shared_ptr<drawing::VideoOverlay> videoOverlay;
    // The visuals the video mix shows when no deck has a picture, made at first use.
    std::shared_ptr<VisualsDecks> visualsDecks;
    std::shared_ptr<CorvaneVisualsRenderer> visualsRenderer;
};

}  // namespace corvane
