#!/usr/bin/python3
"""Headless Chromium as a viewer, speaking the same lines as aiortc_viewer.py.

Serves chromium_viewer.html on 10.77.0.1 (port 0) inside the test's namespace, starts the
browser on it with a fresh profile, and relays: prints "OFFER <json>", reads "ANSWER <json>",
prints the page's "OPEN", "MESSAGE <n>" and "DECODED <n>" lines; "QUIT" or end of input stops.
Usage: chromium_viewer.py <frames>
"""
import ctypes
import http.server
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
answers = queue.Queue()


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Page(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, body, kind="text/plain"):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path.startswith("/answer"):
            self.reply(answers.get(timeout=60), "application/json")
        else:
            with open(os.path.join(HERE, "chromium_viewer.html")) as page:
                self.reply(page.read(), "text/html")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        if self.path == "/offer":
            say("OFFER " + body)
        elif self.path == "/event":
            say(body)
        self.reply("")


def die_with_parent():
    # A viewer killed outright runs no clean-up: the browser must not outlive it.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def main():
    frames = sys.argv[1]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server = http.server.ThreadingHTTPServer(("10.77.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="velqon-chromium-")
    browser = subprocess.Popen(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + profile, "--autoplay-policy=no-user-gesture-required",
         "--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns",
         "http://10.77.0.1:%d/?frames=%s" % (server.server_address[1], frames)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
        preexec_fn=die_with_parent)
    try:
        for line in sys.stdin:
            line = line.strip()
            if line.startswith("ANSWER "):
                answers.put(line[len("ANSWER "):])
            elif line == "QUIT":
                break
    finally:
        # The whole group: the browser's renderer and GPU processes outlive a kill of its first.
        try:
            os.killpg(browser.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        browser.wait()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)


main()
