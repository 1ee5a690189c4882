#!/usr/bin/env python3
# Writes the in-game menu's scene files under res/ (our JSON scene format). Run by hand after a change;
# the output is committed, and tests/ui/lint_test.cpp checks every widget the library looks up.
import json, os
RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'res')
from scenekit import write, text
TEXT = [242, 244, 248, 255]; SECOND = [154, 164, 184, 255]; ONACCENT = [21, 28, 44, 255]; ACCENT = [243, 154, 30, 255]
SUCCESS = [61, 190, 107, 255]
def button(name, pos, style, caption, visible=True):
    p = "res1_5_0/prompt/btn_" + style
    d = {"kind": "button", "name": name, "pos": list(pos), "anchor": [0.5, 0.5], "normal": p + ".png",
         "pressed": p + "_pressed.png", "disabled": p + "_disabled.png", "text": caption, "textSize": 22,
         "textColor": ACCENT if style == "secondary" else (TEXT if style == "danger" else ONACCENT), "touch": True}
    if not visible: d["visible"] = False
    return d
def image(name, f, pos, visible=True, **kw):
    d = {"kind": "image", "name": name, "file": f, "pos": list(pos), "anchor": [0.5, 0.5]}
    if not visible: d["visible"] = False
    d.update(kw); return d
def backdrop():
    return {"kind": "box", "name": "Backdrop", "size": [1280, 720], "bgColor": [0, 0, 0, 153], "touch": True}
def modal(rootName, w, h, bg, children):
    return {"kind": "elem", "name": rootName, "size": [1280, 720], "children": [backdrop(),
        {"kind": "box", "name": "Panel", "size": [w, h], "anchor": [0.5, 0.5], "pos": [640, 360], "bgFile": bg,
         "touch": True, "children": children}]}
def buttons(w, okCaption="OK", confirm="Confirm"):
    y = 24 + 44
    return [button("Button_Cancel", (32 + 120, y), "secondary", "Cancel"),
            button("Button_Comfirm", (w - 32 - 120, y), "primary", confirm),
            button("Button_Ok", (w / 2, y), "primary", okCaption, visible=False),
            button("Button_exit", (w / 2, y), "danger", "Leave game", visible=False)]

# Standard prompt: message over a row of buttons, the confirming one on the right.
write("PromptLayer_1_5_0.csb", modal("PromptLayer", 640, 336, "res1_5_0/prompt/panel.png", [
    text("Text_Content", (320, 216), (560, 176), 26),
    image("Image_social", "res1_5_0/prompt/social.png", (320, 216), visible=False, touch=True),
] + buttons(640)))
# Net-save slot choice: the message, the slot line, then the buttons.
write("PromptSaveLayer.csb", modal("PromptSaveLayer", 720, 424, "res1_5_0/prompt/panel_save.png", [
    text("Text_Content", (360, 336), (656, 112), 26),
    image("Image_bg", "res1_5_0/prompt/slot_row.png", (360, 196), children=[
        text("Text_Name", (24, 44), (300, 0), 22, "Online slot 1", align="left", anchor=(0, 0.5)),
        text("Text_time", (616, 44), (300, 0), 18, "", color=SECOND, align="right", anchor=(1, 0.5))]),
] + buttons(720, confirm="Overwrite")))
# Match won: rays behind the banner, the number label at "Text_gold", the message, one button.
write("PromptWinLayer.csb", modal("PromptWinLayer", 640, 456, "res1_5_0/prompt/panel_result.png", [
    image("Image_big", "res1_5_0/prompt/rays_big.png", (320, 316), scale=0.8),
    image("Image_small", "res1_5_0/prompt/rays_small.png", (320, 316)),
    image("Image_text", "res1_5_0/prompt/text_victory.png", (320, 316)),
    image("Image_text_01", "res1_5_0/prompt/text_winner.png", (320, 316), visible=False),
    text("Text_gold", (320, 222), None, 22, "", visible=False),
    text("Text_Content", (320, 160), (560, 64), 26),
    button("Button_Cancel", (152, 68), "secondary", "Cancel", visible=False),
    button("Button_Comfirm", (320, 68), "primary", "Continue"),
    button("Button_Ok", (320, 68), "primary", "OK", visible=False),
    button("Button_exit", (320, 68), "danger", "Leave game", visible=False)]))
write("PromptLostLayer.csb", modal("PromptLostLayer", 640, 384, "res1_5_0/prompt/panel_lost.png", [
    image("Image_text", "res1_5_0/prompt/text_defeat.png", (320, 296)),
    text("Text_Content", (320, 196), (560, 96), 26),
    button("Button_Cancel", (152, 68), "secondary", "Cancel", visible=False),
    button("Button_Comfirm", (320, 68), "primary", "OK"),
    button("Button_Ok", (320, 68), "primary", "OK", visible=False),
    button("Button_exit", (320, 68), "danger", "Leave game", visible=False)]))

def waiting(rootName, panelName, caption):
    return {"kind": "elem", "name": rootName, "size": [1280, 720], "children": [
        {"kind": "box", "name": panelName, "size": [240, 192], "anchor": [0.5, 0.5], "pos": [640, 360],
         "bgFile": "res1_5_0/prompt/panel_wait.png", "children": [
             image("Image_wait", "res1_5_0/prompt/spinner.png", (120, 112)),
             text("Text_wait", (120, 40), (208, 0), 18, caption, color=SECOND)]}]}
write("WaitingLayer.csb", waiting("WaitingLayer", "Panel", "Please wait..."))
write("WaitingLayer_0.csb", waiting("WaitingLayer", "Panel_1", "Connecting..."))
write("WaitingLayer_1.csb", waiting("WaitingLayer", "Panel_1", "Joining the game..."))

# Notice banner: sized to its text by the hub.
write("noticeLayer.csb", {"kind": "elem", "name": "noticeLayer", "size": [640, 72], "children": [
    image("Image_1", "res1_5_0/notice/banner.png", (320, 36)),
    text("Text_content", (320, 36), None, 22, "")]})
# The hint shown after the menu is rebuilt.
write("TopTipsLayer.csb", {"kind": "elem", "name": "TopTipsLayer", "size": [1280, 720], "children": [
    image("Image_tips", "res1_5_0/notice/banner.png", (640, 652)),
    text("Text_tips", (640, 652), (600, 0), 22, "Pinch with two fingers to hide or show the menu."),
    # The screenshot form of the banner (the hub hides the hint and shows these).
    image("Image_8", "res1_5_0/notice/banner.png", (640, 652), visible=False),
    text("Text_1", (640, 652), None, 22, "", visible=False)]})
# Main menu node: holds the quick bar (added by the hub) and the two-player delay pill.
write("UIMainMenu.csb", {"kind": "elem", "name": "UIMainMenu", "size": [1280, 720], "children": [
    image("Image_VS", "res1_5_0/menu/delay.png", (640, 660), children=[
        text("p1Delay", (84, 28), (120, 0), 18, "-- ms", color=SUCCESS),
        text("Text_vs", (180, 28), None, 22, "VS", color=ACCENT),
        text("p2Delay", (276, 28), (120, 0), 18, "-- ms", color=SUCCESS)])]})
# One-time hint about reporting players.
write("Complain.csb", {"kind": "elem", "name": "Complain", "size": [1280, 720], "children": [
    {"kind": "box", "name": "Panel", "size": [560, 280], "anchor": [0.5, 0.5], "pos": [640, 360],
     "bgFile": "res1_5_0/prompt/panel_hint.png", "touch": True, "children": [
    text("Text_title", (280, 228), (496, 0), 32, "Report a player"),
    text("Text_hint", (280, 152), (496, 88), 22,
         "Someone spoiling the game? Open the side menu and choose Report to let us know.", color=SECOND),
    button("Button_commit", (280, 68), "primary", "Got it")]}]})
# The PSP online help page: a web view fills "content_layout".
write("PSPNetLayer.csb", {"kind": "elem", "name": "PSPNetLayer", "size": [1280, 720], "children": [backdrop(),
    {"kind": "box", "name": "Panel", "size": [1120, 624], "anchor": [0.5, 0.5], "pos": [640, 360],
     "bgFile": "res1_5_0/prompt/panel_help.png", "touch": True, "children": [
         text("Text_title", (32, 580), None, 32, "Online play help", align="left", anchor=(0, 0.5)),
         {"kind": "button", "name": "Button_Close", "pos": [1052, 568], "anchor": [0.5, 0.5],
          "normal": "res1_5_0/prompt/close.png", "pressed": "res1_5_0/prompt/close_pressed.png", "touch": True},
         {"kind": "box", "name": "content_layout", "pos": [24, 24], "size": [1072, 496], "bgColor": [11, 16, 32, 255]}]}]})
