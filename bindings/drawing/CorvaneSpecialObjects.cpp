// The application's drawing hooks: which objects it draws itself (the special objects,
// chosen by their value), when each must be drawn again, and how many players a value
// addresses. Everything else goes to the base drawing.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/Corvane.h"
#include "common/Strings.h"
#include "bindings/drawing/CorvaneDrawing.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "dsp/EffectGroup.h"
#include "dsp/VstPlugin.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "engine/sampler/Sampler.h"
#include "engine/track/TrackData.h"
#include "platform/gfx/Font.h"
#include "skin/Skin.h"
#include "skin/SkinFont.h"
#include "skin/SkinImageRef.h"
#include "skin/SkinObject.h"
#include "skin/SkinRect.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinValueIds.h"
#include "tags/ID3v2Tag.h"
#include "video/CoverPictures.h"
#include "video/CorvaneVisualsRenderer.h"
#include "video/Picture.h"
#include "video/PictureSlideShow.h"
#include "video/VideoCapture.h"
#include "video/VisualsDecks.h"
#include "library/TagCacheDirectory.h"

namespace corvane {

using namespace appvalues;
using drawing::SpecialState;
using drawing::truncated;
using drawing::WaveSource;

namespace {

// A full turn in radians, the unit of the angle in drawDisc.
constexpr double kTwoPi = 2 * std::numbers::pi;
// The effect numbers handed to computeResponseKey and computeImpulseResponse. Drawing and
// updateObjectState must pick the same one for an object, because the keys they compare depend on
// it.
constexpr int kEffectEqualiser = 6;
constexpr int kEffectFilterPair = 15;
// The longest waits in milliseconds before a waveform, disc or spectrum is drawn again although
// nothing it watches has changed. updateObjectState measures them from lastRefresh.
constexpr double kWaveformRefreshMs = 1500;
constexpr double kSpectrumRefreshMs = 3000;
constexpr double kSongPictureRefreshMs = 3000;


// Compares the last four characters without regard to case, so "2MAIN" and "main" both match,
// while text shorter than four characters does not. openVstEditor uses it to tell the master
// chain's plug-ins from a deck's.
bool endsWithMain(const std::string& s) {
    if (s.size() < 4) return false;
    std::string tail = s.substr(s.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), ::tolower);
    return tail == "main";
}

// The engine's snapshot with a line input's own live analysis.
WaveSource sourceOf(CorvanePlayer& deck, Player& engine) {
    WaveSource s = WaveSource::of(engine);
    // Only the analysis is exchanged; position, length and the rates remain those of the engine's
    // snapshot. A live input that has no analysis yet keeps the engine's data.
    if (deck.liveInput && deck.liveTrackData) s.data = deck.liveTrackData.get();
    return s;
}

// Copies what the waveform drawing needs into a plain value, so the drawing itself neither touches
// the deck nor holds its lock.
drawing::DeckView viewOf(CorvanePlayer& deck) {
    drawing::DeckView v;
    v.positionMs = deck.getPositionMs();
    v.lengthMs = deck.getLengthMs();
    v.cuePositionMs = deck.cuePoint;
    v.looping = deck.isLooping();
    v.loopInMs = deck.getLoopInMs();
    v.loopLengthMs = deck.getLoopLengthMs();
    {
        // The lock covers just the copying of the cue list. Every set cue point is taken whatever
        // its kind, unlike the controller's cue list, which keeps kind 0.
        ScopedLock hold(deck.recordsLock);
        for (const CuePoint& c : deck.cuePoints)
            if (c.set) v.cueStartsMs.push_back(c.start);
    }
    v.pitch = deck.getPitch(true);
    // Engine properties are read as numbers, and above 0.5 counts as on.
    v.playing = deck.getEngineValue(kPropPlaying, 0) > 0.5;
    return v;
}

}  // namespace

// Sampler values, the drop box and the popup menu address eight players, all others four. For the
// sampler overview the number is a slot, so it may go beyond the 0 to 3 that drawingDeck accepts.
int CorvaneSkinInterface::getPlayerCount(int32_t valueId) {
    switch (valueId) {
        case skinvalues::kPopupMenu:
        case kWaveformCompleteSampler:
        case kSampler:
        case kSamplerCc:
        case kSamplerText:
        case kDropbox:
            return 8;
        default:
            return 4;
    }
}

// The drop box is kept out of drawing here. updateObjectState asks the same question before it
// passes a hover or press change on, so such a change does not mark a drop box dirty.
bool CorvaneSkinInterface::isObjectDrawable(const SkinObject* object) {
    return SkinInterface::isObjectDrawable(object) && object->value != kDropbox;
}

bool CorvaneSkinInterface::drawsType(int32_t type) const {
    return type == kObjectSpecial || SkinInterface::drawsType(type);
}

// The deck by number, or null outside 0 to 3 or when the slot is empty. Callers pass unchecked
// numbers, such as those chosen by chooseBothDecks, and rely on testing the result.
CorvanePlayer* CorvaneSkinInterface::drawingDeck(int deck) {
    return deck >= 0 && deck < 4 ? app_.players[size_t(deck)] : nullptr;
}

