#pragma once
// The loaded skin: its windows and everything they share (named colours, image
// references, fonts, the picture cache, song and genre colours, variables, scripts and
// triggers). Skin.cpp holds the lookups windows and objects make while they are built,
// SkinFile.cpp reading the skin file, SkinLoader.cpp the loader threads and zooming,
// SkinVariables.cpp variables, scripts and triggers.
//
// Windows are built and rescaled on "LoadWindowThread" pool threads: loadPicture and
// getFont take skinLock() for their list operations and never hold it while a file is
// read. Colours, image references and named fonts are only read while loader threads
// run; load and setZoom return only once the pool is idle.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Lock.h"
#include "platform/window/WindowSystem.h"
#include "skin/SkinColor.h"
#include "skin/SkinFont.h"
#include "skin/SkinImageRef.h"

class Picture;
class SkinInterface;
class SkinScript;
class SkinScriptTrigger;
class SkinWindow;

// The process-wide lock of the skin engine: the loader queue, the picture cache and the
// creation of the default fonts. It outlives every Skin.
CriticalSection& skinLock();

// The loader pool is process-wide. Each Skin constructor sets its limit to the
// processor count (1 to 16); tests may lower it afterwards.
void setMaxLoaderThreads(int count);
int getMaxLoaderThreads();
// How many "LoadWindowThread" threads were started since the process began.
int getLoaderThreadsStarted();
// Where resized pictures are kept as .bmp files; empty switches the disk cache off.
void setPictureCacheFolder(const std::string& folder);
std::string getPictureCacheFolder();

struct SkinVariable {
    std::string name;
    std::string value;
    bool persistent = false;
};

// The popup menu window's definition (one list box bound to "popupmenu").
extern const char kPopupWindowText[];

enum SkinJobKind : int32_t { jobCreateWindow = 0, jobRescaleWindow = 1, jobResizePicture = 2 };

class Skin {
public:
    explicit Skin(SkinInterface* skinInterface);
    virtual ~Skin();
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    // --- the skin file (SkinFile.cpp) -----------------------------------------------------
    // Reads the skin file at path into this empty skin; a ".zip" goes to zipImport.
    void load(const std::string& path);
    // Splices every <include> of text (and of its lower-case copy) with the file it names
    // in folder; the step of load, on its own for tests.
    static void expandIncludes(const std::string& folder, std::string& text,
                               std::string& lowered);
    // The popup menu window and the support windows the skin does not define.
    void addBuiltInWindows(const std::string& skinPath);
    void convertLegacyPlaylistObjects();
    // Deletes what a load made; only once loaded is set.
    void unload();
    // A zipped skin of the foreign format; importZipSkin unless replaced.
    std::function<void(Skin& skin, const std::string& path)> zipImport;
    // The layout of the archive that best fits the primary monitor, unpacked into a
    // private folder and built as the window "main" (ForeignSkinImport.cpp).
    void importZipSkin(const std::string& zipPath);

    // --- loader and zoom (SkinLoader.cpp) -------------------------------------------------
    // Exact and case-sensitive; the first of several windows of one name.
    SkinWindow* findWindow(const std::string& name) const;
    // Rescales every window, picture and font to the zoom; returns once it is applied.
    void setZoom(double newZoom);
    // Interface thread. Starts making the pictures of a zoom on the loader pool and
    // returns at once: the skin keeps drawing at its zoom meanwhile. One batch is made at
    // a time; a zoom asked for while one is made starts once that one is done.
    void beginZoom(double newZoom);
    // Interface thread, once a frame. When the pictures of the zoom begun are all made,
    // swaps them in and rescales the windows and fonts (no scaling, no file access here)
    // and returns true; otherwise returns at once.
    bool applyZoom();
    bool zoomPending() const { return pendingZoom != nullptr; }
    // Interface thread, after applyZoom: fills the textures of the pictures drawn before
    // with their new pixels, so that the first frame at the new zoom only draws.
    void uploadZoomedPictures();
    // Queues a window job on the loader pool (the job takes text); a thread is started
    // while fewer than the limit run.
    void queueJob(const std::string& name, SkinJobKind kind, std::string* text, SkinWindow* window);
    // Returns once no loader thread runs.
    static void waitForLoader();
    // The disk cache's file of the picture read from path, at the zoom.
    std::string pictureCacheName(const std::string& path, double atZoom) const;

    // --- variables, scripts, triggers (SkinVariables.cpp) -----------------------------------
    // Any thread (controller threads read variables); the variables have their own lock.
    std::string getVariable(const std::string& name);
    void setVariable(const std::string& name, const std::string& value);
    void setVariablePersistent(const std::string& name, const std::string& value);
    int getVariableCount() const;
    SkinVariable getVariableAt(int index) const;
    std::string saveVariables() const;
    void loadVariables(const std::string& text);
    // Counts the changes of the variables' values: a text made from variables is made
    // again only when it moved.
    uint64_t variablesRevision() const;
    // UI thread from here on.
    SkinScript* getScript(const std::string& name);
    SkinScript* addScript(const std::string& name, const std::string& scriptText);
    // Every script of that name (a file's name finds the script read from it) loses its
    // wait in the context, and a run of it there ends before its next line.
    void stopScript(int context, const std::string& name);
    // Deletes a script no run is using (the remote session's one-shot commands).
    void dropScript(SkinScript* script);
    void addTrigger(SkinScriptTrigger* trigger);  // the skin owns it from now on
    void removeTrigger(const std::string& name);
    // Once per frame: resumes scripts whose wait is over, polls triggers.
    void tick();
    // The millisecond clock of script waits; tests put their own in (unset: the skin
    // interface's clock).
    double (*clockMs)() = nullptr;

