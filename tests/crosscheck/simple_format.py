"""An independent reader and writer of the ".simple" container, written from
the format description alone (python3-cryptography and python3-argon2).

Layout: three lines ending in LF (magic, base64 salt, compact JSON metadata),
then the body: one flat secret box (nonce 12 | tag 16 | ciphertext) for
"SIMPLE_V2", or one flat box per 65536-byte chunk for "SIMPLE_V2_STREAMING".
The key is Argon2id (v1.3, 4 lanes, 64 MiB, 3 passes, 32 bytes) over the
password fed as the low byte of each UTF-16 code unit.
"""
import base64
import json
import os

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = "SIMPLE_V2"
MAGIC_STREAMING = "SIMPLE_V2_STREAMING"
CHUNK = 65536
THRESHOLD = 10485760
BOX_OVERHEAD = 28


class FormatError(Exception):
    pass


def encode_password(password):
    units = password.encode("utf-16-le")
    return bytes(units[i] for i in range(0, len(units), 2))


def derive_key(password, salt):
    if not password:
        raise FormatError("empty password")
    return hash_secret_raw(secret=encode_password(password), salt=salt, time_cost=3,
                           memory_cost=65536, parallelism=4, hash_len=32,
                           type=Type.ID, version=19)


def seal(key, plaintext, nonce):
    sealed = AESGCM(key).encrypt(nonce, plaintext, None)
    return nonce + sealed[-16:] + sealed[:-16]


def open_box(key, box):
    if len(box) < BOX_OVERHEAD:
        raise FormatError("box too short")
    nonce, tag, ciphertext = box[:12], box[12:28], box[28:]
    return AESGCM(key).decrypt(nonce, ciphertext + tag, None)


def build_metadata(magic, extension, size, secure, allow_save, instruction, timestamp):
    meta = {
        "originalExtension": extension,
        "originalSize": size,
        "secureDecryption": secure,
        "attachmentsAccess": "allowSave" if allow_save else "inAppOnly",
    }
    if instruction is not None and instruction.strip():
        meta["recipientInstruction"] = instruction
    meta.update({"wm": "Quillora", "wmv": 1, "version": magic, "timestamp": timestamp})
    if magic == MAGIC_STREAMING:
        meta["chunkSize"] = CHUNK
    return meta


def write(data, password, extension="", secure=False, allow_save=True, instruction="",
          timestamp="2026-12-14T08:30:15.000", random_bytes=os.urandom, newline=b"\n",
          magic=None):
    """Returns the container bytes. `newline` lets a test put a CR before the
    first line feed; `magic` forces a variant whatever the size."""
    if magic is None:
        magic = MAGIC_STREAMING if len(data) >= THRESHOLD else MAGIC
    salt = random_bytes(32)
    key = derive_key(password, salt)
    meta = build_metadata(magic, extension, len(data), secure, allow_save, instruction, timestamp)
    out = bytearray()
    out += magic.encode() + newline
    out += base64.b64encode(salt) + b"\n"
    out += json.dumps(meta, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n"
    if magic == MAGIC:
        out += seal(key, data, random_bytes(12))
    else:
        for start in range(0, len(data), CHUNK):
            out += seal(key, data[start:start + CHUNK], random_bytes(12))
    return bytes(out)


def split(container):
    """(magic, salt bytes, metadata dict, body) by the reader's common steps."""
    first = container.find(b"\n")
    if first < 0:
        raise FormatError("no header")
    magic = container[:first].decode("utf-8").strip()
    if magic not in (MAGIC, MAGIC_STREAMING):
        raise FormatError("magic " + magic)
    second = container.find(b"\n", first + 1)
    if second < 0:
        raise FormatError("no salt line end")
    salt = base64.b64decode(container[first + 1:second].strip(), validate=True)
    third = container.find(b"\n", second + 1)
    if third < 0:
        raise FormatError("no metadata line end")
    meta = json.loads(container[second + 1:third].decode("utf-8"))
    if not isinstance(meta, dict):
        raise FormatError("metadata is not an object")
    return magic, salt, meta, container[third + 1:]


def boxes(magic, meta, body):
    if magic == MAGIC:
        return [body]
    chunk = meta.get("chunkSize") or 0
    if chunk <= 0:
        raise FormatError("chunk size")
    out = []
    pos = 0
    while pos < len(body):
        step = body[pos:pos + chunk + BOX_OVERHEAD]
        if len(step) < BOX_OVERHEAD:
            raise FormatError("chunk too short")
        out.append(step)
        pos += len(step)
    return out


def read(container, password):
    """(plaintext, metadata)."""
    magic, salt, meta, body = split(container)
    if len(body) < BOX_OVERHEAD:
        raise FormatError("body too short")
    key = derive_key(password, salt)
    plaintext = b"".join(open_box(key, box) for box in boxes(magic, meta, body))
    return plaintext, meta


class Replay:
    """A random source that hands out given bytes in order (for rewriting a
    container byte for byte)."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def __call__(self, n):
        chunk = self.data[self.pos:self.pos + n]
        if len(chunk) != n:
            raise ValueError("replay ran out of bytes")
        self.pos += n
        return chunk
