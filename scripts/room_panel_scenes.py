#!/usr/bin/env python3
# Writes the room panels' scene files under res/ (our JSON scene format): vote panel, reset question,
# barrage input bar, chat line, settlement dialogs and the complaint panel. Run by hand after a change;
# the output is committed, and tests/roompanels checks every widget the library looks up.
import json, os, subprocess, sys
RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'res')
from scenekit import write, text
TEXT = [242, 244, 248, 255]; SECOND = [154, 164, 184, 255]; ONACCENT = [21, 28, 44, 255]; ACCENT = [243, 154, 30, 255]
SUCCESS = [61, 190, 107, 255]; DANGER = [229, 72, 77, 255]
B = "res/battle/panels/"
BARS = "res/battle/"  # the bar pictures the vote panel loads by their bare names
def button(name, pos, stem, caption, color, size=22, visible=True, **kw):
    d = {"kind": "button", "name": name, "pos": list(pos), "anchor": [0.5, 0.5], "normal": stem + ".png",
         "pressed": stem + "_pressed.png", "disabled": stem + "_disabled.png", "text": caption, "textSize": size,
         "textColor": color, "touch": True}
    if not visible: d["visible"] = False
    d.update(kw); return d
def image(name, f, pos, anchor=(0.5, 0.5), visible=True, **kw):
    d = {"kind": "image", "name": name, "file": f, "pos": list(pos), "anchor": list(anchor)}
    if not visible: d["visible"] = False
    d.update(kw); return d
def pic(name, f, pos, anchor=(0.5, 0.5), **kw):
    d = {"kind": "pic", "name": name, "file": f, "pos": list(pos), "anchor": list(anchor)}
    d.update(kw); return d
def backdrop():
    return {"kind": "box", "name": "Backdrop", "size": [1280, 720], "bgColor": [0, 0, 0, 153], "touch": True}

# --- kick vote: anchored at its top right corner by the overlay; bars from the left, buttons at the bottom.
# 384 wide, so that it stays clear of the reset question at the top centre; the top 16 points are clear, so
# that it hangs below the overlay's top bar.
def vote(name, h, panelFile, withButtons):
    top = h - 16 - 16
    kids = [image("Image_bg", panelFile, (0, 0), anchor=(0, 0)),
            text("Text_title", (192, top - 24), (352, 56), 22, "Kick vote"),
            text("Text_content", (192, top - 76), (352, 40), 18, "", color=SECOND),
            pic("Sprite_vote_progBar_bg", BARS + "vote_progbar_bg.png", (72, top - 116))]
    if withButtons:
        kids += [button("Button_vote_N", (104, 68), B + "btn_vote_no", "Keep", ACCENT),
                 button("Button_vote_Y", (280, 68), B + "btn_vote_yes", "Kick", TEXT)]
    return {"kind": "elem", "name": name, "size": [384, h], "children": kids}
write("VoteLayer.csb", vote("VoteLayer", 304, B + "vote_panel.png", True))
write("VoteLayerNarrow.csb", vote("VoteLayerNarrow", 200, B + "vote_panel_narrow.png", False))

# --- the reset question, hung from the top edge by the overlay.
write("FcRestLayer.csb", {"kind": "elem", "name": "FcRestLayer", "size": [480, 208], "children": [
    {"kind": "box", "name": "Panel", "size": [480, 208], "bgFile": B + "reset_panel.png", "touch": True,
     "children": [
         text("Text_content", (240, 160), (432, 64), 22, "A new player sat down. Restart the game from the start?"),
         button("Button_N", (128, 68), B + "btn_secondary_200", "Keep playing", ACCENT),
         button("Button_Y", (352, 68), B + "btn_primary_200", "Restart", ONACCENT)]}]})

# --- the barrage input bar: hangs from the top edge; field, send and close on top, colours below.
colours = [button("Button_%d" % i, (64 + 104 * i, 64), B + "colour_%d" % i, "", TEXT) for i in range(7)]
for c in colours: c["disabled"] = ""
write("insertbarrageLayer.csb", {"kind": "elem", "name": "insertbarrageLayer", "size": [1280, 216], "children": [
    {"kind": "box", "name": "Panel", "size": [1280, 216], "bgFile": B + "barrage_panel.png", "touch": True,
     "children": [
         image("Image_field", B + "barrage_field.png", (24, 124), anchor=(0, 0)),
         {"kind": "input", "name": "TextField_1", "pos": [44, 160], "anchor": [0, 0.5], "size": [720, 56],
          "placeholder": "Say something to the room", "fontSize": 22, "textColor": TEXT, "placeholderColor": SECOND,
          "maxLength": 60, "touch": True},
         button("Button_Text_Send", (952, 160), "res1_5_0/settle/btn_primary_280", "Send", ONACCENT),
         dict(button("Button_closTextField", (1208, 160), B + "close_round", "", TEXT), disabled=""),
         text("Text_colour", (776, 64), None, 18, "Text colour", color=SECOND, align="left", anchor=(0, 0.5))]
     + colours}]})

