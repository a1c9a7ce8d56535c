"""An independent reader and writer of the ".combined" container, written from
the format description alone (python3-cryptography and python3-argon2).

Layout: an optional beacon block ("===ENCRYPTED_beaconStart===" LF, JSON, LF,
"===ENCRYPTED_beaconEnd===" LF), one line of compact JSON header, then the
payload: a flat AES-256-GCM box (nonce 12 | tag 16 | ciphertext) under the
content key, or for military grade the cascade (ChaCha20-Poly1305 over the
AES box nonce | ciphertext | tag, keyed by the first 32 base64 characters of
the content key). Each envelope wraps the same 32-byte content key.
"""
import base64
import gzip
import hashlib
import json
import os
import struct
import time
import zlib

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

from simple_format import derive_key

START = b"===ENCRYPTED_beaconStart==="
END = b"===ENCRYPTED_beaconEnd==="
SIGNATURE_KEYS = ["digitalSignature", "signatureVersion", "militaryPublicKey", "militaryId",
                  "signatureAlgorithm", "publicKeyFingerprint", "signatureContextHash", "signatureTimestamp"]
HEADER_ORDER = ["originalExtension", "envelopes", "secureDecryption", "militaryGrade", "attachmentsAccess",
                "recipientInstruction", "wm", "wmv", "encryptedMetadata", "metadataVersion", "compressionUsed",
                "compressionAlgorithm", "compressionLevel", "originalSize", "compressedSize", "compressionRatio",
                "compressionVersion", "integrityData", "integrityVersion", "hwProtectionUsed", "hwProtectedKey",
                "hwKeyName", "hwSecurityLevel", "hwProtectionVersion"] + SIGNATURE_KEYS
ENVELOPE_ORDER = ["time", "password", "image", "geolocation"]


class Refused(Exception):
    """A refusal of the reader, carrying its translation key."""

    def __init__(self, key):
        super().__init__(key)
        self.key = key


# ---- encodings ------------------------------------------------------------------

def b64(data):
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    data = base64.b64decode(text, validate=True)
    if base64.b64encode(data).decode("ascii") != text:
        raise ValueError("not canonical base64")
    return data


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def number_text(x):
    """Shortest text that reads back to the same double, with a fractional part."""
    r = repr(float(x))
    if "e" in r or "E" in r:
        mantissa, exponent = r.split("e")
        if "." not in mantissa:
            mantissa += ".0"
        e = int(exponent)
        return f"{mantissa}e{'+' if e > 0 else '-'}{abs(e)}"
    return r


