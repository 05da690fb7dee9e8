#!/usr/bin/env python3
"""Writes a deterministic synthetic Evernote export for the benchmarks.

The same arguments always give the same bytes. Notes look like real exports:
a DOCTYPE, title, created/updated stamps, tags, an ENML body in CDATA, and
resources whose base64 data is wrapped at 76 columns and indented.

  make_enex.py out.enex --size-mb 256 --body-bytes 8192 --attachments 0
  make_enex.py out.enex --size-mb 256 --body-bytes 2048 --attachments 2 \
      --attachment-min 100000 --attachment-max 5000000
"""
import argparse
import base64
import hashlib
import random

VOCABULARY = (
    "meeting notes budget review draft plan agenda summary client invoice "
    "receipt travel recipe garden photo whiteboard idea roadmap release "
    "checklist call follow-up café naïve Zürich straße 日本語 メモ заметка "
    "the of and to in is for on with as by at from this be or an it"
).split()


def words(rng, count):
    return " ".join(rng.choice(VOCABULARY) for _ in range(count))


def stamp(rng):
    return "%04d%02d%02dT%02d%02d%02dZ" % (
        rng.randint(2009, 2024), rng.randint(1, 12), rng.randint(1, 28),
        rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59))


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def body(rng, size, hashes):
    parts = []
    length = 0
    while length < size:
        kind = rng.randrange(4)
        if kind == 0:
            piece = '<div style="font-size: 14px;">%s&nbsp;<b>%s</b></div>' % (
                escape(words(rng, 12)), escape(words(rng, 2)))
        elif kind == 1:
            piece = "<ul><li>%s</li><li><en-todo checked=\"%s\"/>%s</li></ul>" % (
                escape(words(rng, 6)), rng.choice(["true", "false"]), escape(words(rng, 4)))
        elif kind == 2:
            piece = "<p>%s<br/>%s</p>" % (escape(words(rng, 10)), escape(words(rng, 8)))
        else:
            piece = '<table><tr><td>%s</td><td>%s</td></tr></table>' % (
                escape(words(rng, 3)), escape(words(rng, 3)))
        parts.append(piece)
        length += len(piece)
    for digest in hashes:
        parts.append('<en-media hash="%s" type="application/octet-stream"/>' % digest)
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n'
        '<!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd">\n'
        "<en-note>" + "".join(parts) + "</en-note>")


def resource(rng, size):
    data = rng.randbytes(size)
    encoded = base64.b64encode(data).decode("ascii")
    lines = "\n".join("      " + encoded[i:i + 76] for i in range(0, len(encoded), 76))
    xml = (
        "    <resource>\n"
        '      <data encoding="base64">\n%s\n      </data>\n'
        "      <mime>application/octet-stream</mime>\n"
        "      <width>%d</width><height>%d</height>\n"
        "      <resource-attributes><file-name>file-%d.bin</file-name></resource-attributes>\n"
        "    </resource>\n") % (lines, rng.randint(16, 4096), rng.randint(16, 4096), size)
    return xml, hashlib.md5(data).hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--size-mb", type=float, default=16, help="stop once past this size")
    parser.add_argument("--notes", type=int, default=0, help="exact number of notes instead")
    parser.add_argument("--body-bytes", type=int, default=4096)
    parser.add_argument("--attachments", type=int, default=0, help="per note")
    parser.add_argument("--attachment-min", type=int, default=10000)
    parser.add_argument("--attachment-max", type=int, default=100000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    target = int(args.size_mb * 1_000_000)
    written = 0
    notes = 0
    with open(args.output, "w", encoding="utf-8", newline="\n") as out:
        head = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export3.dtd">\n'
                '<en-export export-date="20240101T000000Z" application="Evernote" version="10">\n')
        out.write(head)
        written += len(head.encode())
        while (args.notes and notes < args.notes) or (not args.notes and written < target):
            resources = [resource(rng, rng.randint(args.attachment_min, args.attachment_max))
                         for _ in range(args.attachments)]
            note = (
                "  <note>\n    <title>%s</title>\n"
                "    <created>%s</created>\n    <updated>%s</updated>\n"
                "    <tag>%s</tag>\n"
                "    <note-attributes><author>bench</author></note-attributes>\n"
                "    <content>\n      <![CDATA[%s]]>\n    </content>\n%s  </note>\n") % (
                    escape(words(rng, 5)), stamp(rng), stamp(rng), rng.choice(VOCABULARY),
                    body(rng, args.body_bytes, [digest for _, digest in resources]),
                    "".join(xml for xml, _ in resources))
            out.write(note)
            written += len(note.encode())
            notes += 1
        out.write("</en-export>\n")


if __name__ == "__main__":
    main()
