#!/usr/bin/env python3
# Writes the mission panel's and the exit panel's scene files under res/ (our JSON scene format). Run by hand
# after a change; the output is committed, and tests/ui/lint_test.cpp checks every widget the library looks up.
import json, os
RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'res')
from scenekit import write
TEXT = [242, 244, 248, 255]; SECOND = [154, 164, 184, 255]; ONACCENT = [21, 28, 44, 255]; ACCENT = [243, 154, 30, 255]
M = "res1_5_0/mission/"; E = "res1_5_0/exit/"
def text(name, pos, box, size, t="", color=TEXT, align="left", anchor=(0, 0.5), **kw):
    d = {"kind": "text", "name": name, "pos": list(pos), "anchor": list(anchor), "text": t, "fontSize": size,
         "textColor": color, "align": align, "valign": "center"}
    if box: d["boxSize"] = list(box)
    d.update(kw); return d
def image(name, f, pos, anchor=(0.5, 0.5), **kw):
    d = {"kind": "image", "name": name, "file": f, "pos": list(pos), "anchor": list(anchor)}
    d.update(kw); return d
def pic(name, f, pos, **kw):
    d = {"kind": "pic", "name": name, "file": f, "pos": list(pos)}
    d.update(kw); return d
def button(name, pos, style, caption, **kw):
    p = "res1_5_0/prompt/btn_" + style
    d = {"kind": "button", "name": name, "pos": list(pos), "anchor": [0.5, 0.5], "normal": p + ".png",
         "pressed": p + "_pressed.png", "disabled": p + "_disabled.png", "text": caption, "textSize": 22,
         "textColor": ACCENT if style == "secondary" else (TEXT if style == "danger" else ONACCENT), "touch": True}
    d.update(kw); return d
def backdrop():
    return {"kind": "box", "name": "Backdrop", "size": [1280, 720], "bgColor": [0, 0, 0, 153], "touch": True}

# Mission panel: 1152 x 624. Two cards and their gaps fill the 1056-wide view (gap 48), so the left and
# right margins match (24 + 48 = 72).
write("MissionLayer.csb", {"kind": "elem", "name": "MissionLayer", "size": [1280, 720], "children": [backdrop(),
    {"kind": "box", "name": "Panel", "size": [1152, 624], "anchor": [0.5, 0.5], "pos": [640, 360],
     "bgFile": M + "panel.png", "touch": True, "children": [
        text("Text_title", (32, 568), (800, 48), 32, "Missions"),
        {"kind": "button", "name": "Button_close", "pos": [1076, 568], "anchor": [0.5, 0.5],
         "normal": "res1_5_0/prompt/close.png", "pressed": "res1_5_0/prompt/close_pressed.png", "touch": True},
        {"kind": "scroll", "name": "ScrollView", "pos": [24, 64], "size": [1056, 440], "clip": True,
         "direction": "horizontal", "innerSize": [1056, 440]},
        {"kind": "box", "name": "Panel_empty", "pos": [0, 64], "size": [1152, 440], "visible": False, "children": [
            image("Image_empty", M + "cover_empty.png", (576, 260)),
            text("Text_empty", (576, 96), (800, 40), 26, "This game has no missions yet.", color=SECOND,
                 align="center", anchor=(0.5, 0.5))]},
        text("Text_hint", (576, 36), (1088, 28), 18, "Tap a card to choose it, tap it again to play from there.",
             color=SECOND, align="center", anchor=(0.5, 0.5))]}]})
# One card: 480 x 400; the whole card is the button, the cover above the texts.
write("MissionCard.csb", {"kind": "elem", "name": "MissionCard", "size": [480, 400], "children": [
    {"kind": "button", "name": "Button_box", "pos": [0, 0], "anchor": [0, 0], "normal": M + "card.png",
     "pressed": M + "card_pressed.png", "disabled": M + "card.png", "touch": True},
    image("Image_frame", M + "cover_frame.png", (240, 258)),
    image("Image_placeholder", M + "cover_empty.png", (240, 258)),
    {"kind": "image", "name": "Image_cover", "pos": [240, 258], "anchor": [0.5, 0.5], "size": [444, 248],
     "visible": False},
    text("Text", (24, 100), (432, 28), 18, "Mission 1", color=ACCENT),
    text("Text_mission_name", (24, 56), (432, 56), 22, "stateName"),
    image("Image_select", M + "card_select.png", (240, 200), visible=False)]})

# Exit panel: 800 x 560. Header banner and rules, the level row, the promotion block (or the notice text),
# then sign in, stay and leave.
write("ExitLayer.csb", {"kind": "elem", "name": "ExitLayer", "size": [1280, 720], "children": [backdrop(),
    {"kind": "box", "name": "Panel", "size": [800, 560], "anchor": [0.5, 0.5], "pos": [640, 360],
     "bgFile": E + "panel.png", "touch": True, "children": [
        image("Image_20", "res/Dexterity/wenxintishi.png", (344, 496)),
        {"kind": "button", "name": "Button_32", "pos": [732, 496], "anchor": [0.5, 0.5], "normal": E + "rules.png",
         "pressed": E + "rules_pressed.png", "touch": True},
        image("Image_19", "res/Dexterity/dexterity_icon_0.png", (72, 384)),
        text("Text_label", (144, 416), (320, 28), 18, "Dexterity", color=SECOND),
        text("Text_19", (776, 416), (300, 28), 22, "0/60", align="right", anchor=(1, 0.5)),
        image("Image_track", E + "track.png", (144, 384), anchor=(0, 0.5)),
        {"kind": "meter", "name": "LoadingBar_2", "pos": [144, 384], "anchor": [0, 0.5], "file": E + "bar.png",
         "percent": 0},
        text("Text_18", (144, 352), (96, 28), 18, "+0", color=ACCENT),
        text("Text_18_label", (200, 352), (520, 28), 18, "minutes played in this game", color=SECOND),
        pic("Sprite_8", E + "icon_frame.png", (72, 232)),
        {"kind": "box", "name": "Panel_2", "pos": [136, 164], "size": [640, 136], "bgFile": E + "promo.png",
         "touch": True, "children": [
            pic("Sprite_9", E + "pic_frame.png", (548, 68)),
            text("Text_5", (24, 100), (420, 36), 26, ""),
            text("Text_6", (24, 44), (420, 48), 18, "", color=SECOND)]},
        text("Text_21", (136, 232), (640, 120), 22, ""),
        button("Button_1", (144, 68), "secondary", "Sign in"),
        button("Button_33", (400, 68), "secondary", "Keep playing"),
        button("Button_33_0", (656, 68), "danger", "Leave game")]}]})
