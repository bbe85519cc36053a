#!/usr/bin/python3
"""Draws the default skin "velmar": its pictures into data/skins/velmar/ and its layout into
data/skins/velmar.xml. Both are checked in; run this again after changing the layout.

    /usr/bin/python3 scripts/make_velmar_skin.py [repository root]

The screen is laid out at 1280 x 720: decks 1 and 3 on the left, 2 and 4 on the right, the
mixer between them, the browser underneath (placed in percentages), the top bar above.
Every labelled button has its caption drawn into its four frames (normal, hover, pressed,
lit), so the skin reads the same on every machine whatever fonts it has. Every control's
tooltip says in words what it does and names its key on the default keyboard
(data/devices/keyboard_default.xml), for a DJ who hovers to learn the screen.
"""
import os
import re
import sys

from PIL import Image, ImageDraw, ImageFont

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
SKINS = os.path.join(ROOT, "data", "skins")
PICS = os.path.join(SKINS, "velmar")
W, H = 1280, 720
FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

BG = (24, 26, 31)
PANEL = (36, 39, 46)
PANEL_EDGE = (58, 62, 72)
ACCENT = (64, 170, 255)
DECK_COLOURS = [(64, 170, 255), (255, 140, 60), (120, 220, 120), (230, 90, 200)]
KEYBOARD = os.path.join(ROOT, "data", "devices", "keyboard_default.xml")


# --- the default keyboard's keys, named in the tooltips -----------------------------------------

# The keyboard definition's tabs are its layers: no modifier, Shift, Ctrl, Alt.
KEY_LAYERS = {"kb_default": "", "kb_shift": "Shift+", "kb_ctrl": "Ctrl+", "kb_alt": "Alt+"}


def key_name(key):
    """A key as the DJ reads it on the keyboard: "T", "Up", "F1", ","."""
    if len(key) == 1:
        return key.upper()
    return key if re.fullmatch(r"F\d+", key) else key.capitalize()


def read_keys():
    """The default keyboard's keys by (action, deck): a list of names such as "Shift+T"."""
    with open(KEYBOARD, encoding="utf-8") as f:
        definition = f.read()
    keys = {}
    for tab in re.findall(r"<tab>(.*?)</tab>", definition, re.S):
        layer = KEY_LAYERS[re.search(r"<name>(.*?)</name>", tab).group(1)]
        for item in re.findall(r"<input>(.*?)</input>", tab, re.S):
            action = re.search(r"<valuespecifier>(.*?)</valuespecifier>", item).group(1)
            player = re.search(r"<player>(\d+)</player>", item)
            key = re.search(r"<bytes>(.*?)</bytes>", item).group(1)
            deck = int(player.group(1)) if player else None
            keys.setdefault((action, deck), []).append(layer + key_name(key))
    return keys


KEYS = read_keys()


def keyed(tip, action, deck=None):
    """The tooltip with the key of the keyboard action for the deck, when it has one."""
    keys = KEYS.get((action, deck), [])
    if not keys:
        return tip
    return f"{tip} (key{'s' if len(keys) > 1 else ''} {', '.join(keys)})"


def font(size):
    try:
        return ImageFont.truetype(FONT_PATH, size)
    except OSError:
        return ImageFont.load_default()


# --- the button atlas ---------------------------------------------------------------------------

class Atlas:
    """Packs labelled button frames into one picture, row by row."""

    def __init__(self, name, width):
        self.name, self.width = name, width
        self.items = []  # (ref name, x, y, image)
        self.x = self.y = self.row = 0
        self.known = {}

    def add(self, key, image):
        if key in self.known:
            return self.known[key]
        w, h = image.size
        if self.x + w > self.width:
            self.x, self.y, self.row = 0, self.y + self.row, 0
        self.items.append((key, self.x, self.y, image))
        self.known[key] = key
        self.x += w
        self.row = max(self.row, h)
        return key

    def save(self):
        height = self.y + self.row
        out = Image.new("RGBA", (self.width, max(1, height)), (0, 0, 0, 0))
        for _, x, y, image in self.items:
            out.paste(image, (x, y))
        out.save(os.path.join(PICS, self.name + ".png"), optimize=True)

    def elements(self):
        rows = [f"<elements><picture>{self.name}</picture>"]
        for key, x, y, image in self.items:
            w, h = image.size
            rows.append(f"<element><name>{key}</name><position><x>{x}</x><y>{y}</y>"
                        f"<width>{w}</width><height>{h}</height></position></element>")
        rows.append("</elements>")
        return "\n".join(rows)


ATLAS = Atlas("buttons", 1024)
LABEL_FONT = font(9)


