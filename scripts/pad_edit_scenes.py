#!/usr/bin/env python3
# Writes the scene files of the pad editor (bar, tips, stick styles, combination keys) and of the special-move
# binding panel under res/ (our JSON scene format). Run by hand after a change; the output is committed.
# Pictures come from the pad's picture writer (tests/pad/mkpad.cpp).
import json, os
RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'res')
from scenekit import write, text
TEXT = [242, 244, 248, 255]; SECOND = [154, 164, 184, 255]; ONACCENT = [21, 28, 44, 255]; ACCENT = [243, 154, 30, 255]
O = "res1_5_0/oper/"; K = "res1_5_0/skill/"

def button(name, pos, stem, caption="", color=TEXT, size=22, visible=True, pressed=None, **kw):
    d = {"kind": "button", "name": name, "pos": list(pos), "anchor": [0.5, 0.5], "normal": stem + ".png",
         "pressed": pressed or (stem + "_pressed.png"), "touch": True}
    if caption: d.update({"text": caption, "textSize": size, "textColor": color})
    if not visible: d["visible"] = False
    d.update(kw); return d
def primary(name, pos, caption, **kw): return button(name, pos, O + "btn_primary", caption, ONACCENT, **kw)
def secondary(name, pos, caption, **kw): return button(name, pos, O + "btn_secondary", caption, ACCENT, **kw)
def tab(name, pos, caption, children=(), visible=True):
    d = {"kind": "toggle", "name": name, "pos": list(pos), "anchor": [0.5, 0.5], "back": O + "tab.png",
         "backSelected": O + "tab_on.png", "cross": O + "tab_mark.png", "backDisabled": O + "tab_disabled.png",
         "touch": True, "children": [text("Text_caption", (68, 44), (124, 0), 22, caption)] + list(children)}
    if not visible: d["visible"] = False
    return d
def image(name, f, pos, visible=True, **kw):
    d = {"kind": "image", "name": name, "file": f, "pos": list(pos), "anchor": [0.5, 0.5]}
    if not visible: d["visible"] = False
    d.update(kw); return d
def pic(name, f, pos, visible=True, **kw):
    d = {"kind": "pic", "name": name, "file": f, "pos": list(pos)}
    if not visible: d["visible"] = False
    d.update(kw); return d
def backdrop():
    return {"kind": "box", "name": "Backdrop", "size": [1280, 720], "bgColor": [0, 0, 0, 153], "touch": True}
def sub(name, children, visible=False):
    # A sub-panel under its tab (tab-local space: the tab is 128 x 88, the panel hangs 8 below it).
    return {"kind": "box", "name": name, "size": [352, 104], "anchor": [0, 1], "pos": [0, -8], "bgFile": O + "sub.png",
            "touch": True, "visible": visible, "children": children}
def stepper(minus, plus, caption, label):
    return [button(minus, (60, 52), O + "step", "\u2212", size=32), text(caption, (176, 52), (128, 0), 22, label),
            button(plus, (292, 52), O + "step", "+", size=32)]

# --- the editor bar: four tabs on the left, the actions on the right, a pull tab under it.
tabs_x = [16 + 68 + i * 148 for i in range(4)]
actions_x = [620 + 68 + i * 148 for i in range(4)]
# The bar sits on the top edge; its row keeps 24 points of room above the keys.
write("OperSettingLayer.csb", {"kind": "box", "name": "OperSettingLayer", "size": [1216, 128], "pos": [32, 0],
    "bgFile": O + "bar.png", "touch": True, "children": [
    tab("CheckBox_Size", (tabs_x[0], 56), "Size", [sub("Image_Size_Bg", stepper("Button_Size_Sub", "Button_Size_Add", "Text_size_title", "Key size") +
        [text("Text_size", (176, 52), (128, 0), 22, "", visible=False)])]),
    tab("CheckBox_Alpha", (tabs_x[1], 56), "Opacity", [sub("Image_Alpha_Bg", stepper("Button_Alpha_Sub", "Button_Alpha_Add", "Text_alpha", ""))]),
    tab("CheckBox_key", (tabs_x[2], 56), "Turbo", [
        sub("Image_Turbo_Bg", [button("Button_turbo_on", (92, 52), O + "choice", "Turbo on", pressed=O + "choice_on.png"),
                               button("Button_turbo_off", (260, 52), O + "choice", "Turbo off", pressed=O + "choice_on.png")]),
        sub("Image_Visible_Bg_trubo", [])]),
    tab("CheckBox_Visible", (tabs_x[3], 56), "Show/Hide", [
        sub("Image_Visible_Bg", [button("Button_Size_Show", (92, 52), O + "choice", "Show", pressed=O + "choice_on.png"),
                                 button("Button_Size_Hidden", (260, 52), O + "choice", "Hide", pressed=O + "choice_on.png")])]),
    tab("CheckBox_Rock", (tabs_x[3], 56), "Stick", visible=False),
    tab("CheckBox_zelk", (tabs_x[3], 56), "", visible=False),
    tab("CheckBox_mode", (tabs_x[3], 56), "", visible=False),
    secondary("Button_Rock", (actions_x[0], 56), "Stick"),
    secondary("Button_Compose", (actions_x[0], 56), "Combos", visible=False),
    secondary("Button_Recover", (actions_x[1], 56), "Reset"),
    secondary("Button_Cancel", (actions_x[2], 56), "Cancel"),
    primary("Button_Ok", (actions_x[3], 56), "Save"),
    button("Button_Up", (1216 - 80, -48), O + "pull_up"),
    button("Button_Down", (1216 - 80, -48), O + "pull_down", visible=False)]})

