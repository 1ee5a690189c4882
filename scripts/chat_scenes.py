#!/usr/bin/env python3
# Writes the voice chat's scene files (record panel, its error tip, the talk toast) and their pictures
# under res/. Run by hand after a change; the output is committed.
import json, math, os, struct, zlib
RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'res')
from scenekit import write
TEXT = [242, 244, 248, 255]; SECOND = [154, 164, 184, 255]
FILL = (21, 28, 44, 235); BORDER = (42, 53, 80, 255); ACCENT = (243, 154, 30, 255); DANGER = (229, 72, 77, 255)
WHITE = (242, 244, 248, 255); DIM = (90, 100, 120, 255)

def png(path, w, h, px):
    raw = b''.join(b'\0' + bytes(px[y * w * 4:(y + 1) * w * 4]) for y in range(h))
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
    data += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    with open(os.path.join(RES, path), 'wb') as f: f.write(data)

class Canvas:
    def __init__(self, w, h): self.w, self.h, self.px = w, h, [0] * (w * h * 4)
    def blend(self, x, y, c, a):
        if a <= 0 or not (0 <= x < self.w and 0 <= y < self.h): return
        i = (y * self.w + x) * 4; sa = c[3] / 255 * min(a, 1); da = self.px[i + 3] / 255
        oa = sa + da * (1 - sa)
        for k in range(3):
            self.px[i + k] = int(round((c[k] * sa + self.px[i + k] * da * (1 - sa)) / oa)) if oa else 0
        self.px[i + 3] = int(round(oa * 255))
    # Signed distance of a rounded rectangle, covered where it is below 0 (anti-aliased over one pixel).
    def rrect(self, x0, y0, x1, y1, r, c):
        for y in range(int(y0) - 1, int(y1) + 2):
            for x in range(int(x0) - 1, int(x1) + 2):
                px, py = x + 0.5, y + 0.5
                qx = max(abs(px - (x0 + x1) / 2) - ((x1 - x0) / 2 - r), 0)
                qy = max(abs(py - (y0 + y1) / 2) - ((y1 - y0) / 2 - r), 0)
                d = math.hypot(qx, qy) - r
                self.blend(x, y, c, 0.5 - d)
    def panel(self, r, border=2):
        self.rrect(0, 0, self.w, self.h, r, BORDER)
        self.rrect(border, border, self.w - border, self.h - border, r - border, FILL)
    def circle(self, cx, cy, rad, c):
        for y in range(int(cy - rad) - 1, int(cy + rad) + 2):
            for x in range(int(cx - rad) - 1, int(cx + rad) + 2):
                self.blend(x, y, c, 0.5 - (math.hypot(x + 0.5 - cx, y + 0.5 - cy) - rad))
    def save(self, path): png(path, self.w, self.h, self.px)

def mic(cv, cx, cy, c):
    cv.rrect(cx - 14, cy - 34, cx + 14, cy + 10, 14, c)           # capsule
    for a in range(0, 181, 2):                                      # the cradle arc
        t = math.radians(a); cv.circle(cx + 24 * math.cos(t), cy + 2 + 22 * math.sin(t) * 1.0, 2.2, c)
    cv.rrect(cx - 2, cy + 24, cx + 2, cy + 36, 1, c)
    cv.rrect(cx - 14, cy + 34, cx + 14, cy + 38, 2, c)

# Record panel pictures: the microphone and nine level bars lit up to the level.
for level in range(1, 10):
    cv = Canvas(160, 112)
    mic(cv, 48, 50, WHITE)
    for i in range(9):
        x = 88 + i * 7; hgt = 8 + i * 7
        cv.rrect(x, 86 - hgt, x + 4, 86, 2, ACCENT if i < level else DIM)
    cv.save('yv_img/record_state_%d.png' % level)
cv = Canvas(240, 208); cv.panel(16); cv.save('yv_img/record_panel_bg.png')
cv = Canvas(320, 64); cv.rrect(0, 0, 320, 64, 32, BORDER); cv.rrect(2, 2, 318, 62, 30, FILL); cv.save('yv_img/chat_pill.png')
cv = Canvas(400, 64); cv.rrect(0, 0, 400, 64, 32, BORDER); cv.rrect(2, 2, 398, 62, 30, FILL); cv.save('yv_img/talk_pill.png')
# The speaker of the talk toast.
cv = Canvas(40, 40)
cv.rrect(4, 14, 14, 26, 2, ACCENT)
for y in range(6, 35):
    half = 4 + (y - 6) * 0 if False else None
for y in range(40):
    for x in range(12, 24):
        t = (x - 12) / 12; top = 14 - 10 * t; bot = 26 + 10 * t
        if top <= y + 0.5 <= bot: cv.blend(x, y, ACCENT, 1)
for r in (8, 14):
    for a in range(-50, 51, 3):
        t = math.radians(a); cv.circle(24 + r * math.cos(t), 20 + r * math.sin(t), 1.4, ACCENT)
cv.save('yv_img/talk_speaker.png')

def text(name, pos, box, size, t="", color=TEXT, align="center", anchor=(0.5, 0.5)):
    return {"kind": "text", "name": name, "pos": list(pos), "anchor": list(anchor), "text": t, "fontSize": size,
            "textColor": color, "align": align, "valign": "center", "boxSize": list(box)}

# Shown while the record button is held: the level picture over "release to send".
write("RecodeState.csb", {"kind": "elem", "name": "RecodeState", "size": [240, 208], "children": [
    {"kind": "pic", "name": "Image_bg", "file": "yv_img/record_panel_bg.png", "pos": [120, 104], "anchor": [0.5, 0.5]},
    {"kind": "pic", "name": "Sprite_recode_state", "file": "yv_img/record_state_1.png", "pos": [120, 128],
     "anchor": [0.5, 0.5]},
    text("Text_hint", (120, 40), (208, 32), 18, "Release to send", SECOND)]})
write("RecodeStateError.csb", {"kind": "elem", "name": "RecodeStateError", "size": [320, 64], "children": [
    {"kind": "pic", "name": "Image_bg", "file": "yv_img/chat_pill.png", "pos": [160, 32], "anchor": [0.5, 0.5]},
    text("Text_error", (160, 32), (288, 32), 22, "")]})
write("talkeTost.csb", {"kind": "elem", "name": "talkeTost", "size": [400, 64], "children": [
    {"kind": "pic", "name": "Image_bg", "file": "yv_img/talk_pill.png", "pos": [200, 32], "anchor": [0.5, 0.5]},
    {"kind": "pic", "name": "Image_speaker", "file": "yv_img/talk_speaker.png", "pos": [48, 32], "anchor": [0.5, 0.5]},
    text("text_doc", (220, 32), (288, 32), 22, "", align="left")]})
