#!/usr/bin/env python3
"""Independent check of the cryptographic formats, in both directions.

Written from the format descriptions alone with Debian's python3-cryptography
and python3-argon2: what the program writes must open here, and what this
file writes must open in the program (through the crosscheck tool).
"""
import base64
import bz2
import gzip
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

try:
    from argon2.low_level import Type, hash_secret_raw
    from cryptography.exceptions import InvalidSignature, InvalidTag
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric.ed25519 import (Ed25519PrivateKey,
                                                                   Ed25519PublicKey)
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
    from cryptography.hazmat.primitives.kdf.hkdf import HKDF
except ImportError:
    # An interpreter of its own (a virtualenv, pyenv) may lack Debian's modules.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

TOOL = os.environ.get("QUILLORA_TOOL")
FAILURES = []


def tool(*args, data=b"", ok=True):
    p = subprocess.run([TOOL, *args], input=data, capture_output=True, timeout=300)
    if ok and p.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({p.returncode}): {p.stderr.decode(errors='replace')}")
    return p


def check(name, condition, detail=""):
    if condition:
        print(f"ok   {name}")
    else:
        print(f"FAIL {name} {detail}")
        FAILURES.append(name)


# ---- the formats' algorithms, written here independently -----------------

def encode_password(text):
    """One byte per UTF-16 code unit: its low 8 bits."""
    units = text.encode("utf-16-le")
    return bytes(units[i] for i in range(0, len(units), 2))


def derive(password, salt, t=3, m=65536):
    return hash_secret_raw(encode_password(password), salt, time_cost=t, memory_cost=m,
                           parallelism=4, hash_len=32, type=Type.ID, version=0x13)


def flat_seal(key, plain):
    nonce = os.urandom(12)
    ct_tag = AESGCM(key).encrypt(nonce, plain, None)
    return nonce + ct_tag[-16:] + ct_tag[:-16]


def flat_open(key, flat):
    nonce, mac, ct = flat[:12], flat[12:28], flat[28:]
    return AESGCM(key).decrypt(nonce, ct + mac, None)


def chacha_key(content_key):
    return base64.b64encode(content_key)[:32]


def cascade_seal(key, plain):
    n1 = os.urandom(12)
    inner = n1 + AESGCM(key).encrypt(n1, plain, None)  # nonce | ct | mac
    n2 = os.urandom(12)
    return n2 + ChaCha20Poly1305(chacha_key(key)).encrypt(n2, inner, None)


def cascade_open(key, data):
    inner = ChaCha20Poly1305(chacha_key(key)).decrypt(data[:12], data[12:], None)
    return AESGCM(key).decrypt(inner[:12], inner[12:], None)


def fingerprint(public_key):
    d = hashlib.sha256(public_key).digest()[:16]
    return ":".join("%04X" % struct.unpack(">H", d[i:i + 2])[0] for i in range(0, 16, 2))


def iso_utc_millis(ms):
    t = time.gmtime(ms // 1000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", t) + ".%03dZ" % (ms % 1000)


def context_text(signer_id, ms):
    return f"MILITARY_CONTENT|{signer_id}|topSecret|classified|v1.0|{iso_utc_millis(ms)}"


def machine_fingerprint(cpu, mb, vol, mac):
    return "|".join(f"{label}:{value}" for label, value in
                    (("CPU", cpu), ("MB", mb), ("VOL", vol), ("MAC", mac)) if value)


def machine_key(fp, salt):
    stretched = hash_secret_raw(fp.encode("utf-8"), salt[:16], time_cost=4, memory_cost=65536,
                                parallelism=4, hash_len=32, type=Type.ID, version=0x13)
    return hashlib.pbkdf2_hmac("sha512", stretched, salt[16:48], 500000, 32)


def machine_seal(fp, key):
    salt, n_inner, n_outer = os.urandom(64), os.urandom(12), os.urandom(12)
    pk = machine_key(fp, salt)
    inner = ChaCha20Poly1305(pk).encrypt(n_inner, key, None)  # ct | tag
    outer = AESGCM(pk).encrypt(n_outer, inner, None)  # ct | mac
    return salt + n_inner + n_outer + outer


def machine_open(fp, blob):
    pk = machine_key(fp, blob[:64])
    inner = AESGCM(pk).decrypt(blob[76:88], blob[88:], None)
    return ChaCha20Poly1305(pk).decrypt(blob[64:76], inner, None)


def metadata_key(content_key):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None,
                info=b"METADATA_PROTECTION_V1").derive(content_key)


