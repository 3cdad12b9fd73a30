"""Side by side at the module's 128 x 64: glowreel-frames in its two tones
against PIL's convert('1'), ImageMagick's -monochrome and ordered dither and
ffmpeg's paletteuse, on pictures and clips nobody here made (scikit-image's,
matplotlib's and OpenCV's sample data, from Debian's packages).

Measures, over the part of the display the picture covers:
  ssim    SSIM of the dots, blurred by a Gaussian of 1 dot as an eye a few
          steps away blurs them, against the source at the display's size in
          code values, blurred the same: how recognisable the picture is.
  lit     the share of lit dots.
  light   lit share over the source's light (its mean in linear light):
          1.00 is physically faithful.
  flips   for clips: the share of dots whose source did not change that flip
          from one frame to the next.

  /usr/bin/python3 bench/glowreel-frames/tone.py GLOWREEL_FRAMES [PICTURE.png]
prints a table and, given PICTURE.png, writes the side-by-side picture."""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw
from scipy.ndimage import gaussian_filter
from skimage.metrics import structural_similarity

W, H = 128, 64
SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data"
MPL = "/usr/share/matplotlib/mpl-data/sample_data"
OPENCV = "/usr/share/doc/opencv-doc/examples/data"
STILLS = [SKIMAGE + "/astronaut.png", SKIMAGE + "/camera.png", SKIMAGE + "/coffee.png",
          SKIMAGE + "/chelsea.png", MPL + "/grace_hopper.jpg", OPENCV + "/baboon.jpg",
          OPENCV + "/fruits.jpg", OPENCV + "/messi5.jpg", OPENCV + "/HappyFish.jpg"]
# (clip, start, seconds): the dark film clip, a street, a tree in the wind.
CLIPS = [(OPENCV + "/Megamind.avi", 1, 4), (OPENCV + "/vtest.avi", 10, 8), (OPENCV + "/tree.avi", 5, 4)]
SHOWN = [MPL + "/grace_hopper.jpg", OPENCV + "/Megamind.avi", SKIMAGE + "/astronaut.png", OPENCV + "/messi5.jpg"]


def linear(code):
    return np.where(code <= 0.04045, code / 12.92, ((code + 0.055) / 1.055) ** 2.4)


def encoded(light):
    return np.where(light <= 0.0031308, light * 12.92, 1.055 * np.power(light, 1 / 2.4) - 0.055)


def fit_box(width, height):
    s = min(W / width, H / height)
    fw, fh = max(1, min(W, round(width * s))), max(1, min(H, round(height * s)))
    return fw, fh, (W - fw) // 2, (H - fh) // 2


def reference(path):
    """The source at the display's size, area-averaged in linear light, in
    code values 0..1, and its box on the display."""
    im = Image.open(path).convert("L")
    fw, fh, x, y = fit_box(*im.size)
    light = Image.fromarray(linear(np.asarray(im, dtype=np.float64) / 255).astype(np.float32), "F")
    small = np.asarray(light.resize((fw, fh), Image.BOX), dtype=np.float64)
    return encoded(np.clip(small, 0, 1)), (fw, fh, x, y)


