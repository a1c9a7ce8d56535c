#!/usr/bin/env python3
"""Writes the seed corpora (fuzz/corpus/<target>/) from the test vectors and
fixtures, plus small hand-made inputs for the readers that have none.
Run from anywhere; existing seeds of the same name are replaced."""
import gzip
import io
import json
import shutil
import struct
import tarfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"


def put(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def copy(target, pattern, *, max_bytes=70000):
    for base in (ROOT / "vectors", ROOT / "tests" / "fixtures"):
        for path in sorted(base.rglob(pattern)):
            if path.stat().st_size <= max_bytes:
                put(target, f"{path.parent.name}-{path.name}", path.read_bytes())


def make_zip(files, compression=zipfile.ZIP_STORED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as z:
        for name, data in files:
            z.writestr(name, data)
    return out.getvalue()


def make_tar(files):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, data in files:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def xlsx():
    sheet = ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/'
             'spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>2.5</v>'
             '</c><c r="C1" t="inlineStr"><is><t>inline</t></is></c></row><row r="3"><c t="s"><v>1</v></c>'
             '<c r="AB3" t="b"><v>1</v></c></row></sheetData></worksheet>')
    shared = ('<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/'
              '2006/main"><si><t>name</t></si><si><r><t>rich</t></r><r><t> text</t></r></si></sst>')
    workbook = ('<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/'
                'spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/'
                'relationships"><sheets><sheet name="Data" sheetId="1" r:id="rId7"/></sheets></workbook>')
    rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
            'package/2006/relationships"><Relationship Id="rId7" Type="http://schemas.openxmlformats.org/'
            'officeDocument/2006/relationships/worksheet" Target="worksheets/data.xml"/></Relationships>')
    files = [("[Content_Types].xml", "<Types/>"), ("xl/workbook.xml", workbook),
             ("xl/_rels/workbook.xml.rels", rels), ("xl/sharedStrings.xml", shared),
             ("xl/worksheets/data.xml", sheet)]
    put("xlsx", "stored.xlsx", make_zip(files))
    put("xlsx", "deflated.xlsx", make_zip(files, zipfile.ZIP_DEFLATED))
    put("xlsx", "no-rels.xlsx", make_zip([("xl/worksheets/sheet1.xml", sheet), ("xl/sharedStrings.xml", shared)]))


def docx():
    body = ('<w:p><w:r><w:t>Hello &amp; welcome</w:t></w:r><w:r><w:tab/><w:t xml:space="preserve"> tabbed'
            '</w:t><w:br/></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr>'
            '</w:tbl>')
    document = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.'
                'openxmlformats.org/wordprocessingml/2006/main"><w:body>' + body + '</w:body></w:document>')
    files = [("[Content_Types].xml", "<Types/>"), ("word/document.xml", document)]
    put("docx", "stored.docx", make_zip(files))
    put("docx", "deflated.docx", make_zip(files, zipfile.ZIP_DEFLATED))


def pptx():
    files = [("[Content_Types].xml", "<Types/>")]
    for i, text in enumerate(["Title &lt;one&gt;", "Second slide"], 1):
        slide = ('<?xml version="1.0" encoding="UTF-8"?><p:sld xmlns:a="http://schemas.openxmlformats.org/'
                 'drawingml/2006/main" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main">'
                 '<p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>' + text + '</a:t></a:r></a:p></p:txBody>'
                 '</p:sp></p:spTree></p:cSld></p:sld>')
        files.append((f"ppt/slides/slide{i}.xml", slide))
        files.append((f"ppt/slides/_rels/slide{i}.xml.rels", "<Relationships/>"))
    put("pptx", "stored.pptx", make_zip(files))
    put("pptx", "deflated.pptx", make_zip(files, zipfile.ZIP_DEFLATED))


def rtf():
    put("rtf", "plain.rtf", rb"{\rtf1\ansi\deff0{\fonttbl{\f0 Arial;}}\f0\fs24 Hello \b bold\b0 world.\par Next line\tab tab\par}")
    put("rtf", "cp1251.rtf", rb"{\rtf1\ansi\ansicpg1251{\*\generator x;}\'cf\'f0\'e8\'e2\'e5\'f2 \u1084?\u1080?\u1088? text\par}")
    put("rtf", "nested.rtf", rb"{\rtf1{\info{\title t}}{\pict\pngblip 89504e47}{{{deep}}}\uc2\u-3913??\line end}")


def legacy_binary(target, magic_text):
    header = bytes.fromhex("d0cf11e0a1b11ae1") + bytes(504)
    utf16 = magic_text.encode("utf-16-le")
    put(target, "ole-utf16.bin", header + b"\x00" * 16 + utf16 + b"\x00\x00" + b"\x01\x02" * 8)
    put(target, "ansi.bin", header + magic_text.encode("cp1251", "replace") + b"\x00\x00\xff\xfe")
    put(target, "cyrillic.bin", header + "Привет, мир. Текст документа.".encode("utf-16-le") + b"\x00" * 8)


def archives():
    files = [("dir/", b""), ("dir/a.txt", b"hello\n"), ("b.bin", bytes(range(64)))]
    zipped = make_zip([(n, d) for n, d in files if not n.endswith("/")], zipfile.ZIP_DEFLATED)
    tarred = make_tar([(n, d) for n, d in files if not n.endswith("/")])
    put("archive_list", "zip", b"\x00" + zipped)
    put("archive_list", "tar", b"\x01" + tarred)
    put("archive_list", "tar-gz", b"\x02" + gzip.compress(tarred, mtime=0))
    put("archive_list", "plain-gz", b"\x02" + gzip.compress(b"just some text\n" * 4, mtime=0))


def window_records():
    base = {"mode": "viewer", "data": list(b"hello"), "fileName": "note", "fileExtension": ".txt",
            "originalEncryptedPath": "/home/u/note.txt.simple", "allowExport": True,
            "endTime": "2024-06-01T12:00:00.000Z"}
    put("window_record", "full.json", json.dumps(base, separators=(",", ":")).encode())
    short = {"data": [0, 255], "fileName": "x", "fileExtension": None, "allowExport": None, "endTime": None}
    put("window_record", "nulls.json", json.dumps(short).encode())
    put("window_record", "escapes.json", b'{"fileName":"\\u00e9\\ud83d\\ude00","data":[],"endTime":"+012024-01-01T00:00:00Z"}')


def single_instance():
    put("single_instance", "open.txt", b'{"method":"open","argument":"/tmp/a b.txt.simple"}\n')
    put("single_instance", "raise.txt", b'{"method":"raise"}\n')
    put("single_instance", "nested.txt", b'{"method":"open","argument":{"a":[1,2.5,true,null,"x"]}}\n')


def sntp_reply():
    def packet(first, stratum, origin, receive, transmit):
        return struct.pack(">BBbb", first, stratum, 6, -20) + bytes(12) + origin + receive + transmit
    cookie = b"\x11" * 8
    t = struct.pack(">II", 3926188800, 0x80000000)  # 2024-06-01 in NTP seconds
    put("sntp_reply", "good", packet(0x24, 1, cookie, t, t))
    put("sntp_reply", "v3", packet(0x1C, 2, cookie, bytes(8), t))
    put("sntp_reply", "kiss-of-death", packet(0x24, 0, cookie, t, t))
    put("sntp_reply", "era-wrap", packet(0x24, 1, cookie, b"\xff" * 8, b"\x00\x00\x00\x01" + bytes(4)))


def http_probe():
    put("http_probe", "ok", b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
    put("http_probe", "no-content", b"HTTP/1.1 204 No Content\r\n\r\n")
    put("http_probe", "redirect", b"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n")
    put("http_probe", "chunked", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
    put("http_probe", "http10", b"HTTP/1.0 500 Oops\r\nX: y\r\n\r\nbody")


def images():
    copy("image_fingerprint", "*.png")
    # 2x2 24-bit BMP.
    pixels = b"\x00\x00\xff\x00\xff\x00\x00\x00" + b"\xff\x00\x00\xff\xff\xff\x00\x00"
    bmp = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) + struct.pack(
        "<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels
    put("image_fingerprint", "tiny.bmp", bmp)
    # 1x1 GIF.
    put("image_fingerprint", "tiny.gif", bytes.fromhex(
        "47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b"))


def main():
    if CORPUS.exists():
        shutil.rmtree(CORPUS)
    copy("simple", "*.simple")
    copy("combined", "*.combined")
    copy("capsule", "*.qzcaps")
    copy("legacy_enc", "*.enc")
    copy("legacy_timeenc", "*.timeenc")
    copy("legacy_geo", "*.geo_encrypted")
    xlsx()
    docx()
    pptx()
    rtf()
    legacy_binary("doc", "Microsoft Word document text in a run")
    legacy_binary("ppt", "Slide title and the notes of a slide")
    archives()
    window_records()
    single_instance()
    sntp_reply()
    http_probe()
    images()


if __name__ == "__main__":
    main()
