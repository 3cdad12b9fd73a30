"""Every kind of content at the module's 128 x 64, against the peers, on a
held-out set nobody here tuned on (tone.py has its own): photographs from
mate-backgrounds, interface screenshots and charts from valgrind's and
Node.js's documentation, Tango icons drawn by librsvg, text set with the
DejaVu and Liberation fonts at 6, 8 and 12 dots, and clips from imageio's
sample data (a handheld bird, Newton's cradle as an animated GIF), plus
clips made of those: a still slide inside a video, a pan across a photo and
a typed screen.

Measures, over the part of the display the picture covers:
  ocr     for text, dark on light: the share of characters tesseract reads
          right from the dots (1 - edit distance / length).
  ssim    SSIM of the dots, blurred by a Gaussian of 1 dot, against the
          source area-averaged in linear light, in code values, blurred the
          same (as tone.py).
  whole   for icons: the share of the source's dark outline dots (dark in
          a code-value average) that stay unlit.
  flips   for clips: the share of dots whose source did not change that flip
          from one frame to the next.
  still   for the still slide inside a video: its SSIM there, against the
          same slide converted as a still, and its flips per frame.

  /usr/bin/python3 bench/glowreel-frames/content.py GLOWREEL_FRAMES [--before OLD] [KIND...]
KIND: text photos screens icons clips (all by default); OLD, another build
of glowreel-frames to show beside it with its defaults."""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy.ndimage import gaussian_filter
from skimage.metrics import structural_similarity

from tone import encoded, fit_box, linear

W, H = 128, 64
MATE = "/usr/share/backgrounds/mate"
PHOTOS = [MATE + "/nature/" + n for n in ("Aqua.jpg", "Dune.jpg", "FreshFlower.jpg", "GreenMeadow.jpg",
                                          "LadyBird.jpg", "Storm.jpg", "TwoWings.jpg", "Wood.jpg")] + \
         [MATE + "/abstract/Elephants.jpg"]
NODE = "/usr/share/doc/nodejs/contributing/doc_img/"
SCREENS = ["/usr/share/doc/valgrind/html/images/kcachegrind_xtree.png", NODE + "youtube-stream-status.png",
           NODE + "youtube-stream-title-description.png", NODE + "youtube-stream-analytics.png"]
CHARTS = [NODE + "compare-boxplot.png", NODE + "scatter-plot.png"]
TANGO = "/usr/share/icons/Tango/scalable/"
ICONS = [TANGO + n for n in ("apps/accessories-text-editor.svg", "devices/computer.svg", "places/user-home.svg",
                             "actions/document-print.svg", "status/weather-storm.svg", "apps/internet-mail.svg")]
FONTS = ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
         "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
         "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf"]
IMAGEIO = "/usr/lib/python3/dist-packages/imageio/resources/images/"
TEXT = ["Quiet hills wave", "over brown jugs", "fixed by amazing", "clocks", "Pack my box with",
        "five dozen liquor", "jugs and seventy", "old maps"]
CONVERT = "/usr/bin/convert"  # ImageMagick itself


def grey_of(path):
    return np.asarray(Image.open(path).convert("L"), dtype=np.float64) / 255


def reference(path):
    """The source area-averaged in linear light, in code values 0..1, its
    code-value average, and its box on the display."""
    g = grey_of(path)
    fw, fh, x, y = fit_box(g.shape[1], g.shape[0])
    light = np.asarray(Image.fromarray(linear(g).astype(np.float32), "F").resize((fw, fh), Image.BOX), np.float64)
    code = np.asarray(Image.fromarray(g.astype(np.float32), "F").resize((fw, fh), Image.BOX), np.float64)
    return encoded(np.clip(light, 0, 1)), code, (fw, fh, x, y)


def run(*args, cwd=None):
    r = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), r.stderr.decode()))
    return r.stdout


def dots_of(path, box):
    fw, fh, x, y = box
    a = np.asarray(Image.open(path).convert("L"), dtype=np.uint8) >= 128
    return a[y:y + fh, x:x + fw] if a.shape == (H, W) else a[:fh, :fw]


