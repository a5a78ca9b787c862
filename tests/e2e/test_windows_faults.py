"""The Windows build under Wine, in failures and hostile surroundings: the error dialog, a file the
media device holds, a damaged stream, a read-only file or a folder at the working file's name, a
write cut short, a working file spoiled while it plays."""
import os
import random
import re
import signal

import pytest
from Xlib import X

from harness import WORKING_FILE, playing, wait_for, working_file
from wine import damaged_stream_shows_the_devices_error_text, dismiss_with_enter, error_dialog

pytestmark = pytest.mark.windows

ERROR_ACCESS_DENIED = 5


def ticks(player):
    found = re.findall(r"ticks (\d+)", player.stdout())
    return int(found[-1]) if found else 0


@pytest.mark.parametrize("message, shown", [("Probe failure", "Probe failure."),
                                            ("Already complete.", "Already complete.")])
def test_the_error_dialog_is_modal_and_the_timer_ticks_under_it(xserver, wine, workdir, message, shown):
    # A small program of the class library alone, whose show handler fails with the given message.
    player = wine(xserver, name="dialog_probe", cwd=workdir, args=[message])
    assert error_dialog(xserver, player, "dialog_probe") == [shown]
    before = wait_for(lambda: ticks(player), 10, "timer ticks")
    wait_for(lambda: ticks(player) >= before + 20, 10, "ticks while the dialog is up")
    # Space acts on its release, which the dialog takes: the program carries on and its hook saw no key.
    xserver.key("space")
    wait_for(lambda: not xserver.windows_named("dialog_probe", pid=player.pid, mapped=True), 10, "the dialog to go")
    after = ticks(player)
    wait_for(lambda: ticks(player) >= after + 20, 10, "ticks after the dialog")
    assert "message" not in player.stdout()
    # Keys reach the program's own window and its hook again.
    form = wait_for(lambda: (xserver.windows_named("Probe", pid=player.pid, mapped=True) or [None])[0], 10,
                    "the probe's window")
    form.set_input_focus(X.RevertToParent, X.CurrentTime)
    xserver.d.sync()
    xserver.key("a")
    assert player.wait_exit(15) == 0
    assert "message 0x0100" in player.stdout()


def test_deleting_a_file_the_media_device_holds(xserver, wine, workdir):
    # The class library's deletion of a file that another handle holds without delete sharing, as
    # the media device holds the working file when the main window closes: refused at first, done
    # once the holder lets go, unless the name by then stands for another file.
    player = wine(xserver, name="win32_files_probe", cwd=workdir)
    assert player.wait_exit(30) == 0, player.stdout()
    lines = player.stdout().splitlines()
    assert lines and all(line.startswith("ok: ") for line in lines), player.stdout()
    assert os.listdir(workdir) == []


def test_a_directory_at_the_working_file_brings_the_creation_failure_into_the_dialog(xserver, wine, workdir):
    os.mkdir(working_file(workdir))
    player = wine(xserver, cwd=workdir)
    texts = error_dialog(xserver, player, "moviesaver-clip")
    reason = player.system_error_text(ERROR_ACCESS_DENIED)
    expected = f'Cannot create file "{WORKING_FILE}". {reason}'
    assert texts == [expected if expected.endswith(".") else expected + "."]
    dismiss_with_enter(xserver, player, "moviesaver-clip")
    # A close from the system still ends it with 0.
    assert player.post_close("Form1")
    assert player.wait_exit(15) == 0
    xserver.key("Return", press=False)
    assert os.listdir(workdir) == [WORKING_FILE] and os.listdir(working_file(workdir)) == []


def test_a_damaged_stream_shows_the_devices_error_text(xserver, wine, workdir):
    damaged_stream_shows_the_devices_error_text(xserver, wine, workdir)


def test_a_read_only_file_at_the_working_files_name_is_reported_and_left_alone(xserver, wine, workdir):
    # The user's own file, read-only (Wine shows a file without write permission so): not replaced,
    # not deleted, and nothing written beside it.
    users = b"the user's own notes\n"
    with open(working_file(workdir), "wb") as f:
        f.write(users)
    os.chmod(working_file(workdir), 0o444)
    player = wine(xserver, cwd=workdir)
    texts = error_dialog(xserver, player, "moviesaver-clip")
    reason = player.system_error_text(ERROR_ACCESS_DENIED)
    expected = f'Cannot create file "{WORKING_FILE}". {reason}'
    assert texts == [expected if expected.endswith(".") else expected + "."]
    assert os.listdir(workdir) == [WORKING_FILE]
    dismiss_with_enter(xserver, player, "moviesaver-clip")
    assert player.post_close("Form1")
    assert player.wait_exit(15) == 0
    xserver.key("Return", press=False)
    assert os.listdir(workdir) == [WORKING_FILE]
    with open(working_file(workdir), "rb") as f:
        assert f.read() == users


def test_the_new_file_and_a_read_only_file_at_a_name(xserver, wine, workdir):
    # The class library's new file beside a name: gone when given up, kept and renamed when complete;
    # and how it sees a read-only file.
    player = wine(xserver, name="win32_files_probe", cwd=workdir, args=["new"])
    assert player.wait_exit(30) == 0, player.stdout()
    lines = player.stdout().splitlines()
    assert lines and all(line.startswith("ok: ") for line in lines), player.stdout()
    assert os.listdir(workdir) == []


def test_a_write_cut_short_by_the_programs_death_leaves_nothing(xserver, wine, workdir):
    # The new file the working file is written into, killed half-way as a program is killed by
    # the system or the user: the system deletes it.
    player = wine(xserver, name="win32_files_probe", cwd=workdir, args=["killed"])
    line = wait_for(lambda: re.search(r"^writing (\S+)", player.stdout(), re.M), 30, "the write to start")
    assert os.listdir(workdir) == [line.group(1)]
    player.proc.send_signal(signal.SIGKILL)
    player.proc.wait(15)
    wait_for(lambda: os.listdir(workdir) == [], 15, "the partial file to go")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def empty_it(path):
    os.truncate(path, 0)


def overwrite_it_in_place(path):
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.write(random.Random(7).randbytes(size))


SPOILING = {"emptied": empty_it, "overwritten in place": overwrite_it_in_place}


@pytest.mark.parametrize("how", sorted(SPOILING))
def test_a_working_file_spoiled_while_it_plays_is_reported_once_and_then_it_waits_quietly(
        xserver, wine, workdir, how):
    player, bounds = playing(wine, xserver, workdir)
    SPOILING[how](working_file(workdir))
    # At the next restart: the device's error text, once.
    texts = error_dialog(xserver, player, "moviesaver-clip")
    device_texts = player.mci_error_texts()
    assert len(texts) == 1 and texts[0] in [t if t.endswith(".") else t + "." for t in device_texts]
    assert len(xserver.windows_named("moviesaver-clip", pid=player.pid, mapped=True)) == 1
    # Space acts on its release, which the dialog takes: the program runs on.
    xserver.key("space")
    wait_for(lambda: not xserver.windows_named("moviesaver-clip", pid=player.pid, mapped=True), 10, "the dialog to go")
    # No second report and no restarts: over a few seconds it hardly uses the processor (restarting
    # the device over and over took a fifth of it).
    before = cpu_seconds(player.pid)
    assert not player.ended_within(3)
    assert cpu_seconds(player.pid) - before < 0.3
    assert not xserver.windows_named("moviesaver-clip", pid=player.pid, mapped=True)
    xserver.key("a")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []
