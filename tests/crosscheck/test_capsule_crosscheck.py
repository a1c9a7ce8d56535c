"""Cross-check of the ".qzcaps" capsule in both directions: capsules written by
the independent Python writer open in the program's codec and the reverse,
for every condition and both policies, with microsecond times and a Cyrillic
password; and visual fingerprints of generated PNG and BMP pictures computed
here equal the program's."""
import os
import sys

import crosscheck_env  # noqa: E402,F401  (must come before the format modules)

import hashlib
import json
import subprocess
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import capsule_format as fmt  # noqa: E402

TOOL = os.environ.get("QUILLORA_TOOL", "")
NOW_US = 1797237015123456          # 2026-12-14T08:30:15.123456Z
START_US = NOW_US - 3600_000_000 + 7
END_US = NOW_US + 3600_000_000 + 999
TARGET = (55.755814, 37.617635)
PASSWORD = "Пароль-Ёж 2026"


def tool(*args):
    return subprocess.run([TOOL, *args], capture_output=True, timeout=600, env=dict(os.environ, TZ="UTC"))


def pixels(width, height, seed):
    return [[((x * 37 + seed * 11) & 0xFF, (y * 53 + seed * 7) & 0xFF, ((x ^ y) * 29 + seed) & 0xFF)
             for x in range(width)] for y in range(height)]


class CapsuleCrosscheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.pw = self.path("pw", (PASSWORD + "\n").encode())
        self.image_bytes = [fmt.write_png(23, 17, pixels(23, 17, 1), 2), fmt.write_bmp(12, 10, pixels(12, 10, 2))]
        self.images = [self.path("a.png", self.image_bytes[0]), self.path("b.bmp", self.image_bytes[1])]
        self.attachments = [("report.pdf", os.urandom(2000)), ("фото.png", self.image_bytes[0]), ("", b"")]
        self.message = "Привет — meet at noon ✓"

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name, data):
        p = os.path.join(self.dir, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    # ---- fingerprints ---------------------------------------------------------------

    def test_fingerprints_match(self):
        palette = [(i * 40 % 256, 255 - i * 30, i * 17) for i in range(8)]
        cases = {
            "rgb": fmt.write_png(23, 17, pixels(23, 17, 3), 2),
            "rgb filtered": fmt.write_png(40, 33, pixels(40, 33, 4), 2, filters=(0, 1, 2)),
            "smaller than the hash": fmt.write_png(5, 3, pixels(5, 3, 5), 2),
            "single pixel": fmt.write_png(1, 1, [[(200, 10, 30)]], 2),
            "rgba": fmt.write_png(19, 21, [[(r, g, b, (r + g) & 0xFF) for (r, g, b) in row]
                                           for row in pixels(19, 21, 6)], 6),
            "grey": fmt.write_png(18, 16, [[(x * 13 + y * 7) & 0xFF for x in range(18)] for y in range(16)], 0),
            "palette": fmt.write_png(31, 29, [[(x * y + x) % 8 for x in range(31)] for y in range(29)], 3,
                                     palette=palette),
            "bmp": fmt.write_bmp(33, 20, pixels(33, 20, 7)),
            "bmp narrow": fmt.write_bmp(9, 8, pixels(9, 8, 8)),
            "not a picture": b"plain text that is no image at all",
        }
        for name, data in cases.items():
            with self.subTest(name):
                p = tool("capsule-fingerprint", self.path("img", data))
                self.assertEqual(p.returncode, 0, p.stderr.decode())
                expected = fmt.fingerprint(data)
                self.assertEqual(len(expected), 33 if name == "not a picture" else 137)
                self.assertEqual(p.stdout.decode().strip(), expected.hex())

    # ---- Python writes, the program reads -----------------------------------------------

    def open_in_program(self, data, *, password=True, images=True, position=True, trusted_us=NOW_US):
        args = ["capsule-open", self.path("in.qzcaps", data), "--now-us", str(NOW_US)]
        if password:
            args += ["--password-file", self.pw]
        if images:
            for image in self.images:
                args += ["--image", image]
        if position:
            args += ["--position", "55.7558,37.6176"]
        if trusted_us is not None:
            args += ["--trusted-ms", str(trusted_us // 1000)]
        p = tool(*args)
        if p.returncode != 0:
            return None, json.loads(p.stderr.decode().strip().splitlines()[-1])["key"]
        return json.loads(p.stdout), None

    def python_capsule(self, kinds, mode):
        return fmt.build(self.attachments, capsule_id="k3v9q0w2m7ax_1797237015123", title="Отчёт",
                         created_us=NOW_US, message=self.message,
                         password=PASSWORD if "password" in kinds else None,
                         images=self.image_bytes if "image" in kinds else None,
                         target=TARGET if "geolocation" in kinds else None, radius=120.0,
                         start_us=START_US if "time" in kinds else None,
                         end_us=END_US if "time" in kinds else None, mode=mode, instruction="open me",
                         show_timer=True, profile="balanced")

    def test_python_capsules_open_in_program(self):
        cases = [["password"], ["time"], ["image"], ["geolocation"], ["password", "time", "image", "geolocation"]]
        for mode in ("and", "or"):
            for kinds in cases:
                with self.subTest(kinds=kinds, mode=mode):
                    result, error = self.open_in_program(self.python_capsule(kinds, mode))
                    self.assertIsNone(error)
                    self.assertEqual(result["message"], self.message)
                    self.assertEqual(result["id"], "k3v9q0w2m7ax_1797237015123")
                    self.assertEqual(result["createdAt"], "2026-12-14T08:30:15.123456Z")
                    self.assertEqual([(a["name"], a["size"], a["sha256"]) for a in result["attachments"]],
                                     [(n, len(d), hashlib.sha256(d).hexdigest()) for n, d in self.attachments])
                    mask = sum(fmt.BITS[k] for k in kinds)
                    self.assertEqual(result["policyMask"], mask)
                    self.assertEqual(result["policyOp"], 0 if len(kinds) < 2 else (1 if mode == "and" else 2))
                    self.assertEqual(result["visualLabel"], "Отчёт")

    def test_python_refusals_match(self):
        everything = self.python_capsule(["password", "time", "image", "geolocation"], "and")
        cases = [({"password": False}, "capsule_password_required"),
                 ({"images": False}, "capsule_images_required"),
                 ({"position": False}, "capsule_geo_not_met"),
                 ({"trusted_us": END_US + 1000}, "capsule_time_not_met"),
                 ({"trusted_us": None}, "time_policy_sync_failed")]
        for change, key in cases:
            with self.subTest(key):
                self.assertEqual(self.open_in_program(everything, **change), (None, key))
        either = self.python_capsule(["password", "image"], "or")
        result, _ = self.open_in_program(either, password=False)
        self.assertEqual(result["message"], self.message)
        self.assertEqual(self.open_in_program(either, password=False, images=False),
                         (None, "capsule_no_conditions_met"))

    # ---- the program writes, Python reads ---------------------------------------------------

    def program_capsule(self, kinds, mode):
        out = os.path.join(self.dir, "out.qzcaps")
        message = self.path("message.txt", self.message.encode())
        args = ["capsule-build", "--out", out, "--title", "Отчёт", "--message-file", message, "--policy", mode,
                "--now-us", str(NOW_US), "--profile", "balanced", "--timer", "--instruction", "open me"]
        for name, data in self.attachments[:2]:
            args += ["--attach", self.path(name, data)]
        if "password" in kinds:
            args += ["--password-file", self.pw]
        if "image" in kinds:
            for image in self.images:
                args += ["--image", image]
        if "geolocation" in kinds:
            args += ["--target", "%r,%r" % TARGET, "--radius", "120"]
        if "time" in kinds:
            args += ["--start", fmt.iso_utc_us(START_US), "--end", fmt.iso_utc_us(END_US)]
        p = tool(*args)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        with open(out, "rb") as f:
            return f.read()

    def test_program_capsules_open_in_python(self):
        cases = [["password"], ["time"], ["image"], ["geolocation"], ["password", "time", "image", "geolocation"]]
        inputs = {"password": PASSWORD, "images": self.image_bytes, "location": (55.7558, 37.6176),
                  "now_us": NOW_US, "trusted_us": NOW_US}
        for mode in ("and", "or"):
            for kinds in cases:
                with self.subTest(kinds=kinds, mode=mode):
                    data = self.program_capsule(kinds, mode)
                    result = fmt.open_capsule(data, **inputs)
                    payload = result["payload"]
                    self.assertEqual(payload["message"], self.message)
                    self.assertEqual(payload["createdAt"], "2026-12-14T08:30:15.123456Z")
                    self.assertEqual(payload["recipientInstruction"], "open me")
                    self.assertEqual(list(payload), ["id", "title", "createdAt", "message", "attachmentsAccess",
                                                     "recipientInstruction", "visualType", "visualLabel",
                                                     "visualCover", "visualCoverName", "visualEmoji", "attachments"])
                    self.assertEqual(result["attachments"], self.attachments[:2])
                    header, _ = fmt.split(data)
                    self.assertEqual(list(header), ["v", "suite", "mode", "envelopes", "createdAt", "title",
                                                    "showUnlockTimer", "wm", "wmv"])
                    self.assertEqual(list(header["envelopes"]), [k for k in fmt.ENVELOPE_ORDER if k in kinds])
                    if "time" in kinds:
                        e = header["envelopes"]["time"]
                        self.assertEqual(e["notBefore"], fmt.iso_utc_us(START_US))
                        self.assertEqual(e["notAfter"], fmt.iso_utc_us(END_US))
                        self.assertEqual(e["timeTrustMode"], "balanced")
                    if "geolocation" in kinds:
                        e = header["envelopes"]["geolocation"]
                        self.assertEqual((e["targetLatitude"], e["targetLongitude"], e["radiusMeters"]),
                                         ("55.7558", "37.6176", "120.0"))
        # A wrong Cyrillic password is refused by Python as well.
        data = self.program_capsule(["password"], "and")
        with self.assertRaises(fmt.Refused) as refused:
            fmt.open_capsule(data, password="Пароль-Ёж 2025")
        self.assertEqual(refused.exception.key, "capsule_password_invalid")


if __name__ == "__main__":
    unittest.main()
