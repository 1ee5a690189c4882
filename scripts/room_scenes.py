#!/usr/bin/env python3
# Writes the room overlay's scene files under res/res/battle (our JSON scene format). Run by hand after a
# change; the output is committed, and tests/rooms checks every widget the overlay looks up.
import json, os
RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'res', 'res', 'battle')
B = "res/battle/"
TEXT = [242, 244, 248, 255]; SECOND = [154, 164, 184, 255]; ONACCENT = [21, 28, 44, 255]; ACCENT = [243, 154, 30, 255]

def write(name, root):
    with open(os.path.join(RES, name), 'w') as f:
        f.write(json.dumps({"scene": 1, "root": root}, indent=1, ensure_ascii=False) + "\n")

def text(name, pos, size, t="", color=TEXT, anchor=(0, 0.5), align="left", **kw):
    d = {"kind": "text", "name": name, "pos": list(pos), "anchor": list(anchor), "text": t, "fontSize": size,
         "textColor": color, "align": align, "valign": "center"}
    d.update(kw); return d

def pic(name, f, pos, anchor=(0.5, 0.5), **kw):
    d = {"kind": "pic", "name": name, "file": B + f, "pos": list(pos), "anchor": list(anchor)}
    d.update(kw); return d

def image(name, f, pos, anchor=(0.5, 0.5), **kw):
    d = {"kind": "image", "name": name, "file": B + f, "pos": list(pos), "anchor": list(anchor)}
    d.update(kw); return d

def button(name, stem, pos, caption=None, color=ONACCENT, size=22, **kw):
    d = {"kind": "button", "name": name, "pos": list(pos), "anchor": [0.5, 0.5], "normal": B + stem + ".png",
         "pressed": B + stem + "_pressed.png", "touch": True}
    if caption is not None:
        d.update({"text": caption, "textSize": size, "textColor": color})
    d.update(kw); return d

def toggle(name, stem, pos, **kw):
    d = {"kind": "toggle", "name": name, "pos": list(pos), "anchor": [0.5, 0.5], "back": B + stem + ".png",
         "backSelected": B + stem + "_on.png", "cross": B + stem + "_cross.png", "touch": True}
    d.update(kw); return d

# The overlay: the top bar (items are added from the right edge), the spectator button on the left edge and
# the sliding panel (608 x 664, below the top bar): room number, barrage box and close button; the two tabs;
# the seat list or the chat list; the chat input row.
W, H = 608, 664
write("BettleRoomLayer.csb", {"kind": "elem", "name": "BattleRoomRoot", "size": [1280, 720], "children": [
    {"kind": "box", "name": "Panel_top_bg", "pos": [0, 664], "size": [1280, 56], "children": [
        image("Image_1", "top_bg.png", (1280, 0), anchor=(1, 0), size=[0, 56]),
        pic("Sprite_type_icon", "icon_vs.png", (1280 - 178, 28)),
        text("Text_vsdoc", (1280 - 88, 28), 22, "00:00:00", anchor=(0.5, 0.5), align="center"),
    ]},
    button("Sprite_spectator_icon", "spectator", (56, 560), children=[
        text("Text_playerNum", (44, -14), 16, "(0/10)", color=SECOND, anchor=(0.5, 0.5), align="center")]),
    {"kind": "box", "name": "Sprite_left_bg", "pos": [0, 0], "size": [W, H], "bgFile": B + "panel_bg.png",
     "touch": True, "children": [
        pic("Sprite_title_spectator", "title_bg.png", (24, 604), anchor=(0, 0.5)),
        text("Text_room_id", (44, 604), 22, " 房间10000", font="bold"),
        toggle("cb_tap", "barrage", (W - 24 - 44 - 96, 604)),
        button("Button_battle_close", "close", (W - 24 - 44, 604)),
        {"kind": "button", "name": "Button_spectator", "pos": [24 + 136, 508], "anchor": [0.5, 0.5],
         "normal": B + "tab.png", "pressed": B + "tab_on.png", "touch": True, "text": "Players", "textSize": 22,
         "textColor": TEXT},
        {"kind": "button", "name": "Button_chat", "pos": [W - 24 - 136, 508], "anchor": [0.5, 0.5],
         "normal": B + "tab.png", "pressed": B + "tab_on.png", "touch": True, "text": "Chat", "textSize": 22,
         "textColor": TEXT},
        {"kind": "scroll", "name": "ScrollView_spectator", "pos": [24, 120], "size": [W - 48, 336],
         "direction": "vertical", "clip": True, "touch": True},
        {"kind": "scroll", "name": "ScrollView_chat", "pos": [24, 120], "size": [W - 48, 336],
         "direction": "vertical", "clip": True, "touch": True, "visible": False},
        button("Button_battle_recode", "mic", (24 + 44, 64)),
        image("Image_chat_field", "field.png", (128 + 172, 64)),
        {"kind": "input", "name": "TextField_chat", "pos": [144, 64], "anchor": [0, 0.5], "size": [312, 56],
         "placeholder": "Say something", "maxLength": 40, "fontSize": 22, "textColor": TEXT,
         "placeholderColor": SECOND, "touch": True},
        button("btn_send", "btn_send", (W - 24 - 44 - 8, 64), "Send"),
    ]},
]})

