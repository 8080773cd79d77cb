#!/usr/bin/python3
"""A camera for the tests: GStreamer's RTSP server on 127.0.0.1 (or the loopback address --address names), on a port the system picks.

Prints "READY <url>" once it serves, then runs until it is killed. Each client gets its own
pipeline from frame 0, so every reader sees the same frame count (--shared: one for all, which
like a live camera never rewinds; --rewind-on-join makes a shared live pipeline start its clock
again at each client's PLAY, as some cameras do).
With --stamped the picture carries its frame number and the wall-clock time it was made in
ms (stamp_bits below; tests/net/webrtc/netns/aiortc_viewer.py reads it back), and frames follow the wall clock, not
the encoder's pace: a late one is made at once, so the count always matches the clock.
"""
import argparse
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def answer_not_seekable(_pad, info):
    # Answered as it stands: a new seeking query says "not seekable" until someone fills it.
    if info.get_query().type != Gst.QueryType.SEEKING:
        return Gst.PadProbeReturn.OK
    return Gst.PadProbeReturn.HANDLED


def refuse_seeking(_factory, media):
    media.get_element().get_by_name("pay0").get_static_pad("src").add_probe(
        Gst.PadProbeType.QUERY_UPSTREAM, answer_not_seekable)


# A stamp: 24 bits of frame number, 32 bits of the wall-clock ms, and their bytes' sum, drawn
# as an 8 x 8 grid of black and white blocks over the luma plane, first bit top left.
STAMP_GRID = 8


def stamp_bits(frame, ms):
    body = (frame & 0xFFFFFF).to_bytes(3, "big") + (ms & 0xFFFFFFFF).to_bytes(4, "big")
    word = int.from_bytes(body + bytes([sum(body) & 0xFF]), "big")
    return [(word >> (63 - i)) & 1 for i in range(64)]


