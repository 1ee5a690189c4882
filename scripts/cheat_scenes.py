#!/usr/bin/env python3
# Writes the cheat panel's scene files under res/ (our JSON scene format). Run by hand after a change;
# the output is committed, and tests/ui/lint_test.cpp checks every widget the library looks up.
import json, os
RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'res')
from scenekit import write
TEXT = [242, 244, 248, 255]; SECOND = [154, 164, 184, 255]; ONACCENT = [21, 28, 44, 255]; ACCENT = [243, 154, 30, 255]
PIC = "res1_5_0/cheat/"
def text(name, pos, box, size, t="", color=TEXT, align="left", anchor=(0, 0.5), **kw):
    d = {"kind": "text", "name": name, "pos": list(pos), "anchor": list(anchor), "text": t, "fontSize": size,
         "textColor": color, "align": align, "valign": "center"}
    if box: d["boxSize"] = list(box)
    d.update(kw); return d
def button(name, pos, pic, caption="", color=ONACCENT, **kw):
    d = {"kind": "button", "name": name, "pos": list(pos), "anchor": [0.5, 0.5], "normal": pic + ".png",
         "pressed": pic + "_pressed.png", "disabled": pic + "_disabled.png", "touch": True}
    if caption: d.update({"text": caption, "textSize": 22, "textColor": color})
    d.update(kw); return d
def prompt(style, w):
    return "res1_5_0/prompt/btn_" + style if w == 240 else "res1_5_0/cheat/btn_" + style + "_" + str(w)
def backdrop():
    return {"kind": "box", "name": "Backdrop", "size": [1280, 720], "bgColor": [0, 0, 0, 153], "touch": True}
def row(name, w, h, bg, children):
    return {"kind": "box", "name": name, "size": [w, h], "bgFile": PIC + bg, "children": children}

# The panel: title and close button, the two page tabs, one list per page (same place, one shown).
LIST_W, LIST_H = 896, 392
write("CheatLayer.csb", {"kind": "elem", "name": "CheatLayer", "size": [1280, 720], "children": [backdrop(),
    {"kind": "box", "name": "Panel", "size": [960, 640], "anchor": [0.5, 0.5], "pos": [640, 360],
     "bgFile": PIC + "panel.png", "touch": True, "children": [
        text("Text_title", (32, 584), (600, 48), 32, "Cheats"),
        {"kind": "button", "name": "Button_close", "pos": [896, 584], "anchor": [0.5, 0.5],
         "normal": "res1_5_0/prompt/close.png", "pressed": "res1_5_0/prompt/close_pressed.png", "touch": True},
        {"kind": "elem", "name": "Image_2", "pos": [32, 464], "size": [448, 88], "children": [
            button("Button_fixed", (108, 44), PIC + "tab", "Game cheats", TEXT),
            button("Button_edit", (340, 44), PIC + "tab", "My cheats", TEXT)]},
        {"kind": "image", "name": "Image_divider", "file": PIC + "divider.png", "pos": [32, 448], "anchor": [0, 0.5]},
        {"kind": "scroll", "name": "ScrollView", "pos": [32, 32], "size": [LIST_W, LIST_H], "clip": True,
         "direction": "vertical", "innerSize": [LIST_W, LIST_H], "touch": True},
        {"kind": "scroll", "name": "ScrollView_2", "pos": [32, 32], "size": [LIST_W, LIST_H], "clip": True,
         "direction": "vertical", "innerSize": [LIST_W, LIST_H], "touch": True, "children": [
            button("Button_add", (LIST_W / 2, LIST_H - 52), PIC + "add", "+  Add a cheat", ACCENT)]},
        text("Text_zuibi", (480, 228), (640, 48), 22, "This game has no cheats", SECOND, align="center",
             anchor=(0.5, 0.5)),
    ]}]})

# A fixed cheat: its name, a switch (one or two options) or the expand arrow (more options).
write("CheatItem.csb", row("CheatItem", 888, 88, "row.png", [
    text("Text", (24, 44), (680, 48), 22),
    button("Button_1", (816, 44), PIC + "switch"),
    button("Button_2", (828, 44), PIC + "expand")]))
# One option of an expanded cheat: indented name, a round mark.
write("CheatSubItem.csb", row("CheatSubItem", 888, 88, "subrow.png", [
    text("Text", (64, 44), (680, 48), 22, color=SECOND),
    button("Button_1", (828, 44), PIC + "mark")]))
# A cheat of the player's own: name, switch, edit and delete.
write("CheatEditItem.csb", row("CheatEditItem", 896, 104, "row_wide.png", [
    text("Text_CheatName", (24, 52), (400, 48), 22),
    button("Button_CheatEnable", (504, 52), PIC + "switch"),
    button("Button_CheatAlter", (648, 52), prompt("secondary", 144), "Edit", ACCENT),
    button("Button_CheatDelete", (808, 52), prompt("danger", 144), "Delete", TEXT)]))

# The editor: name and code fields (code with its paste button), the code types, their help, the buttons.
def field(name, pos, w, placeholder):
    return {"kind": "input", "name": name, "pos": list(pos), "anchor": [0, 0.5], "size": [w - 32, 48],
            "placeholder": placeholder, "fontSize": 22, "textColor": TEXT, "placeholderColor": SECOND, "touch": True}
write("InsertCheat_1.csb", {"kind": "elem", "name": "InsertCheat", "size": [1280, 720], "children": [backdrop(),
    {"kind": "box", "name": "Panel", "size": [720, 576], "anchor": [0.5, 0.5], "pos": [640, 360],
     "bgFile": PIC + "dialog.png", "touch": True, "children": [
        text("Text_title", (32, 528), (656, 48), 32, "Add a cheat"),
        {"kind": "elem", "name": "Image_1", "size": [720, 576], "children": [
            text("Text_nameLabel", (32, 472), (300, 32), 18, "Name", SECOND),
            {"kind": "image", "name": "Image_nameBg", "file": PIC + "field_656.png", "pos": [32, 424], "anchor": [0, 0.5]},
            field("TextField_1", (48, 424), 656, "Up to 14 characters"),
            text("Text_codeLabel", (32, 360), (300, 32), 18, "Code", SECOND),
            {"kind": "image", "name": "Image_codeBg", "file": PIC + "field_520.png", "pos": [32, 312], "anchor": [0, 0.5]},
            field("TextField_2", (48, 312), 520, "e.g. 0200:09"),
            button("Button_paste", (628, 312), prompt("secondary", 120), "Paste", ACCENT)]},
        button("Button_cheat_1", (136, 200), PIC + "chip", "Cheat", TEXT),
        button("Button_cheat_2", (360, 200), PIC + "chip", "Game Genie", TEXT),
        button("Button_cheat_3", (584, 200), PIC + "chip", "GameShark", TEXT),
        text("Text_2", (360, 128), (656, 40), 18, "", SECOND, align="center", anchor=(0.5, 0.5)),
        button("Button_change", (152, 60), prompt("secondary", 240), "Cancel", ACCENT),
        button("Button_save", (568, 60), prompt("primary", 240), "Save"),
    ]}]})
