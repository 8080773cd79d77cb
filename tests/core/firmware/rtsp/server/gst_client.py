#!/usr/bin/python3
# An RTSP client over GStreamer: plays URL over TCP with the given login for SECONDS, decodes
# every track and prints "video=N audio=M" (decoded buffers). Exit 0 when both tracks decoded,
# 1 otherwise (an error message from the pipeline, such as a refused login, on stderr).
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def main():
    url, user, password, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    Gst.init(None)
    pipeline = Gst.Pipeline.new("client")
    source = Gst.ElementFactory.make("rtspsrc")
    source.set_property("location", url)
    source.set_property("protocols", "tcp")
    source.set_property("user-id", user)
    source.set_property("user-pw", password)
    source.set_property("latency", 200)
    pipeline.add(source)
    counts = {"video": 0, "audio": 0}

    def counted(_pad, info, kind):
        counts[kind] += 1
        return Gst.PadProbeReturn.OK

    def decoded(_decoder, pad):
        caps = pad.get_current_caps() or pad.query_caps(None)
        name = caps.get_structure(0).get_name()
        kind = "video" if name.startswith("video/") else "audio" if name.startswith("audio/") else None
        if kind is None:
            return
        sink = Gst.ElementFactory.make("fakesink")
        sink.set_property("sync", False)
        pipeline.add(sink)
        sink.sync_state_with_parent()
        pad.link(sink.get_static_pad("sink"))
        pad.add_probe(Gst.PadProbeType.BUFFER, counted, kind)

    def received(_source, pad):
        decoder = Gst.ElementFactory.make("decodebin")
        decoder.connect("pad-added", decoded)
        pipeline.add(decoder)
        decoder.sync_state_with_parent()
        pad.link(decoder.get_static_pad("sink"))

    source.connect("pad-added", received)
    loop = GLib.MainLoop()
    failure = []

    def message(_bus, msg):
        if msg.type == Gst.MessageType.ERROR:
            err, _debug = msg.parse_error()
            failure.append(err.message)
            loop.quit()
        elif msg.type == Gst.MessageType.EOS:
            loop.quit()

    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", message)
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    pipeline.set_state(Gst.State.PLAYING)
    loop.run()
    pipeline.set_state(Gst.State.NULL)
    print("video=%d audio=%d" % (counts["video"], counts["audio"]))
    if failure:
        print("error: " + failure[0], file=sys.stderr)
    return 0 if counts["video"] > 0 and counts["audio"] > 0 and not failure else 1


if __name__ == "__main__":
    sys.exit(main())