def button_frame(label, w, h, state, colour):
    face = {"n": (52, 56, 66), "h": (70, 76, 90), "p": (30, 32, 38), "l": colour}[state]
    text = (235, 238, 242) if state != "l" else (16, 18, 22)
    image = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    d.rounded_rectangle((0, 0, w - 1, h - 1), radius=3, fill=face, outline=(90, 96, 110))
    if state == "p":
        d.line((1, 1, w - 2, 1), fill=(10, 10, 12))
    tw = d.textlength(label, font=LABEL_FONT)
    d.text(((w - tw) / 2, (h - 11) / 2 + (1 if state == "p" else 0)), label, font=LABEL_FONT,
           fill=text)
    return image


def slug(text):
    # Signs keep their own names ("<" and ">" must not share a picture).
    return "".join(c if c.isalnum() else "_%02x" % ord(c) for c in text.lower())


def button_refs(label, w, h, colour):
    base = f"b_{slug(label)}_{w}x{h}_{'%02x%02x%02x' % colour}"
    return [ATLAS.add(f"{base}_{s}", button_frame(label, w, h, s, colour)) for s in "nhpl"]


# --- the skin text ------------------------------------------------------------------------------

def pos(x, y, w, h, extra=""):
    return f"<position><x>{x}</x><y>{y}</y><width>{w}</width><height>{h}</height>{extra}</position>"


def pos_pc(x, y, w, h):
    return (f"<position><xprcnt>{x}</xprcnt><yprcnt>{y}</yprcnt><widthprcnt>{w}</widthprcnt>"
            f"<heightprcnt>{h}</heightprcnt></position>")


def obj(kind, value="", spec="", position="", player=None, extra="", action="default",
        tooltip=""):
    parts = ["<object>", f"<type>{kind}</type>"]
    if value:
        parts.append(f"<value>{value}</value>")
    if spec != "":
        parts.append(f"<valuespecifier>{spec}</valuespecifier>")
    if player is not None:
        parts.append(f"<player>{player}</player>")
    parts.append(position)
    if action:
        parts.append(f"<left-action>{action}</left-action>")
    if tooltip:
        parts.append(f"<tooltip>{tooltip}</tooltip>")
    parts.append(extra)
    parts.append("</object>")
    return "".join(parts)


def button(label, value, spec, x, y, w, h=20, player=None, colour=ACCENT, tip="",
           right="", extra="", lights=True):
    # The caption is on the button already: hovering must tell what it does.
    assert tip and tip.lower() != label.lower(), label
    n, hv, p, lit = button_refs(label, w, h, colour)
    if not lights:
        # A value that always reads as on would keep the button lit: it shows as at rest.
        lit = n
    pictures = (f"<drawtype>1</drawtype><additionalpic_1>{hv}</additionalpic_1>"
                f"<additionalpic_2>{p}</additionalpic_2><additionalpic_3>{lit}</additionalpic_3>"
                f"<additionalpic_4>{n}</additionalpic_4>")
    if right:
        pictures += f"<right-action>{right}</right-action>"
    return obj("button", value, spec, pos(x, y, w, h), player,
               pictures + extra, tooltip=tip)


def text(value, spec, x, y, w, h, player=None, font_name="small", colour="text", drawtype=0,
         lit_colour=None):
    colours = f"<color>{colour}</color>"
    if lit_colour:
        colours += f"<color2>{lit_colour}</color2>"
    return obj("text", value, spec, pos(x, y, w, h), player,
               f"<drawtype>{drawtype}</drawtype><font>{font_name}</font>{colours}", action="")


def caption_text(caption, x, y, w, h, player=None):
    return text("constant", caption, x, y, w, h, player, "label", "dim")


def knob(value, spec, x, y, player=None, tip="", size=32):
    return obj("knob", value, spec, pos(x, y, size, size), player,
               f"<drawtype>3</drawtype><additionalpic_1><name>knob{size}</name></additionalpic_1>"
               "<doubleclick-action>reset</doubleclick-action>", tooltip=tip)


def slider(value, spec, x, y, w, h, handle, player=None, tip="", invert=False):
    extra = f"<drawtype>1</drawtype><additionalpic_1><name>{handle}</name></additionalpic_1>"
    if invert:
        extra += "<invert>yes</invert>"
    extra += "<doubleclick-action>reset</doubleclick-action>"
    return obj("slider", value, spec, pos(x, y, w, h), player, extra, tooltip=tip)


def meter(value, spec, x, y, w, h, player=None):
    return obj("slider", value, spec, pos(x, y, w, h), player,
               "<drawtype>10</drawtype><additionalpic_1><name>meterseg</name></additionalpic_1>",
               action="")


def special(value, spec, x, y, w, h, player=None, tip=""):
    return obj("special", value, spec, pos(x, y, w, h), player, tooltip=tip)


# --- the pictures -------------------------------------------------------------------------------

def panel(d, box, title="", colour=ACCENT):
    x, y, x2, y2 = box
    d.rounded_rectangle(box, radius=6, fill=PANEL, outline=PANEL_EDGE)
    if title:
        d.text((x + 8, y + 3), title, font=font(10), fill=colour)


DECK_BOXES = {0: (2, 32), 1: (830, 32), 2: (2, 228), 3: (830, 228)}
DECK_W, DECK_H = 448, 192
MIXER = (454, 32, 826, 420)


