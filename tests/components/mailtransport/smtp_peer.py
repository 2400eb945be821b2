#!/usr/bin/python3
"""A real SMTP server for the mail tests: aiosmtpd on 127.0.0.1 at a port of the system's
choice, written to --port-file once it listens. Every message it accepts is written to
--spool as msgN.json: the envelope, the login that authenticated, the raw bytes and the
message as Python's email package reads it (header fields, decoded body, defects).

--user/--password demand authentication with the --mechanisms offered (LOGIN, PLAIN and
CRAM-MD5, the last one of this file's own); --reject-rcpt refuses one recipient with 550;
--silent-after-rcpt never answers RCPT TO; --max-rcpt N takes N recipients a transaction and
answers the next with 452 (too many recipients), or with --too-many-reply. --tls-cert/--tls-key offer STARTTLS with
that certificate and then take no AUTH and no mail before it. --host is the address to listen
on (127.0.0.1).
"""
import argparse
import asyncio
import email
import email.header
import email.policy
import email.utils
import hmac
import json
import os
import re
import secrets
import ssl
import time
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def boxes(msg, field):
    """The mailboxes of a field of a compat32 message: display name (hex of its UTF-8) and
    address."""
    values = [re.sub(r"\r?\n[ \t]", " ", str(v)) for v in msg.get_all(field, [])]
    return [[str(email.header.make_header(email.header.decode_header(n))).encode().hex(), a]
            for n, a in email.utils.getaddresses(values)]


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.args.silent_after_rcpt:
            await asyncio.sleep(3600)
        if self.args.reject_rcpt and address == self.args.reject_rcpt:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        if self.args.max_rcpt and len(envelope.rcpt_tos) >= self.args.max_rcpt:
            return self.args.too_many_reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        msg = email.message_from_bytes(raw, policy=email.policy.compat32)
        body = msg.get_payload(decode=True)
        login = getattr(session.auth_data, "login", None)
        try:
            date = email.utils.parsedate_to_datetime(msg["Date"]).timestamp()
        except (TypeError, ValueError):
            date = None
        # The texts as a reader shows them: subject and body decoded by the default policy,
        # kept as hex of their UTF-8.
        readable = email.message_from_bytes(raw, policy=email.policy.default)
        try:
            text = readable.get_content()
        except (KeyError, LookupError):
            text = ""
        record = {
            "subject_text": str(readable["subject"] or "").encode().hex(),
            # The mailboxes of From and To as a reader takes them: display name and address.
            # Names through the package's RFC 2047 decoder: the default policy's address
            # parser keeps the blank between two encoded words of a phrase, which RFC 2047
            # section 6.2 drops.
            "from_boxes": boxes(msg, "from"),
            "to_boxes": boxes(msg, "to"),
            "body_text": text.encode().hex() if isinstance(text, str) else "",
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "mail_options": envelope.mail_options,
            "login": login.decode("latin-1") if isinstance(login, bytes) else login,
            "raw": raw.decode("latin-1"),
            "headers": [[k, v] for k, v in msg.items()],
            "body": body.decode("latin-1") if body is not None else None,
            "defects": [type(d).__name__ for d in msg.defects],
            "date": date,
            "tls": session.ssl is not None,
        }
        self.count += 1
        path = os.path.join(self.args.spool, "msg%d.json" % self.count)
        with open(path + ".part", "w") as f:
            json.dump(record, f)
        os.rename(path + ".part", path)
        return "250 2.0.0 Message accepted for delivery"

    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%s.%d@kelvane.test>" % (secrets.token_hex(6), int(time.time()))
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False)
        user, _, digest = answer.decode("latin-1").rpartition(" ")
        expected = hmac.new(self.args.password.encode(), challenge.encode(), "md5").hexdigest()
        ok = user == self.args.user and hmac.compare_digest(digest, expected)
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(user.encode(), b""))


def main():
    warnings.simplefilter("ignore")
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--spool", required=True)
    p.add_argument("--user")
    p.add_argument("--password", default="")
    p.add_argument("--mechanisms", default="LOGIN PLAIN CRAM-MD5")
    p.add_argument("--reject-rcpt")
    p.add_argument("--silent-after-rcpt", action="store_true")
    p.add_argument("--max-rcpt", type=int, default=0)
    p.add_argument("--too-many-reply", default="452 4.5.3 Too many recipients")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    args = p.parse_args()

    tls = None
    if args.tls_cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.tls_cert, args.tls_key)

    handler = Handler(args)
    offered = set(args.mechanisms.split())
    excluded = [m for m in ("LOGIN", "PLAIN", "CRAM-MD5") if m not in offered]

    def authenticator(server, session, envelope, mechanism, data):
        ok = (isinstance(data, LoginPassword) and data.login == args.user.encode()
              and data.password == args.password.encode())
        return AuthResult(success=ok, handled=False, auth_data=data)

    def factory():
        return SMTP(handler, hostname="kelvane-test", ident="test peer",
                    auth_required=bool(args.user), auth_require_tls=tls is not None,
                    tls_context=tls, require_starttls=tls is not None,
                    authenticator=authenticator if args.user else None,
                    auth_exclude_mechanism=excluded)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(factory, host=args.host, port=0))
    port = server.sockets[0].getsockname()[1]
    with open(args.port_file + ".part", "w") as f:
        f.write(str(port))
    os.rename(args.port_file + ".part", args.port_file)
    loop.run_forever()


if __name__ == "__main__":
    main()