    // A picture by a name without extension, looked up in the skin folder, the folder
    // holding it, the fallback skin beside it and the support folders; cached by path,
    // so every user of one file shares one Picture. Null when no file is found.
    // optional: a picture the skin may leave out (a fallback); its absence is not logged.
    Picture* loadPicture(const std::string& name, bool optional = false);
    // <r><g><b> (each clamped at 255), a named skin colour, or "#" and hexadecimal digits
    // taken as 0x00BBGGRR; 0 (black) otherwise.
    uint32_t parseColor(const std::string& text);
    // Never null: an unknown or empty name gives the "default" font, made once.
    SkinFont* getFont(const std::string& name);
    SkinFont* addFont(const std::string& text);
    // A new reference owned by the caller: by <name> (a copy of a named one), by <file>
    // (the whole picture), or the whole text as a name. Null when nothing matches.
    std::unique_ptr<SkinImageRef> getImageRef(const std::string& text);
    // Appends one colour per <genre> of the file, in file order.
    void loadGenreColors(const std::string& path);

    // The monitor whose full rectangle holds the point, with its work area. Windows
    // with a "max" start size ask it; the application points it at the window layer.
    bool monitorAt(int x, int y, win::MonitorInfo& monitor) const;
    std::function<std::vector<win::MonitorInfo>()> monitors;

    // Before the graphics device is reset or goes away: the textures of every picture
    // and the glyph atlases of every font (made again at their next use).
    void releaseDeviceResources();

    // --- the saved layout (SkinState.cpp) -------------------------------------------------
    // Tab orders, current tabs, moveables, window sizes and instance places of every
    // window, stored at zoom 1; loadState applies only a text of a skin of this name.
    std::string saveState() const;
    void loadState(const std::string& text);

    std::vector<std::unique_ptr<SkinColor>> colors;
    std::vector<std::unique_ptr<SkinImageRef>> imageRefs;
    std::vector<SkinVariable> variables;  // under variablesLock
    std::vector<std::unique_ptr<SkinScript>> scripts;
    // What getScript found for a name, so a name read every frame is looked up once;
    // forgotten whenever a script is added or dropped, or the skin is loaded.
    struct ScriptLookup {
        SkinScript* script = nullptr;
        bool setsDefault = false;  // "name value": the script's default becomes the value
        double defaultValue = 0;
    };
    std::unordered_map<std::string, ScriptLookup> scriptLookups;
    size_t scriptLookupsListSize = 0;
    std::vector<std::unique_ptr<SkinScriptTrigger>> triggers;
    int32_t lastVariableIndex = 0;  // under variablesLock
    uint64_t variablesRevision_ = 0;  // under variablesLock
    std::string folder;             // the skin folder, with a trailing "/"
    std::string name;
    bool loaded = false;
    int32_t minimalBuild = 0;
    int32_t players = 0;
    bool showBackground = false, showEffects = false;
    int32_t resolutionWidth = 0, resolutionHeight = 0;
    std::vector<std::unique_ptr<SkinFont>> fonts;
    // The picture cache: parallel lists of pictures and the paths they came from.
    std::vector<std::unique_ptr<Picture>> pictures;
    std::vector<std::string> picturePaths;
    // The skin's own pixels of each cached picture (parallel to pictures; null until its
    // first zoom change). Every zoom scales these, never an already scaled copy, so one
    // zoom gives the same pixels whatever zooms came before.
    std::vector<std::unique_ptr<Picture>> originalPictures;
    bool altDown = false, ctrlDown = false, shiftDown = false;
    Picture* background = nullptr;  // an entry of the picture cache
    std::vector<std::unique_ptr<SkinColor>> songColors;
    std::vector<std::unique_ptr<SkinColor>> genreColors;
    std::vector<std::unique_ptr<SkinWindow>> windows;
    SkinWindow* activeWindow = nullptr;
    int32_t activeInstance = 0;
    SkinInterface* skinInterface = nullptr;
    float originX = 0, originY = 0;
    double targetZoom = 1.0;  // the zoom being made, or the zoom once applied
    double zoom = 1.0;

    // A batch of pictures being scaled on the loader pool (SkinLoader.cpp).
    struct ZoomBatch;

private:
    std::shared_ptr<ZoomBatch> pendingZoom;
    double wantedZoom = 1.0;  // the last zoom asked for
    void startZoomBatch(double newZoom);
    mutable CriticalSection variablesLock;
    bool pollingTriggers = false;
    SkinScript* findScript(const std::string& name) const;
    SkinScript* findScriptFile(const std::string& name) const;
    SkinScript* appendScript(std::unique_ptr<SkinScript> script);
    // getScript without the memory of earlier lookups.
    ScriptLookup lookUpScript(const std::string& name);
    void applyDefaultVisibility();
    void addImageRefs(const std::string& elementsText);
    std::string findPictureFile(const std::string& name) const;
    SkinFont* findFont(const std::string& name) const;
    SkinFont* findOrAddFont(const char* fontName, const char* text);
};