def draw_background():
    image = Image.new("RGB", (W, H), BG)
    d = ImageDraw.Draw(image)
    d.rectangle((0, 0, W, 28), fill=(16, 17, 21))
    d.text((10, 6), "VELMAR", font=font(13), fill=ACCENT)
    for deck, (x, y) in DECK_BOXES.items():
        colour = DECK_COLOURS[deck]
        panel(d, (x, y, x + DECK_W, y + DECK_H))
        d.rectangle((x + 4, y + 4, x + 20, y + 18), fill=colour)
        d.text((x + 8, y + 4), str(deck + 1), font=font(11), fill=(16, 18, 22))
        # the waveform wells
        d.rectangle((x + 4, y + 40, x + DECK_W - 4, y + 56), fill=(14, 15, 18))
        d.rectangle((x + 4, y + 58, x + DECK_W - 4, y + 90), fill=(14, 15, 18))
        # the platter
        cx, cy, r = x + 46, y + 150, 40
        d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=(20, 21, 25), outline=colour, width=2)
        for k in range(3, r - 6, 6):
            d.ellipse((cx - k, cy - k, cx + k, cy + k), outline=(44, 46, 54))
        d.ellipse((cx - 6, cy - 6, cx + 6, cy + 6), fill=colour)
        # the pitch track
        d.rectangle((x + 428, y + 132, x + 432, y + 186), fill=(14, 15, 18))
        d.line((x + 420, y + 159, x + 440, y + 159), fill=(90, 96, 110))
    panel(d, MIXER, "MIXER")
    mx, my = MIXER[0], MIXER[1]
    for k in range(4):
        sx = mx + 8 + k * 72
        d.rectangle((sx, my + 20, sx + 64, my + 22), fill=DECK_COLOURS[k])
        d.text((sx + 2, my + 24), f"DECK {k + 1}", font=font(9), fill=(170, 176, 188))
        for label, ly in (("GAIN", 40), ("HIGH", 84), ("MID", 128), ("LOW", 172)):
            d.text((sx + 44, my + ly + 10), label, font=font(8), fill=(170, 176, 188))
        d.rectangle((sx + 20, my + 244, sx + 24, my + 330), fill=(14, 15, 18))
    d.rectangle((mx + 100, my + 366, mx + 272, my + 370), fill=(14, 15, 18))
    d.text((mx + 300, my + 24), "MASTER", font=font(9), fill=(170, 176, 188))
    # browser frame
    d.rectangle((0, 424, W, H), fill=(28, 30, 36))
    d.line((0, 424, W, 424), fill=PANEL_EDGE)
    image.save(os.path.join(PICS, "background.png"), optimize=True)


def draw_knob_strip(size, frames=32):
    strip = Image.new("RGBA", (size, size * frames), (0, 0, 0, 0))
    import math
    for f in range(frames):
        d = ImageDraw.Draw(strip)
        y = f * size
        d.ellipse((2, y + 2, size - 3, y + size - 3), fill=(60, 64, 76), outline=(110, 116, 130))
        a = math.radians(135 + 270 * f / (frames - 1))
        cx, cy, r = size / 2 - 0.5, y + size / 2 - 0.5, size / 2 - 4
        d.line((cx, cy, cx + r * math.cos(a), cy + r * math.sin(a)), fill=(240, 240, 245),
               width=3 if size > 24 else 2)
    strip.save(os.path.join(PICS, f"knob{size}.png"), optimize=True)
    return size, size * frames


def draw_handles():
    fader = Image.new("RGBA", (28, 14), (0, 0, 0, 0))
    d = ImageDraw.Draw(fader)
    d.rounded_rectangle((0, 0, 27, 13), radius=2, fill=(200, 204, 212), outline=(70, 74, 84))
    d.line((2, 6, 25, 6), fill=(30, 30, 34), width=2)
    fader.save(os.path.join(PICS, "fader.png"), optimize=True)
    xf = Image.new("RGBA", (14, 26), (0, 0, 0, 0))
    d = ImageDraw.Draw(xf)
    d.rounded_rectangle((0, 0, 13, 25), radius=2, fill=(200, 204, 212), outline=(70, 74, 84))
    d.line((6, 2, 6, 23), fill=(30, 30, 34), width=2)
    xf.save(os.path.join(PICS, "xfader.png"), optimize=True)
    seg = Image.new("RGBA", (10, 3), (70, 220, 110, 255))
    seg.save(os.path.join(PICS, "meterseg.png"), optimize=True)


