#!/usr/bin/python3
"""Writes the program's built-in windows, menus and small support files into data/:
the options, tag editor, purchase, broadcast and smart-list editor windows, elements.xml and
its picture, the popup menus, countries.lst, the drag cursor, the program icon and the genre
colours. All are checked in; run this again after changing one of them here.

    /usr/bin/python3 scripts/make_support_files.py [repository root]
"""
import io
import os
import struct
import sys

from PIL import Image, ImageDraw

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
SUPPORT = os.path.join(ROOT, "data", "support")
SETTINGS = os.path.join(ROOT, "data", "settings")

WINDOW_COLOURS = (
    "<window-background-color><r>36</r><g>39</g><b>46</b></window-background-color>"
    "<playlist-background-color><r>22</r><g>24</g><b>29</b></playlist-background-color>"
    "<playlist-font-color><r>220</r><g>224</g><b>230</b></playlist-font-color>"
    "<playlist-selected-back-color><r>64</r><g>170</g><b>255</b></playlist-selected-back-color>"
    "<playlist-side-color><r>36</r><g>39</g><b>46</b></playlist-side-color>")
WHITE = "<color><r>225</r><g>229</g><b>236</b></color>"
DIM = "<color><r>150</r><g>156</g><b>170</b></color>"


def pos(x, y, w, h):
    return f"<position><x>{x}</x><y>{y}</y><width>{w}</width><height>{h}</height></position>"


def obj(kind, value, spec, x, y, w, h, extra="", action="default"):
    s = f"<object><type>{kind}</type><value>{value}</value>"
    if spec:
        s += f"<valuespecifier>{spec}</valuespecifier>"
    s += pos(x, y, w, h)
    if action:
        s += f"<left-action>{action}</left-action>"
    return s + extra + "</object>"


def label(caption, x, y, w, h=18, colour=DIM):
    return obj("text", "constant", caption, x, y, w, h, "<drawtype>0</drawtype>" + colour, "")


def button(caption, value, spec, x, y, w, h=22):
    """A built-in button: the engine draws its face and the caption."""
    return obj("button", value, spec, x, y, w, h,
               f"<drawtype>5</drawtype><tooltip>*-*{caption}</tooltip>")


def check(caption, value, spec, x, y, w, h=20):
    return obj("button", value, spec, x, y, w, h,
               f"<drawtype>6</drawtype><tooltip>*-*{caption}</tooltip>{WHITE}")


def dropdown(value, spec, x, y, w, h=20):
    """A drop-down field showing the value's text; a press opens its choices."""
    return obj("button", value, spec, x, y, w, h,
               f"<drawtype>7</drawtype><color><r>16</r><g>18</g><b>22</b></color>")


def field(value, spec, x, y, w, h=20):
    return obj("textbox", value, spec, x, y, w, h,
               "<color><r>16</r><g>18</g><b>22</b></color>", "")


def slider(value, spec, x, y, w, h=14):
    return obj("slider", value, spec, x, y, w, h,
               "<drawtype>0</drawtype><color><r>64</r><g>170</g><b>255</b></color>"
               "<color2><r>22</r><g>24</g><b>29</b></color2>")


def value_text(value, spec, x, y, w, h=18):
    return obj("text", value, spec, x, y, w, h, "<drawtype>0</drawtype>" + WHITE, "")


def window(title, name, w, h, objects):
    head = (f"<startposition_1><x>160</x><y>80</y><width>{w}</width><height>{h}</height>"
            f"</startposition_1>{WINDOW_COLOURS}\n")
    bar = [obj("movewindow", "", "", 0, 0, w - 30, 24, "", "default").replace(
               "<value></value>", ""),
           obj("button", "", "", 0, 0, w, 24,
               "<drawtype>100</drawtype><additionalpic_1><name>titlebar</name>"
               "</additionalpic_1>", "").replace("<value></value>", ""),
           label(title, 8, 3, w - 60, 18, WHITE),
           button("X", "showwindow", name, w - 26, 2, 22, 20)]
    return head + "\n".join(bar + objects) + "\n"