// Draws one object in one window instance. Special objects are drawn by drawSpecialObject; the
// others go to the base class after two adjustments, the pitch sliders' direction and the list
// boxes' progress bar. The instance is checked first because it indexes the object's states.
void CorvaneSkinInterface::drawObject(gfx::Device& target, SkinObject* object, int instance,
                                      SkinWindow* window) {
    if (instance < 0 || instance >= kWindowInstances) return;
    const int deck = deckOf(object, instance);
    SkinObjectState& s = *object->states[size_t(instance)];
    // A pass over dirty objects skips the clean ones, but only once the device is ready; until
    // then everything is drawn whatever its mark says.
    if (drawOnlyDirty && deviceReady && !s.dirty) return;
    // A vertical pitch slider runs the other way round. The flag is set ahead of the base drawing,
    // which is what draws sliders.
    if (object->type == kObjectSlider && object->position && object->position->vertical == 1 &&
        (object->value == kPitch || object->value == kPitchTo))
        object->invert = true;
    if (object->type != kObjectSpecial) {
        // The lists take their progress before the base draws them, so the bar is up to date in
        // this same pass. The deck number serves as the number of the browser pane.
        if (object->type == kObjectListBox &&
            (object->value == kValueFiles || object->value == kValuePlaylist))
            updateListProgress(*object, deck);
        SkinInterface::drawObject(target, object, instance, window);
        return;
    }
    // The mark is cleared even if drawSpecialObject returned without drawing, for instance because
    // no deck is there. Such an object is not tried again in dirty-only passes until
    // updateObjectState marks it.
    drawSpecialObject(target, *object, instance, deck, window);
    object->clearDirty(instance);
}

namespace {

// Behind the deck notice: black at three quarters, so that the warning colour reads over the
// brightest waveform while the waveform still shows through; a few pixels beyond the text.
constexpr uint32_t kNoticeBacking = 0x000000;
// On the scale of 0 for opaque to 255 for invisible, 64 lets about a quarter of what lies behind
// show through.
constexpr int kNoticeBackingTransparency = 64;
constexpr int kNoticeMargin = 4;

}  // namespace

// Puts a dark backing behind the deck notice and leaves the text itself to the base. The backing
// has to come first, or it would cover the letters. Empty text or a missing font gives no backing.
void CorvaneSkinInterface::drawObjectText(gfx::Device& target, const std::string& text,
                                          SkinObject* object, int instance, uint32_t colour,
                                          SkinFont* font) {
    gfx::Font* face = font ? font->getDrawingFont() : nullptr;
    if (!text.empty() && face && object->position && object->value == skinvalues::kOption &&
        object->valueSpecifier == "DeckNotice") {
        int width = 0, height = 0;
        // The backing follows the measured text and not the box, so a short notice hides little of
        // the waveform.
        face->measure(text, &width, &height);
        // Where the text's line stands in the box, as the face places it.
        const SkinRect& r = *object->position;
        const int left = truncateToInt(r.x), right = truncateToInt(r.x2);
        const int align = textAlignment(*object);
        // In a box from 10 to 110, a centred text 40 wide starts at 10 + (100 - 40) / 2 = 40, and
        // with the margin its backing runs from 36 to 84. A text wider than the box would start
        // left of it.
        const int x = align == kAlignCentre  ? left + (right - left - width) / 2
                      : align == kAlignRight ? right - width
                                             : left;
        // Both ends are held to the box, so the backing of a text that is too long does not spill
        // over neighbouring objects.
        primitives.fillRectAlpha(target, float(std::max(left, x - kNoticeMargin)), r.y,
                                 float(std::min(right, x + width + kNoticeMargin)), r.y2,
                                 kNoticeBacking, kNoticeBackingTransparency);
    }
    SkinInterface::drawObjectText(target, text, object, instance, colour, font);
}

// Chooses the drawing by the object's value. The deck and the state can both be null, so each case
// tests what it needs and draws nothing without it. Dirty marks are left to drawObject.
void CorvaneSkinInterface::drawSpecialObject(gfx::Device& target, SkinObject& o, int instance,
                                             int deck, SkinWindow* window) {
    drawing::Target t{primitives, target};
    SpecialState* state = drawing::specialState(o, instance);
    CorvanePlayer* d = drawingDeck(deck);
    const double now = clockMs ? clockMs() : 0;
    switch (o.value) {
        case kWaveformLocal: {
            if (!d || !d->getEngine()) return;
            // The strip's cache is kept in the state numbered by the deck.
            SpecialState* cache = drawing::specialState(o, deck);
            if (!cache) return;
            drawing::drawLocalWaveform(t, o, *cache, sourceOf(*d, *d->getEngine()), viewOf(*d),
                                       app_.waveformZoomSquared);
            return;
        }
        case kWaveformComplete: {
            if (!d || !d->getEngine()) return;
            // The view is a local value passed by address; it has to outlive the call, as null
            // would mean a sampler slot.
            const drawing::DeckView view = viewOf(*d);
            drawing::drawCompleteWaveform(t, o, sourceOf(*d, *d->getEngine()), &view,
                                          app_.hyperdrive, window ? window->scale : 1, now);
            // The largest overview extent seen is the stripe count analyses use; it only grows.
            app_.waveformStripes = std::max<double>(
                {app_.waveformStripes, o.position->width, o.position->height});
            return;
        }
        case kWaveformCompleteSampler: {
            // Here the deck number counts sampler slots, so drawingDeck is not asked.
            Player* e = app_.sampler ? app_.sampler->getSlotPlayer(deck) : nullptr;
            if (!e) return;
            drawing::drawCompleteWaveform(t, o, WaveSource::of(*e), nullptr, 0,
                                          window ? window->scale : 1, now);
            return;
        }
        case kBothWaveforms: {
            // A missing deck keeps the side 0, the same value the video mix treats as being off
            // the crossfader.
            int sides[4] = {};
            for (int k = 0; k < 4; ++k)
                if (CorvanePlayer* p = drawingDeck(k)) sides[k] = p->getCrossfaderAssign();
            int decks[2];
            drawing::chooseBothDecks(o.valueSpecifier, deck, sides, decks);
            WaveSource sources[2];
            // The pointers refer into sources, which must live as long as they do. A place left
            // null tells the drawing that this side has no engine.
            const WaveSource* present[2] = {nullptr, nullptr};
            for (int i = 0; i < 2; ++i) {
                CorvanePlayer* p = drawingDeck(decks[i]);
                if (p && p->getEngine()) {
                    sources[i] = sourceOf(*p, *p->getEngine());
                    // The two-deck drawing gets no DeckView, so the deck's own pitch is written
                    // into the snapshot in place of the engine's.
                    sources[i].pitch = p->getPitch(true);
                    present[i] = &sources[i];
                }
            }
            const SkinRect& r = *o.position;
            drawing::drawTwoDeckWaveforms(t, present, truncated(r.x), truncated(r.y), truncated(r.x2), truncated(r.y2),
                                          truncated(r.width), truncated(r.height), r.vertical, o.colors[0],
                                          o.colors[1], o.drawType, app_.bothWaveformsZoomSquared);
            return;
        }
        case kCrossfaderType: {
            if (!state) return;
            // The gain law goes in as a function, so the curve shown is computed by the same
            // computeCrossfaderGain that the video mix uses for its decks.
            drawing::drawCrossfaderCurve(
                t, o, *state, o.states[size_t(instance)]->hover != 0,
                [this](double x, int type, int side) {
                    return app_.computeCrossfaderGain(x, type, side);
                },
                app_.crossfaderCurve);
            return;
        }
        case kImpulseResponse: {
            EffectGroup* chain = d ? d->getMainEffects() : nullptr;
            if (!chain || !state) return;
            // The choice must match the one in updateObjectState. With different effects the two
            // keys would not describe the same response, and the object could be marked dirty on
            // every pass.
            const int effect = o.valueSpecifier == "filter" ? kEffectFilterPair : kEffectEqualiser;
            drawing::drawEqResponse(
                t, o, *state, drawing::computeResponseKey(*chain, effect),
                [chain, effect](float* out) { chain->computeImpulseResponse(out, effect); },
                o.colors[0], o.drawType, 10, 17000);
            return;
        }
        case kPlayerSpectrum: {
            if (!d || !d->getMainEffects()) return;
            // The deck's bands and peak are read right after this call, which brings them up to
            // date; the peak is the scale of the 16 bars.
            d->computeSpectrum();
            drawing::drawSpectrumBars(t, o, d->spectrumSmallBands.data(), 16, d->spectrumPeak);
            return;
        }
        case kSpectrum: {
            // The bars show the master's spectrum, yet they are drawn only if the addressed deck
            // exists and has its effects.
            if (!d || !d->getMainEffects()) return;
            // Called before the peak is read in the next line, so that the bands and their scale
            // belong to the same computation.
            const std::array<float, 32>& bands = app_.computeMasterSpectrum();
            drawing::drawSpectrumBars(t, o, bands.data(), 32, app_.masterSpectrum.spectrumPeak32);
            return;
        }
        case kDisc:
            if (state) drawDisc(target, o, *state, deck, instance);
            return;
        case kTouchPad:
            if (state && d) drawTouchPad(target, o, *state, *d, deck, window);
            return;
        // Nothing of the skin is painted here: the plug-in draws its own window. The case exists
        // to open that window and to give the plug-in its regular idle call.
        case kVstEditor:
            openVstEditor(o, deck, window);
            return;
        case kSongPicture:
            if (state) drawSongPicture(target, o, *state, d);
            return;
        case kPlayerVideo:
            if (d) {
                const SkinRect& r = *o.position;
                // Full opacity, and aspect 0 so that the picture keeps its own proportions.
                primitives.withTargetPicture(target, [&](Picture& surface) {
                    d->drawVideoFrame(&surface, r.x, r.y, r.width, r.height, 1, 0);
                });
            }
            return;
        case kVideoMix:
            drawVideoMix(target, o, instance, deck, window);
            return;
        default:
            return;
    }
}

// Shows the cover of the tag editor's tag or of the deck's. The lookup is cached by path, width
// and cover generation, since the state holds a pointer it does not own: a new generation means
// the tag has freed its covers and the old pointer must not be used.
void CorvaneSkinInterface::drawSongPicture(gfx::Device& target, SkinObject& o,
                                           SpecialState& state, CorvanePlayer* d) {
    CID3v2Tag* tag = o.valueSpecifier == "tageditor" ? app_.tagEditorTag : d ? d->getTag() : nullptr;
    if (!tag) {
        // Clearing the path as well makes the next tag look its cover up again, even if it is the
        // same file as before.
        state.cover = nullptr;
        state.coverPath.clear();
        return;
    }
    const SkinRect& r = *o.position;
    if (state.coverPath != tag->path || state.coverWidth != r.width ||
        state.coverGeneration != tag->getCoverGeneration()) {
        const int w = truncated(r.width), h = truncated(r.height);
        // Covers belong to the tag's (or the folder's) picture cache.
        state.cover = coverPicture(tag->getCoverPicture(w, h));
        // Without a cover of its own, a track takes its folder's picture: for "/music/a/b.mp3" the
        // folder is "/music/a". Only a folder already in the cache is asked, so drawing does not
        // start a scan.
        if (!state.cover && app_.library) {
            const size_t slash = tag->path.find_last_of('/');
            const std::string folder = slash == std::string::npos ? "" : tag->path.substr(0, slash);
            if (TagCacheDirectory* dir = app_.library->findCachedDirectory(folder))
                state.cover = dir->getFolderPicture(w, h);
        }
        // The key is stored even when no picture was found, so a track without a cover is not
        // looked up again on every draw.
        state.coverPath = tag->path;
        state.coverWidth = r.width;
        state.coverGeneration = tag->getCoverGeneration();
    }
    // The picture is drawn unscaled from the object's top left corner; the lookup was given the
    // wanted size.
    if (state.cover)
        primitives.drawPicture(target, truncated(r.x), truncated(r.y), state.cover->width, state.cover->height,
                               state.cover, 0, 0);
}

// Builds the video output in layers: black, the decks at their shares, the master source, then the
// texts. The order matters, because the shares are added onto the black and the overlays must lie
// on top of all pictures. The loop over the decks also finds the leading deck, which the track
// overlay needs.
void CorvaneSkinInterface::drawVideoMix(gfx::Device& target, SkinObject& o, int instance,
                                        int deck, SkinWindow* window) {
    const SkinRect& r = *o.position;
    const double fader = app_.getVideoCrossfader(false);
    // The window instance's output aspect (0: each picture keeps its own).
    const double aspect = window && window->instances[size_t(instance)]
                              ? window->instances[size_t(instance)]->outputAspect
                              : 0;
    // The pictures are added onto black weighted by their opacity, so a crossfade of two
    // decks shows each at its share and nothing of the skin shines through.
    primitives.fillRect(target, truncated(r.x), truncated(r.y), truncated(r.x2), truncated(r.y2), 0);
    // Each deck at its gain on the video crossfader (a deck off the fader shows only
    // while it plays); the leading deck has the largest gain.
    int leading = -1;
    // A deck has to exceed this to lead, so a deck with gain 0 does not lead and of two equal
    // decks the lower number does. If none qualifies, leading stays -1 and the overlays fall back
    // to the object's own deck.
    double best = 0;
    bool visible = false;
    gfx::Texture* output = target.renderTarget();
    if (!output) return;
    // One picture object stands for the output surface and is kept between frames; the lines below
    // fit it to the current device and size.
    if (!app_.videoOutputSurface) app_.videoOutputSurface = std::make_unique<Picture>();
    Picture& surface = *app_.videoOutputSurface;
    // Written only when they change: the slide show's loader reads the device.
    if (surface.device != &target) surface.device = &target;
    if (surface.width != output->width()) surface.width = output->width();
    if (surface.height != output->height()) surface.height = output->height();
    for (int k = 0; k < 4; ++k) {
        CorvanePlayer* p = drawingDeck(k);
        if (!p) continue;
        const int side = p->getVideoCrossfaderAssign();
        // The curve type is fixed at 1 here, whatever curve is set for the crossfader in
        // app_.crossfaderCurve.
        double gain = app_.computeCrossfaderGain(fader, 1, side);
        if (side == 0 && !(p->getEngineValue(kPropPlaying, 0) > 0.5)) gain = 0;
        if (gain > best) {
            best = gain;
            leading = k;
        }
        // The decks share what the master source leaves: with a gain of 0.5 and the master fader
        // at 0.25, a deck is drawn at 0.5 * 0.75 = 0.375.
        p->drawVideoFrame(&surface, r.x, r.y, r.width, r.height,
                          float(gain * (1 - app_.masterVideoFader)), aspect);
        const int kind = p->engineKind;
        // Only video and CDG engines count as a picture. A deck playing plain audio may well lead,
        // but it leaves the output to the master source.
        if (gain > 0 && (kind == kEngineVideo || kind == kEngineCdg)) visible = true;
    }
    // The master source over the decks: all of the output while no deck shows a video.
    const double share = visible ? app_.masterVideoFader : 1;
    // At share 0 the source is not run at all, which spares rendering visuals nobody would see.
    if (share > 0) drawVideoSource(surface, r, float(share), aspect);
    drawVideoOverlays(target, o, deck, leading);
}

