#!/usr/bin/python3
"""Writes MIME messages built by python3's email package into a folder, with a manifest
(manifest.json) of what the package itself reads back from each file: for every part below
the root, in walk order, its content type, file name and decoded payload (hex). The message
loader's structure scan is compared with it."""
import json
import os
import sys
from email import policy
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.header import Header
from email.parser import BytesParser
from email.utils import formataddr

folder = sys.argv[1]
samples = {}


def mixed(pol):
    m = MIMEMultipart("mixed")
    m["From"] = formataddr(("Jörg Müller", "joerg@example.test"), charset="iso-8859-1")
    m["To"] = "a@example.test, \"Doe, Jane\" <jane@example.test>"
    m["Subject"] = Header("Grüße aus dem Test", "iso-8859-1").encode()
    m["Message-Id"] = "<mixed.1@example.test>"
    m.attach(MIMEText("Erste Zeile mit Umlauten: äöü\nZweite = Zeile\n" + "x" * 120 + "\n",
                      "plain", "iso-8859-1"))
    m.attach(MIMEText("<p>Hello <b>world</b></p>\n", "html", "utf-8"))
    att = MIMEApplication(bytes(range(256)) * 9, "octet-stream")
    att.add_header("Content-Disposition", "attachment", filename="data.bin")
    m.attach(att)
    m.preamble = "This is a multi-part message in MIME format."
    m.epilogue = "epilogue text"
    return m.as_bytes(policy=pol)


def nested():
    m = EmailMessage()
    m["From"] = "sender@example.test"
    m["To"] = "rcpt@example.test"
    m["Subject"] = "Nested"
    m.set_content("plain body\nline two\n")
    m.add_alternative("<html><body>html body</body></html>\n", subtype="html")
    m.add_attachment(b"\x89PNG\r\n\x1a\n" + bytes(300), maintype="image", subtype="png",
                     filename="pic.png")
    return m.as_bytes(policy=policy.SMTP)


def plain():
    m = EmailMessage()
    m["From"] = "x@example.test"
    m["To"] = "y@example.test"
    m["Subject"] = "Plain"
    m.set_content("just text\nsecond line\n")
    return m.as_bytes(policy=policy.default)


samples["mixed_crlf.eml"] = mixed(policy.SMTP)
samples["mixed_lf.eml"] = mixed(policy.default)
samples["nested.eml"] = nested()
samples["plain.eml"] = plain()

manifest = {}
for name, data in samples.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    msg = BytesParser(policy=policy.compat32).parsebytes(data)
    parts = []
    for part in list(msg.walk())[1:]:
        payload = b"" if part.is_multipart() else part.get_payload(decode=True)
        parts.append({"type": part.get_content_type(),
                      "filename": part.get_filename() or "",
                      "payload": payload.hex()})
    manifest[name] = {"parts": parts, "root": msg.get_content_type()}
with open(os.path.join(folder, "manifest.json"), "w") as f:
    json.dump(manifest, f)
