#!/usr/bin/python3
"""python3's email package on the other side of the encoded-word tests.

write CHARSET HEX...: for each text (UTF-8, in hex) prints one line: the text as a Subject
value encoded by email.header.Header in CHARSET (folded as the package folds it, line
breaks written as \\n), a tab, and a From value made by email.utils.formataddr.
read FILE: reads a message file with the default policy and prints the subject, the display
name of From and the body (get_content), each as hex of its UTF-8, one a line.
"""
import re
import sys
from email import policy
from email.header import Header, decode_header, make_header
from email.parser import BytesParser
from email.utils import formataddr, parseaddr


def main():
    if sys.argv[1] == "write":
        charset = sys.argv[2]
        for h in sys.argv[3:]:
            text = bytes.fromhex(h).decode("utf-8")
            subject = Header(text, charset, maxlinelen=76, header_name="Subject").encode()
            sender = formataddr((text, "sender@example.test"), charset)
            print(subject.replace("\n", "\\n") + "\t" + sender.replace("\n", "\\n"))
    else:
        with open(sys.argv[2], "rb") as f:
            msg = BytesParser(policy=policy.default).parse(f)
        print(str(msg["subject"]).encode().hex())
        # The display name through the package's RFC 2047 decoder: the default policy's
        # address parser keeps the blank between two encoded words of a phrase, which RFC 2047
        # section 6.2 drops.
        with open(sys.argv[2], "rb") as f:
            raw = BytesParser(policy=policy.compat32).parse(f)
        name = parseaddr(re.sub(r"\r?\n[ \t]", " ", raw["from"]))[0]
        print(str(make_header(decode_header(name))).encode().hex())
        print(msg.get_content().encode().hex())
        print(" ".join(type(d).__name__ for d in msg.defects) or "-")


main()