def peers(work, palette):
    """name -> function(source, box, out) making its dots, each tool as a
    new user would call it."""
    def pil(src, box, out):
        Image.open(src).convert("L").resize(box[:2]).convert("1").save(out)

    def magick(*how):
        return lambda src, box, out: run(CONVERT, src, "-resize", "%dx%d!" % box[:2], *how, out)

    def paletteuse(dither):
        return lambda src, box, out: run(
            "ffmpeg", "-v", "error", "-y", "-i", src, "-i", palette, "-lavfi",
            "[0]scale=%d:%d[s];[s][1]paletteuse=dither=%s" % (box[0], box[1], dither), out)

    def netpbm(src, box, out):
        pnm = os.path.join(work, "in.pnm")
        Image.open(src).convert("L").save(pnm)
        scaled = run("pamscale", "-width", str(box[0]), "-height", str(box[1]), pnm)
        bw = subprocess.run(["pamditherbw"], input=scaled, capture_output=True, check=True).stdout
        png = subprocess.run(["pamtopng"], input=bw, capture_output=True, check=True).stdout
        with open(out, "wb") as f:
            f.write(png)

    return {"PIL convert('1')": pil, "ImageMagick -monochrome": magick("-monochrome"),
            "ffmpeg paletteuse floyd_steinberg": paletteuse("floyd_steinberg"),
            "netpbm pamditherbw": netpbm}


def ours(program, work, *options):
    def make(src, box, out):
        d = os.path.join(work, "ours")
        run(program, *options, src, d, "--force")
        shutil.copy(os.path.join(d, "000000.bmp"), out)
    return make


def ssim(ref, dots):
    return structural_similarity(gaussian_filter(ref, 1.0, mode="nearest"),
                                 gaussian_filter(dots.astype(np.float64), 1.0, mode="nearest"), data_range=1.0)


def distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (ca != cb))
    return row[-1]


def ocr(dots, truth, work):
    """Character accuracy of tesseract reading the dots, lit as white,
    enlarged 4 times with a margin as a page would have it."""
    page = np.ones((H * 4 + 40, W * 4 + 40), dtype=np.uint8) * 255
    page[20:20 + dots.shape[0] * 4, 20:20 + dots.shape[1] * 4] = np.kron(dots, np.ones((4, 4))) * 255
    path = os.path.join(work, "ocr.png")
    Image.fromarray(page, "L").save(path)
    read = run("tesseract", path, "stdout", "--psm", "6").decode()
    got, want = " ".join(read.split()), " ".join(truth.split())
    return max(0.0, 1 - distance(got, want) / len(want))


def text_pictures(work):
    """(path, truth): dark text on white, set at 8 times the size it is
    shown, as a screenshot of a page; 6, 8 and 12 dots from line to line."""
    made = []
    for f, font in enumerate(FONTS):
        for size in (12, 8, 6):
            scale = 8
            im = Image.new("L", (W * scale, H * scale), 255)
            d = ImageDraw.Draw(im)
            face = ImageFont.truetype(font, size * scale)
            lines, y, k = [], size * scale // 3, f
            while y + size * scale <= H * scale:
                words = TEXT[k % len(TEXT)]
                while d.textlength(words, font=face) > (W - 4) * scale:
                    words = words.rsplit(" ", 1)[0]
                d.text((2 * scale, y), words, font=face, fill=0)
                lines.append(words)
                y += int(size * scale * 1.35)
                k += 1
            path = os.path.join(work, "text-%d-%d.png" % (f, size))
            im.save(path)
            made.append((path, "\n".join(lines), size))
    return made


def flat(path, work, name):
    """A picture with transparency flattened onto white, as a light desktop
    shows it; SVG drawn at 256 pixels."""
    out = os.path.join(work, name + ".png")
    if path.endswith(".svg"):
        run("rsvg-convert", "-w", "256", "-h", "256", "-b", "white", "-o", out, path)
    else:
        im = Image.open(path).convert("RGBA")
        bg = Image.new("RGBA", im.size, (255, 255, 255, 255))
        Image.alpha_composite(bg, im).convert("RGB").save(out)
    return out


def table(title, columns, rows):
    print("\n" + title)
    print("%-36s" % "" + "".join("%12s" % c for c in columns))
    for name, values in rows.items():
        print("%-36s" % name + "".join("%12s" % v for v in values))


