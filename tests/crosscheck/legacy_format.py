"""An independent writer and reader of the older header-line containers,
written from the format description alone (python3-cryptography, python3-argon2).

".enc" in one piece: "EXT:" + extension LF, "SALT:" + base64 salt LF, then one
flat box (nonce 12 | tag 16 | ciphertext). ".enc" streamed: text header lines
("EXT:", "SIZE:", "STREAMED:true", "SALT:"), ended by an empty line or directly
after "STREAMED:" once extension and size are known and no "SALT:" follows;
then chunks of [4-byte big-endian L = tag + ciphertext length][nonce][tag]
[ciphertext]. ".timeenc": "EXT:" line, lines beginning with "T" (among them
"TIME:" milliseconds), then the box; the header ends at the first LF not
followed by "T". ".geo_encrypted": "EXT:" line, then the box. The two last
store no salt; here a "SALT:" line right after the header carries one.

Run as a script to write a large streamed file for the benchmark:
  legacy_format.py write-streamed OUT SIZE CHUNK PASSWORD_FILE [EXT]
prints the SHA-256 of the plaintext it sealed.
"""
import base64
import hashlib
import os
import struct
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simple_format import derive_key  # noqa: E402  (the format's Argon2id)

BOX_OVERHEAD = 28
MAX_CHUNK_LENGTH = 8388708
HEADER_SCAN = 4096


class FormatError(Exception):
    pass


def seal(key, plaintext, nonce=None):
    nonce = nonce or os.urandom(12)
    sealed = AESGCM(key).encrypt(nonce, plaintext, None)
    return nonce + sealed[-16:] + sealed[:-16]


def open_box(key, box):
    if len(box) < BOX_OVERHEAD:
        raise FormatError("box too short")
    return AESGCM(key).decrypt(box[:12], box[28:] + box[12:28], None)


def salt_line(salt):
    return b"SALT:" + base64.b64encode(salt)


def write_enc(data, password, ext):
    salt = os.urandom(32)
    return b"EXT:" + ext.encode() + b"\n" + salt_line(salt) + b"\n" + seal(derive_key(password, salt), data)


def stream_header(ext, size, salt, salt_first=False):
    lines = [b"EXT:" + ext.encode(), b"SIZE:%d" % size]
    if salt_first:
        lines += [salt_line(salt), b"STREAMED:true"]
    else:
        lines += [b"STREAMED:true", salt_line(salt), b""]
    return b"".join(line + b"\n" for line in lines)


def chunk(key, plaintext):
    box = seal(key, plaintext)
    return struct.pack(">I", len(box) - 12) + box


def write_enc_streamed(out, pieces, size, password, ext, salt_first=False):
    """Writes to the file object `out`; `pieces` yields the plaintext chunks."""
    salt = os.urandom(32)
    key = derive_key(password, salt)
    out.write(stream_header(ext, size, salt, salt_first))
    for piece in pieces:
        out.write(chunk(key, piece))


def write_timeenc(data, password, ext, t_lines):
    salt = os.urandom(32)
    header = [b"EXT:" + ext.encode()] + t_lines + [salt_line(salt)]
    return b"".join(line + b"\n" for line in header) + seal(derive_key(password, salt), data)


def write_geo(data, password, ext):
    salt = os.urandom(32)
    return b"EXT:" + ext.encode() + b"\n" + salt_line(salt) + b"\n" + seal(derive_key(password, salt), data)


def read_stream_header(data):
    """The header record and the offset where the chunks start."""
    head = data[:HEADER_SCAN]
    record = {"streamed": False, "size": 0, "ext": "", "salt": None}
    at, taken = 0, False
    while True:
        lf = head.find(b"\n", at)
        if lf < 0:
            break
        line = head[at:lf].decode("utf-8", "replace")
        taken, at = True, lf + 1
        if not line.strip():
            break
        if line.startswith("EXT:"):
            record["ext"] = line[4:].strip()
        elif line.startswith("SIZE:"):
            try:
                record["size"] = max(int(line[5:].strip()), 0)
            except ValueError:
                record["size"] = 0
        elif line.startswith("SALT:"):
            record["salt"] = line[5:].strip()
        elif line.startswith("STREAMED:"):
            record["streamed"] = line[9:].strip().lower() == "true"
            if record["ext"] and record["size"] and not head[at:].startswith(b"SALT:"):
                break
    if not taken:
        raise FormatError("missing header")
    return record, at


def read_enc(data, password):
    """(extension, plaintext) of a ".enc" file in either layout."""
    try:
        record, at = read_stream_header(data)
    except FormatError:
        record, at = {"streamed": False}, 0
    if record["streamed"]:
        if not record["salt"]:
            raise FormatError("no salt")
        key = derive_key(password, base64.b64decode(record["salt"], validate=True))
        out = bytearray()
        while record["size"] == 0 or len(out) < record["size"]:
            if at == len(data):
                break
            if len(data) - at < 4:
                raise FormatError("cut length field")
            (length,) = struct.unpack(">I", data[at:at + 4])
            if not 16 <= length <= MAX_CHUNK_LENGTH or at + 4 + 12 + length > len(data):
                raise FormatError("bad chunk")
            out += open_box(key, data[at + 4:at + 16 + length])
            at += 16 + length
        if record["size"] and len(out) < record["size"]:
            raise FormatError("truncated")
        return record["ext"], bytes(out)
    first = data.index(b"\n")
    if not data.startswith(b"EXT:"):
        raise FormatError("no EXT")
    second = data.find(b"\n", first + 1)
    line2 = data[first + 1:second] if second >= 0 else b""
    if not line2.startswith(b"SALT:") or not line2[5:].strip():
        raise FormatError("no salt")
    key = derive_key(password, base64.b64decode(line2[5:].strip(), validate=True))
    return data[4:first].decode().strip(), open_box(key, data[second + 1:])


def _write_streamed_main(out_path, size, chunk_size, password_file, ext=".bin"):
    with open(password_file, encoding="utf-8") as f:
        password = f.readline().rstrip("\r\n")
    digest = hashlib.sha256()
    mib = 1 << 20
    pool = os.urandom(mib + 4096)

    def pieces():
        done = 0
        while done < size:
            n = min(chunk_size, size - done)
            # A shifted window of one random MiB per chunk: cheap, and no two chunks alike.
            start = (done // chunk_size) % 4096
            piece = (pool[start:start + mib] * (n // mib + 1))[:n]
            digest.update(piece)
            done += n
            yield piece

    with open(out_path, "wb") as out:
        write_enc_streamed(out, pieces(), size, password, ext)
    print(digest.hexdigest())


if __name__ == "__main__":
    if len(sys.argv) >= 6 and sys.argv[1] == "write-streamed":
        _write_streamed_main(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], *sys.argv[6:7])
    else:
        sys.exit(__doc__)
