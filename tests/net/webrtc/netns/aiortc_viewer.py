#!/usr/bin/python3
"""A viewer that offers recvonly H.264 video and a data channel, as the phone app does.

Speaks line by line: prints "OFFER <json>", reads "ANSWER <json>", then prints "OPEN" when
the channel opens, "MESSAGE <length>" per message from the hub, "DECODED <count>" once the
video ended (no frame for a second after the first) or <frames> frames were decoded, and
then ends the session the way the command line says:
  channel     closes only the data channel, then waits for "QUIT"
  connection  closes the peer connection, then waits for "QUIT"
  die         kills itself without closing anything
  stay        waits for "QUIT" and closes nothing first
  frames      also prints "BYTES <hex>" per message and "VIDEO <count>" per decoded frame
              (the first five, or the first <frames>), and sends the bytes of each "SEND <hex>" line until "QUIT"
              and for "FLOOD <count> <head hex> <fill byte> <fill length> <tail hex>" sends
              <count> times the frame made of them in 64 KiB messages while the channel is
              open, then prints "FLOODED <frames sent>"
  stamps      as frames, and "STAMP <frame> <made ms> <decoded ms>" per decoded frame whose
              picture carries a stamp (the RTSP camera's --stamped; wall-clock ms); a
              "LOSS <fraction>" line makes the viewer's link drop that share of the RTP
              packets reaching it, at random, from then on (0 ends the loss)
With "answer" as its only argument it answers instead: reads "OFFER <json>", prints
"ANSWER <json>", then "OPEN" and "MESSAGE <length>" lines for the channel the hub opened,
sending "hello-text" on it, until "QUIT".
"""
import asyncio
import json
import os
import random
import re
import signal
import sys
import time

from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.rtcdtlstransport import RTCDtlsTransport

# The share of received RTP packets the viewer's link loses (LOSS lines), media and resends alike.
link_loss = 0.0
_handle_rtp_data = RTCDtlsTransport._handle_rtp_data


async def _lossy_rtp_data(self, data, arrival_time_ms):
    if link_loss > 0 and random.random() < link_loss:
        return
    await _handle_rtp_data(self, data, arrival_time_ms=arrival_time_ms)


RTCDtlsTransport._handle_rtp_data = _lossy_rtp_data


def same_ice_credentials(sdp):
    # aiortc gives each m-line ufrag and pwd of its own; bundled on the first, webrtcbin
    # checks against those of the first.
    ufrag = re.search(r"a=ice-ufrag:(\S+)", sdp).group(1)
    pwd = re.search(r"a=ice-pwd:(\S+)", sdp).group(1)
    sdp = re.sub(r"a=ice-ufrag:\S+", "a=ice-ufrag:" + ufrag, sdp)
    return re.sub(r"a=ice-pwd:\S+", "a=ice-pwd:" + pwd, sdp)