# --- one chat line: avatar, name and title on top, the message in its bubble below.
# As wide as the overlay's chat list (560).
write("BattleChatItem.csb", {"kind": "elem", "name": "BattleChatItem", "size": [560, 104], "children": [
    pic("sp_user_icon", B + "chat_avatar.png", (40, 64), scale=1),
    text("Text_Chat_usetName", (80, 88), None, 18, "", color=SECOND, align="left", anchor=(0, 0.5)),
    text("Text_title", (544, 88), None, 16, "", color=ACCENT, align="right", anchor=(1, 0.5)),
    pic("Image_chat_bg_r", B + "chat_bubble.png", (80, 44), anchor=(0, 0.5)),
    text("Text_chat_content", (86, 44), None, 20, "", align="left", anchor=(0, 0.5)),
    pic("Image_divider", B + "chat_divider.png", (280, 1))]})

# --- settlement dialogs: full-screen roots, so that the dialog centres its buttons at half its width.
def settle(name, panelFile, ph, head, kids):
    y0 = 360 - ph / 2
    return {"kind": "elem", "name": name, "size": [1280, 720], "children": [backdrop(),
        {"kind": "box", "name": "Panel", "size": [640, ph], "anchor": [0.5, 0.5], "pos": [640, 360],
         "bgFile": panelFile, "touch": True}] + head(y0) + kids(y0)}
def result(name, won):
    ph = 456 if won else 384
    def head(y0):
        if won:
            return [image("Image_big", "res1_5_0/prompt/rays_big.png", (640, y0 + 336), scale=0.7),
                    image("Image_small", "res1_5_0/prompt/rays_small.png", (640, y0 + 336)),
                    image("Image_text", "res1_5_0/prompt/text_victory.png", (640, y0 + 336))]
        return [image("Image_text", "res1_5_0/prompt/text_defeat.png", (640, y0 + 296))]
    def kids(y0):
        row = y0 + 68
        return [text("Text_1", (640, y0 + (236 if won else 216)), (560, 0), 18, "Coins this round", color=SECOND),
                text("Text_doc", (640, y0 + (196 if won else 176)), (560, 48), 26, "", color=ACCENT),
                button("Button_left", (480, row), "res1_5_0/prompt/btn_secondary", "Watch" if won else "Watch   ", ACCENT),
                button("Button_right", (800, row), "res1_5_0/prompt/btn_primary", "Play on     " if won else "Play on",
                       ONACCENT),
                # The countdown sits on the button it runs out into, right of its caption: play on after a win
                # (the code moves it with the centred button), watching after a loss.
                text("Text_time", (865, row) if won else (535, row), None, 22, "(5S)",
                     color=ONACCENT if won else ACCENT, align="center", anchor=(0.5, 0.5))]
    return settle(name, "res1_5_0/prompt/panel_result.png" if won else "res1_5_0/prompt/panel_lost.png", ph, head, kids)
write("PvpDialogWin.csb", result("PvpDialogWin", True))
write("PvpDialogFail.csb", result("PvpDialogFail", False))
write("PvpDialogVia.csb", settle("PvpDialogVia", "res1_5_0/settle/panel_via.png", 400,
    lambda y0: [image("Image_flag", "res1_5_0/settle/flag.png", (640, y0 + 316))],
    lambda y0: [text("Text_title", (640, y0 + 236), (560, 0), 32, "Match over"),
                text("Text_doc", (640, y0 + 184), (560, 48), 26, "", color=ACCENT),
                button("Button_exit", (640, y0 + 68), "res1_5_0/settle/btn_danger_280", "Leave game", TEXT)]))

# --- complaint panel: a grid of names three to a row, confirm at the bottom right.
cells = []
for l in range(3):
    cells.append({"kind": "box", "name": "complain_name_moudle_%d" % l, "pos": [16 + 272 * l, 8], "size": [256, 88],
                  "bgFile": "res1_5_0/complain/cell.png", "touch": True, "visible": False, "children": [
                      image("select_image", "complain/conplain_circle_unselect.png", (36, 44)),
                      text("complain_name_label", (68, 44), None, 22, "", align="left", anchor=(0, 0.5))]})
write("ComplainLayer.csb", {"kind": "elem", "name": "ComplainLayer", "size": [1280, 720], "children": [backdrop(),
    {"kind": "box", "name": "complain_node", "size": [880, 560], "anchor": [0.5, 0.5], "pos": [640, 360],
     "bgFile": "res1_5_0/complain/panel.png", "touch": True, "children": [
         text("Text_title", (32, 508), None, 32, "Report a player", align="left", anchor=(0, 0.5)),
         text("text_subtitle", (32, 460), (720, 0), 18, "Pick the player who spoiled the game.", color=SECOND,
              align="left", anchor=(0, 0.5)),
         {"kind": "button", "name": "complain_close", "pos": [812, 500], "anchor": [0.5, 0.5],
          "normal": "res1_5_0/prompt/close.png", "pressed": "res1_5_0/prompt/close_pressed.png", "touch": True},
         {"kind": "list", "name": "names_list", "pos": [24, 136], "size": [832, 296], "margin": 8, "touch": True,
          "clip": True},
         {"kind": "box", "name": "names_layout_moudle", "size": [832, 104], "visible": False, "children": cells},
         text("text_tips", (32, 68), (480, 0), 18, "Choose a player first.", color=SECOND, align="left",
              anchor=(0, 0.5)),
         button("button_confirm_1", (712, 68), "res1_5_0/prompt/btn_primary", "Report", ONACCENT)]}]})

# scripts/bar_scenes.py adds the challenge result's own group to PvpDialogVia and PvpDialogFail: it runs here
# too, so the two files come out whole whichever of the scripts ran last.
subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "bar_scenes.py")], check=True)
