"""Installing the program: `cmake --install` and the Debian package that `cpack -G DEB` makes."""
import filecmp
import glob
import os
import re
import shutil
import struct
import subprocess
import tempfile

import pytest

import pe
from harness import BUILD, REPO, WORKING_FILE, movie_shows, wait_for, working_file

import convert_video
import fill_program

# The package is the release build's: a sanitizer build's package would test nothing more.
pytestmark = pytest.mark.plain_build_only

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


def render(page, width=80):
    """A manual page as man shows it, without its bold and underlining."""
    result = subprocess.run(["man", "-l", "--warnings", page], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, MANWIDTH=str(width)))
    assert result.returncode == 0 and result.stderr == "", result.stderr
    return re.sub(r".\x08", "", result.stdout)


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
    for words in (WORKING_FILE, "DISPLAY", "PULSE_SERVER", "xss-lock", "xautolock",
                  f"moviesaver {field(deb, 'Version')}"):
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
    bounds = player.panel_bounds()
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie on the screen")
    assert os.path.exists(working_file(workdir))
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
    maker = ["opt/moviesaver/libexec/moviesaver/" + name for name in (
        "check_movie.py", "children.py", "convert_video.py", "ending.py", "fill_program.py", "make_saver.py",
        "moviesaver-make", "moviesaver-template", "moviesaver_make.py", "mpeg_mux.py", "preview.py", "seam.py",
        "virtual_display.py")]
    # The prebuilt Windows programs where the build had them.
    windows = ["opt/moviesaver/libexec/moviesaver/moviesaver-template-32.exe",
               "opt/moviesaver/libexec/moviesaver/moviesaver-template-64.exe"]
    assert [path for path in installed if path not in windows] == sorted(
        ["opt/moviesaver/bin/moviesaver", "opt/moviesaver/bin/moviesaver-make",
         "opt/moviesaver/libexec/xscreensaver/moviesaver", "opt/moviesaver/share/man/man1/moviesaver-make.1.gz",
         "opt/moviesaver/share/man/man6/moviesaver.6.gz",
         "opt/moviesaver/share/doc/moviesaver/changelog.gz", "opt/moviesaver/share/doc/moviesaver/copyright",
         "opt/moviesaver/share/xscreensaver/config/moviesaver.xml"] + maker)
    assert os.access(os.path.join(workdir, "opt/moviesaver/bin/moviesaver"), os.X_OK)
    assert os.path.realpath(os.path.join(workdir, "opt/moviesaver/libexec/xscreensaver/moviesaver")) == \
        os.path.join(workdir, "opt/moviesaver/bin/moviesaver")
    # A script is run as a program exactly when it starts with #!.
    for path in maker:
        with open(os.path.join(workdir, path), "rb") as f:
            script = f.read(2) == b"#!"
        if not path.endswith("moviesaver-template"):
            assert os.access(os.path.join(workdir, path), os.X_OK) == script, path
    # The maker's page names where this install put its programs, not the build's prefix.
    page = render(os.path.join(workdir, "opt/moviesaver/share/man/man1/moviesaver-make.1.gz"))
    assert "/opt/moviesaver/libexec/moviesaver/" in page and "/usr/local" not in page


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


def path_without_compilers(folder, leaving_out=()):
    """A PATH with the programs of this machine but any compiler, linker or build tool (and the
    programs named)."""
    builders = re.compile(r"^(cc|c\+\+|gcc|g\+\+|cpp|clang|clang\+\+|ld|ld\..*|as|make|gmake|cmake|ctest|cpack|"
                          r".*-gcc.*|.*-g\+\+.*|.*-ld|.*-as|.*-windres|x86_64-linux-gnu-.*|i686-.*|objcopy|strip)$")
    os.mkdir(folder)
    for directory in ("/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin"):
        if os.path.isdir(directory):
            for name in os.listdir(directory):
                if not builders.match(name) and name not in leaving_out and \
                        not os.path.lexists(os.path.join(folder, name)):
                    os.symlink(os.path.join(directory, name), os.path.join(folder, name))
    return folder


@pytest.fixture(scope="module")
def installed(package):
    """A copy of the package's tree far from the sources, a PATH with no compiler in it, and a home
    folder holding a short video: the tree, the environment to run its moviesaver-make in, and the
    prebuilt Windows programs the package has."""
    deb, root = package
    work = tempfile.mkdtemp(prefix="moviesaver-made-")
    try:
        tree = os.path.join(work, "installed")
        shutil.copytree(os.path.join(root, "usr"), tree, symlinks=True)
        path = path_without_compilers(os.path.join(work, "bin"))
        for tool in ("cc", "gcc", "c++", "cmake", "ld", "objcopy"):
            assert shutil.which(tool, path=path) is None
        home = os.path.join(work, "home")
        os.mkdir(home)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=2",
                        "-f", "lavfi", "-i", "sine=d=2", "-shortest", "-c:v", "mpeg4",
                        os.path.join(home, "holiday.mkv")], check=True, timeout=120)
        windows = [t for t in ("moviesaver-template-32.exe", "moviesaver-template-64.exe")
                   if os.path.exists(os.path.join(tree, "libexec", "moviesaver", t))]
        env = {"PATH": path, "HOME": home, "TMPDIR": home, "LANG": "C.UTF-8"}
        yield tree, env, windows
    finally:
        shutil.rmtree(work, ignore_errors=True)


