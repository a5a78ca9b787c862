"""Installing the program: `cmake --install` and the Debian package that `cpack -G DEB` makes."""
import glob
import os
import re
import shutil
import subprocess
import tempfile

import pytest

from harness import BUILD, movie_shows, wait_for

PLUGINS = subprocess.run(["pkg-config", "--variable=pluginsdir", "gstreamer-1.0"], capture_output=True,
                         text=True).stdout.strip()


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=300, **kwargs)
    assert result.returncode == 0, f"{' '.join(command)} failed: {result.stdout}{result.stderr}"
    return result.stdout


def owner(path):
    """The Debian package a file on this system belongs to, under whichever of its names (/lib or
    /usr/lib, a link or its target) the package lists it."""
    real = os.path.realpath(path)
    for candidate in dict.fromkeys([path, real, re.sub(r"^/usr/lib/", "/lib/", real)]):
        result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True, timeout=60)
        if result.returncode == 0:
            return result.stdout.split(":")[0]
    raise AssertionError(f"no Debian package holds {path}")


def names(relation):
    """Package names in a Depends field, alternatives included, without versions."""
    return {re.sub(r"\s*\(.*\)", "", choice).strip().split(":")[0]
            for item in relation.split(",") for choice in item.split("|")}


@pytest.fixture(scope="module")
def package():
    out = tempfile.mkdtemp(prefix="moviesaver-package-")
    try:
        run(["cpack", "-G", "DEB", "-B", out], cwd=BUILD)
        debs = glob.glob(os.path.join(out, "moviesaver_*.deb"))
        assert len(debs) == 1, f"cpack made {os.listdir(out)}"
        root = os.path.join(out, "root")
        run(["dpkg-deb", "-x", debs[0], root])
        yield debs[0], root
    finally:
        shutil.rmtree(out, ignore_errors=True)


def field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).strip()


def test_package_names_the_program_its_version_and_architecture(package):
    deb, root = package
    assert field(deb, "Package") == "moviesaver"
    version = field(deb, "Version")
    assert re.fullmatch(r"\d+(\.\d+)+", version)
    assert os.path.basename(deb) == f"moviesaver_{version}_{field(deb, 'Architecture')}.deb"
    assert field(deb, "Architecture") == run(["dpkg", "--print-architecture"]).strip()
    assert field(deb, "Maintainer") and field(deb, "Description").startswith("full-screen looping movie player")


def test_package_holds_the_program_and_its_manual_page(package):
    deb, root = package
    listed = {line.split()[-1] for line in run(["dpkg-deb", "-c", deb]).splitlines()}
    assert {"./usr/bin/moviesaver", "./usr/share/man/man6/moviesaver.6.gz"} <= listed
    assert os.access(os.path.join(root, "usr", "bin", "moviesaver"), os.X_OK)


def test_manual_page_renders_without_warnings(package):
    deb, root = package
    page = os.path.join(root, "usr", "share", "man", "man6", "moviesaver.6.gz")
    result = subprocess.run(["man", "-l", "--warnings", page], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, MANWIDTH="80"))
    assert result.returncode == 0 and result.stderr == "", result.stderr
    text = re.sub(r".\x08", "", result.stdout)
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "HOW IT ENDS", "FILES", "ENVIRONMENT", "EXIT STATUS",
                    "EXAMPLES"):
        assert re.search(rf"^{heading}$", text, re.M), f"no {heading} section"
    for words in ("tovan.mpg", "DISPLAY", "PULSE_SERVER", "xss-lock", "xautolock", f"moviesaver {field(deb, 'Version')}"):
        assert words in text


def test_depends_covers_every_library_the_program_links(package):
    deb, root = package
    depends = names(field(deb, "Depends"))
    program = os.path.join(root, "usr", "bin", "moviesaver")
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", run(["readelf", "-d", program]))
    resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", run(["ldd", program]), re.M))
    for library in ("libX11.so.6", "libXext.so.6", "libXrender.so.1", "libXft.so.2", "libXrandr.so.2",
                    "libgstreamer-1.0.so.0"):
        assert library in needed
    for library in needed:
        assert library in resolved, f"{library} is not found on this system"
        assert owner(resolved[library]) in depends, f"Depends lacks {owner(resolved[library])} for {library}"


def loaded_plugins(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return {line.split()[-1] for line in maps if line.rstrip().endswith(".so") and
                os.path.dirname(line.split()[-1]) == PLUGINS}


def test_packaged_program_plays_and_depends_covers_the_plugins_it_loads(package, xserver, launch, workdir, pulse):
    deb, root = package
    player = launch(xserver, exe=os.path.join(root, "usr", "bin", "moviesaver"), cwd=workdir, pulse=pulse)
    bounds = xserver.bounds(player.panel())
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie on the screen")
    assert os.path.exists(os.path.join(workdir, "tovan.mpg"))
    assert pulse.record_rms(1.0) > 0.01, "no sound reached the sound server"

    plugins = {os.path.basename(path): path for path in loaded_plugins(player.pid)}
    depends = names(field(deb, "Depends"))
    # The demuxer, an MPEG-1 video and an MP2 decoder, the converter in front of the program's own
    # picture sink, and the sound sink. (ximagesink is loaded only on a server that cannot stretch.)
    assert "libgstmpegpsdemux.so" in plugins
    assert {"libgstmpeg2dec.so", "libgstlibav.so"} & plugins.keys()
    assert {"libgstmpg123.so", "libgstlibav.so"} & plugins.keys()
    assert {"libgstvideoconvertscale.so", "libgstpulseaudio.so"} <= plugins.keys()
    for name, path in plugins.items():
        assert owner(path) in depends, f"Depends lacks {owner(path)}, which holds {name}"

    xserver.key("space")
    assert player.wait_exit() == 0
    assert os.listdir(workdir) == []


def test_cmake_install_honours_prefix_and_destdir(workdir):
    run(["cmake", "--install", BUILD, "--prefix", "/opt/moviesaver"], env=dict(os.environ, DESTDIR=workdir))
    installed = sorted(os.path.relpath(os.path.join(folder, name), workdir)
                       for folder, _, files in os.walk(workdir) for name in files)
    assert installed == ["opt/moviesaver/bin/moviesaver", "opt/moviesaver/libexec/xscreensaver/moviesaver",
                         "opt/moviesaver/share/man/man6/moviesaver.6.gz",
                         "opt/moviesaver/share/xscreensaver/config/moviesaver.xml"]
    assert os.access(os.path.join(workdir, "opt/moviesaver/bin/moviesaver"), os.X_OK)
    assert os.path.realpath(os.path.join(workdir, "opt/moviesaver/libexec/xscreensaver/moviesaver")) == \
        os.path.join(workdir, "opt/moviesaver/bin/moviesaver")


def test_package_lists_the_program_where_xscreensaver_finds_savers(package):
    import xml.etree.ElementTree as ElementTree
    deb, root = package
    saver = os.path.join(root, "usr", "libexec", "xscreensaver", "moviesaver")
    assert os.readlink(saver) == "../../bin/moviesaver" and os.access(saver, os.X_OK)
    settings = ElementTree.parse(os.path.join(root, "usr", "share", "xscreensaver", "config", "moviesaver.xml"))
    saver_element = settings.getroot()
    assert saver_element.tag == "screensaver" and saver_element.get("name") == "moviesaver"
    assert [c.get("arg") for c in saver_element.iter("command")] == ["--root"]
    assert [(b.get("id"), b.get("arg-set")) for b in saver_element.iter("boolean")] == [("mute", "--mute")]
    assert saver_element.find("_description").text.strip()