def stamped_picture(width, height, bits):
    cell_w, cell_h = width // STAMP_GRID, height // STAMP_GRID
    rows = bytearray()
    for row in range(STAMP_GRID):
        line = bytearray()
        for col in range(STAMP_GRID):
            line += bytes([235 if bits[row * STAMP_GRID + col] else 16]) * cell_w
        line += bytes([16]) * (width - len(line))
        rows += bytes(line) * cell_h
    rows += bytes([16]) * (width * height - len(rows))
    return bytes(rows) + bytes([128]) * (width * height // 2)


def feed_stamped(appsrc, gone, fps, width, height):
    start = time.monotonic()
    frame = 0
    while not gone.is_set():
        wait = start + frame / fps - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        if appsrc.current_state != Gst.State.PLAYING:
            frame += 1  # a live camera's picture nobody takes
            continue
        picture = stamped_picture(width, height, stamp_bits(frame, int(time.time() * 1000)))
        # A copy the buffer owns: a wrapped Python object's bytes can be reused before encoding.
        buffer = Gst.Buffer.new_allocate(None, len(picture), None)
        buffer.fill(0, picture)
        if appsrc.emit("push-buffer", buffer) != Gst.FlowReturn.OK:
            return  # the media went away
        frame += 1


def start_feeding(args):
    def configured(_factory, media):
        appsrc = media.get_element().get_by_name("stamps")
        gone = threading.Event()
        media.connect("unprepared", lambda _media: gone.set())
        threading.Thread(target=feed_stamped, args=(appsrc, gone, args.fps, args.width, args.height),
                         daemon=True).start()
    return configured


def video_branch(args):
    caps = f"video/x-raw,width={args.width},height={args.height},framerate={args.fps}/1"
    source = f"videotestsrc is-live=true num-buffers={args.frames} pattern=smpte ! {caps} ! videoconvert"
    if args.stamped:
        source = (f"appsrc name=stamps is-live=true do-timestamp=true format=time "
                  f"caps=video/x-raw,format=I420,{caps[len('video/x-raw,'):]} ! queue ! videoconvert")
    if args.video == "h264":
        tune = "" if args.bframes else "tune=zerolatency"
        if args.stamped:
            # One slice a picture (each frame one access unit, whatever reads it) and no
            # frame threads holding pictures back: the stamp's time is the time it leaves.
            tune += " threads=1"
        return (f"{source} ! x264enc {tune} speed-preset=ultrafast key-int-max={args.gop} bframes={args.bframes} "
                f"! video/x-h264,profile=main ! rtph264pay name=pay0 pt=96 config-interval=-1")
    if args.video == "h265":
        return (f"{source} ! x265enc tune=zerolatency speed-preset=ultrafast key-int-max={args.gop} "
                f"! rtph265pay name=pay0 pt=96 config-interval=-1")
    if args.video == "mjpeg":
        # The RTP JPEG payload carries 4:2:0 pictures only.
        return f"{source} ! video/x-raw,format=I420 ! jpegenc ! rtpjpegpay name=pay0 pt=26"
    return None


def audio_branch(args, name):
    # As long as the video, so the stream ends with both.
    buffers = max(1, args.frames * args.rate // (args.fps * 1024))
    source = (f"audiotestsrc is-live=true num-buffers={buffers} samplesperbuffer=1024 wave=sine freq=440 volume=0.5 "
              f"! audio/x-raw,rate={args.rate},channels=1")
    if args.audio == "aac":
        return f"{source} ! audioconvert ! avenc_aac ! rtpmp4gpay name={name} pt=97"
    if args.audio == "pcmu":
        return f"{source} ! audioconvert ! audioresample ! audio/x-raw,rate=8000 ! mulawenc ! rtppcmupay name={name}"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--video", choices=["h264", "h265", "mjpeg", "none"], default="h264")
    parser.add_argument("--audio", choices=["none", "aac", "pcmu"], default="none")
    parser.add_argument("--file", help="a Matroska file with H.264 video to serve instead")
    parser.add_argument("--frames", type=int, default=50)
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--gop", type=int, default=25)
    parser.add_argument("--bframes", type=int, default=0)
    parser.add_argument("--rate", type=int, default=16000)
    parser.add_argument("--protocols", choices=["tcp", "udp", "both"], default="both")
    parser.add_argument("--shared", action="store_true", help="one pipeline for every client")
    parser.add_argument("--rewind-on-join", action="store_true",
                        help="with --shared: each client's PLAY seeks the pipeline back to 0")
    parser.add_argument("--stamped", action="store_true", help="frame number and time drawn in the picture")
    parser.add_argument("--address", default="127.0.0.1",
                        help="a loopback address (127.x.y.z) to listen on, so that cameras differ by address")
    parser.add_argument("--user")
    parser.add_argument("--password")
    args = parser.parse_args()
    if not args.address.startswith("127."):
        parser.error("--address must be a loopback address")

    Gst.init(None)
    if args.file:
        launch = (f"filesrc location={args.file} ! matroskademux ! h264parse "
                  f"! rtph264pay name=pay0 pt=96 config-interval=-1")
    else:
        branches = []
        video = video_branch(args) if args.video != "none" else None
        if video:
            branches.append(video)
        audio = audio_branch(args, "pay1" if video else "pay0")
        if audio:
            branches.append(audio)
        launch = " ".join(branches)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(f"( {launch} )")
    factory.set_shared(args.shared)
    if args.stamped:
        factory.connect("media-configure", start_feeding(args))
    if args.shared and not (args.rewind_on_join and not args.file):
        # A camera cannot rewind. The pipeline could: each client's PLAY (ffmpeg's carries
        # "Range: npt=0-") would seek it back to its start under every client already
        # reading, restarting their packet times (and, for a file, a crowd of joining
        # clients keeps it flushing and stalls).
        factory.connect("media-configure", refuse_seeking)
    if args.protocols == "tcp":
        factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    elif args.protocols == "udp":
        factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP)

    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service("0")
    if args.user:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password or ""), token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role("user", "media.factory.access", True)
        permissions.add_permission_for_role("user", "media.factory.construct", True)
        factory.set_permissions(permissions)
    server.get_mount_points().add_factory("/cam", factory)
    if server.attach(None) == 0:
        print("cannot attach", file=sys.stderr)
        return 1
    print(f"READY rtsp://{args.address}:{server.get_bound_port()}/cam", flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