# --- the options window -------------------------------------------------------------------------

def options_window():
    o = []
    tabs = ["Sound", "Decks", "Browser", "Timecode", "Interface"]
    for k, t in enumerate(tabs):
        o.append(button(t, "tabselect", f"_options:{t}", 8 + k * 92, 30, 88, 22))
    pages = {}
    # Sound: the routing, the buffer, ReplayGain, the mixer.
    p = [label("Output", 12, 64, 90), dropdown("option", "OutputDevice", 110, 64, 300),
         value_text("option", "OutputName", 420, 64, 120),
         label("Channels", 12, 88, 90), dropdown("option", "OutputChannels", 110, 88, 120),
         value_text("option", "OutputDeviceInfo", 240, 88, 300),
         label("Input", 12, 112, 90), dropdown("option", "InputDevice", 110, 112, 300),
         label("Channels", 12, 136, 90), dropdown("option", "InputChannels", 110, 136, 120),
         value_text("option", "InputDeviceInfo", 240, 136, 300),
         label("Buffer", 12, 160, 90), dropdown("option", "buffersize", 110, 160, 120),
         check("External mixer", "option", "ExternalMixer", 250, 160, 200),
         label("EQ type", 12, 184, 90), dropdown("option", "eqtype", 110, 184, 160),
         check("ReplayGain", "option", "replaygain", 12, 212, 160),
         label("Pre-amp", 180, 212, 70), slider("option", "replaygain_preamp", 250, 215, 180),
         value_text("option", "replaygain_preamp", 440, 212, 80),
         check("Crossfader off", "option", "disablecrossfader", 12, 236, 200),
         button("Apply sound settings", "option", "applyaudiosettings", 12, 270, 180, 24),
         button("Sound card panel", "audiocontrolpanel", "", 200, 270, 160, 24)]
    pages["Sound"] = p
    p = [label("Cue mode", 12, 64, 110), dropdown("option", "cuemode", 130, 64, 160),
         label("Match mode", 12, 88, 110), dropdown("option", "defaultmatchmode", 130, 88, 160),
         label("Seek mode", 12, 112, 110), dropdown("option", "defaultseekmode", 130, 112, 160),
         check("Auto cue", "option", "autocue", 12, 140, 240),
         check("Hot cues", "option", "hotcues", 12, 162, 240),
         check("Match BPM on load", "option", "automatchbpm", 12, 184, 240),
         check("Loop sets start of loop", "option", "loopsetsstartofloop", 12, 206, 240),
         check("Load first cue point", "option", "loadfirstcuepointonload", 12, 228, 240),
         check("Keylock at start", "option", "tempocontrol_enableonstartup", 280, 140, 260),
         check("Keylock dynamic quality", "option", "tempocontrol_dynamicquality", 280, 162, 260),
         check("Backspin detection", "option", "jogbackspindetection", 280, 184, 260),
         check("Forward spin detection", "option", "jogforwardspindetection", 280, 206, 260),
         check("Relative pitch slider", "option", "midipitchsliderrelative", 280, 228, 260),
         check("Warn when loading", "option", "Warn When Loading New Track", 280, 250, 260),
         label("Scratch", 12, 260, 70), slider("option", "jogscratchsensitivity", 90, 263, 120),
         value_text("option", "jogscratchsensitivity", 216, 260, 50),
         label("Bend", 12, 282, 70), slider("option", "jogbendsensitivity", 90, 285, 120),
         value_text("option", "jogbendsensitivity", 216, 282, 50)]
    pages["Decks"] = p
    p = [label("Double click", 12, 64, 110),
         dropdown("option", "pldoubleclickaction", 130, 64, 220),
         label("Streaming", 12, 88, 110), dropdown("option", "streamingmode", 130, 88, 120),
         check("Column mode", "option", "column mode", 12, 116, 240),
         check("Side picture", "option", "sidepicturemode", 12, 138, 240),
         check("Folders open and close", "option", "folderopenclosemode", 12, 160, 240),
         check("Read length while browsing", "option", "readlengthwhilebrowsing", 12, 182, 260),
         check("Accurate MP3 time", "option", "accuratemp3time", 12, 204, 240),
         check("Write tags", "option", "writetags", 280, 116, 240),
         check("Overwrite read-only files", "option", "overwritereadonlyfiles", 280, 138, 260),
         check("Leave waitlist on load", "option", "deletefromwaitlistonload", 280, 160, 260),
         check("Coloured waveform", "option", "multicoloredwaveform", 280, 182, 260),
         check("Coloured overview", "option", "multicoloredwaveformoverview", 280, 204, 260),
         check("Status updates", "option", "msnstatusupdates", 280, 226, 260),
         button("Build tag cache", "buildtagcache", "", 12, 240, 140, 24),
         button("Settings folder", "option", "opensettingsfolder", 160, 240, 140, 24)]
    pages["Browser"] = p
    p = [label("Vinyl", 12, 64, 90), dropdown("option", "DefaultVinylType", 110, 64, 220),
         button("Timecode", "vinylcontrol", "", 340, 64, 100, 22),
         button("Calibrate", "vinylcontrol_callibrate", "", 448, 64, 100, 22),
         dropdown("option", "vc_relativemode", 110, 90, 220),
         check("Super-relative", "option", "vc_superrelativemode", 340, 90, 200),
         label("Loop", 12, 114, 90), dropdown("option", "vc_loopbehavior", 110, 114, 220),
         value_text("option", "vc_signalstrength", 340, 114, 200)]
    y = 144
    for name, caption in (("vc_gain", "Gain"), ("vc_pitchvariance", "Pitch variance"),
                          ("vc_speedmultiplier", "Speed"), ("vc_leadin", "Lead-in")):
        p += [label(caption, 12, y, 120), slider("option", name, 140, y + 3, 240),
              value_text("option", name, 390, y, 120)]
        y += 24
    pages["Timecode"] = p
    p = [label("Skin", 12, 64, 90), dropdown("option", "Skin", 110, 64, 220),
         label("Skin size", 12, 88, 90), dropdown("option", "skinresize", 110, 88, 220),
         slider("option", "skinresize", 340, 91, 160),
         check("Tooltips", "option", "tooltips", 12, 116, 200),
         button("Skin presets", "skinpreset", "", 12, 144, 140, 24),
         button("Controllers", "showwindow", "_midieditor", 160, 144, 140, 24),
         button("Devices", "mididevices", "", 308, 144, 120, 24),
         value_text("versioninfo", "", 12, 180, 400)]
    pages["Interface"] = p
    groups = "<tabs>" + "".join(
        f"<tab><name>{t}</name>{'<default>yes</default>' if k == 0 else ''}"
        + "".join(pages[t]) + "</tab>" for k, t in enumerate(tabs)) + "</tabs>"
    return window("Options", "_options", 560, 320, o + [groups])


