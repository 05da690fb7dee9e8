#!/usr/bin/env python3
"""Writes examples/sample.enex, the export the README's first command imports.

Standard library only, and deterministic: running it again gives the same
bytes. The attachments are real files made here (PNG and GIF images, a PDF,
a WAV sound), and every en-media hash is the MD5 of its attachment's bytes.

  examples/make_sample.py [OUTPUT]   (default: examples/sample.enex)
"""
import base64
import hashlib
import io
import math
import os
import struct
import sys
import wave
import zlib


def png(width, height, pixel):
    """An RGB PNG whose pixel (x, y) is pixel(x, y) -> (r, g, b)."""
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def gif(width, height, palette, index):
    """A GIF with a four-colour palette; index(x, y) picks the colour.

    The image data is LZW with a clear code after every two pixels, so the
    codes never grow past three bits: large, but valid for every decoder.
    """
    clear, end = 4, 5
    codes = []
    pixels = [index(x, y) for y in range(height) for x in range(width)]
    for i in range(0, len(pixels), 2):
        codes.append(clear)
        codes.extend(pixels[i:i + 2])
    codes.append(end)
    bits, count, data = 0, 0, bytearray()
    for code in codes:
        bits |= code << count
        count += 3
        while count >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        data.append(bits & 0xFF)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + bytes(data[i:i + 255])
                      for i in range(0, len(data), 255))
    table = b"".join(bytes(colour) for colour in palette)
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0x81, 0, 0) + table +
            b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0) +
            b"\x02" + blocks + b"\x00\x3b")


def pdf(lines):
    """A one-page PDF that shows `lines` of text."""
    text = "BT /F1 18 Tf 72 720 Td 24 TL " + " ".join(
        "(%s) '" % line for line in lines) + " ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text.encode()),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def wav(seconds, frequency, rate=8000):
    """A mono 8-bit WAV of a soft tone."""
    buffer = io.BytesIO()
    with wave.open(buffer, "wb") as sound:
        sound.setnchannels(1)
        sound.setsampwidth(1)
        sound.setframerate(rate)
        sound.writeframes(bytes(
            int(128 + 40 * math.sin(2 * math.pi * frequency * i / rate))
            for i in range(int(seconds * rate))))
    return buffer.getvalue()


class Resource:
    def __init__(self, data, mime, file_name=None, width=None, height=None, duration=None):
        self.data, self.mime, self.file_name = data, mime, file_name
        self.width, self.height, self.duration = width, height, duration
        self.hash = hashlib.md5(data).hexdigest()

    def media(self):
        return '<en-media hash="%s" type="%s"/>' % (self.hash, self.mime)

    def xml(self):
        encoded = base64.b64encode(self.data).decode()
        wrapped = "\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76))
        parts = ['    <resource>\n      <data encoding="base64">\n%s\n      </data>' % wrapped,
                 "      <mime>%s</mime>" % self.mime]
        if self.width is not None:
            parts.append("      <width>%d</width>\n      <height>%d</height>" %
                         (self.width, self.height))
        if self.duration is not None:
            parts.append("      <duration>%s</duration>" % self.duration)
        if self.file_name is not None:
            parts.append("      <resource-attributes><file-name>%s</file-name>"
                         "</resource-attributes>" % self.file_name)
        parts.append("    </resource>")
        return "\n".join(parts)


ENML_HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n'
             '<!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd">\n')


SAMPLE_ATTRIBUTES = (("author", "Scriva sample"),)


def note_attributes(attributes):
    """The note-attributes block: (name, text) pairs, written as given, where
    a name "application-data:KEY" is an application-data entry of that key."""
    children = []
    for name, text in attributes:
        if name.startswith("application-data:"):
            children.append('<application-data key="%s">%s</application-data>' %
                            (name.split(":", 1)[1], text))
        else:
            children.append("<%s>%s</%s>" % (name, text, name))
    return "    <note-attributes>%s</note-attributes>" % "".join(children)


def note(title, created, updated, enml=None, resources=(), tags=(),
         attributes=SAMPLE_ATTRIBUTES):
    parts = ["  <note>", "    <title>%s</title>" % title]
    if enml is not None:
        parts.append("    <content><![CDATA[%s<en-note>%s</en-note>]]></content>" %
                     (ENML_HEAD, enml))
    parts += ["    <created>%s</created>" % created, "    <updated>%s</updated>" % updated]
    parts += ["    <tag>%s</tag>" % tag for tag in tags]
    parts.append(note_attributes(attributes))
    parts += [resource.xml() for resource in resources]
    parts.append("  </note>")
    return "\n".join(parts)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample.enex")

    sunrise = Resource(png(96, 64, lambda x, y: (255 - y * 2, 120 + x, 60 + y * 2)),
                       "image/png", "sunrise.png", 96, 64)
    route = Resource(gif(40, 30, [(240, 240, 230), (30, 90, 200), (220, 40, 40), (20, 20, 20)],
                         lambda x, y: 3 if x in (0, 39) or y in (0, 29)
                         else 2 if abs(x - 20) + abs(y - 15) < 5
                         else 1 if (x + y) % 9 == 0 else 0),
                     "image/gif", "route map.gif", 40, 30)
    ticket = Resource(pdf(["Boarding pass", "ZRH -> LIS  Seat 14A", "Scriva sample export"]),
                      "application/pdf", "boarding-pass.pdf")
    memo = Resource(wav(0.5, 440), "audio/wav", "voice memo.wav", duration="0.5")
    front = Resource(png(48, 64, lambda x, y: (250, 250, 245) if (y // 6) % 2 else (200, 200, 190)),
                     "image/png", "receipt-front.png", 48, 64)
    back = Resource(png(48, 64, lambda x, y: (235, 235, 250)), "image/png", "receipt-back.png",
                    48, 64)
    missing_hash = hashlib.md5(b"an attachment that is not in this export").hexdigest()

    notes = [
        note("Welcome to Scriva", "20190405T143000Z", "20190406T091500Z",
             "<h1>Welcome</h1>"
             "<div>This export shows what the importer keeps: <b>bold</b>, <i>italic</i>, "
             "<u>underlined</u> and <span style=\"color:#c03\">coloured</span> text, lists, "
             "tables, links and pictures.</div>"
             "<div>Named entities survive: Caf&eacute;&nbsp;cr&egrave;me &mdash; "
             "&laquo;&nbsp;bon app&eacute;tit&nbsp;&raquo;.</div>"
             "<ul><li>First item</li><li>Second item with <a href=\"https://example.org/\">"
             "a link</a></li></ul>"
             "<table><tr><th>Day</th><th>Plan</th></tr><tr><td>Mon</td><td>Write</td></tr>"
             "</table>"
             "<div>" + sunrise.media() + "</div>"
             "<div>Fish &amp; chips, and a &lt; b when b &gt; a.</div>",
             [sunrise], ["welcome"]),
        note("Shopping list", "20190410T080000Z", "20190410T083000Z",
             "<div><en-todo checked=\"true\"/>Milk</div>"
             "<div><en-todo checked=\"false\"/>Bread</div>"
             "<div><en-todo/>Apples</div>"
             "<div><en-todo checked=\"true\"/>Coffee</div>",
             tags=["todo"]),
        note("Shopping list", "20190417T080000Z", "20190417T080000Z",
             "<div><en-todo/>Cheese</div><div><en-todo checked=\"true\"/>Tea</div>",
             tags=["todo"]),
        note("Trip to Z&#252;rich", "20190501T120000Z", "20190502T070000Z",
             "<div>The route: " + route.media() + "</div>"
             "<div>Boarding pass: " + ticket.media() + "</div>"
             "<div>A voice memo: " + memo.media() + "</div>",
             [route, ticket, memo], ["travel"]),
        note("Secret plans", "20190601T100000Z", "20190601T100500Z",
             "<div>The visible part comes first.</div>"
             "<en-crypt hint=\"the usual one\" cipher=\"AES\" length=\"128\">"
             "RU5DMI1mnQ7fKjBk9EjCZbH8tQ8TUwD+gMHP5ZVb1YzWvUG2xGv3hRXzQuH4=</en-crypt>"
             "<div>The encrypted section above stays hidden.</div>"),
        note("Empty note", "20190701T000000Z", "20190701T000000Z"),
        note("Scanned receipts", "20190801T180000Z", "20190801T181500Z",
             "<div>Front: " + front.media() + "</div>"
             "<div>This one went missing: <en-media hash=\"" + missing_hash +
             "\" type=\"image/png\"/></div>",
             [front, back], ["receipts"]),
        note("Caf&#233; &amp; Friends: &lt;Plans&gt;", "20190901T190000Z", "20190902T080000Z",
             "<div>Meet at the caf&eacute; at 7&nbsp;pm.</div>"
             "<div>Bring: <code>if (a &lt; b &amp;&amp; b &gt; c)</code> puzzles.</div>"),
        note("Notes from the harbour talk", "20191004T170000Z", "20191005T093000Z",
             "<div>Clipped from the talk's page; the reminder was to send the slides.</div>",
             tags=["travel", "talks", "to read"],
             attributes=(("author", "Mia Costa"),
                         ("source", "web.clip"),
                         ("source-url", "https://example.org/talks/harbour?day=2&amp;room=B"),
                         ("source-application", "Scriva sample clipper"),
                         ("latitude", "38.7071"),
                         ("longitude", "-9.1355"),
                         ("altitude", "12.0"),
                         ("reminder-order", "1570208400000"),
                         ("reminder-time", "20191007T090000Z"),
                         ("reminder-done-time", "20191007T101500Z"),
                         ("application-data:sample.rating", "5"))),
    ]
    export = ('<?xml version="1.0" encoding="UTF-8"?>\n'
              '<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export3.dtd">\n'
              '<en-export export-date="20240301T120000Z" application="Evernote" '
              'version="10.0">\n' + "\n".join(notes) + "\n</en-export>\n")
    with open(output, "w", encoding="utf-8", newline="\n") as out:
        out.write(export)


if __name__ == "__main__":
    main()