# --- the edit-mode hint, under the bar; closed with its button.
write("OperTipsLayer.csb", {"kind": "elem", "name": "OperTipsLayer", "size": [1280, 720], "children": [
    {"kind": "box", "name": "Panel_tip", "size": [800, 88], "anchor": [0.5, 0.5], "pos": [640, 520],
     "bgFile": O + "tips.png", "children": [
        text("Text_tip", (360, 44), (672, 80), 18,
             "Drag a key to move it. Tap a key, then choose Size, Opacity, Turbo or Show/Hide.", color=TEXT),
        button("Button_tip_close", (756, 44), "res1_5_0/prompt/close", pressed="res1_5_0/prompt/close_pressed.png")]}]})

# --- the stick-style chooser: five cards in a list, the chosen one marked.
names = ["Classic", "D-pad", "Floating", "Following", "Plain"]
cards = []
for i in range(5):
    x = 8 + 76 + i * 168
    cards += [image("Image_%d" % (i + 1), O + "style_%d.png" % (i + 1), (x, 124), touch=True),
              image("Image_choose_%d" % (i + 1), O + "style_mark.png", (x, 124), visible=False),
              text("Text_style_%d" % (i + 1), (x, 28), (152, 0), 18, names[i], color=SECOND)]
write("OperRockContainer.csb", {"kind": "elem", "name": "RockContainer", "size": [848, 208], "children": cards})
write("OperRockLayer.csb", {"kind": "elem", "name": "OperRockLayer", "size": [1280, 720], "children": [backdrop(),
    {"kind": "box", "name": "Panel", "size": [880, 448], "anchor": [0.5, 0.5], "pos": [640, 360], "bgFile": O + "dialog.png",
     "touch": True, "children": [
        text("Text_title", (32, 400), None, 32, "Stick style", align="left", anchor=(0, 0.5)),
        {"kind": "scroll", "name": "ScrollView", "pos": [16, 136], "size": [848, 208], "direction": "horizontal",
         "innerSize": [848, 208]},
        secondary("Button_Close_1", (880 - 32 - 68 - 152, 68), "Close"),
        primary("Button_Save_1", (880 - 32 - 68, 68), "Use")]}]})

# --- the combination-key editor: F1 to F4, the pad's keys to combine, save or close.
write("ComposeKeySettingLayer.csb", {"kind": "elem", "name": "ComposeKeySettingLayer", "size": [1280, 720], "children": [backdrop(),
    {"kind": "box", "name": "Panel", "size": [720, 560], "anchor": [0.5, 0.5], "pos": [640, 360], "bgFile": O + "compose.png",
     "touch": True, "children": [
        text("Text_title", (32, 512), None, 32, "Combination keys", align="left", anchor=(0, 0.5)),
        text("Text_hint", (32, 468), (656, 0), 18, "Pick a key F1 to F4, then the keys it presses together.",
             color=SECOND, align="left", anchor=(0, 0.5))] +
        [tab("CheckBox_F%d" % (i + 1), (32 + 68 + i * 148, 400), "F%d" % (i + 1)) for i in range(4)] + [
        {"kind": "toggle", "name": "CheckBox_1", "pos": [0, 0], "size": [96, 96], "back": O + "tab.png", "visible": False},
        # Items sit at (w0 + 5) x (column + 1) in the list: three columns of 117 centred in the panel.
        {"kind": "scroll", "name": "scrollView_btn", "pos": [126, 106], "size": [468, 234], "direction": "vertical"},
        button("Button_up", (648, 292), O + "arrow_up", pressed=O + "arrow_up.png"),
        button("Button_down", (648, 168), O + "arrow_down", pressed=O + "arrow_down.png"),
        secondary("Button_reset", (32 + 68, 60), "Clear", visible=False),
        secondary("Button_close", (720 - 32 - 68 - 152, 60), "Close"),
        primary("Button_save", (720 - 32 - 68, 60), "Save")]}]})

