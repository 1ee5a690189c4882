# Shared by the scene-file writers in this folder: the res/ folder, the text colour and the two
# helpers every writer uses the same way.
import json, os
RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'res')
TEXT = [242, 244, 248, 255]
def write(name, root):
    with open(os.path.join(RES, name), 'w') as f:
        f.write(json.dumps({"scene": 1, "root": root}, indent=1, ensure_ascii=False) + "\n")
def text(name, pos, box, size, t="", color=TEXT, align="center", anchor=(0.5, 0.5), **kw):
    d = {"kind": "text", "name": name, "pos": list(pos), "anchor": list(anchor), "text": t, "fontSize": size,
         "textColor": color, "align": align, "valign": "center"}
    if box: d["boxSize"] = list(box)
    d.update(kw); return d
