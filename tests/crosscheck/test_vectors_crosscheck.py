"""Every published test vector (vectors/expected.txt) read by the independent
Python readers of the formats must come out as its line says: opened to that
SHA-256 and size, refused with that key, or found damaged. A line whose
expectation is changed must fail."""
import os
import sys

import crosscheck_env  # noqa: F401  (must come before the format modules)

import base64
import hashlib
import math
import tempfile
import time
import unittest
from urllib.parse import unquote

from cryptography.exceptions import InvalidTag

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import capsule_format  # noqa: E402
import combined_format  # noqa: E402
import legacy_format  # noqa: E402
import simple_format  # noqa: E402

# Combined time windows are local times; the vectors were written in UTC.
os.environ["TZ"] = "UTC"
time.tzset()

VECTORS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "vectors")
DEFAULT_NOW = "2026-12-14T08:30:15.000Z"
COMBINED_DAMAGE = {"error_invalid_format", "error_conditions_not_met", "error_corrupted_file"}
CAPSULE_DAMAGE = {"invalid_capsule_format", "invalid_capsule_payload"}


class Refused(Exception):
    def __init__(self, key):
        super().__init__(key)
        self.key = key


def parse_line(line):
    """(file, inputs as a list of (name, value), expected outcome)."""
    words = line.split()
    arrow = words.index("=>")
    inputs = []
    for word in words[1:arrow]:
        name, _, value = word.partition("=")
        inputs.append((name, unquote(value)))
    return words[0], inputs, " ".join(words[arrow + 1:])


def epoch_ms(iso):
    return combined_format.parse_iso_ms(iso)[0]


def point(text):
    lat, lon = text.split(",")
    return float(lat), float(lon)


def opens(data):
    return "opens %s %d" % (hashlib.sha256(data).hexdigest(), len(data))


# ---- the two older files this check reads with its own few lines ----------------------

def salt_after(data, at):
    """A "SALT:" line starting at `at`: (salt, offset after it), else (None, at)."""
    if data[at:at + 5] == b"SALT:":
        lf = data.index(b"\n", at)
        value = data[at + 5:lf].strip()
        if value:
            return base64.b64decode(value, validate=True), lf + 1
    return None, at


def read_timeenc(data, password, trusted_ms):
    end = next((i for i in range(len(data) - 1) if data[i] == 0x0A and data[i + 1] != 0x54), None)
    if end is None:
        raise legacy_format.FormatError("no header end")
    unlock = None
    for line in data[:end].split(b"\n"):
        if line.startswith(b"TIME:"):
            try:
                unlock = int(line[5:].strip())
            except ValueError:
                pass
    if unlock is None:
        raise legacy_format.FormatError("no TIME")
    if trusted_ms is None or trusted_ms < unlock:
        raise Refused("svc_feat_time_file_locked")
    salt, body = salt_after(data, end + 1)
    if salt is None:
        raise legacy_format.FormatError("no salt")
    return legacy_format.open_box(simple_format.derive_key(password, salt), data[body:])


def haversine(a, b):
    (lat1, lon1), (lat2, lon2) = a, b
    p1, p2 = math.radians(lat1), math.radians(lat2)
    h = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(math.radians(lon2 - lon1) / 2) ** 2
    return 2 * 6371000 * math.asin(math.sqrt(h))


def read_geo(data, password, target, radius, position):
    if not 10 <= radius <= 1000:
        raise Refused("svc_feat_geo_radius_out_of_range")
    if haversine(target, position) > radius:
        raise Refused("svc_feat_geo_current_location_outside_radius")
    lf = data.index(b"\n")
    if not data.startswith(b"EXT:"):
        raise legacy_format.FormatError("no EXT")
    salt, body = salt_after(data, lf + 1)
    if salt is None:
        raise legacy_format.FormatError("no salt")
    return legacy_format.open_box(simple_format.derive_key(password, salt), data[body:])


# ---- one vector ---------------------------------------------------------------------------