// Draws the chosen master source at its share: the camera for mode 2, the slide show for mode 1,
// the visuals for any other mode. A missing camera or an empty slide show draws nothing and does
// not fall back to the visuals. The aspect is used for the camera alone.
void CorvaneSkinInterface::drawVideoSource(Picture& surface, const SkinRect& r, float share,
                                           double aspect) {
    switch (app_.videoSourceMode) {
        case 2:
            if (app_.camera)
                app_.camera->drawVideo(&surface, r.x, r.y, r.width, r.height, share, nullptr,
                                       aspect);
            return;
        case 1:
            if (app_.slideShow && app_.slideShow->getLoadedCount() > 0)
                app_.slideShow->draw(&surface, r.x, r.y, r.width, r.height, share);
            return;
        default: {
            // Made on first use, the decks before the renderer that is built from them. The
            // renderer's callback holds a bare pointer to this interface, so it must not be called
            // once the interface is gone.
            if (!visualsRenderer) {
                visualsDecks = std::make_shared<CoreVisualsDecks>(app_);
                visualsRenderer = std::make_shared<CorvaneVisualsRenderer>(
                    *visualsDecks, [this]() -> VisualsSkin* { return this; });
            }
            const VisualsArea area{r.x, r.y, r.x2, r.y2, r.width, r.height};
            visualsRenderer->render(&surface, area, share);
            return;
        }
    }
}

// Draws the scrolling text and then the track overlay. The clock-driven state in videoOverlay
// advances once per call, after the text has been drawn, because the decision to go on to the next
// text needs this frame's position and width.
void CorvaneSkinInterface::drawVideoOverlays(gfx::Device& target, SkinObject& o, int deck,
                                             int leading) {
    if (!videoOverlay) videoOverlay = std::make_shared<drawing::VideoOverlay>();
    drawing::VideoOverlay& v = *videoOverlay;
    const SkinRect& r = *o.position;
    const double now = clockMs ? clockMs() : 0;
    const double fader = app_.getVideoCrossfader(false);
    // The skin's font of the name; one the skin lacks is made from the setting's
    // description under that name (the skin would answer with its default font).
    auto fontOf = [this](const std::string& name, const std::string& description) -> SkinFont* {
        if (!skin) return nullptr;
        SkinFont* f = skin->getFont(name);
        // The skin answers an unknown name with its default font, so the name of the result is
        // compared. With an empty description any answer is accepted, as for the preview's font.
        if ((f && equalsNoCase(f->name, name)) || description.empty()) return f;
        f = skin->addFont(description);
        // The new font gets the name asked for, so that the comparison above can succeed on the
        // next frame; otherwise each frame would add another font.
        f->name = name;
        return f;
    };
    // The text's fields come from deck 0 or, from the middle of the fader on, deck 1, and not from
    // the leading deck. Without that deck the template is shown as written.
    auto expand = [this, fader](const std::string& format) {
        CorvanePlayer* p = drawingDeck(fader >= 0.5 ? 1 : 0);
        return p ? p->formatDisplay(format) : format;
    };
    // An object away from the window's origin is taken as a preview within the skin and uses the
    // skin's default font for the text.
    const bool preview = r.x != 0 || r.y != 0;
    double x = 0;
    int w = 0, h = 0;
    if (!v.shownText.empty()) {
        SkinFont* font = preview ? fontOf("default", "")
                                 : fontOf("videotextoverlay", app_.videoTextFont);
        if (font) primitives.measureText(v.shownText, &w, &h, font);
        // The start of the text moves from the right edge to the left in 20 s: in a picture 1000
        // wide at 0 it stands at 750 after 5 s and at 0 after 20 s, then runs on to the left until
        // the whole text is out.
        x = v.textX(now, r.x, r.width);
        // In a picture that does not begin at the window's left edge, the text disappears once its
        // start passes the picture's side, so that it does not run across objects to the left.
        if (font && (r.x == 0 || x >= r.x)) {
            primitives.beginTriangles(target, true, false);
            // A strip one text line high, one line above the bottom; transparency 192 makes it
            // about a quarter opaque.
            primitives.fillRectAlpha(target, r.x, float(r.y2 - 2 * h), r.x2, float(r.y2 - h), 0,
                                     192);
            primitives.endTriangles(target);
            primitives.drawText(target, v.shownText, float(x), float(r.y2 - 2 * h), r.x2, r.y2,
                                0xFFFFFF, font, kAlignLeft, nullptr, false);
        }
    }
    // Runs even when nothing was drawn, since an empty overlay picks up its first text here. The
    // template is passed for writing, as the clearing command empties it too.
    v.advanceText(now, x, w, app_.videoText, expand);
    if (!app_.videoTrackOverlay) return;
    CorvanePlayer* lead = drawingDeck(leading >= 0 ? leading : deck);
    CID3v2Tag* tag = lead ? lead->getTag() : nullptr;
    // Asked before the checks below and also without a tag, because this call is what notices a
    // change of the leading track and starts its wait.
    const double a = v.trackOpacity(now, tag ? &tag->path : nullptr);
    if (!(a > 0) || !lead || !tag) return;
    SkinFont* font = fontOf("videotrackoverlay", app_.videoTrackFont);
    if (!font) return;
    int pw = 0, ph = 0;
    // Only the height is used, as the measure for the cover's size.
    primitives.measureText(v.trackPath, &pw, &ph, font);
    // The cover's side is a fifth of the picture's height but at most four text lines: with a
    // height of 720 and lines of 30 it is min(144, 120) = 120. All distances below are multiples
    // of it.
    const double s = std::min(0.2 * r.height, 4.0 * ph);
    // The cover (or, without one, the video deck's own picture) fades with the overlay.
    const float cx = float(r.x + s / 2), cy = float(r.y + s / 2);
    // The cover is stretched to a square of side s. Opacity becomes transparency, so a = 1 gives 0
    // and a = 0.5 gives 127.
    if (Picture* cover = coverPicture(tag->getCoverPicture(truncated(s), truncated(s)))) {
        primitives.drawPictureTransformed(target, cover, cx, cy, float(s), float(s), 0, 0,
                                          float(cover->width), float(cover->height),
                                          truncated((1 - a) * 255), 0);
    } else if (lead->engineKind == kEngineVideo) {
        primitives.withTargetPicture(target, [&](Picture& surface) {
            lead->drawVideoFrame(&surface, cx, cy, float(s), float(s), float(a), 0);
        });
    }
    // A preview shows the cover alone.
    if (r.x != 0) return;
    primitives.beginTriangles(target, true, false);
    // At full opacity the transparency is 255 - 63 = 192, as for the strip behind the scrolling
    // text, and at 0 it is 255, so the box fades along with the cover.
    primitives.fillRectAlpha(target, float(r.x + 1.6 * s), float(r.y + 0.5 * s),
                             float(r.x2 - 0.5 * s), float(r.y + 1.5 * s), 0,
                             truncated(255 - 63 * a));
    primitives.endTriangles(target);
    const double x0 = r.x + 1.8 * s;
    // The right bound of both lines opens with the square of the opacity, which unrolls the text
    // as it fades in. With r.x = 0, r.x2 = 1280 and s = 120, x0 is 216 and x1 is 452 at a = 0.5
    // and 1160 at a = 1.
    const double x1 = x0 + ((r.x2 - s) - x0) * a * a;
    primitives.drawText(target, lead->formatDisplay("%[Title]"), float(x0), float(r.y + 0.7 * s),
                        float(x1), float(r.y + 1.5 * s), 0xFFFFFF, font, kAlignLeft, nullptr, false);
    primitives.drawText(target, lead->formatDisplay("%[Artist]"), float(x0),
                        float(r.y + 0.96 * s), float(x1), float(r.y + 1.5 * s), 0xFFFFFF, font,
                        kAlignLeft, nullptr, false);
}