def run(*args, cwd=None):
    subprocess.run(args, check=True, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def dots_of(path, box):
    """Lit dots of a 1-bit or grey picture, the picture's box only."""
    fw, fh, x, y = box
    a = np.asarray(Image.open(path).convert("L"), dtype=np.uint8) >= 128
    if a.shape == (H, W):
        return a[y:y + fh, x:x + fw]
    return a[:fh, :fw]


def tools(frames_program, work, palette):
    """name -> function(source picture, box, out png) making its dots."""
    def ours(tone, dither):
        def make(src, box, out):
            d = os.path.join(work, "ours")
            run(frames_program, "--tone", tone, "--dither", dither, src, d, "--force")
            shutil.copy(os.path.join(d, "000000.bmp"), out)
        return make

    def pil(src, box, out):
        fw, fh, _, _ = box
        Image.open(src).convert("L").resize((fw, fh)).convert("1").save(out)

    def magick(*how):
        def make(src, box, out):
            run("convert", src, "-resize", "%dx%d!" % box[:2], *how, out)
        return make

    def paletteuse(dither):
        def make(src, box, out):
            run("ffmpeg", "-v", "error", "-y", "-i", src, "-i", palette, "-lavfi",
                "[0]scale=%d:%d[s];[s][1]paletteuse=dither=%s" % (box[0], box[1], dither), out)
        return make

    return {
        "glowreel-frames perceptual": ours("perceptual", "floyd-steinberg"),
        "glowreel-frames faithful": ours("faithful", "floyd-steinberg"),
        "glowreel-frames perceptual ordered": ours("perceptual", "ordered"),
        "glowreel-frames faithful ordered": ours("faithful", "ordered"),
        "PIL convert('1')": pil,
        "ImageMagick -monochrome": magick("-monochrome"),
        "ImageMagick -ordered-dither o8x8": magick("-colorspace", "Gray", "-ordered-dither", "o8x8"),
        "ffmpeg paletteuse floyd_steinberg": paletteuse("floyd_steinberg"),
        "ffmpeg paletteuse bayer": paletteuse("bayer"),
    }


def measure(ref, dots):
    blurred = gaussian_filter(dots.astype(np.float64), 1.0, mode="nearest")
    seen = gaussian_filter(ref, 1.0, mode="nearest")
    ssim = structural_similarity(seen, blurred, data_range=1.0)
    light = float(linear(ref).mean())
    lit = float(dots.mean())
    return ssim, lit, lit / max(light, 1e-6)


def main():
    frames_program = os.path.abspath(sys.argv[1])
    picture = sys.argv[2] if len(sys.argv) > 2 else None
    work = tempfile.mkdtemp(prefix="glowreel-tone.")
    try:
        palette = os.path.join(work, "palette.png")
        # paletteuse wants 256 entries: black and white, 128 of each.
        Image.frombytes("L", (16, 16), bytes([0] * 128 + [255] * 128)).convert("RGB").save(palette)
        makers = tools(frames_program, work, palette)
        results = {name: {"ssim": [], "light": [], "dark ssim": [], "flips": []} for name in makers}
        shown = {}

        def one(src, label, dark):
            ref, box = reference(src)
            row = {"source": (ref, box)}
            for name, make in makers.items():
                out = os.path.join(work, "out.png")
                make(src, box, out)
                dots = dots_of(out, box)
                ssim, lit, ratio = measure(ref, dots)
                results[name]["ssim"].append(ssim)
                results[name]["light"].append(ratio)
                if dark:
                    results[name]["dark ssim"].append(ssim)
                row[name] = dots
            return row

        for src in STILLS:
            row = one(src, os.path.basename(src), False)
            if src in SHOWN:
                shown[src] = row
        for clip, start, seconds in CLIPS:
            # Every frame of the stretch as a picture, so that each tool sees
            # the same pictures; stability from consecutive frames.
            d = os.path.join(work, "clip")
            shutil.rmtree(d, True)
            os.mkdir(d)
            run("ffmpeg", "-v", "error", "-ss", str(start), "-t", str(seconds), "-i", clip, os.path.join(d, "%04d.png"))
            pictures = sorted(os.listdir(d))
            previous = {}
            dark = "Megamind" in clip
            for n, name in enumerate(pictures):
                src = os.path.join(d, name)
                ref, box = reference(src)
                for tool, make in makers.items():
                    out = os.path.join(work, "out.png")
                    make(src, box, out)
                    dots = dots_of(out, box)
                    if n % 5 == 0:
                        ssim, lit, ratio = measure(ref, dots)
                        results[tool]["ssim"].append(ssim)
                        results[tool]["light"].append(ratio)
                        if dark:
                            results[tool]["dark ssim"].append(ssim)
                    if tool in previous:
                        pref, pdots = previous[tool]
                        still = np.abs(pref - ref) < 1.5 / 255
                        if still.any():
                            results[tool]["flips"].append(float((pdots != dots)[still].mean()))
                    previous[tool] = (ref, dots)
                    if clip in SHOWN and n == len(pictures) // 2:
                        shown.setdefault(clip, {"source": (ref, box)})[tool] = dots

        print("%-36s %6s %10s %6s %8s" % ("", "ssim", "dark ssim", "light", "flips"))
        for name, r in results.items():
            flips = "%.2f %%" % (100 * np.mean(r["flips"])) if r["flips"] else "-"
            print("%-36s %6.3f %10.3f %6.2f %8s" % (name, np.mean(r["ssim"]), np.mean(r["dark ssim"]),
                                                    np.median(r["light"]), flips))
        if picture:
            columns = ["source", "glowreel-frames perceptual", "glowreel-frames faithful", "PIL convert('1')",
                       "ImageMagick -monochrome", "ffmpeg paletteuse floyd_steinberg", "ffmpeg paletteuse bayer"]
            titles = ["source", "perceptual (default)", "faithful", "PIL convert('1')", "ImageMagick -monochrome",
                      "paletteuse floyd_steinberg", "paletteuse bayer"]
            scale, label, gap = 2, 14, 4
            sheet = Image.new("L", (gap + len(columns) * (W * scale + gap), label + len(shown) * (H * scale + gap)), 40)
            draw = ImageDraw.Draw(sheet)
            for c, title in enumerate(titles):
                draw.text((gap + c * (W * scale + gap) + 2, 2), title, fill=255)
            for r, src in enumerate(shown):
                ref, (fw, fh, x, y) = shown[src]["source"]
                for c, name in enumerate(columns):
                    panel = np.zeros((H, W))
                    panel[y:y + fh, x:x + fw] = ref if name == "source" else shown[src][name]
                    tile = Image.fromarray((panel * 255).round().astype(np.uint8), "L")
                    tile = tile.resize((W * scale, H * scale), Image.NEAREST)
                    sheet.paste(tile, (gap + c * (W * scale + gap), label + r * (H * scale + gap)))
            sheet.save(picture, optimize=True)
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