def stills(program, work, palette, kinds, extra):
    tools = {"glowreel-frames (default)": ours(program, work),
             "glowreel-frames --scale box": ours(program, work, "--scale", "box"),
             "glowreel-frames --content photo": ours(program, work, "--content", "photo")}
    tools.update(extra)
    tools.update(peers(work, palette))
    out = os.path.join(work, "out.png")
    if "text" in kinds:
        rows = {}
        pictures = text_pictures(work)
        for name, make in tools.items():
            by = {12: [], 8: [], 6: []}
            for path, truth, size in pictures:
                _, _, box = reference(path)
                make(path, box, out)
                by[size].append(ocr(dots_of(out, box), truth, work))
            allsizes = [v for s in by.values() for v in s]
            rows[name] = ["%.2f" % np.mean(by[s]) for s in (12, 8, 6)] + ["%.2f" % np.mean(allsizes)]
        table("Dark text on white (tesseract, share of characters read right)",
              ["12 dots", "8 dots", "6 dots", "all"], rows)
    for kind, sources, flatten in (("photos", PHOTOS, False), ("screens", SCREENS + CHARTS, True),
                                   ("icons", ICONS, True)):
        if kind not in kinds:
            continue
        rows = {}
        paths = [flat(p, work, "%s-%d" % (kind, i)) if flatten else p for i, p in enumerate(sources)]
        for name, make in tools.items():
            s, whole = [], []
            for path in paths:
                ref, code, box = reference(path)
                make(path, box, out)
                dots = dots_of(out, box)
                s.append(ssim(ref, dots))
                dark = code < 0.35
                if dark.any():
                    whole.append(float((~dots[dark]).mean()))
            rows[name] = ["%.3f" % np.mean(s), "%.2f" % np.mean(whole) if whole else "-"]
        table({"photos": "Photographs", "screens": "Interface screenshots and charts",
               "icons": "Icons (Tango, on white)"}[kind], ["ssim", "whole"], rows)