// Shows the deck's time as a turning record: draw types 1 to 3 as a knob, 4 as a single dot, 0 as
// a dot with a fading trail. Only the trail uses the state, where it keeps its smoothed speed
// between draws.
void CorvaneSkinInterface::drawDisc(gfx::Device& target, SkinObject& o, SpecialState& state,
                                    int deck, int instance) {
    const double elapsed = std::trunc(getValue(kTimeElapsed, "", deck));
    // The length of one turn: 1800 ms is 33 1/3 turns a minute, 1333.3333 ms is 45.
    const double period = o.valueSpecifier == "33" ? 1800 : 1333.3333;
    // With "33", an elapsed 900 is half a turn. fmod keeps the sign, so a time before the start
    // gives a negative angle, which the loop below lifts into the first turn.
    double angle = std::fmod(elapsed, std::trunc(period)) / period * kTwoPi;
    while (angle < 0) angle += kTwoPi;
    const SkinRect& r = *o.position;
    if (o.drawType >= 1 && o.drawType <= 3) {
        // The knob takes the fraction of a turn and not the angle.
        drawKnob(target, &o, deck, instance, angle / kTwoPi);
        return;
    }
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    // A square of four pixels on an ellipse at 80 percent of the object's half size. Angle 0 is at
    // the right, and as y grows downwards a growing angle turns clockwise.
    auto dot = [&](double a, int transparency, bool alpha) {
        const int x = truncated(cx + 0.8 * r.width / 2 * std::cos(a));
        const int y = truncated(cy + 0.8 * r.height / 2 * std::sin(a));
        if (alpha)
            primitives.fillRectAlpha(target, float(x - 2), float(y - 2), float(x + 2),
                                     float(y + 2), o.colors[0], transparency);
        else
            primitives.fillRect(target, x - 2, y - 2, x + 2, y + 2, o.colors[0]);
    };
    if (o.drawType == 4) {
        dot(angle, 0, false);
    } else if (o.drawType == 0) {
        CorvanePlayer* d = drawingDeck(deck);
        const bool playing = d && d->getEngineValue(kPropPlaying, 0) >= 0.5;
        const double speed = playing ? d->getPitch(true) * 0.2 : 0;
        // Each draw goes a tenth of the way to the target, which is 0.2 radians between dots at
        // pitch 1, so the trail stretches and shrinks gently when the deck starts or stops.
        state.discSpeed = 0.9 * state.discSpeed + 0.1 * speed;
        // Tells updateObjectState to go on redrawing while the speed settles. After a stop at
        // pitch 1 it falls from 0.2 to below 0.01 in 29 draws; without the flag the trail could
        // freeze half shrunk.
        state.discChanging = std::abs(state.discSpeed - speed) >= 0.01;
        primitives.beginTriangles(target, true, false);
        // The dots go backwards from the current angle, the first opaque and the tenth at
        // transparency 208.
        for (int k = 0; k < 10; ++k) {
            dot(angle, truncated(255.0 * k / 11), true);
            angle -= state.discSpeed;
        }
        primitives.endTriangles(target);
    }
}