def tag_editor():
    o = []
    y = 34
    for name in ("Artist", "Title", "Album", "Genre", "Year", "Comment", "BPM", "Key"):
        o += [label(name, 12, y, 80), field("tageditfield", name.lower(), 96, y, 300)]
        y += 26
    o += [button("Save", "tageditfield", "save", 96, y + 6, 96, 24),
          button("Cancel", "showwindow", "_tageditor", 200, y + 6, 96, 24)]
    return window("Tag editor", "_tageditor", 410, y + 40, o)


def purchase_window():
    o = [label("Artist", 12, 34, 80), value_text("purchasesongdetails", "artist", 96, 34, 300),
         label("Title", 12, 58, 80), value_text("purchasesongdetails", "title", 96, 58, 300),
         label("Country", 12, 82, 80), dropdown("purchasesongdetails", "country", 96, 82, 200),
         label("Folder", 12, 106, 80), dropdown("purchasesongdetails", "folder", 96, 106, 300),
         button("Buy", "purchasesongdetails", "buy", 96, 136, 96, 24),
         button("Cancel", "showwindow", "_purchasewindow", 200, 136, 96, 24)]
    return window("Purchase", "_purchasewindow", 410, 172, o)


def broadcast_window():
    o = [label("Type", 12, 34, 90), dropdown("shoutcast", "type", 106, 34, 160)]
    y = 58
    for name in ("server", "port", "password", "mount", "description"):
        o += [label(name.capitalize(), 12, y, 90), field("shoutcast", name, 106, y, 280)]
        y += 24
    o += [label("Bitrate", 12, y, 90), dropdown("shoutcast", "bitrate", 106, y, 120),
          value_text("shoutcast", "status", 12, y + 28, 380),
          button("Connect", "shoutcast", "connect", 106, y + 52, 120, 24),
          button("Record", "record_record", "", 234, y + 52, 120, 24)]
    return window("Broadcast", "_shoutcast", 400, y + 88, o)