# --- the special-move binding panel.
write("SkillerSettingLayer.csb", {"kind": "elem", "name": "SkillerSettingLayer", "size": [1280, 720], "children": [backdrop(),
    {"kind": "box", "name": "Panel", "size": [1152, 640], "anchor": [0.5, 0.5], "pos": [640, 360], "bgFile": K + "panel.png",
     "touch": True, "children": [
        text("Text_title", (32, 592), None, 32, "Special moves", align="left", anchor=(0, 0.5)),
        button("Button_Close", (1152 - 56, 584), "res1_5_0/prompt/close", pressed="res1_5_0/prompt/close_pressed.png"),
        text("Text_role", (32, 536), None, 18, "CHARACTER", color=SECOND, align="left", anchor=(0, 0.5)),
        {"kind": "scroll", "name": "ScrollView_role", "pos": [32, 32], "size": [288, 480], "direction": "vertical"},
        text("Text_sp", (352, 536), None, 18, "SP KEYS AND THEIR MOVES", color=SECOND, align="left", anchor=(0, 0.5)),
        text("Text_switch", (1152 - 32 - 120 - 16, 536), None, 18, "SP keys on the pad", color=SECOND, align="right", anchor=(1, 0.5)),
        {"kind": "box", "name": "Panel_skill_visible", "pos": [1152 - 32 - 120, 492], "size": [120, 88], "touch": True,
         "bgColor": [21, 28, 44, 255]},
        pic("Sprite_sp_choose", K + "sp_choose.png", (400, 468), z=2)] +
        [button("Button_sp_%d" % i, (400, 468 - i * 97), "pad_common/sp_5/BUTTON_SP%d_79" % i,
                pressed="pad_common/sp_5/BUTTON_SP%d_79.png" % i) for i in range(5)] + [
        {"kind": "scroll", "name": "ScrollView_5sp", "pos": [464, 32], "size": [576, 478], "direction": "vertical"},
        # The skill list opens over the SP rows, covering them whole.
        pic("Sprite_7", K + "skill_frame.png", (752, 272), z=5),
        {"kind": "scroll", "name": "ScrollView_skiller", "pos": [504, 48], "size": [496, 448], "direction": "vertical", "z": 6}]}]})
write("SkillerRoleItem.csb", {"kind": "elem", "name": "SkillerRoleItem", "size": [288, 96], "children": [
    button("Button_1", (144, 48), K + "role_row", pressed=K + "role_row_on.png", children=[
        pic("Sprite_icon", K + "role_icon.png", (52, 44)),
        text("Text_name_ch", (96, 58), (176, 0), 22, "", align="left", anchor=(0, 0.5)),
        text("Text_name_en", (96, 28), (176, 0), 18, "", color=SECOND, align="left", anchor=(0, 0.5))])]})
write("SkillerContentItem.csb", {"kind": "elem", "name": "SkillerContentItem", "size": [496, 80], "children": [
    button("Button_choose", (248, 40), K + "skill_row", pressed=K + "skill_row_on.png", children=[
        text("Text_skiller_content", (24, 36), (448, 0), 22, "", align="left", anchor=(0, 0.5))])]})
write("Skill5SpItemLayer.csb", {"kind": "elem", "name": "Skill5SpItemLayer", "size": [576, 80], "children": [
    image("Image_row", K + "sp_row.png", (280, 40)),
    pic("Sprite_1", K + "sp_mark.png", (10, 40), visible=False),
    text("Text_1", (32, 40), (360, 0), 22, "", align="left", anchor=(0, 0.5)),
    button("Button_sp_choose", (480, 40), K + "change", "Change", ACCENT, pressed=K + "change_pressed.png")]})
