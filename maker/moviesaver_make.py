#!/usr/bin/env python3
"""`moviesaver-make VIDEO`: makes moviesaver programs that carry a video of your own (make_saver.py).

This small first step takes the ending signals before anything else is read, so that an interrupt
at any moment of the start ends the run with one line; the maker itself is then compiled and run
under that rule.
"""
import os
import sys

import ending


class Renamed:
    """A text stream that writes the maker's lines, which begin with the checkout's name for it
    (scripts/make-saver.sh), under the installed command's name."""
    CHECKOUT, INSTALLED = "make-saver: ", "moviesaver-make: "

    def __init__(self, stream):
        self._stream = stream
        self._line_start = True

    def write(self, text):
        written = len(text)
        if self._line_start and text.startswith(self.CHECKOUT):
            text = self.INSTALLED + text[len(self.CHECKOUT):]
        text = text.replace("\n" + self.CHECKOUT, "\n" + self.INSTALLED)
        if text:
            self._line_start = text.endswith(("\n", "\r"))
        self._stream.write(text)
        return written

    def __getattr__(self, name):
        return getattr(self._stream, name)


def make_saver():
    import make_saver
    return make_saver.main()


if __name__ == "__main__":
    ending.take_signals()
    # Installed, the launcher lies beside this file.
    if os.path.exists(os.path.join(os.path.dirname(os.path.realpath(__file__)), "moviesaver-make")):
        sys.stdout, sys.stderr = Renamed(sys.stdout), Renamed(sys.stderr)
    sys.exit(ending.run(make_saver))
