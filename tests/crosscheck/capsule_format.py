"""An independent reader and writer of the ".qzcaps" capsule, written from the
file layout alone without the program's code (python3-cryptography and
python3-argon2), with the visual fingerprint and small PNG and BMP writers and
readers of its own.

File: "QZCAPS1", a blank, compact JSON header, LF, then nonce 12 | tag 16 |
ciphertext of the payload under a random content key. Every envelope wraps
that same content key. Payload: "QZCPLD1", u32 JSON length, JSON, u16 count,
then per attachment u16 name length, name, u32 data length, data.
"""
import base64
import calendar
import hashlib
import json
import math
import os
import struct
import time
import zlib

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from simple_format import derive_key
from combined_format import b64, unb64, compact, number_text, round4, position_key, time_key, wrap, unwrap

ENVELOPE_ORDER = ["password", "time", "image", "geolocation"]
BITS = {"password": 1, "time": 2, "geolocation": 4, "image": 8}
EARTH_RADIUS = 6378137.0


class Refused(Exception):
    def __init__(self, key):
        super().__init__(key)
        self.key = key


# ---- time texts -----------------------------------------------------------------------

def iso_utc_us(us):
    seconds, frac = divmod(us, 1_000_000)
    ms, rest = divmod(frac, 1000)
    text = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + ".%03d" % ms
    return text + ("%03d" % rest if rest else "") + "Z"


def parse_iso_us(text):
    """Microseconds since the epoch of a UTC text ending in Z."""
    if not text.endswith("Z"):
        raise ValueError("only UTC texts are written by capsules")
    main, _, frac = text[:-1].partition(".")
    seconds = calendar.timegm(time.strptime(main, "%Y-%m-%dT%H:%M:%S"))
    return seconds * 1_000_000 + (int((frac + "000000")[:6]) if frac else 0)


# ---- images and the visual fingerprint --------------------------------------------------

def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(width, height, rows, color_type, palette=None, filters=(0,)):
    """rows: lists of channel tuples (or indices for palette, grey values for 0)."""
    channels = {0: 1, 2: 3, 3: 1, 6: 4}[color_type]
    raw = bytearray()
    prev = bytes(width * channels)
    for y, row in enumerate(rows):
        line = bytes(v for px in row for v in (px if isinstance(px, tuple) else (px,)))
        f = filters[y % len(filters)]
        if f == 1:
            out = bytes((line[i] - (line[i - channels] if i >= channels else 0)) & 0xFF for i in range(len(line)))
        elif f == 2:
            out = bytes((line[i] - prev[i]) & 0xFF for i in range(len(line)))
        else:
            f, out = 0, line
        raw += bytes([f]) + out
        prev = line
    data = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0))
    if palette:
        data += _chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    return data + _chunk(b"IDAT", zlib.compress(bytes(raw))) + _chunk(b"IEND", b"")