# A player or spectator row (520 x 72): avatar, name and title, badges, ping, block box and the two actions.
write("MattleUserItem.csb", {"kind": "elem", "name": "MattleUserItem", "size": [520, 72], "children": [
    image("Image_mself", "row_self.png", (260, 36)),
    image("Image__others", "row_other.png", (260, 36)),
    pic("sp_user_icon", "default_icon.png", (40, 36)),
    text("text_user_name", (80, 50), 22, "", font="bold"),
    {"kind": "image", "name": "Image_2", "file": "res/Dexterity/icon_1.png", "pos": [90, 22], "anchor": [0.5, 0.5]},
    text("Text_title", (104, 22), 18, ""),
    pic("text_user_device", "is_android.png", (240, 22)),
    pic("sp_user_gamepad", "battle_gamepad_icon.png", (268, 22), visible=False),
    text("text_user_ping", (316, 50), 18, "0ms", color=SECOND, anchor=(1, 0.5), align="right"),
    toggle("cb_shield", "shield", (372, 36)),
    button("Button_playerToS", "btn_secondary", (372, 36), "Stand", color=ACCENT, size=18),
    button("Button_playerVote", "btn_danger", (468, 36), "Kick", color=TEXT, size=18),
]})

# An open or closed seat: its picture and the join, open and close actions (at most one of them shows).
write("MattleEmptyUserItem.csb", {"kind": "elem", "name": "MattleEmptyUserItem", "size": [520, 72], "children": [
    pic("Sprite_palyer_type", "empty_player_on.png", (260, 36)),
    button("Button_empty_join", "btn_primary", (468, 36), "Sit", size=18),
    button("Button_turnoff", "btn_secondary", (468, 36), "Close", color=ACCENT, size=18, visible=False),
    button("Button_turnon", "btn_secondary", (468, 36), "Open", color=ACCENT, size=18, visible=False),
]})

# A top-bar item: seat label, name, ping and device icon, laid out from the left; "Sprite_1p" gives the width.
write("BattleLayerTopItem.csb", {"kind": "elem", "name": "BattleLayerTopItem", "size": [100, 56], "children": [
    pic("Sprite_1p", "top_item_bg.png", (0, 0), anchor=(0, 0)),
    text("Text_N_Player", (16, 28), 22, "P1", font="bold"),
    text("Text_top_name", (56, 28), 22, ""),
    text("Text_top_ping", (100, 28), 18, "0ms", color=SECOND),
    pic("Sprite_insert_device", "battle_iocn_pc.png", (140, 28)),
]})
