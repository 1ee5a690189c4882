#!/usr/bin/env python3
# Writes the quick menu bar's and the replay, challenge-timer and challenge-result scene files under res/
# (our JSON scene format), and the bar's keys in every game mode's configuration. Run by hand after a change;
# the output is committed, and tests/ui/lint_test.cpp checks every widget the library looks up.
import json, os, re
RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'res')
from scenekit import write, text
TEXT = [242, 244, 248, 255]; SECOND = [154, 164, 184, 255]; ONACCENT = [21, 28, 44, 255]; ACCENT = [243, 154, 30, 255]
Q = "res1_5_0/quick/"; R = "res1_5_0/replay/"; P = "res1_5_0/prompt/"
def button(name, pos, pic, caption="", color=TEXT, size=22, visible=True, pressed=None, disabled=None, **kw):
    d = {"kind": "button", "name": name, "pos": list(pos), "anchor": [0.5, 0.5], "normal": pic + ".png",
         "pressed": (pressed or pic + "_pressed") + ".png", "disabled": (disabled or pic + "_disabled") + ".png",
         "touch": True}
    if caption: d.update({"text": caption, "textSize": size, "textColor": color})
    if not visible: d["visible"] = False
    d.update(kw); return d
def image(name, f, pos, visible=True, **kw):
    d = {"kind": "image", "name": name, "file": f, "pos": list(pos), "anchor": [0.5, 0.5]}
    if not visible: d["visible"] = False
    d.update(kw); return d
def backdrop():
    return {"kind": "box", "name": "Backdrop", "size": [1280, 720], "bgColor": [0, 0, 0, 153], "touch": True}

# --- the quick menu bar: two rows inside "Image_bg_01", the handle above it (it shows while the bar is down)
BAR_H = 272
TAB_X = 920  # the tab, with the bar down, sits between the pads' speed key and their first action key
MENU = [("Button_social", "Forum"), ("Button_record", "Saves"), ("Button_select", "Missions"),
        ("Button_zuobi", "Cheats"), ("Button_graphics", "Display"), ("Button_power", "Tuning"),
        ("Button_operator", "Controls")]
PROCESS = [("Button_Fast_Read", "Quick load", "btn_quick"), ("Button_Exit", "Exit", "btn_quick"),
           ("Button_Restart", "Restart", "btn_quick"), ("Button_change", "Disc", "btn_quick"),
           ("Button_Voice", "Mute", "toggle"), ("Button_Speed", "Fast", "toggle"),
           ("Button_shots", "Screenshot", "btn_quick"), ("Button_bios", "BIOS", "btn_quick"),
           ("Button_Fast_Save", "Quick save", "btn_quick"), ("Button_Shake", "No rumble", "toggle"),
           ("Button_Psp_NetVisible", "Hide help", "toggle")]
rows = []
for i, (name, caption) in enumerate(MENU):
    rows.append(button(name, (160 + 160 * i, 200), Q + "btn_menu", caption, ACCENT, capWidth=24))
for i, (name, caption, look) in enumerate(PROCESS):
    pic = Q + "btn_quick"
    pressed = Q + ("btn_quick_on" if look == "toggle" else "btn_quick_pressed")
    rows.append(button(name, (215 + 170 * (i % 6), 72), pic, caption, TEXT, 18, visible=name != "Button_change",
                       pressed=pressed))
# The pages: "Button_left" brings the second page in from the right, "Button_right" takes it back.
rows.append(button("Button_left", (1212, 72), "res1_5_0/power/arrow_right", visible=False,
                   disabled="res1_5_0/power/arrow_right"))
rows.append(button("Button_right", (68, 72), "res1_5_0/power/arrow_left", visible=False,
                   disabled="res1_5_0/power/arrow_left"))
write("QuickLayer.csb", {"kind": "elem", "name": "QuickLayer", "size": [1280, BAR_H], "children": [
    image("Image_bg_01", Q + "bar_bg.png", (0, 0), anchor=[0, 0], children=rows),
    {"kind": "box", "name": "Panel", "size": [128, 88], "anchor": [0.5, 0], "pos": [TAB_X, BAR_H]},
    button("Button_move", (TAB_X, BAR_H + 44), Q + "tab", pressed=Q + "tab_on")]})

# --- the replay controls: a strip at the top, the speed list under its speed button
STRIP_W, STRIP_H = 1024, 104
SX, SY = 640 - STRIP_W / 2, 720 - 32 - STRIP_H   # the strip's bottom-left corner on screen
SPEED_X = 736                                     # centre of "Panel_1" inside the strip
def speed_row(name, y, plain, marked, caption):
    return {"kind": "box", "name": name, "size": [176, 88], "anchor": [0.5, 0.5], "pos": [96, y], "touch": True,
            "children": [text(plain, (88, 44), (160, 0), 22, caption),
                         text(marked, (88, 44), (160, 0), 22, caption + "  \u2713", color=ACCENT, visible=False)]}