def make_from_package(installed, *arguments):
    tree, env, _ = installed
    return subprocess.run([os.path.join(tree, "bin", "moviesaver-make"), "holiday.mkv", *arguments], cwd=env["HOME"],
                          env=env, capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def made_from_package(installed):
    """moviesaver-make run from the installed tree with no compiler to be found: its result, the
    folder it made and the prebuilt Windows programs the package has."""
    tree, env, windows = installed
    result = make_from_package(installed, "--for", "linux,windows,windows64")
    return result, os.path.join(env["HOME"], "holiday"), windows


def test_moviesaver_make_works_from_the_package_without_a_compiler_or_the_sources(package, made_from_package,
                                                                                   workdir, xserver, launch, pulse):
    deb, _ = package
    assert "python3" in names(field(deb, "Depends")) and "ffmpeg" in names(field(deb, "Recommends"))
    listed = {line.split(" -> ")[0].split()[-1] for line in run(["dpkg-deb", "-c", deb]).splitlines()}
    assert {"./usr/bin/moviesaver-make", "./usr/share/man/man1/moviesaver-make.1.gz",
            "./usr/libexec/moviesaver/moviesaver-template"} <= listed
    result, out, windows = made_from_package
    assert result.returncode == 0, result.stderr
    assert REPO not in result.stdout + result.stderr
    # Its lines carry the installed command's name (beside the converter's progress).
    lines = (result.stdout + result.stderr).splitlines()
    assert all(line.startswith(("moviesaver-make: ", "  ", "converting")) for line in lines), lines
    expected = {"holiday", "holiday.mpg"}
    if "moviesaver-template-32.exe" in windows:
        expected |= {"holiday.exe", "holiday.scr"}
    else:
        assert "moviesaver-make: no Windows program: this installation has no prebuilt Windows program" in \
            result.stderr
    if "moviesaver-template-64.exe" in windows:
        expected |= {"holiday-64.exe", "holiday-64.scr"}
    assert set(os.listdir(out)) == expected
    with open(os.path.join(out, "holiday.mpg"), "rb") as f:
        movie = f.read()
    with open(os.path.join(out, "holiday"), "rb") as f:
        program = f.read()
    offset, size = fill_program.read_elf_movie(os.path.join(out, "holiday"))
    assert program[offset:offset + size] == movie and os.access(os.path.join(out, "holiday"), os.X_OK)
    for exe in expected - {"holiday", "holiday.mpg"}:
        assert pe.PE(os.path.join(out, exe)).resource("MPEG", "SRC1") == movie
    # The made program plays its movie, and a key ends it.
    where = os.path.join(workdir, "playing")
    os.mkdir(where)
    player = launch(xserver, exe=os.path.join(out, "holiday"), cwd=where, pulse=pulse)
    bounds = player.panel_bounds()
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the made program's movie on the screen")
    xserver.key("space")
    assert player.wait_exit() == 0
    assert os.listdir(where) == []


@pytest.mark.windows
def test_the_windows_program_made_from_the_package_plays_under_wine(made_from_package, xserver, wine, workdir):
    # This machine runs no 32-bit programs natively; the 64-bit one is the same fill of the same movie.
    result, out, windows = made_from_package
    if "moviesaver-template-64.exe" not in windows:
        pytest.skip("the package was built without the prebuilt 64-bit Windows program")
    assert result.returncode == 0, result.stderr
    assert filecmp.cmp(os.path.join(out, "holiday-64.exe"), os.path.join(out, "holiday-64.scr"), shallow=False)
    exe = os.path.join(workdir, "holiday-64.exe")
    shutil.copy(os.path.join(out, "holiday-64.exe"), exe)
    player = wine(xserver, cwd=workdir, exe=exe)
    player.main_window(30)
    bounds = player.panel_bounds(30)
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the made Windows program's movie on the screen")
    assert filecmp.cmp(working_file(workdir), os.path.join(out, "holiday.mpg"), shallow=False)
    xserver.key("Escape")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == ["holiday-64.exe"]


def test_the_makers_manual_page_renders_without_warnings(package):
    deb, root = package
    page = os.path.join(root, "usr", "share", "man", "man1", "moviesaver-make.1.gz")
    result = subprocess.run(["man", "-l", "--warnings", page], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, MANWIDTH="80"))
    assert result.returncode == 0 and result.stderr == "", result.stderr
    text = re.sub(r".\x08", "", result.stdout)
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"):
        assert re.search(rf"^{heading}$", text, re.M), f"no {heading} section"
    assert "moviesaver-make holiday.mp4" in text


