"""A real SMTP server (aiosmtpd) for the mail integration tests.

Listens on 127.0.0.1 only, on ephemeral ports, with several faces at once:
  plain     no encryption, no STARTTLS offered
  plainonly no encryption, AUTH PLAIN offered but not LOGIN
  starttls  STARTTLS offered and required before AUTH and MAIL
  selfsigned STARTTLS as above with a self-signed certificate, as Debian's
            mail server has out of the box
  tls       TLS from the first byte, certificate for localhost / 127.0.0.1
  wronghost TLS from the first byte, certificate for another host name
  untrusted TLS from the first byte, self-signed certificate
Prints "READY <json of ports>" once listening, then one "MAIL <json>" line
per received message. Exits when its stdin closes, so it never outlives
the test that started it.

Usage: smtp_test_server.py <certificate directory> <user> <password>
"""

import asyncio
import email
import email.policy
import json
import logging
import os
import socket
import ssl
import sys
import threading
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

cert_dir, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
warnings.simplefilter("ignore", DeprecationWarning)
# The library logs a deprecation notice for every login it handles.
logging.getLogger("mail.log").setLevel(logging.ERROR)


def tls_context(name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(cert_dir, name + ".pem"), os.path.join(cert_dir, name + ".key"))
    return ctx


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login.decode("utf-8") == user
          and auth_data.password.decode("utf-8") == password)
    session.mechanism_used = mechanism
    # handled=False makes the server answer 535 instead of hanging up.
    return AuthResult(success=ok, handled=False)


class Recorder:
    def __init__(self, face):
        self.face = face

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        if isinstance(raw, str):
            raw = raw.encode("utf-8")
        message = email.message_from_bytes(raw, policy=email.policy.default)
        record = {
            "face": self.face,
            "mailFrom": envelope.mail_from,
            "rcptTos": envelope.rcpt_tos,
            "subject": str(message["subject"]),
            "body": message.get_content().replace("\r\n", "\n"),
            "rawIsAscii": all(b < 0x80 for b in raw),
            "maxLineLength": max(len(line) for line in raw.split(b"\r\n")),
            "authenticated": bool(session.authenticated),
            "messageId": str(message["message-id"] or ""),
            "mechanism": getattr(session, "mechanism_used", ""),
            "upgraded": session.ssl is not None,
        }
        print("MAIL " + json.dumps(record), flush=True)
        return "250 2.0.0 queued"


def listening_socket():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(8)
    return sock


async def main():
    loop = asyncio.get_running_loop()
    # face: (STARTTLS context, TLS-from-the-first-byte context, excluded AUTH mechanisms)
    faces = {
        "plain": (None, None, []),
        "plainonly": (None, None, ["LOGIN"]),
        "starttls": (tls_context("server"), None, []),
        "selfsigned": (tls_context("untrusted"), None, []),
        "tls": (None, tls_context("server"), []),
        "wronghost": (None, tls_context("wronghost"), []),
        "untrusted": (None, tls_context("untrusted"), []),
    }
    ports = {}
    servers = []
    for face, (starttls_ctx, implicit_ctx, excluded) in faces.items():
        def factory(face=face, starttls_ctx=starttls_ctx, excluded=excluded):
            return SMTP(Recorder(face), authenticator=authenticator,
                        auth_require_tls=starttls_ctx is not None, auth_exclude_mechanism=excluded,
                        tls_context=starttls_ctx, require_starttls=starttls_ctx is not None)
        sock = listening_socket()
        ports[face] = sock.getsockname()[1]
        servers.append(await loop.create_server(factory, sock=sock, ssl=implicit_ctx))
    print("READY " + json.dumps(ports), flush=True)

    stdin_closed = asyncio.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(stdin_closed.set)),
                     daemon=True).start()
    await stdin_closed.wait()
    for s in servers:
        s.close()


asyncio.run(main())