def picture_elements():
    knobs = "".join(
        f"<elements><picture>knob{k}</picture><element><name>knob{k}</name>"
        f"<position><x>0</x><y>0</y><width>{k}</width><height>{k * 32}</height></position>"
        "</element></elements>\n" for k in (32, 18))
    return (knobs + "<elements><picture>fader</picture><element><name>fader</name>"
            "<position><x>0</x><y>0</y><width>28</width><height>14</height></position>"
            "</element></elements>\n"
            "<elements><picture>xfader</picture><element><name>xfader</name>"
            "<position><x>0</x><y>0</y><width>14</width><height>26</height></position>"
            "</element></elements>\n"
            "<elements><picture>meterseg</picture><element><name>meterseg</name>"
            "<position><x>0</x><y>0</y><width>10</width><height>3</height></position>"
            "</element></elements>")


# --- the screen ---------------------------------------------------------------------------------

def top_bar():
    o = [obj("movewindow", "", "", pos(0, 0, 120, 28))]
    x = 124
    for label, value, spec, w, tip in (
            ("MENU", "mainmenu", "", 48, "Main menu: the program's commands"),
            ("OPTIONS", "showwindow", "_options", 60, "Options: show or hide the settings window"),
            ("REC", "record_quick", "", 40, "Record: start or stop recording the mix to a file"),
            ("BROADCAST", "showwindow", "_shoutcast", 72,
             "Broadcast: show or hide the window that streams the mix to a server"),
            ("SAMPLER", "showwindow", "_sampler", 60, "Sampler: show or hide the sampler's slots"),
            ("MAPPING", "showwindow", "_midieditor", 64,
             "Controllers: show or hide the window of the controllers and their mappings"),
            ("TIMECODE", "vinylcontrol", "", 64,
             "Timecode: switch control of the deck by timecode vinyl on or off"),
            ("VIDEO", "videosource", "", 48, "Video source: choose what the video output shows"),
            # Decks, effects and lists all sit in the main window here, so there are no
            # deck, effect or list windows to show; the skin button loads a saved preset.
            ("SKIN", "skinpreset", "load", 40,
             "Skin preset: load a saved arrangement of the skin's tabs and settings"),
            ("TAGS", "opentageditor", "", 44, "Tags: edit the tags of the selected track"),
            ("SMART", "showwindow", "_spleditor", 48,
             "Smart lists: show or hide the editor of lists filled by rules")):
        o.append(button(label, value, spec, x, 4, w, tip=tip))
        x += w + 4
    # While a recording runs, its time and size beside the buttons; at rest they are drawn in
    # the bar's own colour, so nothing shows (their texts then name the idle state).
    o.append(text("record_quick", "time", x + 4, 6, 64, 16, font_name="small", colour="topbar",
                  drawtype=1, lit_colour="rec"))
    o.append(text("record_quick", "size", x + 70, 6, 72, 16, font_name="small",
                  colour="topbar", drawtype=1, lit_colour="rec"))
    # No sound device open: the bar says so, in words (empty while one plays); for a few
    # seconds it says instead why a sampler slot refused a file.
    o.append(text("option", "SoundStatus", x + 146, 6, 1076 - x - 150, 16, font_name="small",
                  colour="warn", drawtype=3))
    o.append(text("currenttime", "", 1080, 6, 60, 16, font_name="small", colour="dim",
                  drawtype=4))
    o.append(text("cpuusage", "", 1144, 6, 40, 16, font_name="small", colour="dim",
                  drawtype=4))
    o.append(button("_", "minimize", "", 1196, 4, 36, colour=(150, 150, 150),
                    tip="Minimise the window"))
    o.append(button("X", "quit", "", 1238, 4, 36, colour=(230, 70, 70), tip="Quit the program"))
    return o


ECHO_SCRIPT = ("script:click effectonoff,echo %player%\\n"
               "status effect,echo_echo %player% >0.01")