def write_bmp(width, height, rows):
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = b"".join(bytes((b, g, r)) for (r, g, b) in row)
        pixels += line + bytes(stride - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + bytes(pixels)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def decode_image(data):
    """(width, height, rgb rows, is_palette) for the 8-bit PNG and 24-bit BMP
    forms this module writes; None for anything else."""
    try:
        if data.startswith(b"\x89PNG\r\n\x1a\n"):
            pos, idat, palette, ihdr = 8, b"", None, None
            while pos < len(data):
                length, kind = struct.unpack(">I4s", data[pos:pos + 8])
                body = data[pos + 8:pos + 8 + length]
                if kind == b"IHDR":
                    ihdr = struct.unpack(">IIBBBBB", body)
                elif kind == b"PLTE":
                    palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
                elif kind == b"IDAT":
                    idat += body
                pos += 12 + length
            width, height, depth, ctype, _, _, interlace = ihdr
            if depth != 8 or interlace:
                return None
            channels = {0: 1, 2: 3, 3: 1, 6: 4}[ctype]
            raw = zlib.decompress(idat)
            stride = width * channels
            prev = bytearray(stride)
            rows = []
            for y in range(height):
                f = raw[y * (stride + 1)]
                line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
                for i in range(stride):
                    a = line[i - channels] if i >= channels else 0
                    b, c = prev[i], (prev[i - channels] if i >= channels else 0)
                    line[i] = (line[i] + (0, a, b, (a + b) // 2, _paeth(a, b, c))[f]) & 0xFF
                px = [tuple(line[x * channels:(x + 1) * channels]) for x in range(width)]
                if ctype == 0:
                    px = [(v[0],) * 3 for v in px]
                elif ctype == 3:
                    px = [palette[v[0]] for v in px]
                else:
                    px = [v[:3] for v in px]
                rows.append(px)
                prev = line
            return width, height, rows, ctype == 3
        if data.startswith(b"BM"):
            offset = struct.unpack("<I", data[10:14])[0]
            width, height, _, bits = struct.unpack("<iiHH", data[18:30])
            if bits != 24:
                return None
            stride = (width * 3 + 3) & ~3
            rows = []
            for y in range(abs(height)):
                line = data[offset + y * stride:offset + y * stride + width * 3]
                rows.append([(line[i + 2], line[i + 1], line[i]) for i in range(0, width * 3, 3)])
            if height > 0:
                rows.reverse()
            return width, abs(height), rows, False
    except Exception:
        return None
    return None


def luminance(c):
    v = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]
    whole = math.floor(v)
    return max(0, min(255, int(whole) + (1 if v - whole >= 0.5 else 0)))


def difference_hash(w, h, rows, palette):
    lum = []
    for y in range(8):
        line = []
        for x in range(9):
            sx, sy = x * w / 9, y * h / 8
            x0, y0 = min(math.floor(sx), w - 1), min(math.floor(sy), h - 1)
            if palette:
                line.append(luminance(rows[y0][x0]))
                continue
            x1, y1 = min(x0 + 1, w - 1), min(y0 + 1, h - 1)
            fx, fy = sx - x0, sy - y0
            a, b, c, d = rows[y0][x0], rows[y0][x1], rows[y1][x0], rows[y1][x1]
            px = []
            for ch in range(3):
                top = a[ch] * (1.0 - fx) + b[ch] * fx
                bottom = c[ch] * (1.0 - fx) + d[ch] * fx
                px.append(int(top * (1.0 - fy) + bottom * fy))
            line.append(luminance(px))
        lum.append(line)
    out = bytearray(8)
    for y in range(8):
        for x in range(8):
            if lum[y][x + 1] < lum[y][x]:
                i = 8 * y + x
                out[i // 8] |= 0x80 >> (i % 8)
    return bytes(out)


def luma_digest(w, h, rows, palette):
    out = bytearray(128)
    for i in range(256):
        x, y = i % 16, i // 16
        x0, y0 = x * w // 16, y * h // 16
        if palette:
            px = rows[y0][x0]
        else:
            x1, y1 = max((x + 1) * w // 16, x0 + 1), max((y + 1) * h // 16, y0 + 1)
            n = (x1 - x0) * (y1 - y0)
            px = [sum(rows[yy][xx][ch] for yy in range(y0, y1) for xx in range(x0, x1)) // n for ch in range(3)]
        value = luminance(px) >> 4
        out[i // 2] |= value << 4 if i % 2 == 0 else value
    return bytes(out)


def fingerprint(data):
    decoded = decode_image(data)
    if decoded is None:
        return b"\x00" + hashlib.sha256(data).digest()
    w, h, rows, palette = decoded
    return b"\x01" + difference_hash(w, h, rows, palette) + luma_digest(w, h, rows, palette)


def visual_key(images, salt, mode="visual_v1"):
    h = hashlib.sha512()
    for data in images[:5]:
        h.update(fingerprint(data) if mode == "visual_v1" else data)
    h.update(salt)
    return h.digest()[:32]


# ---- the writer -----------------------------------------------------------------------

def build(attachments, *, capsule_id, title, created_us, message, password=None, images=None, target=None,
          radius=None, start_us=None, end_us=None, mode="or", access="allowSave", instruction="",
          show_timer=False, profile="strict", emoji="\U0001F512"):
    created = iso_utc_us(created_us)
    payload_json = {"id": capsule_id, "title": title, "createdAt": created, "message": message,
                    "attachmentsAccess": access}
    if instruction.strip():
        payload_json["recipientInstruction"] = instruction
    payload_json.update({"visualType": "document", "visualLabel": title, "visualCover": None,
                         "visualCoverName": None, "visualEmoji": emoji,
                         "attachments": [{"name": n, "size": len(d)} for n, d in attachments]})
    pj = compact(payload_json).encode("utf-8")
    payload = b"QZCPLD1" + struct.pack(">I", len(pj)) + pj + struct.pack(">H", len(attachments))
    for name, data in attachments:
        nb = name.encode("utf-8")
        payload += struct.pack(">H", len(nb)) + nb + struct.pack(">I", len(data)) + data
    content_key = os.urandom(32)
    envelopes = {}
    if password is not None and password.strip():
        salt = os.urandom(32)
        e = wrap(content_key, derive_key(password.strip(), salt))
        e["salt"] = b64(salt)
        envelopes["password"] = e
    if start_us is not None:
        salt = os.urandom(32)
        text = iso_utc_us(start_us) + ("|" + iso_utc_us(end_us) if end_us is not None else "")
        e = wrap(content_key, time_key(text, salt))
        e.update({"timeSalt": b64(salt), "notBefore": iso_utc_us(start_us), "timeTrustMode": profile})
        if end_us is not None:
            e["notAfter"] = iso_utc_us(end_us)
        envelopes["time"] = e
    if images:
        salt = os.urandom(32)
        e = wrap(content_key, visual_key(images, salt))
        e.update({"imageSalt": b64(salt), "imageCount": str(min(5, len(images))), "imageHashMode": "visual_v1"})
        envelopes["image"] = e
    if target is not None:
        lat, lon = round4(target[0]), round4(target[1])
        geo_key, nonce = os.urandom(32), os.urandom(12)
        sealed = AESGCM(position_key(lat, lon)).encrypt(nonce, geo_key, None)
        e = wrap(content_key, geo_key)
        e.update({"targetLatitude": number_text(lat), "targetLongitude": number_text(lon),
                  "radiusMeters": number_text(radius), "encryptedGeoKey": b64(nonce + sealed)})
        envelopes["geolocation"] = e
    header = {"v": 2, "suite": "aes-256-gcm", "mode": mode, "envelopes": envelopes, "createdAt": created,
              "title": title, "showUnlockTimer": show_timer, "wm": "Quillora", "wmv": 1}
    nonce = os.urandom(12)
    sealed = AESGCM(content_key).encrypt(nonce, payload, None)
    return b"QZCAPS1 " + compact(header).encode("utf-8") + b"\n" + nonce + sealed[-16:] + sealed[:-16]


# ---- the reader -----------------------------------------------------------------------

def haversine(lat1, lon1, lat2, lon2):
    p1, p2 = math.radians(lat1), math.radians(lat2)
    dp, dl = p2 - p1, math.radians(lon2 - lon1)
    a = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 2 * EARTH_RADIUS * math.asin(math.sqrt(a))


def split(data):
    lf = data.find(b"\n")
    if lf <= 0 or not data.startswith(b"QZCAPS1"):
        raise Refused("invalid_capsule_format")
    return json.loads(data[7:lf].decode("utf-8").strip()), data[lf + 1:]


def parse_payload(plain, mask, op):
    if plain[:7] != b"QZCPLD1":
        raise Refused("invalid_capsule_payload")
    m = struct.unpack(">I", plain[7:11])[0]
    payload = json.loads(plain[11:11 + m].decode("utf-8"))
    pos = 11 + m
    count = struct.unpack(">H", plain[pos:pos + 2])[0]
    pos += 2
    attachments = []
    for _ in range(count):
        k = struct.unpack(">H", plain[pos:pos + 2])[0]
        name = plain[pos + 2:pos + 2 + k].decode("utf-8")
        pos += 2 + k
        s = struct.unpack(">I", plain[pos:pos + 4])[0]
        attachments.append((name, plain[pos + 4:pos + 4 + s]))
        pos += 4 + s
    return {"payload": payload, "attachments": attachments, "policyMask": mask, "policyOp": op}


def open_capsule(data, *, password=None, images=None, location=None, now_us=None, trusted_us=None):
    header, body = split(data)
    if "salt" in header and "envelopes" not in header:
        if header["salt"] is None or not password or not password.strip() or len(body) < 28:
            raise Refused("invalid_capsule_format")
        key = derive_key(password, unb64(header["salt"]))
        return parse_payload(AESGCM(key).decrypt(body[:12], body[28:] + body[12:28], None), 1, 0)
    and_mode = header.get("mode") == "and"
    envs = header.get("envelopes")
    if not envs:
        raise Refused("invalid_capsule_format")
    mask = sum(BITS[n] for n in envs if n in BITS)
    op = 0 if bin(mask).count("1") < 2 else (1 if and_mode else 2)
    keys = []

    def attempt(name, opener):
        if name not in envs:
            return
        try:
            key = opener(envs[name])
            if key is not None:
                keys.append(key)
        except Refused:
            if and_mode:
                raise

    def open_password(e):
        if not password or not password.strip():
            raise Refused("capsule_password_required")
        key = unwrap(e, derive_key(password.strip(), unb64(e["salt"])))
        if key is None:
            raise Refused("capsule_password_invalid")
        return key

    def open_time(e):
        start = parse_iso_us(e["notBefore"])
        end = parse_iso_us(e["notAfter"]) if "notAfter" in e else None
        if e.get("timeTrustMode"):
            if trusted_us is None:
                raise Refused("time_policy_sync_failed")
            now = trusted_us
        else:
            now = now_us
        if now < start or (end is not None and now > end):
            raise Refused("capsule_time_not_met")
        text = iso_utc_us(start) + ("|" + iso_utc_us(end) if end is not None else "")
        key = unwrap(e, time_key(text, unb64(e["timeSalt"])))
        if key is None:
            raise Refused("capsule_time_not_met")
        return key

    def open_image(e):
        if not images:
            raise Refused("capsule_images_required")
        key = unwrap(e, visual_key(images, unb64(e["imageSalt"]), e.get("imageHashMode", "raw_v0")))
        if key is None:
            raise Refused("capsule_images_invalid")
        return key

    def open_geo(e):
        lat, lon, radius = (float(e[k]) for k in ("targetLatitude", "targetLongitude", "radiusMeters"))
        if location is None or haversine(location[0], location[1], lat, lon) > radius:
            raise Refused("capsule_geo_not_met")
        blob = unb64(e["encryptedGeoKey"])
        try:
            geo_key = AESGCM(position_key(lat, lon)).decrypt(blob[:12], blob[12:], None)
        except Exception:
            raise Refused("capsule_geo_not_met")
        key = unwrap(e, geo_key)
        if key is None:
            raise Refused("capsule_geo_not_met")
        return key

    attempt("password", open_password)
    attempt("time", open_time)
    attempt("image", open_image)
    attempt("geolocation", open_geo)
    if not keys:
        raise Refused("capsule_no_conditions_met")
    if and_mode:
        if len(keys) < len(envs):
            raise Refused("capsule_all_conditions_required")
        if any(k != keys[0] for k in keys):
            raise Refused("capsule_key_mismatch")
    if len(body) < 28:
        raise Refused("invalid_capsule_format")
    plain = AESGCM(keys[0]).decrypt(body[:12], body[28:] + body[12:28], None)
    return parse_payload(plain, mask, op)
