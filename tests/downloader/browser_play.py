"""Plays media files in a <video> of headless Chromium at 16 times real time and tells, per
file, whether it played to its end, the duration the browser reports, the frames it decoded and
the media error if any.

Chromium is driven through its DevTools protocol over the two pipes that
--remote-debugging-pipe opens (file descriptors 3 and 4 of the browser), so nothing beyond
Python's standard library and the browser itself is needed:

    python  --- fd 3: {"id":1,"method":"Target.createTarget",...}\\0 --->  chromium
            <-- fd 4: {"id":1,"result":{"targetId":...}}\\0 / events\\0 ---

Each message is one JSON object followed by a NUL byte. Commands for the page carry the
session id that Target.attachToTarget (flatten) hands out.

usage as a program: browser_play.py CHROMIUM USER_DATA_DIR PAGE_DIR FILE...
  (the files lie in PAGE_DIR; a page is written there and opened from file://); prints one
  JSON line per file.
"""

import fcntl
import json
import os
import select
import subprocess
import sys
import time

PLAY_TIMEOUT_MS = 120000
# Longest wait for any one answer of the browser; the page's own play time-out is inside it.
ANSWER_TIMEOUT_S = PLAY_TIMEOUT_MS / 1000 + 60

# Runs in the page: plays one file and resolves with what happened.
PLAY_SCRIPT = """
(async (src, timeoutMs) => {
  const video = document.createElement('video');
  video.muted = true;
  document.body.appendChild(video);
  const result = await new Promise((resolve) => {
    const done = (how) => resolve({
      how,
      duration: video.duration,
      frames: video.getVideoPlaybackQuality().totalVideoFrames,
      error: video.error ? video.error.code : 0,
      width: video.videoWidth,
    });
    video.addEventListener('ended', () => done('ended'));
    video.addEventListener('error', () => done('error'));
    setTimeout(() => done('timeout'), timeoutMs);
    video.addEventListener('loadedmetadata', () => {
      video.playbackRate = 16;
      video.play().catch(() => done('play refused'));
    });
    video.src = src;
  });
  video.remove();
  return result;
})(%s, %d)
"""


class BrowserError(RuntimeError):
    pass


class DevToolsPipe:
    """One headless Chromium and the protocol pipes to it. Used from one thread."""

    def __init__(self, chromium, user_data_dir):
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        # The browser expects its ends as descriptors 3 and 4; they are moved there in the
        # child, from copies above both numbers so that neither overwrites the other. The copies
        # are not inheritable (Python's default); what dup2 makes of them is, and close_fds stays
        # off, since it would close 3 and 4 again after the move.
        child_r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
        child_w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
        os.close(to_browser_r)
        os.close(from_browser_w)

        def move_pipes_into_place():
            os.dup2(child_r, 3)
            os.dup2(child_w, 4)

        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + user_data_dir, "--autoplay-policy=no-user-gesture-required",
                "--remote-debugging-pipe", "about:blank"]
        # The sandbox cannot start as root; everyone else keeps it.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, preexec_fn=move_pipes_into_place,
                                        close_fds=False)
        os.close(child_r)
        os.close(child_w)
        self._next_id = 0
        self._buffer = b""
        self._events = []

    def close(self):
        try:
            self.send("Browser.close", timeout=10)
        except (BrowserError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass

    def send(self, method, params=None, session=None, timeout=ANSWER_TIMEOUT_S):
        """Sends one command and returns its result; events that arrive meanwhile are kept."""
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session is not None:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            answer = self._read(deadline)
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise BrowserError("%s failed: %s" % (method, answer["error"]))
                return answer.get("result", {})
            if "method" in answer:
                self._events.append(answer)

    def wait_event(self, method, session, timeout=ANSWER_TIMEOUT_S):
        deadline = time.monotonic() + timeout
        while True:
            for event in self._events:
                if event["method"] == method and event.get("sessionId") == session:
                    self._events.remove(event)
                    return event
            event = self._read(deadline)
            if "method" in event:
                self._events.append(event)

    def _read(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("the browser did not answer in time")
            ready, _, _ = select.select([self._from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self._from_browser, 65536)
            if not chunk:
                raise BrowserError("the browser closed its pipe (exit %s): %s"
                                   % (self.process.poll(), self._stderr_tail()))
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def _stderr_tail(self):
        if self.process.poll() is None:
            return ""
        return self.process.stderr.read()[-2000:].decode(errors="replace")


def play_files(chromium, user_data_dir, page_dir, files):
    """Plays each file (a name inside page_dir) in turn in one page; returns one dict each."""
    page_file = os.path.join(os.path.abspath(page_dir), "play.html")
    with open(page_file, "w", encoding="utf-8") as f:
        f.write("<!doctype html><html><body></body></html>")
    browser = DevToolsPipe(chromium, user_data_dir)
    try:
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        browser.send("Page.enable", session=session)
        browser.send("Page.navigate", {"url": "file://" + page_file}, session=session)
        browser.wait_event("Page.loadEventFired", session)
        results = []
        for name in files:
            answer = browser.send("Runtime.evaluate", {
                "expression": PLAY_SCRIPT % (json.dumps(name), PLAY_TIMEOUT_MS),
                "awaitPromise": True, "returnByValue": True}, session=session)
            if "exceptionDetails" in answer:
                raise BrowserError("the page script failed: %s" % answer["exceptionDetails"])
            results.append(dict(answer["result"]["value"], file=name))
        return results
    finally:
        browser.close()


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    for result in play_files(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]):
        print(json.dumps(result))