def outcome(path, inputs):
    """How the Python readers judge one vector: the outcome text of expected.txt."""
    with open(path, "rb") as f:
        data = f.read()
    get = dict(inputs).get
    password = get("password")
    images = []
    for name, value in inputs:
        if name == "image":
            with open(os.path.join(VECTORS, value), "rb") as f:
                images.append(f.read())
    position = point(get("position")) if get("position") else None
    trusted = get("trusted")
    now_ms = epoch_ms(get("now") or DEFAULT_NOW)
    try:
        if path.endswith(".simple"):
            plain, meta = simple_format.read(data, password)
            # Chunks are not bound to their count: a lost tail shows only
            # against the stated size.
            if isinstance(meta.get("originalSize"), int) and len(plain) < meta["originalSize"]:
                return "damaged"
            return opens(plain)
        if path.endswith(".combined"):
            plain, _ = combined_format.decrypt(data, get("mode"), password=password, images=images,
                                               position=position, now_ms=now_ms,
                                               trusted_ms=epoch_ms(trusted) if trusted else None,
                                               container_name=os.path.basename(path))
            return opens(plain)
        if path.endswith(".qzcaps"):
            r = capsule_format.open_capsule(data, password=password, images=images, location=position,
                                            now_us=now_ms * 1000,
                                            trusted_us=epoch_ms(trusted) * 1000 if trusted else None)
            return opens(r["payload"].get("message", "").encode() + b"".join(d for _, d in r["attachments"]))
        if path.endswith(".enc"):
            return opens(legacy_format.read_enc(data, password)[1])
        if path.endswith(".timeenc"):
            return opens(read_timeenc(data, password, epoch_ms(trusted) if trusted else None))
        if path.endswith(".geo_encrypted"):
            return opens(read_geo(data, password, point(get("target")), float(get("radius")), position))
        raise ValueError("no reader for " + path)
    except (combined_format.Refused, capsule_format.Refused, Refused) as e:
        return "damaged" if e.key in COMBINED_DAMAGE | CAPSULE_DAMAGE else "refused " + e.key
    except InvalidTag:
        return "refused svc_aes_data_decryption_failed"
    except (simple_format.FormatError, legacy_format.FormatError, ValueError, KeyError, IndexError, TypeError):
        return "damaged"


def manifest(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]


def check(lines, root=VECTORS):
    """[(line, what the readers said)] for every line whose expectation they contradict."""
    failures = []
    for line in lines:
        rel, inputs, expected = parse_line(line)
        actual = outcome(os.path.join(root, rel), inputs)
        if actual != expected:
            failures.append((line, actual))
    return failures


class VectorCrosscheck(unittest.TestCase):
    def test_every_vector_as_its_line_says(self):
        lines = manifest(os.path.join(VECTORS, "expected.txt"))
        self.assertGreater(len(lines), 40)
        kinds = {os.path.splitext(parse_line(line)[0])[1] for line in lines}
        self.assertEqual(kinds, {".simple", ".combined", ".qzcaps", ".enc", ".timeenc", ".geo_encrypted"})
        failures = check(lines)
        self.assertEqual(failures, [], "\n".join("%s\n  readers say: %s" % f for f in failures))

    def test_a_changed_line_fails(self):
        lines = manifest(os.path.join(VECTORS, "expected.txt"))
        opened = next(line for line in lines if " => opens " in line and line.startswith("simple/"))
        refused = next(line for line in lines if " => refused " in line and line.startswith("combined/"))
        damaged = next(line for line in lines if line.endswith(" => damaged"))
        sha = opened.split(" => opens ")[1].split()[0]
        changed = [
            opened.replace(sha, ("0" if sha[0] != "0" else "1") + sha[1:]),
            opened.rsplit(" ", 1)[0] + " " + str(int(opened.rsplit(" ", 1)[1]) + 1),
            refused.rsplit(" ", 1)[0] + " capsule_key_mismatch",
            damaged.replace(" => damaged", " => refused svc_aes_data_decryption_failed"),
            refused.replace(" => refused ", " => damaged #"),
        ]
        changed[-1] = changed[-1].split(" #")[0]
        with tempfile.TemporaryDirectory() as tmp:
            listed = os.path.join(tmp, "expected.txt")
            with open(listed, "w", encoding="utf-8") as f:
                f.write("\n".join(changed) + "\n")
            failures = check(manifest(listed))
        self.assertEqual([line for line, _ in failures], changed)


if __name__ == "__main__":
    unittest.main()
