/*
 * Connects the skin interface to the application and its window system, and answers requests for
 * value texts. The constructor fills the base's callbacks with lambdas that forward to the log,
 * clipboard, cursor and wake-up. Text lookups try the application's own sources first and fall
 * back to SkinInterface when none has an answer.
 */
#include "bindings/CorvaneSkinInterface.h"

#include <memory>

#include "app/Corvane.h"
#include "bindings/values/CorvaneOptions.h"
#include "bindings/values/CorvaneValueTexts.h"
#include "platform/window/CursorFile.h"
#include "skin/Skin.h"
#include "skin/SkinObject.h"
#include "skin_ui/SkinDialogs.h"
#include "skin/interface/SkinValueIds.h"

namespace corvane {

CorvaneSkinInterface::CorvaneSkinInterface(Corvane& app, win::WindowSystem& windows)
    : topWindows(windows), app_(app), windowSystem_(windows) {
    // The callbacks hold this object's address and a reference to the window system, so neither
    // may go away while a callback can still be called.
    logMessage = [this](const std::string& text) { app_.log(text); };
    getClipboardText = [&windows] { return windows.getClipboardText(); };
    setClipboardText = [&windows](const std::string& text) {
        return windows.setClipboardText(text);
    };
    setCursor = [&windows](int cursor) { windows.setCursor(static_cast<win::SystemCursor>(cursor)); };
    // The wake-up below is copied at construction, so app.uiWake has to be set before this object
    // is made.
    usePopupPlacementOf(windows);
    // A dialog's answer runs as soon as it comes, not a frame later.
    dialogResults->wake = [wake = app.uiWake] { wake->post(); };
    // Both drag callbacks share ownership of one image: loading fills it and showing reads it, so
    // a load has to come first.
    auto cursor = std::make_shared<win::CursorImage>();
    loadDragCursor = [cursor](const std::string& file) { return win::readCursorFile(file, *cursor); };
    showDragCursor = [cursor, &windows] {
        windows.setColorCursor(cursor->pixels.data(), cursor->width, cursor->height, cursor->hotX,
                               cursor->hotY);
    };
}

// A complete click: the press, then the release, both with button 1.
void CorvaneSkinInterface::executeAction(int32_t valueId, const std::string& specifier, int player) {
    executeActionState(valueId, specifier, player, false, 1);
    executeActionState(valueId, specifier, player, true, 1);
}

void CorvaneSkinInterface::executeActionState(int32_t valueId, const std::string& specifier,
                                          int player, bool release, int buttons) {
    SkinInterface::executeActionState(valueId, specifier, player, release, buttons);
}

std::string CorvaneSkinInterface::getValueText(int32_t valueId, const std::string& specifier,
                                          int player) {
    // An option id is looked up among the options alone, then in the base; other ids try the deck
    // texts before the application's.
    if (valueId == skinvalues::kOption) {
        if (auto text = options::getValueText(*this, specifier, player)) return std::move(*text);
    } else if (auto text = valuetexts::deckText(*this, valueId, specifier, player)) {
        return std::move(*text);
    } else if (auto text = valuetexts::appText(*this, valueId, specifier, player)) {
        return std::move(*text);
    }
    return SkinInterface::getValueText(valueId, specifier, player);
}

void CorvaneSkinInterface::readValueText(int32_t valueId, const std::string& specifier, int player,
                                         std::string& out) {
    // The deck reader writes straight into the caller's string; only when it returns false is the
    // full lookup made and its result assigned.
    if (!valuetexts::readDeckText(*this, valueId, specifier, player, out))
        out = getValueText(valueId, specifier, player);
}

void CorvaneSkinInterface::receiveCommandLine(const std::string& text) {
    app_.receiveCommandLine(text);
}

void CorvaneSkinInterface::createWindows(Skin& skin, gfx::Device* device) {
    topWindows.createWindows(skin, device);
}

}  // namespace corvane