def deck(n):
    x, y = DECK_BOXES[n]
    c = DECK_COLOURS[n]
    # A row of the file list, or a file, dropped anywhere on the deck loads it there; under
    # every other object of the deck, which all take the drop too.
    o = [obj("special", "dropbox", "", pos(x, y, DECK_W, DECK_H), n, action="")]
    o.append(text("trackinfo", "", x + 24, y + 4, 168, 16, n, "title", "text", 3))
    # The key of the track's tag, and apart from it the semitones the pitch moved it.
    o.append(caption_text("KEY", x + 196, y + 5, 24, 14, n))
    o.append(text("musicalkey", "track", x + 220, y + 4, 66, 16, n, "small", "text"))
    o.append(caption_text("SHIFT", x + 288, y + 5, 30, 14, n))
    o.append(text("musicalkey", "shift", x + 318, y + 4, 24, 16, n, "small", "text"))
    o.append(text("bpm", "", x + 342, y + 4, 52, 16, n, "title", "text", 4))
    o.append(button("SYNC", "matchbpm", "beatsync", x + 398, y + 3, 46, 18, n, c,
                    tip="Sync: match this deck's tempo and beat to the playing deck"))
    o.append(text("timeelapsed", "", x + 6, y + 22, 80, 16, n, "small", "text"))
    o.append(text("timeremaining", "", x + 90, y + 22, 80, 16, n, "small", "dim"))
    o.append(text("tracklength", "", x + 174, y + 22, 60, 16, n, "small", "dim"))
    o.append(text("pitch", "", x + 236, y + 22, 70, 16, n, "small", "text", 4))
    o.append(button("MENU", "button_playermenu", "", x + 312, y + 21, 42, 16, n, c,
                    tip="Deck menu: this deck's commands and settings"))
    # Loads the row selected in the browser's file list.
    o.append(button("LOAD", "keyboard", "plbrowse_load", x + 358, y + 21, 42, 16, n, c,
                    tip=keyed("Load: put the track selected in the file list on this deck",
                              "plbrowse_load", n)))
    # The pitch range steps 4, 8, 16, 25, 50, 100 %; its text sits above the pitch fader.
    o.append(button("RANGE", "pitchrange", "", x + 404, y + 21, 40, 16, n, c,
                    tip="Pitch range: step the pitch fader's range from 4 to 100 percent",
                    lights=False))
    o.append(special("waveformcomplete", "", x + 4, y + 40, DECK_W - 8, 16, n,
                     "Overview of the whole track: click a point to play from there"))
    o.append(special("waveformlocal", "", x + 4, y + 58, DECK_W - 8, 32, n,
                     "Waveform around the play position, with the beat marks"))
    # Why a press on the deck did nothing (a SYNC beyond the pitch range), for a few seconds
    # over the overview; empty at rest.
    o.append(text("option", "DeckNotice", x + 12, y + 42, DECK_W - 24, 13, n, "small", "warn", 2))
    o.append(obj("jogwheel", "disc", "", pos(x + 6, y + 110, 80, 80), n, action="default",
                 tooltip="Jog wheel: hold it to stop the track, drag to scratch"))
    bx = x + 92
    def cue(k):
        return (f"C{k}", "cuepoint", str(k),
                f"Cue {k}: jump to cue point {k}; after MODE, store it here; after DEL, delete it",
                "")

    def loop(beats):
        return (f"L{beats}", "loop", str(beats),
                f"Loop {beats}: loop {beats} beat{'s' if beats > 1 else ''} from here; "
                "press again to leave the loop", "")

    # Each button: caption, value, specifier, what it does, and the keyboard action that
    # does the same (its key is named).
    rows = [
        [("PLAY", "pause", "", "Play: start the deck, or pause it where it is", "pause"),
         ("CUE", "cue", "", "Cue: stopped, set the cue point here or hold to play from it; "
          "playing, go back to it", "stop"),
         ("TAP", "tapbpm", "", "Tap: tap in time with the beat to set the tempo", ""),
         ("KEY", "effectonoff", "tempocontrol",
          "Key lock: keep the track's key while the pitch changes", ""),
         ("GRID", "beatgrid_setbeat", "",
          "Beat grid: put a beat mark at the play position (a mark within a bar moves there)", ""),
         ("-BEAT", "beatgrid_removebeat", "",
          "Remove beat: take out the beat mark nearest the play position", ""),
         ("MODE", "cuerec", "", "Store: the next cue button stores the play position", ""),
         ("SLIP", "slipmode", "", "Slip: after a scratch the track goes on where it would "
          "have been", "")],
        [cue(1), cue(2), cue(3), cue(4), cue(5), cue(6),
         ("DEL", "cuedel", "", "Delete: the next cue button deletes its cue point", ""),
         cue(7)],
        [loop(1), loop(2), loop(4), loop(8),
         ("IN", "loop_setin", "", "Loop in: mark where a loop starts", "loop_setin"),
         ("OUT", "loop_setout", "", "Loop out: mark where the loop ends and play it",
          "loop_setout"),
         ("RELP", "reloop", "", "Reloop: play the last loop again, or leave the one playing",
          ""),
         ("x2", "looplength_multiply", "2", "Double loop: make the loop twice as long", "")],
        [("FLANG", "effectonoff", "flanger", "Flanger: switch the deck's flanger on or off",
          ""),
         ("ECHO", "executescript", ECHO_SCRIPT,
          "Echo hold: repeat what the echo has, or stop it (the knob sets the echo)", ""),
         ("VST", "effectvstmenu", "", "Plug-in effect: choose a plug-in effect for this deck",
          ""),
         ("LFO", "lfo_enabled", "", "LFO: swing an effect up and down in time (the knob sets "
          "the speed)", ""),
         ("LINE", "lineinput", "", "Line input: play the deck's sound card input on this deck",
          ""),
         ("REC IN", "recordinput", "",
          "Record input: record the deck's sound card input and play it on this deck", ""),
         ("VFX", "videoeffect", "", "Video effect: choose the effect on this deck's video", ""),
         ("/2", "looplength_multiply", "0.5", "Halve loop: make the loop half as long", "")],
    ]
    for r, row in enumerate(rows):
        for k, (label, value, spec, tip, key) in enumerate(row):
            o.append(button(label, value, spec, bx + k * 38, y + 112 + r * 19, 36, 18, n, c,
                            tip=keyed(tip, key, n) if key else tip))
    o.append(text("loop", "", bx, y + 93, 70, 16, n, "small", "dim"))
    o.append(button("<", "button_pitchdown", "", bx + 74, y + 93, 20, 17, n, c,
                    tip=keyed("Pitch down: lower the pitch a step", "pitch_down", n)))
    o.append(button(">", "button_pitchup", "", bx + 96, y + 93, 20, 17, n, c,
                    tip=keyed("Pitch up: raise the pitch a step", "pitch_up", n)))
    o.append(button("-", "button_benddown", "", bx + 120, y + 93, 20, 17, n, c,
                    tip=keyed("Bend down: slow the deck while held", "ud_pitch_bend_down", n)))
    o.append(button("+", "button_bendup", "", bx + 142, y + 93, 20, 17, n, c,
                    tip=keyed("Bend up: speed the deck up while held", "ud_pitch_bend_up", n)))
    o.append(text("effect", "flanger_strength", bx + 166, y + 93, 60, 16, n, "small", "dim"))
    o.append(knob("effect", "echo_echo", bx + 230, y + 92, n,
                  "Echo: how much of the deck's sound repeats", 18))
    o.append(knob("lfo_speed", "", bx + 252, y + 92, n,
                  "LFO speed: how fast the LFO swings", 18))
    o.append(knob("videoeffectstrength", "", bx + 274, y + 92, n,
                  "Video effect strength: how strongly the effect changes the video", 18))
    o.append(text("pitchrange", "", x + 390, y + 93, 54, 16, n, "small", "dim", 4))
    o.append(slider("pitch", "", x + 416, y + 128, 28, 62, "fader", n,
                    "Pitch: the deck's speed; double-click sets it back to the track's own"))
    o.append(button("0", "button_pitchzero", "", x + 416, y + 110, 28, 16, n, c,
                    tip=keyed("Pitch zero: play at the track's own tempo", "pitch_zero", n)))
    return o


def mixer():
    mx, my = MIXER[0], MIXER[1]
    o = []
    for n in range(4):
        sx = mx + 8 + n * 72
        c = DECK_COLOURS[n]
        gain_keys = KEYS.get(("gain_down 0.05", n), []) + KEYS.get(("gain_up 0.05", n), [])
        gain = "Gain: the deck's level; double-click resets"
        if len(gain_keys) == 2:
            gain += f" (keys {gain_keys[0]} lower, {gain_keys[1]} raise)"
        o.append(knob("effect", "amp_set", sx + 4, my + 40, n, gain))
        for spec, ky, band in (("eq_high", 84, "treble"), ("eq_mid", 128, "middle"),
                               ("eq_low", 172, "bass")):
            o.append(knob("effect", spec, sx + 4, my + ky, n,
                          f"EQ {spec[3:]}: the deck's {band}; double-click resets"))
            o.append(button("K", "effect", spec + "_kill", sx + 40, my + ky + 20, 20, 14, n,
                            (230, 70, 70), tip=f"Kill {spec[3:]}: cut the deck's {band} while lit"))
        o.append(button("CUE", "volume_cue", "", sx, my + 218, 24, 20, n, (255, 200, 60),
                        tip="Headphone cue: hear this deck in the headphones while lit"))
        # The deck's side of the crossfader: left, neither, right.
        for k, (label, side, tip) in enumerate((
                ("A", "left", "Side A: the crossfader's left end plays this deck"),
                ("-", "none", "No side: the crossfader leaves this deck alone"),
                ("B", "right", "Side B: the crossfader's right end plays this deck"))):
            o.append(button(label, "crossfaderselection", side, sx + 26 + 13 * k, my + 218, 12,
                            20, n, c, tip=tip))
        o.append(slider("volume_player", "", sx + 8, my + 244, 28, 88, "fader", n,
                        "Volume: the deck's fader; double-click resets"))
        o.append(meter("vu_player", "", sx + 44, my + 244, 10, 88, n))
        o.append(special("playerspectrum", "", sx, my + 336, 64, 20, n,
                         "Spectrum of the deck's sound"))
    o.append(slider("crossfader", "", mx + 100, my + 356, 172, 26, "xfader",
                    tip="Crossfader: mix from the decks of side A to those of side B; "
                        "double-click centres it"))
    # The curve is a setting between its ends, so a knob sets it.
    o.append(text("constant", "CURVE", mx + 20, my + 362, 36, 14, None, "small", "dim"))
    o.append(knob("crossfadercurve", "", mx + 58, my + 360,
                  tip="Crossfader curve: from a smooth blend to a sharp cut", size=18))
    o.append(button("VIDEO", "videocrossfaderauto", "", mx + 292, my + 360, 60, 18,
                    tip="Auto video mix: the video crossfader follows the sound's mix"))
    ox = mx + 296
    o.append(knob("volume_master", "", ox + 10, my + 40,
                  tip="Master volume: the level of the mix; double-click resets"))
    o.append(knob("volume_cuemaster", "", ox + 10, my + 84,
                  tip="Headphone volume: the level in the headphones; double-click resets"))
    o.append(knob("videocrossfader", "", ox + 10, my + 128,
                  tip="Video mix: from the video of side A to that of side B"))
    o.append(meter("vu_master", "", ox + 14, my + 172, 10, 160))
    o.append(special("spectrum", "", ox + 30, my + 172, 36, 160,
                     tip="Spectrum of the mix"))
    # The master level under its meter, clear of the MASTER caption.
    o.append(text("vu_master", "", ox + 4, my + 338, 62, 14, None, "small", "dim", 1))
    return o


