#!/usr/bin/python3
"""An IP camera's RTSP server for the stream test: GStreamer's RTSP server serving files that
ffmpeg makes here. Prints "READY <port>" once it listens on 127.0.0.1 and serves until it
is stopped (SIGTERM) or its parent ends.

  rtsp_camera.py --workdir DIR --media h264|h265|h264-aac8k|h264-aac16k [--udp-only]
                 [--user NAME --password TEXT] [--stream PATH=MEDIA ...]

Without --stream the one stream is at "/live/main stream"; each --stream serves MEDIA at PATH
instead (a camera with several streams).

--udp-only answers a TCP transport with 461 (Unsupported Transport). With --user the stream
asks for Basic login."""

import argparse
import os
import subprocess
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

from fixture_process import end_with_parent  # noqa: E402

VIDEO = {
    "h264": ("video.h264", ["-c:v", "libx264", "-bf", "0", "-f", "h264"], "h264parse ! rtph264pay"),
    "h265": ("video.h265", ["-c:v", "libx265", "-f", "hevc"], "h265parse ! rtph265pay"),
}
AUDIO = {"aac8k": 8000, "aac16k": 16000}


def ffmpeg(args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"] + args, check=True,
                   stdin=subprocess.DEVNULL)


def make_media(workdir, media, tag=""):
    video, _, audio = media.partition("-")
    name, codec, chain = VIDEO[video]
    video_file = os.path.join(workdir, tag + name)
    ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "10", "-g", "10",
            "-pix_fmt", "yuv420p"] + codec + [video_file])
    launch = f"filesrc location={video_file} ! {chain} name=pay0 pt=96 config-interval=1"
    if audio:
        rate = AUDIO[audio]
        audio_file = os.path.join(workdir, f"{tag}audio{rate}.aac")
        ffmpeg(["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate={rate}", "-t", "10",
                "-c:a", "aac", "-ar", str(rate), "-f", "adts", audio_file])
        launch += f" filesrc location={audio_file} ! aacparse ! rtpmp4gpay name=pay1 pt=97"
    return f"( {launch} )"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--media", default="h264")
    parser.add_argument("--udp-only", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--stream", action="append", default=[], metavar="PATH=MEDIA")
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    if args.user:
        server.set_auth(make_auth(args))
    streams = [s.partition("=")[::2] for s in args.stream] or [("/live/main%20stream", args.media)]
    for n, (path, media) in enumerate(streams):
        server.get_mount_points().add_factory(path, make_factory(args, make_media(args.workdir, media, f"s{n}-")))
    if server.attach(None) == 0:
        print("cannot listen", file=sys.stderr)
        return 1

    loop = GLib.MainLoop()
    end_with_parent()
    print(f"READY {server.get_bound_port()}", flush=True)
    loop.run()
    return 0


def make_factory(args, launch):
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    if args.udp_only:
        factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP)
    if args.user:
        role = Gst.Structure.new_empty("camera")
        role.set_value(GstRtspServer.RTSP_PERM_MEDIA_FACTORY_ACCESS, True)
        role.set_value(GstRtspServer.RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, True)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_role_from_structure(role)
        factory.set_permissions(permissions)
    return factory


def make_auth(args):
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "camera")
    auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
    return auth


if __name__ == "__main__":
    sys.exit(main())