def iso_local(epoch_ms):
    t = time.localtime(epoch_ms // 1000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", t) + ".%03d" % (epoch_ms % 1000)


def iso_utc(epoch_ms):
    t = time.gmtime(epoch_ms // 1000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", t) + ".%03dZ" % (epoch_ms % 1000)


def parse_iso_ms(text):
    """Milliseconds since the epoch of an ISO text (local without a zone, UTC with Z)."""
    utc = text.endswith("Z")
    core = text[:-1] if utc else text
    main, _, frac = core.partition(".")
    st = time.strptime(main, "%Y-%m-%dT%H:%M:%S")
    seconds = time.mktime(st) if not utc else __import__("calendar").timegm(st)
    micros = int((frac + "000000")[:6]) if frac else 0
    return int(seconds) * 1000 + micros // 1000, micros % 1000


# ---- primitives -------------------------------------------------------------------

def seal_flat(key, plain):
    nonce = os.urandom(12)
    sealed = AESGCM(key).encrypt(nonce, plain, None)
    return nonce + sealed[-16:] + sealed[:-16]


def open_flat(key, box):
    return AESGCM(key).decrypt(box[:12], box[28:] + box[12:28], None)


def chacha_key(content_key):
    return base64.b64encode(content_key)[:32]


def cascade_seal(key, plain):
    n1 = os.urandom(12)
    inner = n1 + AESGCM(key).encrypt(n1, plain, None)
    n2 = os.urandom(12)
    return n2 + ChaCha20Poly1305(chacha_key(key)).encrypt(n2, inner, None)


def cascade_open(key, data):
    inner = ChaCha20Poly1305(chacha_key(key)).decrypt(data[:12], data[12:], None)
    return AESGCM(key).decrypt(inner[:12], inner[12:], None)


def wrap(content_key, envelope_key):
    nonce = os.urandom(12)
    sealed = AESGCM(envelope_key).encrypt(nonce, content_key, None)
    return {"nonce": b64(nonce), "mac": b64(sealed[-16:]), "cipherText": b64(sealed[:-16])}


def unwrap(envelope, envelope_key):
    try:
        nonce, mac, ct = (unb64(envelope[k]) for k in ("nonce", "mac", "cipherText"))
        return AESGCM(envelope_key).decrypt(nonce, ct + mac, None)
    except Exception:
        return None


def image_format(head):
    if head.startswith(b"\xff\xd8\xff"):
        return "JPEG"
    if head.startswith(b"\x89PNG\r\n\x1a\n"):
        return "PNG"
    if head.startswith(b"GIF8"):
        return "GIF"
    if head.startswith(b"BM"):
        return "BMP"
    if head.startswith(b"RIFF") and head[8:12] == b"WEBP":
        return "WEBP"
    if head.startswith(b"II*\x00") or head.startswith(b"MM\x00*"):
        return "TIFF"
    return None


def image_key(images, salt, with_size=True):
    h = hashlib.sha512()
    for i, data in enumerate(images):
        h.update(bytes([i & 0xFF]))
        if with_size:
            h.update(struct.pack(">I", len(data)))
        h.update(data)
    if salt:
        h.update(salt)
    return h.digest()[:32]


def round4(x):
    return float(format(x, ".4f"))


def position_key(lat, lon):
    return hashlib.sha256(f"{number_text(round4(lat))},{number_text(round4(lon))}".encode()).digest()


def time_key(text, salt):
    return hashlib.sha256(text.encode("utf-8") + salt).digest()


def fingerprint(public_key):
    d = hashlib.sha256(public_key).digest()[:16]
    return ":".join("%04X" % struct.unpack(">H", d[i:i + 2])[0] for i in range(0, 16, 2))


def context_text(signer_id, ms):
    return f"MILITARY_CONTENT|{signer_id}|topSecret|classified|v1.0|{iso_utc(ms)}"


# ---- the writer ---------------------------------------------------------------------

def encrypt(source_name, data, *, password=None, images=None, target=None, radius=None, start_ms=None,
            end_ms=None, military=False, allow_save=True, secure=False, instruction=None, now_ms=None,
            trusted_ms=None, escape_beacon=False):
    """Returns the bytes of a container. Times are local epoch milliseconds."""
    now_ms = now_ms if now_ms is not None else int(time.time() * 1000)
    content_key = os.urandom(32)
    envelopes = {}
    if start_ms is not None:
        salt = os.urandom(32)
        text = iso_local(start_ms) + ("|" + iso_local(end_ms) if end_ms is not None else "")
        e = wrap(content_key, time_key(text, salt))
        e.update({"timeSalt": b64(salt), "scheduledTime": iso_local(start_ms),
                  "reliableTimeUsed": iso_utc(trusted_ms or now_ms), "timeReliabilityScore": "95",
                  "offlineMode": "false", "offlineCapable": "true", "timeTrustMode": "balanced"})
        if end_ms is not None:
            e.update({"endTime": iso_local(end_ms), "hasTimeFrames": "true", "autoReencrypt": "true"})
        envelopes["time"] = e
    if password is not None:
        salt = os.urandom(32)
        e = wrap(content_key, derive_key(password, salt))
        e["salt"] = b64(salt)
        envelopes["password"] = e
    if images:
        taken = images[:5]
        salt = os.urandom(32)
        e = wrap(content_key, image_key(taken, salt))
        e.update({"imageSalt": b64(salt), "imageCount": str(len(taken)),
                  "imageMetadata": "|".join(f"{image_format(d)}:{len(d)}:{now_ms}" for d in taken),
                  "visualPasswordVersion": "3.0", "totalImageSize": str(sum(5 + len(d) for d in taken))})
        envelopes["image"] = e
    if target is not None:
        lat, lon = round4(target[0]), round4(target[1])
        geo_key, nonce = os.urandom(32), os.urandom(12)
        sealed = AESGCM(position_key(lat, lon)).encrypt(nonce, geo_key, None)
        e = wrap(content_key, geo_key)
        e.update({"targetLatitude": number_text(lat), "targetLongitude": number_text(lon),
                  "radiusMeters": number_text(radius), "useEnhancedGPS": "false",
                  "encryptedGeoKey": b64(nonce + sealed[:-16] + sealed[-16:]), "geoKeyVersion": "2.0"})
        envelopes["geolocation"] = e

    ext = "." + source_name.rsplit(".", 1)[1] if "." in source_name.lstrip(".") else ""
    header = {"originalExtension": ext, "envelopes": envelopes, "secureDecryption": secure,
              "militaryGrade": military, "attachmentsAccess": "allowSave" if allow_save else "inAppOnly"}
    if instruction and instruction.strip():
        header["recipientInstruction"] = instruction
    meta_nonce = os.urandom(12)
    meta_ts = iso_local(now_ms).encode()
    meta_ct = AESGCM(os.urandom(32)).encrypt(meta_nonce, compact({"originalFileName": source_name}).encode(), None)
    header.update({"wm": "Quillora", "wmv": 1,
                   "encryptedMetadata": b64(struct.pack("<IIII", len(meta_ct) - 16, 12, 16, len(meta_ts))
                                            + meta_ct[:-16] + meta_nonce + meta_ct[-16:] + meta_ts),
                   "metadataVersion": "1.0"})
    prepared, algorithm, level = data, "none", 0
    if len(data) <= 20 * 1024 * 1024:
        packed = gzip.compress(data, 9)
        if len(packed) / max(len(data), 1) < 0.9:
            prepared, algorithm, level = packed, "gzip", 9
    header.update({"compressionUsed": algorithm != "none", "compressionAlgorithm": algorithm,
                   "compressionLevel": level, "originalSize": len(data), "compressedSize": len(prepared),
                   "compressionRatio": len(prepared) / len(data) if algorithm != "none" and data else 1.0,
                   "compressionVersion": "1.0",
                   "integrityData": b64(compact({"sha256Hash": b64(hashlib.sha256(data).digest()),
                                                 "fileSize": len(data)}).encode()),
                   "integrityVersion": "1.0", "hwProtectionUsed": False})
    payload = cascade_seal(content_key, prepared) if military else seal_flat(content_key, prepared)
    header_text = compact(header).encode("utf-8")
    if military:
        seed = Ed25519PrivateKey.generate()
        public = seed.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        signer = "MIL_" + b64(hashlib.sha256(os.urandom(32)).digest())[:20]
        context = context_text(signer, now_ms).encode()
        signature = seed.sign(context + header_text + payload)
        header.update({"digitalSignature": b64(signature), "signatureVersion": "v1.0",
                       "militaryPublicKey": b64(public), "militaryId": signer, "signatureAlgorithm": "Ed25519",
                       "publicKeyFingerprint": fingerprint(public),
                       "signatureContextHash": b64(hashlib.sha256(context).digest()),
                       "signatureTimestamp": now_ms})
        header_text = compact(header).encode("utf-8")
    beacon = {"signature": "QUILLORA_BEACON", "version": "v2.0", "beacon_id": str(now_ms),
              "created_at": iso_local(now_ms),
              "metadata": {"original_filename": source_name, "encryption_time": iso_local(now_ms),
                           "encryption_type": "military" if military else "combined",
                           "has_temporal_constraints": start_ms is not None,
                           "has_geo_constraints": target is not None, "has_visual_password": bool(images),
                           "sender_info": "Quillora_INTERNAL", "file_size_category": "file"},
              "notification_config": {"title": "t", "body": "b", "action": "decrypt_file", "priority": "high",
                                      "sound": "military_alert", "vibration_pattern": [100, 200, 100, 200]},
              "security": {"requires_military_clearance": military, "auto_decrypt_allowed": False,
                           "background_processing": True}}
    beacon_text = compact(beacon).encode("utf-8")
    if escape_beacon:
        beacon_text = beacon_text.replace(b"=", b"\\u003d")
    return START + b"\n" + beacon_text + b"\n" + END + b"\n" + header_text + b"\n" + payload


# ---- the reader ---------------------------------------------------------------------

def split(data):
    """(beacon bytes or None, header bytes, header dict, payload)."""
    beacon = None
    if data.startswith(START):
        at = len(START)
        while True:
            end = data.find(END, at)
            if end < 0:
                raise Refused("error_invalid_format")
            if data[end - 1:end] == b"\n":
                break
            at = end + 1
        beacon = data[:end + len(END)]
        rest = end + len(END)
        while rest < len(data) and data[rest] in b"\r\n":
            rest += 1
        if rest >= len(data):
            raise Refused("error_corrupted_file")
        line_end = data.find(b"\n", rest)
        if line_end < 0:
            raise Refused("error_invalid_format")
        header_bytes = data[rest:line_end]
        try:
            header = json.loads(header_bytes.decode("utf-8"))
            assert isinstance(header, dict)
        except Exception:
            raise Refused("error_invalid_format")
    else:
        line_end = data.find(b"\n")
        if line_end < 0:
            raise Refused("error_invalid_format")
        header_bytes = data[:line_end]
        try:
            header = json.loads(header_bytes.decode("utf-8"))
            assert isinstance(header, dict)
        except Exception:
            raise Refused("error_conditions_not_met")
    return beacon, header_bytes, header, data[line_end + 1:]


def beacon_json(beacon):
    text = beacon[len(START) + 1:beacon.rfind(END)].decode("utf-8").strip()
    return json.loads(text)


def verify_signature(header, payload, now_ms):
    if "digitalSignature" not in header:
        return False
    try:
        unsigned = {k: v for k, v in header.items() if k not in SIGNATURE_KEYS}
        public = unb64(header["militaryPublicKey"])
        ms = header.get("signatureTimestamp", now_ms)
        context = context_text(header.get("militaryId", ""), ms).encode()
        if header.get("signatureVersion") != "v1.0":
            return False
        if header.get("publicKeyFingerprint", fingerprint(public)) != fingerprint(public):
            return False
        if unb64(header.get("signatureContextHash", "")) != hashlib.sha256(context).digest():
            return False
        Ed25519PublicKey.from_public_bytes(public).verify(
            unb64(header["digitalSignature"]), context + compact(unsigned).encode("utf-8") + payload)
        return now_ms - ms < 30 * 86400 * 1000
    except Exception:
        return False


def decrypt(data, mode, *, password=None, images=None, position=None, trusted_ms=None, now_ms=None,
            container_name="file.combined"):
    """Returns (plaintext, extension). Raises Refused with the reader's key."""
    now_ms = now_ms if now_ms is not None else int(time.time() * 1000)
    _, _, header, payload = split(data)
    envelopes = header["envelopes"]
    military = header.get("militaryGrade", False)
    if military and not verify_signature(header, payload, now_ms):
        raise Refused("error_signature_invalid")
    if not military and len(payload) < 28:
        raise Refused("error_corrupted_file")
    strict = mode == "and"
    opened = []

    def refuse(key):
        if strict:
            raise Refused(key)

    def done():
        return not strict and opened

    if "password" in envelopes and not done():
        e = envelopes["password"]
        if not password:
            refuse("error_password_required")
        elif len(password.encode("utf-16-le")) // 2 < 8:
            refuse("error_password_too_short")
        else:
            key = unwrap(e, derive_key(password, unb64(e["salt"]))) if "salt" in e else None
            if key is None:
                refuse("error_wrong_password")
            else:
                opened.append(key)
    if "image" in envelopes and images and not done():
        e = envelopes["image"]
        taken = images[:5]
        if int(e.get("imageCount", "3")) != len(taken):
            raise Refused("error_image_count_mismatch")
        version = e.get("visualPasswordVersion", "1.0")
        salt = unb64(e["imageSalt"]) if version == "3.0" and "imageSalt" in e else b""
        key = unwrap(e, image_key(taken, salt, version != "1.0"))
        if key is None:
            refuse("capsule_images_invalid")
        else:
            opened.append(key)
    if "geolocation" in envelopes and not done():
        e = envelopes["geolocation"]
        lat, lon, radius = float(e["targetLatitude"]), float(e["targetLongitude"]), float(e["radiusMeters"])
        if position is None:
            refuse("error_location")
        elif vincenty(position[0], position[1], lat, lon) > radius:
            refuse("capsule_geo_not_met")
        else:
            blob = unb64(e["encryptedGeoKey"])
            try:
                geo_key = AESGCM(position_key(lat, lon)).decrypt(blob[:12], blob[12:], None)
                key = unwrap(e, geo_key)
            except Exception:
                key = None
            if key is None:
                refuse("capsule_geo_not_met")
            else:
                opened.append(key)
    if "time" in envelopes and not done():
        e = envelopes["time"]
        if trusted_ms is None:
            refuse("time_policy_sync_failed")
        else:
            start_ms, start_us = parse_iso_ms(e["scheduledTime"])
            framed = e.get("hasTimeFrames") == "true" and "endTime" in e
            holds = (trusted_ms, 0) > (start_ms, start_us)
            if holds and framed:
                holds = (trusted_ms, 0) < parse_iso_ms(e["endTime"])
            text = e["scheduledTime"] + ("|" + e["endTime"] if framed else "")
            key = unwrap(e, time_key(text, unb64(e["timeSalt"]))) if holds else None
            if key is None:
                refuse("capsule_time_not_met")
            else:
                opened.append(key)
    if not opened:
        raise Refused("capsule_no_conditions_met")
    if strict:
        if len(opened) < len(envelopes):
            raise Refused("capsule_all_conditions_required")
        if any(k != opened[0] for k in opened):
            raise Refused("capsule_key_mismatch")
    key = opened[0]
    plain = cascade_open(key, payload) if military else open_flat(key, payload)
    if header.get("compressionUsed") and header.get("compressionAlgorithm", "none") != "none":
        algorithm = header["compressionAlgorithm"]
        plain = gzip.decompress(plain) if algorithm == "gzip" else zlib.decompress(plain)
        if header.get("originalSize", 0) > 0 and len(plain) != header["originalSize"]:
            raise Refused("error_corrupted_file")
    ext = header.get("originalExtension", "")
    name = container_name[:-len(".combined")] if container_name.endswith(".combined") else container_name
    if not ext and "." in name.lstrip("."):
        ext = "." + name.rsplit(".", 1)[1]
    return plain, ext


def vincenty(lat1, lon1, lat2, lon2):
    """Geodesic distance on WGS-84 in metres, rounded to whole metres."""
    import math
    a, f = 6378137.0, 1 / 298.257223563
    b = (1 - f) * a
    L = math.radians(lon2 - lon1)
    U1 = math.atan((1 - f) * math.tan(math.radians(lat1)))
    U2 = math.atan((1 - f) * math.tan(math.radians(lat2)))
    sinU1, cosU1, sinU2, cosU2 = math.sin(U1), math.cos(U1), math.sin(U2), math.cos(U2)
    lam = L
    for _ in range(200):
        sinLam, cosLam = math.sin(lam), math.cos(lam)
        sinSigma = math.hypot(cosU2 * sinLam, cosU1 * sinU2 - sinU1 * cosU2 * cosLam)
        if sinSigma == 0:
            return 0.0
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLam
        sigma = math.atan2(sinSigma, cosSigma)
        sinAlpha = cosU1 * cosU2 * sinLam / sinSigma
        cos2Alpha = 1 - sinAlpha ** 2
        cos2SigmaM = cosSigma - 2 * sinU1 * sinU2 / cos2Alpha if cos2Alpha else 0.0
        C = f / 16 * cos2Alpha * (4 + f * (4 - 3 * cos2Alpha))
        prev = lam
        lam = L + (1 - C) * f * sinAlpha * (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma *
                                                                   (-1 + 2 * cos2SigmaM ** 2)))
        if abs(lam - prev) < 1e-12:
            break
    u2 = cos2Alpha * (a * a - b * b) / (b * b)
    A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)))
    B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)))
    dSigma = B * sinSigma * (cos2SigmaM + B / 4 * (cosSigma * (-1 + 2 * cos2SigmaM ** 2) - B / 6 * cos2SigmaM *
                                                   (-3 + 4 * sinSigma ** 2) * (-3 + 4 * cos2SigmaM ** 2)))
    return round(b * A * (sigma - dSigma))


