#!/usr/bin/env python3
# Writes the side panel's scene files under res/ (the record panel, its tip and the talk toast are the
# chat side's) (our JSON scene format). Run by hand after a change;
# the output is committed, and tests/sidepanel checks every widget the panel looks up.
import json, os
RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'res')
from scenekit import write, text
TEXT = [242, 244, 248, 255]; SECOND = [154, 164, 184, 255]; ONACCENT = [21, 28, 44, 255]; ACCENT = [243, 154, 30, 255]
DANGER = [229, 72, 77, 255]
IMG = "yv_img/"
# The two button columns: B on the left, A on the right, 72 from the edges (88-point buttons, 28 clear).
COL_B, COL_A, TOP = 72, 1208, 600
def icon(name, pos, pic, **kw):
    d = {"kind": "button", "name": name, "pos": list(pos), "anchor": [0.5, 0.5], "normal": IMG + pic + ".png",
         "pressed": IMG + pic + "_p.png", "touch": True}
    d.update(kw); return d
def image(name, f, pos, **kw):
    d = {"kind": "image", "name": name, "file": IMG + f, "pos": list(pos), "anchor": [0.5, 0.5]}
    d.update(kw); return d
def pic(name, f, pos, **kw):
    d = {"kind": "pic", "name": name, "file": IMG + f, "pos": list(pos)}
    d.update(kw); return d

# The panel's base: the menu buttons of the scene, the drawer tab, the recording clock, the online hint.
write("YVBaseLayer.csb", {"kind": "elem", "name": "YVBaseLayer", "size": [1280, 720], "children": [
    icon("btn_scsys", (COL_B, TOP), "btn_scsys"),
    icon("btn_barrage", (COL_B, TOP - 90), "btn_barrage", children=[
        image("Image_badge", "badge.png", (76, 76)),
        text("Text_player_num", (76, 76), None, 16, "1", color=ONACCENT)]),
    icon("btn_sendtext", (COL_B, TOP - 180), "btn_sendtext"),
    icon("btn_record", (COL_B, TOP - 270), "btn_record"),
    icon("btn_video", (COL_B, TOP - 450), "btn_video"),
    icon("btn_skill", (COL_A, TOP), "btn_skill"),
    icon("Button_drawer", (COL_B, TOP), "btn_drawer"),
    image("recoder_video_bg", "record_clock.png", (640, 664), children=[
        pic("Sprite_3", "record_dot.png", (32, 24)),
        text("Text_time", (96, 24), None, 18, "00:00")]),
    image("sprite_toast_bg_out_0", "toast_hint.png", (640, 560), children=[
        text("Text_hint", (320, 28), (592, 0), 22, "Room chat is on: tap the people button")]),
    pic("Sprite_guide", "guide.png", (COL_B + 80, TOP - 90)),
]})

# The chat and player panel (built hidden): players on the left, the chat list and the input on the right.
write("YVLayer.csb", {"kind": "elem", "name": "YVLayer", "size": [1280, 720], "children": [
    {"kind": "box", "name": "Backdrop", "size": [1280, 720], "bgColor": [0, 0, 0, 153], "touch": True},
    {"kind": "box", "name": "Panel", "size": [880, 624], "anchor": [0.5, 0.5], "pos": [640, 360],
     "bgFile": IMG + "chat_panel.png", "touch": True, "children": [
        text("Text_title", (32, 576), None, 32, "Room", align="left", anchor=(0, 0.5)),
        icon("Button_close", (824, 576), "btn_close"),
        {"kind": "scroll", "name": "ScrollView_users", "pos": [24, 168], "size": [420, 344], "clip": True,
         "innerSize": [420, 344]},
        {"kind": "list", "name": "lv_text", "pos": [448, 168], "size": [408, 344], "clip": True},
        {"kind": "box", "name": "input_text", "pos": [448, 40], "size": [304, 88]},
        icon("btn_send", (812, 84), "btn_send"),
        {"kind": "toggle", "name": "cb_tap", "pos": [56, 84], "anchor": [0.5, 0.5], "back": IMG + "check_back.png",
         "backSelected": IMG + "check_back_on.png", "cross": IMG + "check_tick.png", "selected": True,
         "touch": True},
        text("Text_tap", (96, 84), None, 22, "Barrage", align="left", anchor=(0, 0.5))]}]})

# One flying chat line: the text (left end at the node) and the hidden vip mark before it.
write("BarrageLayer.csb", {"kind": "elem", "name": "BarrageLayer", "children": [
    text("Text_1", (0, 0), None, 26, "", align="left", anchor=(0, 0.5)),
    pic("Sprite_1", "barrage_vip.png", (-24, 0), visible=False)]})

# A row of the player list: background, avatar, name, seat.
write("yv_user_item.csb", {"kind": "elem", "name": "yv_user_item", "size": [400, 80], "children": [
    pic("Sprite_1", "yv_item_bg.png", (200, 40)),
    pic("sp_user_icon", "yv_user_icon.png", (48, 40)),
    text("text_user_name", (96, 40), None, 22, "", align="left", anchor=(0, 0.5)),
    text("text_player_type", (376, 40), None, 18, "", color=ACCENT, align="right", anchor=(1, 0.5))]})