// Draws the marker where the pad's two values stand and remembers those values. updateObjectState
// compares against them, so the object stays marked until a draw has caught up.
void CorvaneSkinInterface::drawTouchPad(gfx::Device& target, SkinObject& o, SpecialState& state,
                                        CorvanePlayer& d, int deck, SkinWindow* window) {
    const SkinImageRef* picture = o.additionalPictures[0].get();
    // A picture counts only with both its image and its rectangle; otherwise a plain square is
    // drawn.
    if (picture && (!picture->picture || !picture->rect)) picture = nullptr;
    const double zoom = window ? window->scale : 1;
    // Half the marker's side: 2 pixels at scale 1 and 4 at scale 2, or half the picture's width.
    int m = truncated(zoom * 2 + 0.5);
    if (picture) m = truncated(0.5 * picture->rect->width);
    const double px = getValuePercent(d.touchPadValue[0], d.touchPadSpecifier[0], deck);
    const double py = getValuePercent(d.touchPadValue[1], d.touchPadSpecifier[1], deck);
    const SkinRect& r = *o.position;
    // The margin m keeps the marker inside the pad: with r.x = 10, a width of 100 and m = 2, x
    // runs from 12 to 107. The vertical share is turned over, so that a larger value stands
    // higher.
    const int x = truncated(px * (r.width - 2 * m - 1) + r.x + m);
    const int y = truncated((1 - py) * (r.height - 2 * m - 1) + r.y + m);
    if (picture)
        primitives.drawPicture(target, truncated(x - picture->rect->width / 2),
                               truncated(y - picture->rect->height / 2), truncated(picture->rect->width),
                               truncated(picture->rect->height), picture->picture,
                               truncated(picture->rect->x), truncated(picture->rect->y));
    else
        primitives.fillRect(target, x - m, y - m, x + m, y + m, o.colors[0]);
    // The plain values are kept, not the percentages, and as float, because updateObjectState
    // tests them for equality after the same conversion.
    state.lastX = float(getValue(d.touchPadValue[0], d.touchPadSpecifier[0], deck));
    state.lastY = float(getValue(d.touchPadValue[1], d.touchPadSpecifier[1], deck));
}

// Opens a plug-in's editor inside the object's window once and then feeds it idle time. A
// specifier "2" means plug-in 102 of the deck's effects, "2main" plug-in 102 of the master
// effects, and a bare "main" number 100.
void CorvaneSkinInterface::openVstEditor(SkinObject& o, int deck, SkinWindow* window) {
    const bool main = endsWithMain(o.valueSpecifier);
    CorvanePlayer* d = drawingDeck(deck);
    EffectGroup* chain = main ? app_.masterEffects.get() : d ? d->getMainEffects() : nullptr;
    if (!chain) return;
    const std::string number =
        main ? o.valueSpecifier.substr(0, o.valueSpecifier.size() - 4) : o.valueSpecifier;
    VstPlugin* plugin = chain->getVstPlugin(100 + std::atoi(number.c_str()));
    if (!plugin) return;
    // The state is taken by deck and not by window instance, so editorOpen holds for that deck.
    SpecialState* state = drawing::specialState(o, deck);
    if (state && !state->editorOpen && window) {
        if (Skin_Win32Window* top = topWindows.find(window->name, deck)) {
            // The plug-in's editor is an X11 child of the window: it takes the X11 id.
            if (const uintptr_t parent = windowSystem_.x11WindowId(top->id())) {
                plugin->openEditor(reinterpret_cast<void*>(parent));
                // Set only after the editor was really handed a parent. While the window or its
                // X11 id is missing, each draw tries again.
                state->editorOpen = true;
                VstPlugin::EditorRect rect;
                // The window takes the size of the editor once, at opening.
                if (plugin->getEditorRect(rect))
                    window->layout(float(rect.right - rect.left), float(rect.bottom - rect.top));
            }
        }
    }
    // Called on every draw. updateObjectState marks this object dirty on each pass, which keeps
    // the calls coming.
    plugin->idleEditor();
}

// --- when an object must be drawn again --------------------------------------------------------