def test_package_passes_lintian_without_an_error_or_a_warning(package):
    deb, _ = package
    result = subprocess.run(["lintian", "--no-cfg", deb], capture_output=True, text=True, timeout=300)
    complaints = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
    assert complaints == [] and result.returncode == 0, result.stdout + result.stderr
    # What lintian reads: the copyright in the machine-readable format, and a changelog of this version.
    doc = os.path.join(package[1], "usr", "share", "doc", "moviesaver")
    with open(os.path.join(doc, "copyright")) as f:
        assert f.readline().startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
    changelog = run(["dpkg-parsechangelog", "-l", os.path.join(doc, "changelog.gz"), "-S", "Version"]).strip()
    assert changelog == field(deb, "Version")


def one_paragraph_a_line(page):
    """A manual page rendered so wide that no line breaks or hyphenates a paragraph, its spaces
    made single."""
    return re.sub(r"[ \t]+", " ", render(page, width=4000))


def test_manual_pages_tell_what_is_installed_and_every_option(package, installed):
    deb, root = package
    maker = one_paragraph_a_line(os.path.join(root, "usr", "share", "man", "man1", "moviesaver-make.1.gz"))
    player = one_paragraph_a_line(os.path.join(root, "usr", "share", "man", "man6", "moviesaver.6.gz"))
    # The package's prefix, not the build's.
    assert "/usr/libexec/moviesaver/" in maker and "/usr/local" not in maker + player
    # Every option the installed command takes.
    tree, env, _ = installed
    usage = run([os.path.join(tree, "bin", "moviesaver-make"), "--help"], env=env)
    options = set(re.findall(r"(?<![\w-])(--?[a-z][\w-]*)", usage.split("positional arguments")[-1]))
    assert {"-o", "--output", "--name", "--screen", "--size", "--for", "--preview", "-h", "--help"} <= options
    section = maker.split("\nOPTIONS\n")[1].split("\nFILES\n")[0]
    for option in options:
        assert re.search(rf"^ *{option}\b|, {option}\b", section, re.M), f"the page leaves out {option}"
    # The player's page sends its reader to the installed command, not to a source checkout.
    assert "moviesaver-make" in player and "make-saver" not in player + maker
    # The longest movies, as the maker reckons them: at the default size at 30 pictures a second for
    # a 16:9 screen, and in the Video-CD layout.
    source = dict(display=(1920, 1080), fps=30, sample_rate=48000)
    default = convert_video.clock(convert_video.longest(convert_video.plan(source, (16, 9))))
    vcd = round(convert_video.longest(convert_video.plan(source, (16, 9), convert_video.VCD)) / 60)
    for page in (maker, player):
        assert f"{default} at 30" in page and f"{vcd} minutes" in page


def debugging_sections(path):
    """The names of a Windows program's debugging sections: .debug_* names, which live in the COFF
    string table, and any symbol table."""
    program = pe.PE(path)
    header = struct.unpack_from("<I", program.data, 0x3C)[0]
    symbols_at, symbols = struct.unpack_from("<II", program.data, header + 12)
    names = [section[0] for section in program.sections]
    if symbols_at:
        strings = symbols_at + 18 * symbols
        names = [program.data[strings + int(n[1:]):].split(b"\0")[0].decode() if re.fullmatch(r"/\d+", n) else n
                 for n in names]
    return [n for n in names if n.startswith((".debug", "/"))] + (["a symbol table"] if symbols_at else [])


def test_the_windows_programs_it_carries_and_makes_have_no_debugging_sections(package, made_from_package):
    deb, root = package
    result, out, windows = made_from_package
    if not windows:
        pytest.skip("the package was built without the prebuilt Windows programs")
    assert result.returncode == 0, result.stderr
    made = [os.path.join(out, n) for n in os.listdir(out) if n.endswith((".exe", ".scr"))]
    for path in [os.path.join(root, "usr", "libexec", "moviesaver", t) for t in windows] + made:
        assert debugging_sections(path) == [], path


def test_preview_tries_the_made_program_out_from_the_package(installed):
    tree, env, _ = installed
    result = make_from_package(installed, "--for", "linux", "--preview", "-o", "tried")
    assert result.returncode == 0, result.stderr
    out = os.path.join(env["HOME"], "tried")
    assert {"holiday", "holiday.mpg", "first.png", "later.png", "contact-sheet.png"} <= set(os.listdir(out))
    assert "preview: a key press (space) ended it: exit code 0" in result.stdout
    assert "moviesaver-make: trying the Linux program out on a private virtual display ..." in result.stderr


def test_preview_without_xvfb_says_what_to_install_and_makes_nothing(installed):
    tree, env, _ = installed
    folder = tempfile.mkdtemp(prefix="moviesaver-no-xvfb-")
    try:
        path = path_without_compilers(os.path.join(folder, "bin"), leaving_out={"Xvfb"})
        result = subprocess.run([os.path.join(tree, "bin", "moviesaver-make"), "holiday.mkv", "--preview", "-o",
                                 os.path.join(folder, "out")], cwd=env["HOME"], env=dict(env, PATH=path),
                                capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        assert (result.returncode, result.stdout, result.stderr) == (
            1, "", "moviesaver-make: --preview needs xvfb to try the program out (sudo apt install xvfb)\n")
        assert os.listdir(folder) == ["bin"]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