def metadata_record_pack(ct, nonce, mac, timestamp):
    ts = timestamp.encode("utf-8")
    return struct.pack("<IIII", len(ct), len(nonce), len(mac), len(ts)) + ct + nonce + mac + ts


def metadata_record_unpack(data):
    c, n, m, t = struct.unpack("<IIII", data[:16])
    assert 16 + c + n + m + t == len(data)
    ct = data[16:16 + c]
    nonce = data[16 + c:16 + c + n]
    mac = data[16 + c + n:16 + c + n + m]
    ts = data[16 + c + n + m:].decode("utf-8")
    return ct, nonce, mac, ts


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def integrity_master(record):
    h = hashlib.sha256()
    for key in ("sha256Hash", "sha512Hash", "blake2bHash"):
        h.update(base64.b64decode(record[key]))
    h.update(str(record["fileSize"]).encode())
    h.update(record["timestamp"].encode("utf-8"))
    h.update(compact(record["metadata"]).encode("utf-8"))
    return h.digest()


# ---- checks ------------------------------------------------------------------

def check_derivation():
    salt = bytes(range(32))
    for password in ["password", "Pa\u0430ss", "\u00e9t\u00e9 caf\u00e9", "emoji \U0001F600!"]:
        ours = tool("crypto-derive", "--password-utf8", password.encode().hex(), "--salt", salt.hex()).stdout.strip()
        check(f"Argon2id of {password!r}", ours.decode() == derive(password, salt).hex())
    check("known answer", derive("password", salt).hex()
          == "74ed3a2d9ce786bcff70336ea666b9acaee4cfc2ce826b28133b70b617983d52")
    # The thread count never changes the result.
    one = tool("crypto-derive", "--password-utf8", b"pw".hex(), "--salt", salt.hex(), "--iterations", "1",
               "--memory-kib", "1024", "--threads", "1").stdout
    four = tool("crypto-derive", "--password-utf8", b"pw".hex(), "--salt", salt.hex(), "--iterations", "1",
                "--memory-kib", "1024", "--threads", "4").stdout
    check("Argon2id independent of threads", one == four and one.strip().decode() == derive("pw", salt, 1, 1024).hex())


def check_flat_boxes():
    key = os.urandom(32)
    plain = os.urandom(1000)
    ours = tool("crypto-seal", "--key", key.hex(), data=plain).stdout
    check("our flat box opens here", len(ours) == 1028 and flat_open(key, ours) == plain)
    theirs = flat_seal(key, plain)
    check("a flat box from here opens in ours", tool("crypto-open", "--key", key.hex(), data=theirs).stdout == plain)
    bad = bytearray(theirs)
    bad[12] ^= 1
    p = tool("crypto-open", "--key", key.hex(), data=bytes(bad), ok=False)
    check("a damaged box is refused", p.returncode == 3 and p.stdout == b""
          and json.loads(p.stderr)["key"] == "svc_aes_data_decryption_failed")


def check_cascade():
    key = os.urandom(32)
    plain = os.urandom(100)
    ours = tool("crypto-cascade-seal", "--key", key.hex(), data=plain).stdout
    check("our cascade is n + 56 and opens here", len(ours) == 156 and cascade_open(key, ours) == plain)
    theirs = cascade_seal(key, plain)
    check("a cascade from here opens in ours",
          tool("crypto-cascade-open", "--key", key.hex(), data=theirs).stdout == plain)
    p = tool("crypto-cascade-open", "--key", key.hex(), data=theirs[:27], ok=False)
    check("27 bytes are refused", p.returncode == 3
          and json.loads(p.stderr)["key"] == "svc_military_aes_decryption_failed")


