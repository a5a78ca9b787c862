#!/usr/bin/env python3
"""`moviesaver-make VIDEO`: makes moviesaver programs that carry a video of your own (make_saver.py).

This small first step takes the ending signals before anything else is read, so that an interrupt
at any moment of the start ends the run with one line; the maker itself is then compiled and run
under that rule.
"""
import sys

import ending


def make_saver():
    import make_saver
    return make_saver.main()


if __name__ == "__main__":
    ending.take_signals()
    sys.exit(ending.run(make_saver))
