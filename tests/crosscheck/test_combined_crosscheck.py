"""Cross-check of the ".combined" container in both directions: containers
written by the independent Python writer open in the program's reader, and
containers written by the program open in the Python reader, for every
envelope kind and both grades. The clock, trusted time and position of the
program's side are fixed through the crosscheck tool."""
import os
import sys

import crosscheck_env  # noqa: E402,F401  (must come before the format modules)

import hashlib
import json
import subprocess
import tempfile
import time
import unittest

os.environ["TZ"] = "UTC"
time.tzset()
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import combined_format as fmt  # noqa: E402

TOOL = os.environ.get("QUILLORA_TOOL", "")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "combined")
PASSWORD = "Kx7#mQ2!vLp9"
NOW_MS = 1797237015000          # 2026-12-14T08:30:15Z
START_MS = NOW_MS + 86400000    # a day later
END_MS = START_MS + 7 * 86400000
INSIDE_MS = START_MS + 3600000
TARGET = (55.755814, 37.617635)


def png(size, seed):
    body = hashlib.sha256(bytes([seed])).digest() * (size // 32 + 1)
    return (b"\x89PNG\r\n\x1a\n" + body)[:size]


def tool(*args):
    env = dict(os.environ, TZ="UTC")
    return subprocess.run([TOOL, *args], capture_output=True, timeout=600, env=env)


class CombinedCrosscheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.pw = self.path("pw", (PASSWORD + "\n").encode())
        self.images = [self.path(f"img{i}.png", png(1500 + i, i)) for i in range(2)]
        self.image_bytes = [png(1500 + i, i) for i in range(2)]
        self.plain = os.urandom(3000) + b"text " * 400

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name, data):
        p = os.path.join(self.dir, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def open_in_program(self, container, mode, **inputs):
        args = ["combined-decrypt", container, "--mode", mode, "--now-ms", str(NOW_MS)]
        if inputs.get("password"):
            args += ["--password-file", self.pw]
        for image in inputs.get("images", []):
            args += ["--image", image]
        if inputs.get("position"):
            args += ["--position", "%r,%r" % inputs["position"]]
        if inputs.get("trusted_ms"):
            args += ["--trusted-ms", str(inputs["trusted_ms"])]
        p = tool(*args)
        if p.returncode != 0:
            return None, json.loads(p.stderr.decode().strip().splitlines()[-1])["key"]
        return json.loads(p.stdout), None

    def write_in_program(self, kinds, military=False, name="source.txt", extra=(), plain=None):
        source = self.path(name, self.plain if plain is None else plain)
        out = os.path.join(self.dir, "out")
        os.makedirs(out, exist_ok=True)
        args = ["combined-encrypt", source, "--out-dir", out, "--now-ms", str(NOW_MS),
                "--trusted-ms", str(NOW_MS), *extra]
        if "password" in kinds:
            args += ["--password-file", self.pw]
        if "image" in kinds:
            for image in self.images:
                args += ["--image", image]
        if "geolocation" in kinds:
            args += ["--target", "%r,%r" % TARGET, "--radius", "120"]
        if "time" in kinds:
            args += ["--start", fmt.iso_local(START_MS), "--end", fmt.iso_local(END_MS)]
        if military:
            args.append("--military")
        p = tool(*args)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        with open(p.stdout.decode().strip(), "rb") as f:
            return f.read()

    def all_inputs(self):
        return {"password": PASSWORD, "images": self.images, "position": (55.7558, 37.6176),
                "trusted_ms": INSIDE_MS}

    # ---- Python writes, the program reads -----------------------------------------

    def test_python_containers_open_in_program(self):
        cases = [["password"], ["image"], ["geolocation"], ["time"], ["time", "password", "image", "geolocation"]]
        for military in (False, True):
            for kinds in cases:
                with self.subTest(kinds=kinds, military=military):
                    data = fmt.encrypt("report.pdf", self.plain,
                                       password=PASSWORD if "password" in kinds else None,
                                       images=self.image_bytes if "image" in kinds else None,
                                       target=TARGET if "geolocation" in kinds else None, radius=120.0,
                                       start_ms=START_MS if "time" in kinds else None,
                                       end_ms=END_MS if "time" in kinds else None,
                                       military=military, now_ms=NOW_MS, trusted_ms=NOW_MS)
                    container = self.path("py.combined", data)
                    for mode in ("and", "or"):
                        digest, key = self.open_in_program(container, mode, **self.all_inputs())
                        self.assertIsNone(key, f"{mode}: {key}")
                        self.assertEqual(digest["sha256"], hashlib.sha256(self.plain).hexdigest())
                        self.assertEqual(digest["extension"], ".pdf")

    def test_python_refusals_match(self):
        data = fmt.encrypt("a.bin", self.plain, password=PASSWORD, start_ms=START_MS, now_ms=NOW_MS)
        container = self.path("r.combined", data)
        # Before the start: `and` names the time, `or` opens with the password.
        _, key = self.open_in_program(container, "and", password=True, trusted_ms=NOW_MS)
        self.assertEqual(key, "capsule_time_not_met")
        digest, key = self.open_in_program(container, "or", password=True, trusted_ms=NOW_MS)
        self.assertIsNone(key)
        _, key = self.open_in_program(container, "and", trusted_ms=INSIDE_MS)
        self.assertEqual(key, "error_password_required")
        # The Python reader agrees.
        with self.assertRaises(fmt.Refused) as refused:
            fmt.decrypt(data, "and", password=PASSWORD, trusted_ms=NOW_MS)
        self.assertEqual(refused.exception.key, "capsule_time_not_met")

    def test_unescaped_beacon_and_marker_in_name(self):
        name = "x===ENCRYPTED_beaconEnd===y.txt"
        for escape in (False, True):
            data = fmt.encrypt(name, self.plain, password=PASSWORD, now_ms=NOW_MS, escape_beacon=escape)
            digest, key = self.open_in_program(self.path("b.combined", data), "and", password=True)
            self.assertIsNone(key)
            self.assertEqual(digest["sha256"], hashlib.sha256(self.plain).hexdigest())

    # ---- the program writes, Python reads --------------------------------------------

    def test_program_containers_open_in_python(self):
        cases = [["password"], ["image"], ["geolocation"], ["time"], ["time", "password", "image", "geolocation"]]
        for military in (False, True):
            for kinds in cases:
                with self.subTest(kinds=kinds, military=military):
                    data = self.write_in_program(kinds, military)
                    beacon, header_bytes, header, _ = fmt.split(data)
                    self.assertEqual(fmt.check_header_form(header_bytes, header), [])
                    self.assertEqual(list(header["envelopes"]), [k for k in fmt.ENVELOPE_ORDER if k in kinds])
                    self.assertEqual(fmt.beacon_json(beacon)["metadata"]["encryption_type"],
                                     "military" if military else "combined")
                    self.assertEqual(all(k in header for k in fmt.SIGNATURE_KEYS), military)
                    if military:
                        self.assertEqual(list(header)[-8:], fmt.SIGNATURE_KEYS)
                    for mode in ("and", "or"):
                        plain, ext = fmt.decrypt(data, mode, password=PASSWORD, images=self.image_bytes,
                                                 position=(55.7558, 37.6176), trusted_ms=INSIDE_MS,
                                                 now_ms=NOW_MS)
                        self.assertEqual(plain, self.plain)
                        self.assertEqual(ext, ".txt")

    def test_large_program_container_opens_in_python(self):
        # Past the size tried for compression the program seals the source a
        # piece at a time as it writes it, the MAC filled in last.
        big = os.urandom(20 * 1024 * 1024 + 4097)
        data = self.write_in_program(["password"], name="big.bin", plain=big)
        _, _, header, _ = fmt.split(data)
        record = json.loads(fmt.unb64(header["integrityData"]))
        self.assertEqual(fmt.unb64(record["sha256Hash"]), hashlib.sha256(big).digest())
        self.assertEqual(fmt.unb64(record["sha512Hash"]), hashlib.sha512(big).digest())
        self.assertEqual(fmt.unb64(record["blake2bHash"]), hashlib.blake2b(big).digest())
        plain, ext = fmt.decrypt(data, "and", password=PASSWORD, now_ms=NOW_MS)
        self.assertEqual(plain, big)
        self.assertEqual(ext, ".bin")

    def test_program_values_as_the_format_writes_them(self):
        data = self.write_in_program(["geolocation", "time"], extra=["--enhanced-gps", "--fix", "55.7558,37.6176,4"])
        _, _, header, _ = fmt.split(data)
        geo = header["envelopes"]["geolocation"]
        self.assertEqual((geo["targetLatitude"], geo["targetLongitude"], geo["radiusMeters"]),
                         ("55.7558", "37.6176", "120.0"))
        blob = fmt.unb64(geo["encryptedGeoKey"])
        self.assertEqual(len(blob), 60)
        fmt.AESGCM(hashlib.sha256(b"55.7558,37.6176").digest()).decrypt(blob[:12], blob[12:], None)
        self.assertEqual(geo["gpsAccuracy"], "4.0")
        self.assertEqual(geo["enhancedGPSVersion"], "1.0")
        t = header["envelopes"]["time"]
        self.assertEqual(t["scheduledTime"], fmt.iso_local(START_MS))
        self.assertEqual(t["reliableTimeUsed"], fmt.iso_utc(NOW_MS))
        self.assertEqual(t["timeTrustMode"], "strict")
        self.assertEqual(len(fmt.unb64(t["timeSalt"])), 32)
        data = self.write_in_program(["password"], name="lat.txt", extra=["--target", "10,20", "--radius", "5"])
        geo = fmt.split(data)[2]["envelopes"]["geolocation"]
        self.assertEqual((geo["targetLatitude"], geo["targetLongitude"]), ("10.0", "20.0"))

    def test_golden_containers_open_in_python(self):
        inputs = {"password": PASSWORD, "images": [png(1500, 1), png(1600, 2)]}
        # The images of the golden test are its own pattern; the password and
        # the other conditions suffice in `or`.
        for name in ("golden_password", "golden_military", "golden_all_four"):
            with self.subTest(name=name):
                with open(os.path.join(FIXTURES, name + ".combined"), "rb") as f:
                    data = f.read()
                _, header_bytes, header, _ = fmt.split(data)
                self.assertEqual(fmt.check_header_form(header_bytes, header), [])
                plain, ext = fmt.decrypt(data, "or", password=inputs["password"],
                                         position=(55.7558, 37.6176),
                                         trusted_ms=fmt.parse_iso_ms("2026-12-21T12:00:00.000")[0],
                                         now_ms=NOW_MS)
                self.assertEqual(ext, ".pdf")
                self.assertEqual(len(plain), 1500)


if __name__ == "__main__":
    unittest.main(verbosity=2)