def check_signatures():
    content = b'{"header":"bytes"}' + os.urandom(64)
    record = json.loads(tool("crypto-sign", data=content).stdout)
    pub = base64.b64decode(record["militaryPublicKey"])
    ctx = context_text(record["militaryId"], record["signatureTimestamp"])
    ok = True
    try:
        Ed25519PublicKey.from_public_bytes(pub).verify(base64.b64decode(record["digitalSignature"]),
                                                       ctx.encode() + content)
    except InvalidSignature:
        ok = False
    check("our signature verifies here", ok)
    check("fingerprint", record["publicKeyFingerprint"] == fingerprint(pub))
    check("context digest", base64.b64decode(record["signatureContextHash"]) == hashlib.sha256(ctx.encode()).digest())
    check("signer id form", record["militaryId"].startswith("MIL_") and len(record["militaryId"]) == 24)

    # The other way: signed here, verified in the program.
    private = Ed25519PrivateKey.generate()
    pub = private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    check("fingerprint in ours", tool("crypto-fingerprint", "--public-key", pub.hex()).stdout.strip().decode()
          == fingerprint(pub))

    def signed(ms, version="v1.0"):
        signer = "MIL_" + base64.b64encode(hashlib.sha256(os.urandom(32)).digest()).decode()[:20]
        ctx = context_text(signer, ms)
        return {
            "digitalSignature": base64.b64encode(private.sign(ctx.encode() + content)).decode(),
            "signatureVersion": version,
            "militaryPublicKey": base64.b64encode(pub).decode(),
            "militaryId": signer,
            "signatureAlgorithm": "Ed25519",
            "publicKeyFingerprint": fingerprint(pub),
            "signatureContextHash": base64.b64encode(hashlib.sha256(ctx.encode()).digest()).decode(),
            "signatureTimestamp": ms,
        }

    now = int(time.time() * 1000)
    with tempfile.TemporaryDirectory() as d:
        def verdict(rec, data=content):
            path = os.path.join(d, "record.json")
            with open(path, "w") as f:
                json.dump(rec, f)
            return tool("crypto-verify", "--record", path, data=data).stdout.strip().decode()

        check("a signature from here verifies in ours", verdict(signed(now)) == "valid")
        check("29 days old is valid", verdict(signed(now - 29 * 86400 * 1000)) == "valid")
        check("30 days and a second is not", verdict(signed(now - (30 * 86400 + 1) * 1000)) == "invalid")
        check("version v2.0 is not", verdict(signed(now, "v2.0")) == "invalid")
        check("changed content is not", verdict(signed(now), content + b"x") == "invalid")


def check_machine_binding():
    items = ["BFEBFBFF000906EA", "0123456789abcdef0123456789abcdef", "1A2B-3C4D", "52-54-00-12-34-56"]
    opts = ["--cpu", items[0], "--mb", items[1], "--vol", items[2], "--mac", items[3]]
    fp = machine_fingerprint(*items)
    key = os.urandom(32)
    ours = tool("crypto-machine-seal", "--key", key.hex(), *opts).stdout
    check("our machine-bound blob is 152 bytes and opens here", len(ours) == 152 and machine_open(fp, ours) == key)
    theirs = machine_seal(fp, key)
    check("a blob from here opens in ours",
          tool("crypto-machine-open", *opts, data=theirs).stdout.strip().decode() == key.hex())
    other = ["--cpu", items[0], "--mb", items[1], "--vol", "1A2B-3C4E", "--mac", items[3]]
    check("another machine gets nothing", tool("crypto-machine-open", *other, data=theirs, ok=False).returncode == 3)


def check_metadata():
    content_key = os.urandom(32)
    key = bytes.fromhex(tool("crypto-metadata-key", "--content-key", content_key.hex()).stdout.strip().decode())
    check("metadata key is HKDF with an empty salt", key == metadata_key(content_key))
    with tempfile.TemporaryDirectory() as d:
        docs = os.path.join(d, "Documents")
        os.mkdir(docs)
        path = os.path.join(docs, "report.PDF")
        with open(path, "wb") as f:
            f.write(b"x" * 321)
        record = tool("crypto-metadata-seal", "--key", key.hex(), "--path", path).stdout
        ct, nonce, mac, ts = metadata_record_unpack(record)
        meta = json.loads(AESGCM(key).decrypt(nonce, ct + mac, None))
        check("our metadata record opens here",
              list(meta) == ["originalFileName", "originalFileSize", "createdAt", "modifiedAt", "accessedAt",
                             "mimeType", "fileExtension", "directoryPath"]
              and meta["originalFileName"] == "report.PDF" and meta["originalFileSize"] == 321
              and meta["mimeType"] == "application/pdf" and meta["fileExtension"] == ".PDF"
              and meta["directoryPath"].endswith("/[DOCS]") and len(nonce) == 12 and len(mac) == 16)
    mine = {"originalFileName": "a.txt", "originalFileSize": 5, "createdAt": "2026-01-02T03:04:05.006",
            "modifiedAt": "2026-01-02T03:04:05.006", "accessedAt": "2026-01-02T03:04:05.006",
            "mimeType": "text/plain", "fileExtension": ".txt", "directoryPath": "/home/Users/[USER]"}
    n = os.urandom(12)
    sealed = AESGCM(key).encrypt(n, compact(mine).encode(), None)
    packed = metadata_record_pack(sealed[:-16], n, sealed[-16:], "2026-01-02T03:04:05.006")
    back = tool("crypto-metadata-open", "--key", key.hex(), data=packed).stdout
    check("a metadata record from here opens in ours", json.loads(back) == mine)