write("playercord.csb", {"kind": "elem", "name": "playercord", "size": [1280, 720], "children": [
    {"kind": "box", "name": "Panel_bar", "size": [STRIP_W, STRIP_H], "pos": [SX, SY], "bgFile": R + "strip.png",
     "touch": True, "children": [
         button("Button_1", (16 + 44, 52), R + "pause"),
         button("Button_2", (16 + 44, 52), R + "play", visible=False),
         text("Text_title", (128, 68), None, 18, "Replay", color=SECOND, align="left", anchor=(0, 0.5)),
         text("Text_1", (128, 36), (400, 0), 22, "00:00:00 / 00:00:00", align="left", anchor=(0, 0.5)),
         {"kind": "box", "name": "Panel_1", "size": [192, 88], "anchor": [0.5, 0.5], "pos": [SPEED_X, 52],
          "bgFile": R + "speed.png", "touch": True, "children": [
              text("Text_speed", (80, 44), None, 22, "Speed", color=ACCENT)]},
         button("Button_3", (STRIP_W - 16 - 80, 52), R + "btn_leave", "Leave")]},
    {"kind": "box", "name": "Panel_2", "size": [192, 296], "anchor": [0.5, 1], "pos": [SX + SPEED_X, SY - 8],
     "bgFile": R + "speed_list.png", "touch": True, "visible": False, "children": [
         speed_row("Panel_3", 296 - 8 - 44, "Text_2", "Text_2_2", "1x"),
         speed_row("Panel_3_0", 148, "Text_2_0", "Text_2_3", "2x"),
         speed_row("Panel_3_1", 8 + 44, "Text_2_1", "Text_2_4", "3x")]}]})

# --- the challenge timer: a pill at the top centre
write("time_ranking.csb", {"kind": "elem", "name": "time_ranking", "size": [1280, 720], "children": [
    {"kind": "box", "name": "Panel", "size": [320, 64], "anchor": [0.5, 0.5], "pos": [640, 720 - 32 - 32],
     "bgFile": R + "timer.png", "children": [
         text("Text_title", (24, 32), None, 18, "Challenge", color=SECOND, align="left", anchor=(0, 0.5)),
         text("Text_1", (296, 32), (160, 0), 22, "00:00:00", align="right", anchor=(1, 0.5))]}]})

# --- the challenge result: the settlement dialog's "PvpDialogVia.csb" (won) and "PvpDialogFail.csb" (failed)
# (scripts/room_panel_scenes.py writes them) get a hidden "Challenge" group: the challenge's own texts, time
# and leave button. The challenge result shows the group and hides the settlement's widgets. That script runs
# this one after writing them.
def challenge(file, won):
    path = os.path.join(RES, file)
    scene = json.load(open(path))
    root = scene["root"]
    root["children"] = [c for c in root["children"] if c.get("name") != "Challenge"]
    panel = next(c for c in root["children"] if c.get("name") == "Panel")
    y0 = 360 - panel["size"][1] / 2
    top = y0 + (236 if won else 232)
    root["children"].append({"kind": "elem", "name": "Challenge", "size": [1280, 720], "visible": False,
        "children": [
            text("Text_challenge", (640, top), (560, 0), 32 if won else 26,
                 "Challenge complete" if won else "Challenge failed"),
            text("Text_yourtime", (640, top - 44), None, 18, "Your time", color=SECOND),
            text("Text_doc_0", (640, top - 80), (400, 0), 32, "00: 00: 00", color=ACCENT),
            button("Button_exit_0", (640, y0 + 68), P + "btn_primary", "Leave", ONACCENT)]})
    write(file, root)
challenge("PvpDialogVia.csb", True)
challenge("PvpDialogFail.csb", False)

# --- the bar's keys: its scene and one visibility key per button and branch (plain, "_0" online, "_1" rooms)
def keys(mode):
    psp, ps = mode == "PSP", mode in ("PS", "PS_INTERPRETER")
    k = {"QuickLayer": "QuickLayer.csb"}
    menu = {"Button_social": True, "Button_record": True, "Button_select": False, "Button_zuobi": False,
            "Button_graphics": True, "Button_power": psp, "Button_operator": True}
    for name, on in menu.items():
        k[name] = on
        k[name + "_0"] = on and name != "Button_record"
        k[name + "_1"] = on
    local = {"Button_Fast_Read": True, "Button_Exit": True, "Button_Restart": True, "Button_Voice": True,
             "Button_Speed": True, "Button_shots": True, "Button_bios": ps, "Button_Fast_Save": True,
             "Button_Shake": True}
    online = {"Button_Fast_Read": False, "Button_Exit": True, "Button_Restart": False, "Button_Voice": True,
              "Button_Speed": False, "Button_shots": True, "Button_bios": False, "Button_Fast_Save": False,
              "Button_Shake": True}
    for name in local:
        k[name] = local[name]
        k[name + "_0"] = online[name]
        k[name + "_1"] = online[name]
    k["Button_change"] = True
    k["Button_Psp_NetVisible"] = psp
    return k
CONF = os.path.join(RES, "config")
for f in sorted(os.listdir(CONF)):
    m = re.match(r"(.+)_config\.xml$", f)
    if not m or f == "prompt_config.xml":
        continue
    path = os.path.join(CONF, f)
    xml = open(path).read()
    xml = re.sub(r"\t<!-- quick menu bar -->\n(\t<(QuickLayer|Button_[A-Za-z_0-9]+)>[^<]*</\2>\n)*", "", xml)
    lines = "\t<!-- quick menu bar -->\n" + "".join(
        "\t<%s>%s</%s>\n" % (key, v if isinstance(v, str) else ("true" if v else "false"), key)
        for key, v in keys(m.group(1)).items())
    xml = xml.replace("</emulator>", lines + "</emulator>", 1)
    open(path, "w").write(xml)