def make_clips(work):
    """(name, path, still part in frames or None): real clips, and clips made
    of the held-out pictures, all at 25 frames a second."""
    def ff(*args):
        run("ffmpeg", "-v", "error", "-y", *args)
    clips = [("handheld bird (imageio)", IMAGEIO + "cockatoo.mp4", ["-ss", "2", "-t", "4"]),
             ("Newton's cradle, GIF (imageio)", IMAGEIO + "newtonscradle.gif", []),
             ("short street clip (imageio)", IMAGEIO + "realshort.mp4", [])]
    made = []
    for name, src, cut in clips:
        out = os.path.join(work, "clip%d.mp4" % len(made))
        ff(*cut, "-i", src, "-vf", "fps=25,format=yuv420p", "-c:v", "libx264", "-crf", "18", out)
        made.append((name, out, None))
    # A slide inside a video: a second of the bird, then four of a photograph
    # held still, compressed as any video is.
    slide = os.path.join(work, "slide.mp4")
    ff("-ss", "2", "-t", "1", "-i", IMAGEIO + "cockatoo.mp4", "-loop", "1", "-t", "4", "-i", PHOTOS[5],
       "-filter_complex", "[0]fps=25,scale=1280:720,setsar=1,format=yuv420p[a];"
       "[1]fps=25,scale=1280:720,setsar=1,format=yuv420p[b];[a][b]concat=n=2",
       "-c:v", "libx264", "-crf", "23", slide)
    made.append(("still slide inside a video", slide, 25))
    # A pan across a photograph, 8 pixels a frame.
    pan = os.path.join(work, "pan.mp4")
    ff("-loop", "1", "-t", "4", "-i", PHOTOS[8], "-vf",
       "fps=25,crop=960:540:'min(n*8,iw-960)':200,format=yuv420p", "-c:v", "libx264", "-crf", "20", pan)
    made.append(("pan across a photograph", pan, None))
    # A screen recording: a page of text typed a character every 2 frames.
    typed = os.path.join(work, "typed")
    os.mkdir(typed)
    face = ImageFont.truetype(FONTS[0], 64)
    words = " ".join(TEXT)
    for n in range(100):
        im = Image.new("L", (1024, 512), 240)
        d = ImageDraw.Draw(im)
        shown, y = words[:n // 2], 20
        while shown:
            line = shown[:28]
            d.text((20, y), line, font=face, fill=20)
            shown, y = shown[28:], y + 90
        im.save(os.path.join(typed, "%04d.png" % n))
    screen = os.path.join(work, "typed.mp4")
    ff("-framerate", "25", "-i", os.path.join(typed, "%04d.png"), "-c:v", "libx264", "-crf", "23",
       "-pix_fmt", "yuv420p", screen)
    made.append(("typed screen", screen, None))
    return made


def clips(program, work, palette, before):
    pictures_dir = os.path.join(work, "frames")
    rows = {}
    ourselves = [("glowreel-frames (default)", program, []),
                 ("glowreel-frames --dither ordered", program, ["--dither", "ordered"])]
    if before:
        ourselves.append(("glowreel-frames before (default)", before, []))
    names = [name for name, _, _ in ourselves] + ["PIL convert('1')", "ImageMagick -monochrome",
                                                    "ffmpeg paletteuse floyd_steinberg", "netpbm pamditherbw"]
    for name, clip, still_from in make_clips(work):
        shutil.rmtree(pictures_dir, True)
        os.mkdir(pictures_dir)
        run("ffmpeg", "-v", "error", "-i", clip, "-vf", "fps=25", os.path.join(pictures_dir, "%04d.png"))
        sources = sorted(os.listdir(pictures_dir))
        refs = [reference(os.path.join(pictures_dir, f)) for f in sources]
        box = refs[0][2]
        made = {}
        for tool, which, options in ourselves:
            d = os.path.join(work, "ours")
            run(which, "--fps", "25", *options, clip, d, "--force")
            with open(os.path.join(d, "ani.txt")) as f:
                lines = f.read().split()[2:]
            files = {n: dots_of(os.path.join(d, n), box) for n in set(lines)}
            made[tool] = [files[lines[min(i, len(lines) - 1)]] for i in range(len(sources))]
        out = os.path.join(work, "out")
        shutil.rmtree(out, True)
        os.mkdir(out)
        run("ffmpeg", "-v", "error", "-i", clip, "-i", palette, "-lavfi",
            "[0]fps=25,scale=%d:%d[s];[s][1]paletteuse=dither=floyd_steinberg" % box[:2], os.path.join(out, "%04d.png"))
        made["ffmpeg paletteuse floyd_steinberg"] = [dots_of(os.path.join(out, f), box) for f in sorted(os.listdir(out))]
        p = peers(work, palette)
        for tool in ("PIL convert('1')", "ImageMagick -monochrome", "netpbm pamditherbw"):
            made[tool] = []
            for f in sources:
                p[tool](os.path.join(pictures_dir, f), box, os.path.join(out, "one.png"))
                made[tool].append(dots_of(os.path.join(out, "one.png"), box))
        alone = None
        if still_from is not None:
            d = os.path.join(work, "alone")
            run(program, os.path.join(pictures_dir, sources[-1]), d, "--force")
            alone = ssim(refs[-1][0], dots_of(os.path.join(d, "000000.bmp"), box))
        for tool in names:
            shown = made[tool]
            n = min(len(shown), len(refs))
            s = [ssim(refs[i][0], shown[i]) for i in range(0, n, 5)]
            flips = []
            for i in range(1, n):
                steady = np.abs(refs[i][0] - refs[i - 1][0]) < 1.5 / 255
                if steady.any():
                    flips.append(float((shown[i] != shown[i - 1])[steady].mean()))
            row = ["%.3f" % np.mean(s), "%.2f %%" % (100 * np.mean(flips)) if flips else "-"]
            if still_from is not None:
                part = range(still_from + 5, n)
                row += ["%.3f" % np.mean([ssim(refs[i][0], shown[i]) for i in part]),
                        "%.2f %%" % (100 * max(float((shown[i] != shown[i - 1]).mean()) for i in part))]
                row += ["%.3f" % alone] if tool == names[0] else [""]
            rows.setdefault(name, {})[tool] = row
    for name, by_tool in rows.items():
        columns = ["ssim", "flips"] + (["still ssim", "max flips", "alone"] if len(next(iter(by_tool.values()))) > 2
                                       else [])
        table("Clip: " + name, columns, by_tool)


def main():
    program = os.path.abspath(sys.argv[1])
    args = sys.argv[2:]
    before = None
    if args[:1] == ["--before"]:
        before, args = os.path.abspath(args[1]), args[2:]
    kinds = args or ["text", "photos", "screens", "icons", "clips"]
    work = tempfile.mkdtemp(prefix="glowreel-content.")
    try:
        palette = os.path.join(work, "palette.png")
        Image.frombytes("L", (16, 16), bytes([0] * 128 + [255] * 128)).convert("RGB").save(palette)
        extra = {"glowreel-frames before (default)": ours(before, work)} if before else {}
        stills(program, work, palette, kinds, extra)
        if "clips" in kinds:
            clips(program, work, palette, before)
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