def check_integrity():
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "data.bin")
        content = os.urandom(300000)
        with open(path, "wb") as f:
            f.write(content)
        record = json.loads(tool("crypto-integrity", "--path", path).stdout)
        check("our integrity record checks out here",
              list(record) == ["masterHash", "sha256Hash", "sha512Hash", "blake2bHash", "fileSize", "timestamp",
                               "metadata", "version"]
              and base64.b64decode(record["sha256Hash"]) == hashlib.sha256(content).digest()
              and base64.b64decode(record["sha512Hash"]) == hashlib.sha512(content).digest()
              and base64.b64decode(record["blake2bHash"]) == hashlib.blake2b(content, digest_size=64).digest()
              and record["fileSize"] == len(content) and record["version"] == "1.0"
              and record["metadata"]["fileName"] == "data.bin"
              and base64.b64decode(record["masterHash"]) == integrity_master(record))
        st = os.stat(path)
        mine = {"sha256Hash": base64.b64encode(hashlib.sha256(content).digest()).decode(),
                "sha512Hash": base64.b64encode(hashlib.sha512(content).digest()).decode(),
                "blake2bHash": base64.b64encode(hashlib.blake2b(content, digest_size=64).digest()).decode(),
                "fileSize": len(content), "timestamp": "2026-05-06T07:08:09.010",
                "metadata": {"fileName": "data.bin", "fileSize": len(content), "lastModified": "2026-05-06T07:08:09.010",
                             "created": "2026-05-06T07:08:09.010", "permissions": st.st_mode}}
        full = {"masterHash": base64.b64encode(integrity_master(mine)).decode(), **mine, "version": "1.0"}
        rec_path = os.path.join(d, "record.json")
        with open(rec_path, "w") as f:
            f.write(compact(full))
        check("a record from here verifies in ours",
              tool("crypto-integrity-verify", "--path", path, "--record", rec_path).stdout.strip() == b"valid")
        full["timestamp"] = "2026-05-06T07:08:09.011"
        with open(rec_path, "w") as f:
            f.write(compact(full))
        check("a changed timestamp does not",
              tool("crypto-integrity-verify", "--path", path, "--record", rec_path).stdout.strip() == b"invalid")


def check_compression():
    text = b"".join(b"line %d of some text\n" % i for i in range(5000))
    ours = {a: tool("compress", "--algorithm", a, "--level", "9", data=text).stdout for a in ("gzip", "deflate", "bzip2")}
    check("our gzip opens here", gzip.decompress(ours["gzip"]) == text)
    check("our deflate is zlib and opens here", zlib.decompress(ours["deflate"]) == text)
    check("our bzip2 opens here", bz2.decompress(ours["bzip2"]) == text)
    theirs = {"gzip": gzip.compress(text[:100]) + gzip.compress(text[100:]), "deflate": zlib.compress(text, 6),
              "bzip2": bz2.compress(text)}
    for a, data in theirs.items():
        check(f"{a} from here opens in ours", tool("decompress", "--algorithm", a, data=data).stdout == text)
    p = tool("decompress", "--algorithm", "gzip", "--expected-size", "100", data=theirs["gzip"], ok=False)
    check("more than the declared size is refused", p.returncode == 3 and p.stdout == b"")


def main():
    if not TOOL:
        print("QUILLORA_TOOL is not set")
        return 1
    for step in (check_derivation, check_flat_boxes, check_cascade, check_signatures, check_machine_binding,
                 check_metadata, check_integrity, check_compression):
        try:
            step()
        except Exception as e:  # a crash in one area must not hide the others
            print(f"FAIL {step.__name__}: {e!r}")
            FAILURES.append(step.__name__)
    print(f"{len(FAILURES)} failures" if FAILURES else "all checks passed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
