#!/usr/bin/env python3
"""Writes the test vectors of this folder with the program's own writers (the
crosscheck tool built beside quillora-cli), from fixed seeds, clocks and
inputs, and the line of expected.txt that says how each one must open.

    vectors/generate.py path/to/quillora-crosscheck-tool

The plaintexts, pictures and damaged variants are made here; every container
comes from the tool. With the same tool the files come out byte for byte the
same, except two things in the combined containers: the integrity record
holds the source file's last access time, and the military signing key
comes from the system.
"""
import base64
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# 2026-12-14T08:30:15Z: the clock of every writer. Combined windows are local
# times and are written with TZ=UTC, so readers must judge them with TZ=UTC too.
NOW_MS = 1797237015000
HOUR_MS = 3600_000
DAY_MS = 24 * HOUR_MS
TARGET = "55.755814,37.617635"   # stored as 55.7558,37.6176
NEAR = "55.7558,37.6176"
FAR = "55.7600,37.6176"           # about 470 m north of it

PASSWORD = "Correct-Horse-7!"  # meets the password rules of combined containers


def escape(value):
    """Values stay readable UTF-8; only what would split a line is escaped."""
    return value.replace("%", "%25").replace(" ", "%20").replace("=", "%3D")


def iso_utc(ms):
    import time
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ms // 1000)) + ".%03dZ" % (ms % 1000)


def stream(seed, n):
    """n bytes that follow from the seed."""
    out = bytearray()
    counter = 0
    while len(out) < n:
        out += hashlib.sha256(b"%d:%d" % (seed, counter)).digest()
        counter += 1
    return bytes(out[:n])


def text(name, lines=40):
    return ("Quillora test vector %s: the quick brown fox jumps over the lazy dog.\n" % name * lines).encode()