def smart_list_editor():
    o = [obj("listbox", "spleditor", "", 8, 30, 464, 180, "<font>default</font>", "default"),
         button("Add rule", "spleditor", "add", 8, 218, 100, 24),
         button("Save", "spleditor", "save", 116, 218, 100, 24),
         button("Close", "showwindow", "_spleditor", 224, 218, 100, 24)]
    return window("Smart list", "_spleditor", 480, 252, o)


# --- menus --------------------------------------------------------------------------------------

def item(name, value, spec="", condition=""):
    s = f"<item><name>{name}</name><value>{value}</value>"
    if spec:
        s += f"<valuespecifier>{spec}</valuespecifier>"
    if condition:
        s += condition
    return s + "</item>\n"


def menu(items):
    return "<popupmenu>\n" + "".join(items) + "</popupmenu>\n"


MENUS = {
    "mainmenu": [item("Options...", "showwindow", "_options"),
                 item("Controllers...", "showwindow", "_midieditor"),
                 item("Sampler", "showwindow", "_sampler"),
                 item("Broadcast...", "showwindow", "_shoutcast"),
                 item("Record", "record_quick"),
                 item("Skin presets", "skinpreset"),
                 item("Show decks", "button_showdeck"),
                 item("Show effects", "button_showfx"),
                 item("Show browser", "button_showpl"),
                 item("Lock windows", "lockwindows"),
                 item("Minimize", "minimize"),
                 item("Quit", "quit")],
    "playermenu": [item("Load track", "loadsong"),
                   item("Edit tags...", "opentageditor"),
                   item("Analyse", "analyse"),
                   item("Keylock", "effectonoff", "tempo"),
                   item("Line input", "lineinput"),
                   item("Record input", "recordinput"),
                   item("Timecode", "vinylcontrol"),
                   item("Both waveforms", "bothwaveforms"),
                   item("Effects window", "button_showfxonedeck")],
    # The browser's right press adds to these menus the rows that depend on the list and
    # the folder: "Add to playlist" (or waitlist) at the top of the file menu; the autoplay
    # and slide show folder rows and "Add to favorites" or "Remove from favorites" at the
    # foot of the folder menu. A row for one of those here would show twice.
    # The browser opens them with the row's file or folder as "%value%": every row acts on
    # it. "copyfile" takes a source and a target and asks for neither: no row offers it.
    # A new smart list is made by "createcase" with a name ending ".spl": "createsmartlist"
    # always makes it in the playlists folder, not the row's.
    "file_rightclick": [item("Load to deck", "loadsong", "%value%"),
                        item("Edit tags...", "opentageditor", "%value%"),
                        item("Analyse", "analyse", "%value%"),
                        item("Convert...", "converttrack", "<src>%value%</src>"),
                        item("Rename...", "renamefile", "%value%"),
                        item("Move to...", "movefile", "%value%"),
                        item("Delete", "deletefile", "%value%"),
                        item("Show in folder", "showinexplorer", "%value%")],
    "folder_rightclick": [item("New crate", "createcase", "%value%"),
                          item("New smart list", "createcase", "%value%.spl"),
                          item("Build tag cache", "buildtagcache", "%value%")],
    "autoplay": [item("Automix on", "autoadvance"),
                 item("Shuffle", "autoplay_shuffle"),
                 item("Repeat", "autoplay_repeat"),
                 item("Mix now", "mixnow"),
                 item("Mode", "autoplay_mode"),
                 item("Start position", "autoplay_startposition")],
}

