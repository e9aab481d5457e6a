"""The generator's list of robot modules, which the build and the registry
read, and its room file, the pose tolerance the module match reads."""

import pathlib
import re
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parents[2]
ROBOTS = REPO / "platform" / "vamp" / "include" / "vamp" / "robots"
LIST = ROBOTS / "robot_list.def"
ROOM = ROBOTS / "cover_room.hh"


def listed():
    return re.findall(r'^VAMP_ROBOT\((\w+), (\w+), "([^"]+)"\)$', LIST.read_text(), re.M)


def test_committed_list_and_room_are_what_the_generator_writes(tmp_path):
    subprocess.run([sys.executable, str(REPO / "scripts" / "generate_vamp_robots.py"), "--list-only",
                    "--out", str(tmp_path)], check=True, capture_output=True)
    assert (tmp_path / "robot_list.def").read_text() == LIST.read_text()
    assert (tmp_path / ROOM.name).read_text() == ROOM.read_text()


def test_list_names_every_robot_header_and_its_struct():
    entries = listed()
    assert entries, "no VAMP_ROBOT line in robot_list.def"
    assert sorted(stem for stem, _, _ in entries) == sorted(p.stem for p in ROBOTS.glob("*.hh") if p != ROOM)
    for stem, struct, _ in entries:
        header = (ROBOTS / f"{stem}.hh").read_text()
        assert re.search(rf"^struct {struct} : RobotModel<{struct}Data> {{}};$", header, re.M), stem
