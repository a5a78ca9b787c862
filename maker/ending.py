"""The maker's rule for the signals that end it: the first SIGINT, SIGTERM or SIGHUP raises
Interrupted wherever the maker is, so that its clean-up runs and the run ends with one line."""
import os
import signal
import sys

ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# The name the maker's lines begin with: the installed command's (its launcher lies beside this
# file), or the checkout's scripts/make-saver.sh.
NAME = ("moviesaver-make" if os.path.exists(os.path.join(os.path.dirname(os.path.realpath(__file__)),
                                                         "moviesaver-make")) else "make-saver")


class Interrupted(KeyboardInterrupt):
    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _interrupt(signum, frame):
    # Once: a second signal (a terminal's Ctrl-C reaches every process of the group) must not cut
    # the clean-up short.
    for other in ENDING:
        signal.signal(other, signal.SIG_IGN)
    raise Interrupted(signum)


def take_signals():
    # SIGHUP ignored (nohup) stays ignored; SIGINT is taken even so, as the shell that started this
    # in the background ignored it for it.
    for signum in ENDING:
        if signal.getsignal(signum) is not signal.SIG_IGN or signum != signal.SIGHUP:
            signal.signal(signum, _interrupt)
    # The shell that holds the signals until now (moviesaver-make) passes them on from here.
    parent = os.environ.pop("MOVIESAVER_MAKE_READY", None)
    if parent and parent.isdigit() and int(parent) == os.getppid():
        end_with(int(parent))
        os.kill(int(parent), signal.SIGUSR1)


def end_with(parent):
    """Ends the maker, as an interrupt does, when the shell that started it is gone (killed outright,
    it can pass nothing on): the kernel sends SIGTERM when it dies."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    if os.getppid() != parent:  # it died before that
        os.kill(os.getpid(), signal.SIGTERM)


def run(main):
    try:
        return main()
    except Interrupted as e:
        # Before the maker's own handling began.
        print(f"{NAME}: interrupted ({signal.Signals(e.signum).name}); nothing was made", file=sys.stderr)
        return 128 + e.signum