COUNTRIES = [("Austria", "AT"), ("Belgium", "BE"), ("Brazil", "BR"), ("Canada", "CA"),
             ("Denmark", "DK"), ("Finland", "FI"), ("France", "FR"), ("Germany", "DE"),
             ("Ireland", "IE"), ("Italy", "IT"), ("Japan", "JP"), ("Netherlands", "NL"),
             ("New Zealand", "NZ"), ("Norway", "NO"), ("Poland", "PL"), ("Portugal", "PT"),
             ("Spain", "ES"), ("Sweden", "SE"), ("Switzerland", "CH"),
             ("United Kingdom", "GB"), ("United States", "US")]

GENRES = [("House", (255, 140, 60)), ("Techno", (64, 170, 255)), ("Trance", (160, 110, 255)),
          ("Hip-Hop", (255, 210, 60)), ("Rock", (230, 70, 70)), ("Pop", (255, 120, 200)),
          ("Jazz", (120, 200, 160)), ("Classical", (200, 200, 200)),
          ("Drum & Bass", (120, 220, 120)), ("Reggae", (90, 190, 90))]


def cursor_bytes():
    """A cursor of several stacked pages, its hot spot at the top left."""
    image = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    for k in (8, 4, 0):
        d.rectangle((k + 2, k + 2, k + 18, k + 22), fill=(255, 255, 255, 255),
                    outline=(0, 0, 0, 255))
    buffer = io.BytesIO()
    image.save(buffer, format="ICO", sizes=[(32, 32)], bitmap_format="bmp")
    data = bytearray(buffer.getvalue())
    struct.pack_into("<H", data, 2, 2)        # resource type 2: a cursor
    struct.pack_into("<HH", data, 10, 1, 1)   # hot spot x, y in place of planes and bit count
    return bytes(data)


def icon():
    image = Image.new("RGBA", (64, 64), (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    d.ellipse((2, 2, 61, 61), fill=(24, 26, 31, 255), outline=(64, 170, 255, 255), width=4)
    d.ellipse((26, 26, 37, 37), fill=(64, 170, 255, 255))
    return image


def elements():
    """The options window's picture and its named pieces."""
    image = Image.new("RGB", (8, 24), (0, 0, 0))
    d = ImageDraw.Draw(image)
    for y in range(24):
        c = 58 - y
        d.line((0, y, 7, y), fill=(c, c + 3, c + 12))
    image.save(os.path.join(SUPPORT, "optionsparts.png"), optimize=True)
    return ("<picture>optionsparts</picture>\n"
            "<element><name>titlebar</name><position><x>0</x><y>0</y><width>8</width>"
            "<height>24</height></position></element>\n")


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def main():
    write(os.path.join(SUPPORT, "optionswindow.xml"), options_window())
    write(os.path.join(SUPPORT, "tageditor.xml"), tag_editor())
    write(os.path.join(SUPPORT, "purchasewindow.xml"), purchase_window())
    write(os.path.join(SUPPORT, "shoutcast.xml"), broadcast_window())
    write(os.path.join(SUPPORT, "spleditor.xml"), smart_list_editor())
    write(os.path.join(SUPPORT, "elements.xml"), elements())
    for name, items in MENUS.items():
        write(os.path.join(SUPPORT, name + ".lst"), menu(items))
    write(os.path.join(SUPPORT, "countries.lst"),
          "".join(f"{name} {code}\n" for name, code in COUNTRIES))
    with open(os.path.join(SUPPORT, "multiplefiles.cur"), "wb") as out:
        out.write(cursor_bytes())
    icon().save(os.path.join(SUPPORT, "..", "Corvane.ico"), sizes=[(16, 16), (32, 32), (64, 64)])
    write(os.path.join(SETTINGS, "genrecolors.xml"), "".join(
        f"<genre><name>{name}</name><r>{r}</r><g>{g}</g><b>{b}</b></genre>\n"
        for name, (r, g, b) in GENRES))


if __name__ == "__main__":
    main()