def browser():
    o = []
    y = 428
    x = 4
    # Light text on a dark field: the default white field would hide it.
    o.append(obj("textbox", "searchfield", "", pos(x, y, 180, 20), None,
                 "<font>small</font><color>text</color><color2>field</color2>",
                 tooltip="Search the library: type three letters or more"))
    x += 186
    for label, value, spec, w, tip in (
            # No view menu (velmar's panes have no tabs to choose) and no analyse button
            # (it wants a file named; the file menu analyses the selected rows).
            ("SORT", "sortmenu", "", 40, "Sort: choose what the file list is sorted by"),
            ("DRIVES", "selectdrive", "", 52, "Drives: browse another drive"),
            ("FAVOURITES", "favouritedirectories", "", 76,
             "Favourite folders: go to one of them"),
            ("CASES", "cases", "", 46, "Cases: the playlist folders and the lists in them"),
            ("+SMART", "createsmartlist", "", 52,
             "New smart list: a list the library fills by rules you choose"),
            ("PLAYLIST", "playlistmenu", "", 62,
             "Playlist menu: load, save, clear or shuffle the playlist"),
            ("ADD TO", "addtoplaylistmenu", "", 52,
             "Add to: add the selected tracks to a playlist"),
            ("AUTOMIX", "autoadvance", "", 60,
             "Automix: mix the playlist's tracks one after another by itself; right-click "
             "for its menu"),
            ("SHUFFLE", "autoplay_shuffle", "", 56,
             "Shuffle: automix takes the playlist's tracks in random order"),
            ("KARAOKE", "karaokemode", "", 60,
             "Karaoke mode: automix plays the karaoke list, singer by singer"),
            ("WORKER", "backgroundworker", "", 56,
             "Background tasks: see the running task, or cancel queued analyses and "
             "conversions"),
            ("+FAV", "addfavouritefolder", "", 40,
             "Add favourite: add the folder shown to the favourite folders"),
            # The file list's album column, hidden at first; the other columns are chosen
            # from the popup of the list's header (a right click).
            ("ALBUM", "togglebrowsercolumn", "Album", 52,
             "Album column: show or hide the file list's album column")):
        o.append(button(label, value, spec, x, y, w, tip=tip))
        x += w + 4
    # The playlist pane gets a third of the width: its seven columns were cut to a few
    # letters each at 1280 x 720.
    for value, box in (("foldersandcases", (0.4, 63.0, 16.0, 36.6)),
                       ("files", (16.8, 63.0, 48.4, 36.6)),
                       ("playlist", (65.6, 63.0, 34.0, 36.6))):
        o.append(obj("listbox", value, "", pos_pc(*box), None,
                     "<font>list</font>", tooltip=""))
    return o