def check_header_form(header_bytes, header):
    """The writer's promises: compact JSON, keys in the format's order, strict
    base64, string envelope values. Returns a list of problems."""
    problems = []
    if compact(header).encode("utf-8") != header_bytes:
        problems.append("header is not compact JSON in its own key order")
    keys = list(header)
    if [k for k in HEADER_ORDER if k in keys] != keys:
        problems.append(f"header keys out of order: {keys}")
    env_keys = list(header["envelopes"])
    if [k for k in ENVELOPE_ORDER if k in env_keys] != env_keys:
        problems.append(f"envelopes out of order: {env_keys}")
    for name, e in header["envelopes"].items():
        if list(e)[:3] != ["nonce", "mac", "cipherText"]:
            problems.append(f"{name}: wrap keys first")
        for k, v in e.items():
            if not isinstance(v, str):
                problems.append(f"{name}.{k} is not a string")
        for k in ("nonce", "mac", "cipherText", "salt", "imageSalt", "timeSalt", "encryptedGeoKey"):
            if k in e:
                try:
                    unb64(e[k])
                except Exception:
                    problems.append(f"{name}.{k} is not strict base64")
    for k in ("encryptedMetadata", "integrityData", "digitalSignature", "militaryPublicKey", "signatureContextHash"):
        if k in header:
            try:
                unb64(header[k])
            except Exception:
                problems.append(f"{k} is not strict base64")
    return problems