def read_stamp(frame):
    # The camera's 8 x 8 grid of black and white blocks, first bit top left: 24 bits of frame
    # number, 32 of ms, 8 of their bytes' sum. None when the sum does not match.
    luma = frame.to_ndarray(format="gray")
    cell_h, cell_w = luma.shape[0] // 8, luma.shape[1] // 8
    word = 0
    for row in range(8):
        for col in range(8):
            y, x = row * cell_h + cell_h // 2, col * cell_w + cell_w // 2
            word = (word << 1) | int(luma[y - cell_h // 4:y + cell_h // 4, x - cell_w // 4:x + cell_w // 4].mean() > 128)
    body = word.to_bytes(8, "big")
    if sum(body[:7]) & 0xFF != body[7]:
        return None
    return int.from_bytes(body[:3], "big"), int.from_bytes(body[3:7], "big")


def usable(channel):
    # A hub ending the session may close DTLS under a channel that still reads "open": the
    # channel then never drains, so its transport's state counts too.
    sctp = getattr(channel, "transport", None)
    dtls = getattr(sctp, "transport", None)
    return channel.readyState == "open" and getattr(dtls, "state", "connected") == "connected"


async def flood(channel, words):
    count, head, fill, length, tail = int(words[0]), words[1], int(words[2]), int(words[3]), words[4]
    frame = bytes.fromhex(head) + bytes([fill]) * length + bytes.fromhex(tail)
    sent = 0
    for _ in range(count):
        for at in range(0, len(frame), 65536):
            # Sent as fast as the channel takes it, never piling up on this side.
            while usable(channel) and channel.bufferedAmount > 4 * 1024 * 1024:
                await asyncio.sleep(0.005)
            if not usable(channel):
                say("FLOODED %d" % sent)
                return
            channel.send(frame[at:at + 65536])
        sent += 1
    say("FLOODED %d" % sent)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def read_line(loop):
    return (await loop.run_in_executor(None, sys.stdin.readline)).strip()


async def answer_hub():
    loop = asyncio.get_running_loop()
    pc = RTCPeerConnection()

    @pc.on("datachannel")
    def on_channel(channel):
        @channel.on("message")
        def on_message(message):
            say("MESSAGE %d" % len(message))

        def opened():
            say("OPEN")
            channel.send("hello-text")

        if channel.readyState == "open":
            opened()
        else:
            channel.on("open", opened)

    line = await read_line(loop)
    offer = json.loads(line[len("OFFER "):])
    await pc.setRemoteDescription(RTCSessionDescription(sdp=offer["sdp"], type=offer["type"]))
    await pc.setLocalDescription(await pc.createAnswer())
    say("ANSWER " + json.dumps({"type": "answer", "sdp": pc.localDescription.sdp}))
    while (await read_line(loop)) not in ("QUIT", ""):
        pass
    await pc.close()


async def main():
    global link_loss
    if sys.argv[1] == "answer":
        await answer_hub()
        return
    frames_wanted = int(sys.argv[1])
    ending = sys.argv[2]
    loop = asyncio.get_running_loop()
    pc = RTCPeerConnection()
    pc.addTransceiver("video", direction="recvonly")
    channel = pc.createDataChannel("data")
    decoded = 0
    video_done = asyncio.Event()
    opened = asyncio.Event()

    @channel.on("open")
    def on_open():
        say("OPEN")
        opened.set()
        channel.send("hello-text")
        channel.send(b"\x00\x01binary")

    @channel.on("message")
    def on_message(message):
        say("MESSAGE %d" % len(message))
        if ending in ("frames", "stamps"):
            say("BYTES " + (message if isinstance(message, bytes) else message.encode()).hex())

    @pc.on("track")
    def on_track(track):
        async def count():
            nonlocal decoded
            if ending in ("frames", "stamps"):
                # Video starts only once the viewer subscribed over the channel.
                try:
                    while True:
                        frame = await asyncio.wait_for(track.recv(), 60)
                        decoded += 1
                        stamp = read_stamp(frame) if ending == "stamps" else None
                        if stamp:
                            say("STAMP %d %d %d" % (stamp[0], stamp[1], int(time.time() * 1000) & 0xFFFFFFFF))
                        if decoded <= max(5, frames_wanted):
                            say("VIDEO %d" % decoded)
                except Exception:
                    pass
                return
            try:
                await asyncio.wait_for(track.recv(), 20)
                decoded += 1
                while decoded < frames_wanted:
                    await asyncio.wait_for(track.recv(), 1.0)
                    decoded += 1
            except Exception:
                pass
            video_done.set()

        asyncio.ensure_future(count())

    await pc.setLocalDescription(await pc.createOffer())
    offer = {"type": "offer", "sdp": same_ice_credentials(pc.localDescription.sdp)}
    say("OFFER " + json.dumps(offer))
    line = await read_line(loop)
    answer = json.loads(line[len("ANSWER "):])
    await pc.setRemoteDescription(RTCSessionDescription(sdp=answer["sdp"], type=answer["type"]))

    await asyncio.wait_for(opened.wait(), 20)
    if frames_wanted > 0 and ending not in ("frames", "stamps"):
        await video_done.wait()
    say("DECODED %d" % decoded)

    if ending == "die":
        os.kill(os.getpid(), signal.SIGKILL)
    if ending == "channel":
        channel.close()
    if ending == "connection":
        await pc.close()
    if ending in ("frames", "stamps"):
        while True:
            line = await read_line(loop)
            if line.startswith("LOSS "):
                link_loss = float(line.split()[1])
                continue
            if line.startswith("FLOOD "):
                await flood(channel, line.split()[1:])
                continue
            if not line.startswith("SEND "):
                break
            channel.send(bytes.fromhex(line[len("SEND "):]))
        await pc.close()
        return
    while (await read_line(loop)) not in ("QUIT", ""):
        pass
    await pc.close()


asyncio.run(main())