void CorvaneSkinInterface::updateObjectState(SkinObject* object, int instance) {
    // Decides whether a special object must be drawn again by comparing the deck with what was
    // noted at the last mark or draw; other types are left to the base. The range check also
    // protects the lookups of both states below, which are used without a null test.
    if (instance < 0 || instance >= kWindowInstances) return;
    if (object->type != kObjectSpecial) {
        SkinInterface::updateObjectState(object, instance);
        return;
    }
    SkinObjectState& s = *object->states[size_t(instance)];
    SpecialState* st = drawing::specialState(*object, instance);
    bool changed = false;
    // The new values are noted at once, so a hover or press change is reported for one pass only.
    if (s.hover != s.lastHover || s.pressed != s.lastPressed) {
        s.lastHover = s.hover;
        s.lastPressed = s.pressed;
        changed = true;
    }
    // An object with its own player 0 to 3 follows that deck; any other follows the deck with the
    // number of its window instance.
    const int deck = object->player >= 0 && object->player <= 3 ? object->player : instance;
    CorvanePlayer* d = drawingDeck(deck);
    Player* engine = d ? d->getEngine() : nullptr;
    const double now = clockMs ? clockMs() : 0;
    const double position = d ? d->getPositionMs() : 0;
    const bool stale = now - st->lastRefresh > kWaveformRefreshMs;
    // Two reasons are kept apart: mark is a change of content and restarts the refresh time, while
    // changed asks for a draw without touching that time.
    bool mark = false;
    switch (object->value) {
        case kWaveformLocal: {
            int key = 0;
            if (engine) {
                TrackData* td = engine->getTrackData();
                // One number stands for the analysis progress and the loop. Progress 50, a loop of
                // 2000 ms starting at 12345 ms and switched on give 5 + 0 + 345 + 1 = 351. A
                // change that leaves the sum equal is still drawn by the stale refresh.
                key = (td ? int(td->getWaveformProgress() / 10) : 0) +
                      truncated(d->getLoopLengthMs()) % 1000 + truncated(d->getLoopInMs()) % 1000 +
                      (d->isLooping() ? 1 : 0);
            }
            mark = std::abs(st->lastPosition - position) > 1 || stale ||
                   (engine && key != st->lastKey);
            // The position is noted only with a mark, so slow movement adds up until it exceeds
            // the tolerance instead of being lost in small steps.
            if (mark) {
                st->lastPosition = position;
                st->lastKey = key;
            }
            break;
        }
        case kWaveformComplete: {
            int key = 0;
            double tolerance = 1;
            if (engine) {
                TrackData* td = engine->getTrackData();
                key = td ? int(td->getWaveformProgress() / 10) : 0;
                const uint32_t points = td ? td->getWaveformPointCount() : 0;
                if (points > 0 && d->getLengthMs() > 0)
                    tolerance = d->getLengthMs() * 0.5 / points;
            }
            mark = std::abs(st->lastPosition - position) > tolerance || stale ||
                   (engine && key != st->lastKey);
            if (mark) {
                st->lastPosition = position;
                st->lastKey = key;
            }
            break;
        }
        case kPlayerSpectrum:
            mark = std::abs(st->lastPosition - position) > 1 ||
                   now - st->lastRefresh > kSpectrumRefreshMs;
            if (mark) st->lastPosition = position;
            break;
        case kSpectrum: {
            // The master spectrum moves while any deck plays or takes a live input, so all four
            // are asked and not just the object's own. When all are idle it is drawn every three
            // seconds.
            bool busy = false;
            for (int k = 0; k < 4; ++k)
                if (CorvanePlayer* p = drawingDeck(k))
                    busy = busy || p->getEngineValue(kPropPlaying, 0) > 0.5 || p->liveInput;
            mark = busy || now - st->lastRefresh > kSpectrumRefreshMs;
            if (mark) st->lastPosition = position;
            break;
        }
        case kDisc: {
            if (st->discChanging) changed = true;
            const double playing = d && d->getEngineValue(kPropPlaying, 0) > 0.5 ? 1 : 0;
            // Playing adds 10 to the noted position, so starting or stopping is seen as a jump
            // above the tolerance even if the position has not moved.
            mark = std::abs(st->lastPosition - (position + 10 * playing)) > 1 || stale;
            if (mark) st->lastPosition = position + 10 * playing;
            break;
        }
        case kCrossfaderType: {
            // Shape and fade are compared as one sum. The initial values -1000 and -1 in the state
            // are meant to differ from real ones, so the first pass draws the curve.
            const double sum = app_.crossfaderShape + st->frameFade;
            mark = st->lastCurveType != app_.crossfaderCurve || st->lastCurveSum != sum;
            st->lastCurveType = app_.crossfaderCurve;
            st->lastCurveSum = sum;
            break;
        }
        case kPlayerVideo:
        case kVideoMix:
        case kVstEditor:
            // Moving pictures and the plug-in's idle call need every pass, whatever the deck does.
            mark = true;
            break;
        case kImpulseResponse: {
            EffectGroup* chain = d ? d->getMainEffects() : nullptr;
            const int effect =
                object->valueSpecifier == "filter" ? kEffectFilterPair : kEffectEqualiser;
            // responseKey is not written here, so the object is marked on each pass until the
            // drawing has stored the new key.
            if (chain && drawing::computeResponseKey(*chain, effect) != st->responseKey) {
                object->markDirty(instance);
                return;
            }
            break;
        }
        case kSongPicture:
            // The refresh time is never set here: past 3000 ms every pass looks again.
            if (now - st->lastRefresh > kSongPictureRefreshMs) {
                object->markDirty(instance);
                return;
            }
            break;
        case kTouchPad:
            if (d) {
                const float x = float(getValue(d->touchPadValue[0], d->touchPadSpecifier[0], deck));
                const float y = float(getValue(d->touchPadValue[1], d->touchPadSpecifier[1], deck));
                if (x != st->lastX || y != st->lastY) {
                    object->markDirty(instance);
                    return;
                }
            }
            break;
        default:
            // A hover change on an object that is not drawable ends here, before the common
            // marking below could make it dirty.
            if (changed && !isObjectDrawable(object)) return;
            SkinInterface::updateObjectState(object, instance);
            break;
    }
    if (mark) {
        // Only a content change restarts the refresh time; moving the mouse over an object does
        // not delay its next regular refresh.
        st->lastRefresh = now;
        object->markDirty(instance);
    } else if (changed) {
        object->markDirty(instance);
    }
}

}  // namespace corvane