def png(width, height, seed):
    """An RGB PNG of noisy pixels (over 1 KiB, as visual passwords need)."""
    noise = stream(seed, width * height * 3)
    raw = b"".join(b"\x00" + noise[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


class Generator:
    def __init__(self, tool):
        self.tool = tool
        # A fixed folder and modification time: the combined header records
        # facts of its source file.
        self.tmp = os.path.join(tempfile.gettempdir(), "quillora-vectors")
        shutil.rmtree(self.tmp, ignore_errors=True)
        os.makedirs(self.tmp)
        self.lines = []
        self.env = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")

    def scratch(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (NOW_MS // 1000, NOW_MS // 1000))
        return path

    def put(self, rel, data):
        path = os.path.join(HERE, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return rel

    def read(self, rel):
        with open(os.path.join(HERE, rel), "rb") as f:
            return f.read()

    def run(self, *args, stdin=None):
        p = subprocess.run([self.tool, *args], input=stdin, capture_output=True, env=self.env, timeout=600)
        if p.returncode != 0:
            sys.exit("tool %s failed: %s" % (" ".join(args), p.stderr.decode()))
        return p.stdout

    def password_file(self, password):
        return self.scratch("pw-%s" % hashlib.sha256(password.encode()).hexdigest()[:8], (password + "\n").encode())

    def expect(self, rel, inputs, outcome, note=None):
        if note:
            self.lines.append("# " + note)
        words = [rel] + ["%s=%s" % (k, escape(v)) for k, v in inputs] + ["=>", outcome]
        self.lines.append(" ".join(words))

    @staticmethod
    def opens(data):
        return "opens %s %d" % (hashlib.sha256(data).hexdigest(), len(data))

    def moved(self, printed, rel):
        """Moves the container the tool wrote (its path on stdout) into place."""
        data = open(printed.decode().strip(), "rb").read()
        return self.put(rel, data)

    # ---- simple --------------------------------------------------------------------

    def simple(self):
        note = text("simple")
        src = self.scratch("note.txt", note)
        out = os.path.join(self.tmp, "out")
        os.makedirs(out, exist_ok=True)
        common = ["--out-dir", out, "--now-ms", str(NOW_MS)]

        rel = self.moved(self.run("simple-write", src, "--password-file", self.password_file(PASSWORD),
                                  "--seed", "101", *common), "simple/v2.simple")
        self.expect(rel, [("password", PASSWORD)], self.opens(note), "simple: one sealed box")
        self.expect(rel, [("password", PASSWORD[:-1] + "Y")], "refused svc_aes_data_decryption_failed")

        data = stream(102, 65536 + 1000)
        rel = self.moved(self.run("simple-write", self.scratch("data.bin", data), "--streaming", "--password-file",
                                  self.password_file(PASSWORD), "--seed", "102", *common), "simple/streaming.simple")
        self.expect(rel, [("password", PASSWORD)], self.opens(data), "simple: chunks of 64 KiB (a full one, a short one)")
        body = self.read(rel)
        start = body.index(b"\n", body.index(b"\n", body.index(b"\n") + 1) + 1) + 1
        rel = self.put("simple/streaming-last-chunk-dropped.simple", body[:start + 65536 + 28])
        self.expect(rel, [("password", PASSWORD)], "damaged",
                    "chunks are not bound to their count; the reader compares the length with originalSize")
        size = b'"originalSize":%d' % len(data)
        rel = self.put("simple/streaming-chunk-and-size-dropped.simple",
                       body[:start + 65536 + 28].replace(size, b'"originalSize":65536', 1))
        self.expect(rel, [("password", PASSWORD)], self.opens(data[:65536]),
                    "limit: originalSize is not authenticated either; edited with the chunk, the loss goes unseen")

        cyrillic = "пароль-2026"
        rel = self.moved(self.run("simple-write", src, "--password-file", self.password_file(cyrillic),
                                  "--seed", "103", *common), "simple/password-bytes.simple")
        self.expect(rel, [("password", cyrillic)], self.opens(note),
                    "password bytes: the low byte of each UTF-16 unit, so U+043F U+0430 ... equal ?0@>;L")
        self.expect(rel, [("password", "?0@>;L-2026")], self.opens(note))
        self.expect(rel, [("password", "пароль-2027")], "refused svc_aes_data_decryption_failed")

        v2 = self.read("simple/v2.simple")
        rel = self.put("simple/metadata-edited.simple", v2.replace(b'"originalExtension":".txt"',
                                                                   b'"originalExtension":".exe"', 1))
        self.expect(rel, [("password", PASSWORD)], self.opens(note),
                    "limit: the metadata line is not authenticated; an edited extension still opens")
        header_end = v2.index(b"\n", v2.index(b"\n", v2.index(b"\n") + 1) + 1) + 1
        rel = self.put("simple/truncated.simple", v2[:header_end + 20])
        self.expect(rel, [("password", PASSWORD)], "damaged", "a body shorter than one box")
        rel = self.put("simple/flipped-bit.simple", v2[:-1] + bytes([v2[-1] ^ 1]))
        self.expect(rel, [("password", PASSWORD)], "refused svc_aes_data_decryption_failed",
                    "a changed ciphertext byte reads the same as a wrong password")
        rel = self.put("simple/unknown-magic.simple", b"SIMPLE_V9" + v2[len(b"SIMPLE_V2"):])
        self.expect(rel, [("password", PASSWORD)], "damaged")

    # ---- combined ------------------------------------------------------------------

    def combined(self, images):
        out = os.path.join(self.tmp, "out")
        report = text("combined")
        src = self.scratch("report.txt", report)
        pw = self.password_file(PASSWORD)
        world = ["--out-dir", out, "--now-ms", str(NOW_MS), "--trusted-ms", str(NOW_MS)]

        rel = self.moved(self.run("combined-encrypt", src, "--password-file", pw, "--in-app-only", "--seed", "201",
                                  *world), "combined/password.combined")
        self.expect(rel, [("mode", "and"), ("password", PASSWORD)], self.opens(report),
                    "combined: a password envelope (the text is gzip-compressed inside)")
        self.expect(rel, [("mode", "or"), ("password", PASSWORD)], self.opens(report))
        self.expect(rel, [("mode", "and"), ("password", "Wrong-Horse-7!")], "refused error_wrong_password")
        self.expect(rel, [("mode", "or"), ("password", "Wrong-Horse-7!")], "refused capsule_no_conditions_met")
        self.expect(rel, [("mode", "and"), ("password", "short")], "refused error_password_too_short")
        self.expect(rel, [("mode", "and")], "refused error_password_required")
        whole = self.read(rel)
        after_beacon = whole.index(b"===ENCRYPTED_beaconEnd===\n") + len(b"===ENCRYPTED_beaconEnd===\n")
        rel2 = self.put("combined/no-beacon.combined", whole[after_beacon:])
        self.expect(rel2, [("mode", "and"), ("password", PASSWORD)], self.opens(report),
                    "the beacon block is optional")
        rel2 = self.put("combined/header-edited.combined",
                        whole.replace(b'"attachmentsAccess":"inAppOnly"', b'"attachmentsAccess":"allowSave"', 1))
        self.expect(rel2, [("mode", "and"), ("password", PASSWORD)], self.opens(report),
                    "limit: a standard header is not authenticated; in-app-only edited to allowSave still opens")
        header_end = whole.index(b"\n", after_beacon) + 1
        rel2 = self.put("combined/payload-short.combined", whole[:header_end + 20])
        self.expect(rel2, [("mode", "and"), ("password", PASSWORD)], "damaged", "a payload shorter than one box")

        data = stream(202, 3000)
        src_bin = self.scratch("photo.bin", data)
        image_args = ["--image", os.path.join(HERE, images[0]), "--image", os.path.join(HERE, images[1])]
        rel = self.moved(self.run("combined-encrypt", src_bin, *image_args, "--seed", "202", *world),
                         "combined/images.combined")
        self.expect(rel, [("mode", "and"), ("image", images[0]), ("image", images[1])], self.opens(data),
                    "combined: a visual password of two pictures, in order")
        self.expect(rel, [("mode", "and"), ("image", images[1]), ("image", images[0])],
                    "refused capsule_images_invalid")
        self.expect(rel, [("mode", "and"), ("image", images[0])], "refused error_image_count_mismatch")

        rel = self.moved(self.run("combined-encrypt", src_bin, "--target", TARGET, "--radius", "250",
                                  "--seed", "203", *world), "combined/place.combined")
        self.expect(rel, [("mode", "and"), ("position", NEAR)], self.opens(data),
                    "combined: a place (stored rounded to 4 decimals) and a radius of 250 m")
        self.expect(rel, [("mode", "and"), ("position", FAR)], "refused capsule_geo_not_met")

        start, end = "2026-12-14T08:00:00.000", "2026-12-14T09:00:00.000"
        rel = self.moved(self.run("combined-encrypt", src_bin, "--start", start, "--end", end, "--seed", "204",
                                  *world), "combined/window.combined")
        self.expect(rel, [("mode", "and"), ("trusted", iso_utc(NOW_MS))], self.opens(data),
                    "combined: a time window of local times (TZ=UTC); both ends excluded")
        self.expect(rel, [("mode", "and"), ("trusted", "2026-12-14T07:59:00.000Z")], "refused capsule_time_not_met")
        self.expect(rel, [("mode", "and"), ("trusted", "2026-12-14T08:00:00.000Z")], "refused capsule_time_not_met")
        self.expect(rel, [("mode", "and"), ("trusted", "2026-12-14T09:00:00.000Z")], "refused capsule_time_not_met")
        self.expect(rel, [("mode", "and")], "refused time_policy_sync_failed", "no trusted time at all")

        rel = self.moved(self.run("combined-encrypt", src, "--password-file", pw, *image_args, "--target", TARGET,
                                  "--radius", "250", "--start", start, "--end", end, "--seed", "205", *world),
                         "combined/all-four.combined")
        everything = [("password", PASSWORD), ("image", images[0]), ("image", images[1]), ("position", NEAR)]
        self.expect(rel, [("mode", "and")] + everything + [("trusted", iso_utc(NOW_MS))], self.opens(report),
                    "combined: all four conditions")
        self.expect(rel, [("mode", "and")] + everything + [("trusted", "2026-12-14T07:00:00.000Z")],
                    "refused capsule_time_not_met")
        self.expect(rel, [("mode", "or"), ("password", "Wrong-Horse-7!"), ("image", images[0]),
                          ("image", images[1]), ("position", FAR), ("trusted", "2026-12-14T07:00:00.000Z")],
                    self.opens(report), "or: the pictures alone open it")

        rel = self.moved(self.run("combined-encrypt", src, "--password-file", pw, "--military", "--in-app-only",
                                  "--seed", "206", *world), "combined/military.combined")
        self.expect(rel, [("mode", "and"), ("password", PASSWORD), ("now", iso_utc(NOW_MS + DAY_MS))],
                    self.opens(report), "military grade: a second cipher layer and a signature valid for 30 days")
        self.expect(rel, [("mode", "and"), ("password", PASSWORD), ("now", iso_utc(NOW_MS + 31 * DAY_MS))],
                    "refused error_signature_invalid")
        mil = self.read(rel)
        rel = self.put("combined/military-header-edited.combined",
                       mil.replace(b'"attachmentsAccess":"inAppOnly"', b'"attachmentsAccess":"allowSave"', 1))
        self.expect(rel, [("mode", "and"), ("password", PASSWORD), ("now", iso_utc(NOW_MS + DAY_MS))],
                    "refused error_signature_invalid", "the signature covers a military header")

    # ---- capsule -------------------------------------------------------------------

    def capsule(self, images):
        message = "Привет — meet me at noon ✓\n"
        msg = self.scratch("message.txt", message.encode())
        attach = [self.scratch("notes.txt", text("capsule", 5)), os.path.join(HERE, images[2])]
        digest = message.encode() + text("capsule", 5) + self.read(images[2])
        now_us = NOW_MS * 1000
        base = ["--title", "Test vector", "--message-file", msg, "--now-us", str(now_us)]
        for a in attach:
            base += ["--attach", a]

        def build(rel, seed, *args):
            out = os.path.join(HERE, rel)
            os.makedirs(os.path.dirname(out), exist_ok=True)
            self.run("capsule-build", "--out", out, *base, "--seed", str(seed), *args)
            return rel

        phrase = "Пароль-Ёж 2026"
        rel = build("capsule/password.qzcaps", 301, "--password-file", self.password_file(phrase), "--policy", "and")
        self.expect(rel, [("password", phrase)], self.opens(digest),
                    "capsule: a password; SHA-256 over the message and then each attachment")
        self.expect(rel, [("password", " " + phrase + " ")], self.opens(digest),
                    "capsule passwords are trimmed of blanks")
        self.expect(rel, [("password", phrase.lower())], "refused capsule_password_invalid")
        self.expect(rel, [], "refused capsule_password_required")

        start, end = NOW_MS - HOUR_MS, NOW_MS + HOUR_MS
        rel = build("capsule/window.qzcaps", 302, "--start", iso_utc(start), "--end", iso_utc(end), "--policy", "and")
        self.expect(rel, [("trusted", iso_utc(NOW_MS))], self.opens(digest),
                    "capsule: a time window in UTC; both ends included")
        self.expect(rel, [("trusted", iso_utc(start))], self.opens(digest))
        self.expect(rel, [("trusted", iso_utc(end + 1))], "refused capsule_time_not_met")

        rel = build("capsule/images.qzcaps", 303, "--image", os.path.join(HERE, images[0]), "--image",
                    os.path.join(HERE, images[1]), "--policy", "and")
        self.expect(rel, [("image", images[0]), ("image", images[1])], self.opens(digest),
                    "capsule: a visual password of picture fingerprints")
        self.expect(rel, [("image", images[1]), ("image", images[0])], "refused capsule_images_invalid")
        self.expect(rel, [], "refused capsule_images_required")

        rel = build("capsule/place.qzcaps", 304, "--target", TARGET, "--radius", "250", "--policy", "and")
        self.expect(rel, [("position", NEAR)], self.opens(digest), "capsule: a place")
        self.expect(rel, [("position", FAR)], "refused capsule_geo_not_met")

        rel = build("capsule/any.qzcaps", 305, "--password-file", self.password_file(phrase), "--target", TARGET,
                    "--radius", "250", "--policy", "or")
        self.expect(rel, [("password", "wrong"), ("position", NEAR)], self.opens(digest),
                    "capsule: any one of a password and a place")
        self.expect(rel, [("password", "wrong"), ("position", FAR)], "refused capsule_no_conditions_met")

        older = "secret "
        out = os.path.join(HERE, "capsule/older-form.qzcaps")
        self.run("capsule-older-form", "--out", out, "--password-file", self.password_file(older), "--message-file",
                 msg, "--seed", "306")
        self.expect("capsule/older-form.qzcaps", [("password", older)], self.opens(message.encode()),
                    "the older password-only capsule: the password is not trimmed")
        self.expect("capsule/older-form.qzcaps", [("password", "secret")], "refused svc_aes_data_decryption_failed")

        whole = self.read("capsule/password.qzcaps")
        rel = self.put("capsule/unknown-magic.qzcaps", b"QZCAPS9" + whole[7:])
        self.expect(rel, [("password", phrase)], "damaged")

    # ---- the older header-line files ------------------------------------------------

    def legacy(self):
        hexpw = PASSWORD.encode().hex()
        pdf = stream(401, 2500)
        rel = self.put("legacy/report.enc", self.run("legacy-write", "enc", "--password-utf8", hexpw, "--ext", ".pdf",
                                                     "--seed", "401", stdin=pdf))
        self.expect(rel, [("password", PASSWORD)], self.opens(pdf), ".enc: EXT and SALT lines, one box")
        self.expect(rel, [("password", "Wrong-Horse-7!")], "refused svc_aes_data_decryption_failed")
        rel = self.put("legacy/streamed.enc", self.run("legacy-write", "enc-streamed", "--password-utf8", hexpw,
                                                       "--ext", ".pdf", "--chunk", "1000", "--seed", "402", stdin=pdf))
        self.expect(rel, [("password", PASSWORD)], self.opens(pdf), ".enc streamed: chunks with a length field")
        letter = text("timeenc", 3)
        rel = self.put("legacy/letter.timeenc", self.run("legacy-write", "timeenc", "--password-utf8", hexpw, "--ext",
                                                         ".txt", "--time", str(NOW_MS), "--seed", "403", stdin=letter))
        self.expect(rel, [("password", PASSWORD), ("trusted", iso_utc(NOW_MS))], self.opens(letter),
                    ".timeenc: opens from its TIME on, by the trusted clock")
        self.expect(rel, [("password", PASSWORD), ("trusted", iso_utc(NOW_MS - 1))], "refused svc_feat_time_file_locked")
        rel = self.put("legacy/place.geo_encrypted", self.run("legacy-write", "geo", "--password-utf8", hexpw, "--ext",
                                                              ".txt", "--seed", "404", stdin=letter))
        self.expect(rel, [("password", PASSWORD), ("target", NEAR), ("radius", "100"), ("position", NEAR)],
                    self.opens(letter), ".geo_encrypted: the reader states the place; the file does not hold it")
        self.expect(rel, [("password", PASSWORD), ("target", NEAR), ("radius", "100"), ("position", FAR)],
                    "refused svc_feat_geo_current_location_outside_radius")

    def generate(self):
        for sub in ("simple", "combined", "capsule", "legacy", "images"):
            shutil.rmtree(os.path.join(HERE, sub), ignore_errors=True)
        images = [self.put("images/%s.png" % n, png(24, 20, seed)) for n, seed in (("a", 1), ("b", 2), ("c", 3))]
        self.simple()
        self.combined(images)
        self.capsule(images)
        self.legacy()
        with open(os.path.join(HERE, "expected.txt"), "w", encoding="utf-8") as f:
            f.write("# Written by generate.py; see README.md for what each line means.\n")
            f.write("# FILE [INPUT=VALUE ...] => opens SHA256 SIZE | refused KEY | damaged\n")
            f.write("\n".join(self.lines) + "\n")
        shutil.rmtree(self.tmp)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    Generator(os.path.abspath(sys.argv[1])).generate()
