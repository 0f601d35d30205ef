#!/usr/bin/python3
"""A real SMTP server on loopback for the mail tests (aiosmtpd).

Prints "READY <port>" once it listens, then writes every accepted message to
OUT/mail-NNN.json (001, 002, ... in order of acceptance). Side files in OUT:
auth-failures.log (a line per rejected login), held (a client reached DATA while
--hold keeps it waiting), release (made by the test: answer the held DATA),
dropped.log (a line per held message whose client left before the release).

Headers in the JSON: "headers" keeps the first value of each name as sent,
unfolded; "header_list" keeps every header in order as [name, value] pairs.
"""

import argparse
import asyncio
import base64
import email.header
import email.parser
import email.policy
import json
import logging
import os
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult

POLL_SECONDS = 0.02


def readable(text):
    # Header bytes that are not UTF-8 arrive as surrogate escapes, which JSON readers refuse.
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def unfold(value):
    return value.replace("\r\n", "").replace("\n", "")


def decoded_subject(raw):
    if raw is None:
        return ""
    try:
        return str(email.header.make_header(email.header.decode_header(unfold(raw))))
    except (LookupError, ValueError, UnicodeDecodeError):
        return readable(unfold(raw))


def part_text(part):
    try:
        return part.get_content()
    except (LookupError, UnicodeDecodeError):
        # An unknown charset: keep what can be read rather than lose the mail.
        return (part.get_payload(decode=True) or b"").decode("utf-8", "replace")


def describe(session, envelope):
    raw = envelope.original_content or b""
    message = email.parser.BytesParser(policy=email.policy.default).parsebytes(raw)
    header_list = [[readable(name), readable(unfold(value))] for name, value in message.raw_items()]
    headers = {}
    for name, value in header_list:
        headers.setdefault(name, value)
    raw_subject = next((v for n, v in message.raw_items() if n.lower() == "subject"), None)
    body, charset = "", ""
    body_part = message.get_body(preferencelist=("plain",))
    if body_part is not None:
        body = part_text(body_part)
        charset = body_part.get_content_charset() or ""
    attachments = []
    for part in message.iter_attachments():
        attachments.append({
            "filename": part.get_filename() or "",
            "content_type": part.get_content_type(),
            "base64": base64.b64encode(part.get_payload(decode=True) or b"").decode("ascii"),
        })
    return {
        "mail_from": envelope.mail_from or "",
        "rcpt_tos": list(envelope.rcpt_tos),
        "authenticated": bool(session.authenticated),
        "tls": session.ssl is not None,
        "headers": headers,
        "header_list": header_list,
        "subject": decoded_subject(raw_subject),
        "body": body,
        "body_charset": charset,
        "attachments": attachments,
        "raw_base64": base64.b64encode(raw).decode("ascii"),
    }


def append_line(path, line):
    with open(path, "a", encoding="utf-8") as out:
        out.write(line + "\n")


class Recorder:
    def __init__(self, folder, hold):
        self.folder = folder
        self.holding = hold
        self.count = 0
        self.pending = set()  # the loop keeps only weak references to tasks

    def path(self, name):
        return os.path.join(self.folder, name)

    def record(self, session, envelope):
        self.count += 1
        final = self.path("mail-%03d.json" % self.count)
        temporary = final + ".tmp"
        with open(temporary, "w", encoding="utf-8") as out:
            json.dump(describe(session, envelope), out, indent=1)
        os.rename(temporary, final)

    async def wait_for_release(self):
        # Several clients may be held at once; the first release lets them all go.
        while self.holding and not os.path.exists(self.path("release")):
            await asyncio.sleep(POLL_SECONDS)
        self.holding = False

    async def drop_after_release(self, envelope):
        await self.wait_for_release()
        append_line(self.path("dropped.log"), "dropped mail from %s" % envelope.mail_from)

    async def handle_DATA(self, server, session, envelope):
        if self.holding:
            open(self.path("held"), "a").close()
            try:
                await self.wait_for_release()
            except asyncio.CancelledError:
                # The client left while held: the mail was never accepted.
                task = asyncio.get_running_loop().create_task(self.drop_after_release(envelope))
                self.pending.add(task)
                task.add_done_callback(self.pending.discard)
                raise
            if server.transport is None or server.transport.is_closing():
                append_line(self.path("dropped.log"), "dropped mail from %s" % envelope.mail_from)
                return "451 4.3.0 Client gone"
        self.record(session, envelope)
        return "250 OK"


class Authenticator:
    def __init__(self, folder, user, password):
        self.log = os.path.join(folder, "auth-failures.log")
        self.user = user.encode("utf-8") if user else None
        self.password = (password or "").encode("utf-8")

    def __call__(self, server, session, envelope, mechanism, data):
        if self.user is not None and data.login == self.user and data.password == self.password:
            return AuthResult(success=True, auth_data=data)
        login = readable(data.login.decode("utf-8", "surrogateescape"))
        append_line(self.log, "%s %s" % (mechanism, login))
        return AuthResult(success=False, handled=False)


def parse_arguments():
    parser = argparse.ArgumentParser(description="SMTP server for tests")
    parser.add_argument("--out", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--tls-cert", default="")
    parser.add_argument("--tls-key", default="")
    parser.add_argument("--hold", action="store_true")
    return parser.parse_args()


def tls_context_for(arguments):
    if not (arguments.tls_cert and arguments.tls_key):
        return None
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(arguments.tls_cert, arguments.tls_key)
    return context


async def watch_parent(stop):
    # A test process that dies without stopping us must not leave a server behind.
    parent = os.getppid()
    while not stop.is_set():
        if os.getppid() != parent:
            stop.set()
        await asyncio.sleep(0.5)


async def serve(arguments):
    loop = asyncio.get_running_loop()
    recorder = Recorder(arguments.out, arguments.hold)
    authenticator = Authenticator(arguments.out, arguments.user, arguments.password)
    tls = tls_context_for(arguments)

    def make_protocol():
        return SMTP(recorder, hostname="localhost", tls_context=tls, require_starttls=False,
                    auth_required=bool(arguments.user), auth_require_tls=False,
                    authenticator=authenticator, loop=loop)

    server = await loop.create_server(make_protocol, host=arguments.host, port=0)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    watcher = loop.create_task(watch_parent(stop))
    sys.stdout.write("READY %d\n" % server.sockets[0].getsockname()[1])
    sys.stdout.flush()
    await stop.wait()
    watcher.cancel()
    server.close()
    await server.wait_closed()


def main():
    arguments = parse_arguments()
    # Plain-text AUTH is what the tests want; keep the library's advice about it off stderr.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    asyncio.run(serve(arguments))
    return 0


if __name__ == "__main__":
    sys.exit(main())
