"""What the shell tests' Python stand-ins share."""
import os
import threading
import time


def end_with_parent():
    """Ends this process when the test that started it is gone, so a test that died leaves no
    server behind (the test itself stops it with SIGTERM)."""
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
