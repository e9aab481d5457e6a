"""The planning benchmark's failure causes: one cause per unsolved run, the
first that applies in the table's order."""
import pathlib
import sys

import pytest

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench" / "planning"
sys.path.insert(0, str(BENCH))

import causes  # noqa: E402

LIMIT = 10.0


def _run(planner="MGS@auto", backend="auto", wall=LIMIT, **stats):
    return dict(dict(robot="fetch", family="box", index=0, planner=planner, backend=backend, solved=False,
                     wall=wall, time=wall, vamp_time=0.0, mgs_graphs=3.0), **stats)


@pytest.mark.parametrize("run, cause", [
    # A refused end wins over everything the run did afterwards.
    (_run(lattice_refusal=True, postprocess_time=0.2, wall=0.1), "refused"),
    # A join that used up the limit ran no search: none of the search's causes.
    (_run(join_timeout=True, mgs_graphs=0.0, vamp_time=9.0), "join"),
    (_run(postprocess_time=0.2), "post"),
    (_run(wall=0.5), "early"),
    (_run(mgs_graphs=2.0, vamp_time=9.0), "roots"),
    # wAstar grows no graphs: its stall is never a lack of roots.
    (_run(planner="wAstar@auto", mgs_graphs=2.0, vamp_time=9.0), "checks"),
    (_run(vamp_time=4.0), "plateau"),
    (_run(planner="MGS@coal", backend="coal", vamp_time=0.0), "limit"),
])
def test_each_unsolved_run_gets_the_first_cause_that_applies(run, cause):
    assert causes.cause(run, LIMIT) == cause


def test_the_table_counts_the_causes_of_valid_problems_only():
    runs = [_run(vamp_time=9.0), _run(vamp_time=1.0), dict(_run(), end_faults={"goal": "hand / shelf"}),
            dict(_run(), solved=True)]
    text = causes.table(runs, ["fetch"], ["box"], ["MGS@auto"], LIMIT)
    row = next(line for line in text.splitlines() if line.startswith("fetch") and " box " in line)
    cells = row.split()
    assert cells[3] == "2/3"
    assert dict(zip(causes.CAUSES, map(int, cells[4:4 + len(causes.CAUSES)]))) == dict(
        refused=0, join=0, post=0, early=0, roots=0, checks=1, plateau=1, limit=0)


def test_the_plateau_table_tells_a_search_stalled_at_the_goal_from_one_stalled_early():
    def stalled(least, final):
        return _run(planner="wAstar@auto", expanded=100, wastar_start_h=1000.0, wastar_least_h=least,
                    wastar_same_h_expansions=50.0, wastar_final_stall=final)
    runs = [stalled(100.0, 80.0), stalled(600.0, 10.0), dict(stalled(0.0, 99.0), solved=True)]
    text = causes.plateau_table(runs, ["fetch"], ["box"], ["wAstar@auto"])
    row = next(line for line in text.splitlines() if line.startswith("fetch") and " box " in line)
    # unsolved, least h / start h, same h, stalled, at goal (2 cells or less), expanded
    assert row.split()[3:] == ["2", "35%", "50%", "45%", "1", "100"]
    assert causes.plateau_table(runs, ["fetch"], ["box"], ["MGS@auto"]) == ""