def sampler_window():
    o = [obj("movewindow", "", "", pos(0, 0, 360, 22))]
    o.append(button("X", "showwindow", "_sampler", 334, 2, 22, 18, colour=(230, 70, 70),
                    tip="Close the sampler"))
    for k in range(8):
        x, y = 8 + (k % 4) * 88, 28 + (k // 4) * 54
        tip = (f"Slot {k + 1}: drop a row of the file list here to fill it; "
               "click to play or stop it")
        # A row dropped on the slot loads its file into the slot; the slot is the player.
        o.append(obj("special", "dropbox", "sampler", pos(x, y, 84, 42), k, action="",
                     tooltip=tip))
        o.append(button(f"S{k + 1}", "sampler", "play", x, y, 84, 24, player=k, tip=tip))
        o.append(text("samplertext", "title", x, y + 26, 62, 16, k, "small", "dim", 1))
        # A slot starts silent: its volume.
        o.append(knob("samplercc", "volume", x + 64, y + 25, k,
                      f"Slot {k + 1} volume: how loud the slot plays", 18))
    return o


def midi_window():
    o = [obj("movewindow", "", "", pos(0, 0, 480, 22))]
    o.append(button("X", "showwindow", "_midieditor", 454, 2, 22, 18, colour=(230, 70, 70),
                    tip="Close the controllers window"))
    o.append(obj("listbox", "mididevices", "", pos(8, 28, 464, 200), None, "<font>list</font>"))
    o.append(button("LEARN", "hidlearn", "", 8, 236, 80, 22,
                    tip="Learn: the mapping editor's learning of a controller's messages"))
    o.append(button("OBJECTS", "hidobjects", "", 96, 236, 80, 22,
                    tip="Objects: the elements of the chosen controller's mapping"))
    o.append(button("KEYBOARD", "keyboard", "", 184, 236, 80, 22,
                    tip="Keyboard: the computer keyboard's mapping"))
    o.append(button("CONNECT", "deviceconnect", "", 272, 236, 80, 22,
                    tip="Connect: lit while the controller is connected"))
    o.append(button("DECKS", "deviceplayermap", "", 360, 236, 80, 22,
                    tip="Decks: which decks the controller drives"))
    return o


def window(name, w, h, objects, separate=False, background=None, colour=(36, 39, 46)):
    head = f"<name>{name}</name>"
    if background:
        head += f"<background>{background}</background>"
    else:
        head += (f"<window-background-color><r>{colour[0]}</r><g>{colour[1]}</g>"
                 f"<b>{colour[2]}</b></window-background-color>")
    head += (f"<startposition_1><x>200</x><y>200</y><width>{w}</width><height>{h}</height>"
             "</startposition_1>")
    if separate:
        head += "<showinseparatewindow>yes</showinseparatewindow>"
    head += LIST_COLOURS
    return head + "\n" + "\n".join(objects)


LIST_COLOURS = (
    "<playlist-background-color><r>22</r><g>24</g><b>29</b></playlist-background-color>"
    "<playlist-background-color2><r>28</r><g>30</g><b>36</b></playlist-background-color2>"
    "<playlist-side-color><r>36</r><g>39</g><b>46</b></playlist-side-color>"
    "<playlist-font-color><r>220</r><g>224</g><b>230</b></playlist-font-color>"
    "<playlist-selected-font-color><r>16</r><g>18</g><b>22</b></playlist-selected-font-color>"
    "<playlist-selected-back-color><r>64</r><g>170</g><b>255</b></playlist-selected-back-color>"
    "<playlist-header-back-color><r>44</r><g>48</g><b>56</b></playlist-header-back-color>"
    "<playlist-scrollbar-color><r>70</r><g>76</g><b>90</b></playlist-scrollbar-color>"
    "<playlist-scrollbar-pressed-color><r>64</r><g>170</g><b>255</b>"
    "</playlist-scrollbar-pressed-color><playlist-font>list</playlist-font>")


def main():
    os.makedirs(PICS, exist_ok=True)
    draw_background()
    draw_knob_strip(32)
    draw_knob_strip(18)
    draw_handles()
    main_objects = top_bar() + [o for n in range(4) for o in deck(n)] + mixer() + browser()
    sampler = sampler_window()
    midi = midi_window()
    ATLAS.save()
    main_text = (
        "<name>main</name><background>background</background>"
        f"<startposition_1><x>0</x><y>0</y><width>{W}</width><height>{H}</height>"
        "</startposition_1>" + LIST_COLOURS + "\n" + "\n".join(main_objects))
    skin = "\n".join([
        "<!-- Drawn by scripts/make_velmar_skin.py: edit the script, not this file. -->",
        "<info><name>velmar</name><minimalbuild>2000</minimalbuild></info>",
        "<general><players>4</players><show-effects>no</show-effects>"
        f"<resolution-width>{W}</resolution-width><resolution-height>{H}</resolution-height>"
        "</general>",
        "<fonts>",
        "<font><name>default</name><face>DejaVu Sans</face><size>13</size></font>",
        "<font><name>small</name><face>DejaVu Sans</face><size>12</size></font>",
        "<font><name>title</name><face>DejaVu Sans</face><size>14</size><bold>yes</bold></font>",
        "<font><name>list</name><face>DejaVu Sans</face><size>13</size></font>",
        "<font><name>label</name><face>DejaVu Sans</face><size>10</size></font>",
        "</fonts>",
        "<colors>",
        "<color><name>text</name><r>225</r><g>229</g><b>236</b></color>",
        "<color><name>dim</name><r>160</r><g>166</g><b>180</b></color>",
        # The search field's ground, the top bar's own colour (texts that show only while
        # lit), the recording's red and the warning's orange.
        "<color><name>field</name><r>12</r><g>13</g><b>16</b></color>",
        "<color><name>topbar</name><r>16</r><g>17</g><b>21</b></color>",
        "<color><name>rec</name><r>255</r><g>96</g><b>96</b></color>",
        "<color><name>warn</name><r>255</r><g>170</g><b>80</b></color>",
        "</colors>",
        picture_elements(),
        ATLAS.elements(),
        "<main>", main_text, "</main>",
        "<window>", window("_sampler", 360, 140, sampler, True), "</window>",
        "<window>", window("_midieditor", 480, 266, midi, True), "</window>",
        "",
    ])
    with open(os.path.join(SKINS, "velmar.xml"), "w", encoding="utf-8") as out:
        out.write(skin)


if __name__ == "__main__":
    main()
